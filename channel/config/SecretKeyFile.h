#pragma once

#include "common/Export.h"

#include <array>
#include <cstddef>
#include <string>

// The gateway's key for stored secrets: 32 random bytes in "secret.key" in the data folder, beside the
// configuration file. Readable by its owner and by the group of the channels' accounts (mode 0640) when that
// group exists, by its owner alone (0600) otherwise.
class VT_API SecretKeyFile {
public:
    static constexpr size_t kKeySize = 32;
    static constexpr const char* kFileName = "secret.key";
    static constexpr const char* kAccountsGroup = "VelmarTolvaneAccounts";

    // Key bytes that are wiped when they go.
    struct Key {
        std::array<unsigned char, kKeySize> bytes{};
        Key() = default;
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        ~Key();
    };

    enum class Status { Loaded, Missing, Failed };

    explicit SecretKeyFile(std::string folder, std::string group = kAccountsGroup);

    std::string path() const;
    // Reads the key. Failed, with the reason in `error`, for a key file that cannot be read or is damaged.
    Status load(Key& key, std::string* error) const;
    // Reads the key, creating it first when there is none. Of several processes that race to create it, one
    // wins and all end up with its key.
    bool loadOrCreate(Key& key, std::string* error) const;
    // Gives an existing key to the group with mode 0640, for a key made before the group existed: the channels
    // run as the group's accounts and read it. True also when there is no key or no group yet.
    bool shareWithGroup(std::string* error) const;

private:
    std::string folder_;
    std::string group_;
};
