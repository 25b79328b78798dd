#pragma once

#include "common/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

// Converts a secret (a password or authentication ID) between its plain text and the form stored in the
// configuration file. Stored form: "vt1:" and, in Base64 on one line, a 12-byte random nonce, the AES-256-GCM
// ciphertext of the secret's UTF-8 bytes and the 16-byte tag. The key is "secret.key" in the data folder.
// Values without "vt1:" are read as plain Base64 of UTF-16LE text, the form hand-written files use (":" is not a
// Base64 character, so the two forms never mix).
class VT_API CPassEncoder {
public:
    static constexpr size_t kMaxSecretBytes = 512;
    static constexpr std::string_view kPrefix = "vt1:";

    // `dataFolder`: the folder of the configuration file, which holds the key.
    explicit CPassEncoder(std::string dataFolder);
    virtual ~CPassEncoder();

    // An empty secret is stored empty. The first secret stored creates the key. False, with `stored` empty, for
    // a secret longer than kMaxSecretBytes or when there is no key to be had: a secret is never stored in the
    // clear.
    bool encode(const std::string& plain, std::string& stored) const;

    // False, with `plain` empty, for a value that cannot be decoded: no key, another key, a changed value, a
    // damaged form or one that holds more than kMaxSecretBytes.
    bool decode(const std::string& stored, std::string& plain) const;

private:
    std::string folder_;
};
