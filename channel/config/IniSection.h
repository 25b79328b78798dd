#pragma once

#include "common/Export.h"

#include <string>

namespace platform {
class IniFile;
}

// One section of the gateway's configuration file. Every read goes to the file anew, as the system's
// private-profile reads do, so a section object never holds values that the file no longer has.
class VT_API CIniSection {
public:
    CIniSection() = default;
    virtual ~CIniSection();

    void init(const std::string& filePath, const std::string& sectionName);

    const std::string& filePath() const { return m_filePath; }
    const std::string& sectionName() const { return m_sectionName; }

    // The channel account whose key seals the secrets this section writes; empty for the gateway's key.
    void setSecretAccount(const std::string& account) { m_secretAccount = account; }
    // Off: readSecret leaves every secret empty without trying its key, for a process that is not meant to
    // read this section's secrets (a channel scanning for its own section, or reading "General").
    void setReadSecrets(bool read) { m_readSecrets = read; }

    // The key's text (at most 1023 UTF-16 units), trimmed of white space at both ends; `def` when the key is
    // missing.
    void readString(const char* key, std::string& value, const char* def) const;

    // readString with the default written as "%d", then the text's decimal value by the _wtoi rules.
    void readInt(const char* key, int& value, int def) const;

    // An int key where any value but 0 means true.
    void readBool(const char* key, bool& value, bool def) const;

    // A stored secret, decoded and then trimmed. A value that cannot be decoded gives empty text and an
    // error line naming the key (never the value); false then.
    bool readSecret(const char* key, std::string& value) const;

    // Write one key of this section into `file`, the content of this section's file during one locked update
    // (platform::IniFile::update), so that a whole save is written at once or not at all. False, with the
    // reason in `error` (naming the key, never the value), when the value cannot be written.
    bool writeString(platform::IniFile& file, const char* key, const std::string& value, std::string& error) const;
    // The value as "%d".
    bool writeInt(platform::IniFile& file, const char* key, int value, std::string& error) const;
    // A secret in its stored form. A secret that cannot be encoded (too long, no key) is never written in the
    // clear nor empty: false.
    bool writeSecret(platform::IniFile& file, const char* key, const std::string& plain, std::string& error) const;

private:
    std::string m_filePath;
    std::string m_sectionName;
    std::string m_secretAccount;
    bool m_readSecrets = true;
};
