#pragma once

#include "common/Export.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <sys/types.h>

// A key for stored secrets: 32 random bytes in a file of the data folder, beside the configuration file.
// The gateway's own key "secret.key" seals the secrets of section "General" and is readable by its owner alone
// (mode 0600). A channel account's key "secret.<account>.key" seals that channel's secrets and belongs to that
// account (mode 0400): the account and root read it, no other channel does.
class VT_API SecretKeyFile {
public:
    static constexpr size_t kKeySize = 32;
    static constexpr const char* kFileName = "secret.key";

    // Key bytes that are wiped when they go.
    struct Key {
        std::array<unsigned char, kKeySize> bytes{};
        Key() = default;
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        ~Key();
    };

    enum class Status { Loaded, Missing, Failed };

    // `account`: the channel account whose key this is; empty for the gateway's own key.
    explicit SecretKeyFile(std::string folder, std::string account = {});

    // Whether `account` can name a key (and so a file): letters, digits, '_', '.' and '-', not beginning with
    // '.' or '-', at most 32 characters.
    static bool isKeyName(const std::string& account);
    // The uid of the local account `account`, when there is one.
    static std::optional<uid_t> accountUid(const std::string& account);

    std::string path() const;
    // Reads the key. Failed, with the reason in `error`, for a key file that cannot be read or is damaged.
    Status load(Key& key, std::string* error) const;
    // Reads the key, creating it first when there is none. Of several processes that race to create it, one
    // wins and all end up with its key. As root, an account's key that belongs to another account (one made
    // again under the same name) is replaced by a new one.
    bool loadOrCreate(Key& key, std::string* error) const;
    // Makes an existing key readable by its owner alone, for a key that earlier versions shared with the
    // channels' group. True also when there is no key.
    bool keepToOwner(std::string* error) const;

private:
    std::string folder_;
    std::string account_;
};
