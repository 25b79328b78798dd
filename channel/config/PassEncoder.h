#pragma once

#include "common/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

// Converts a secret (a password or authentication ID) between its plain text and the form stored in the
// configuration file. Stored form: "vt1:", for a channel's secret the name of its account and ":", then in Base64
// on one line a 12-byte random nonce, the AES-256-GCM ciphertext of the secret's UTF-8 bytes and the 16-byte tag.
// The account's key "secret.<account>.key" seals a channel's secrets, the gateway's key "secret.key" the others
// (see SecretKeyFile). Values without "vt1:" are read as plain Base64 of UTF-16LE text, the form hand-written
// files use (":" is not a Base64 character, so the forms never mix).
class VT_API CPassEncoder {
public:
    static constexpr size_t kMaxSecretBytes = 512;
    static constexpr std::string_view kPrefix = "vt1:";

    // `dataFolder`: the folder of the configuration file, which holds the keys. `account`: the channel account
    // whose key seals what this encoder stores; empty, or an account that does not exist, for the gateway's key.
    explicit CPassEncoder(std::string dataFolder, std::string account = {});
    virtual ~CPassEncoder();

    // An empty secret is stored empty. The first secret stored with a key creates it. False, with `stored`
    // empty, for a secret longer than kMaxSecretBytes or when there is no key to be had: a secret is never
    // stored in the clear.
    bool encode(const std::string& plain, std::string& stored) const;

    // With the key the stored value names. False, with `plain` empty, for a value that cannot be decoded: a key
    // that is missing or not readable by this process, another key, a changed value, a damaged form or one
    // that holds more than kMaxSecretBytes.
    bool decode(const std::string& stored, std::string& plain) const;

    // The account whose key sealed `stored`; empty for the gateway's key or a value of another form.
    static std::string keyAccountOf(const std::string& stored);

private:
    std::string folder_;
    std::string account_;
};
