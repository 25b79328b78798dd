/*
 * Each read goes straight to the configuration file through the private-profile read: text is
 * trimmed, and numbers and flags are read as text that has a default. Writes go into an IniFile
 * that the caller holds for one locked update. Secrets pass through CPassEncoder, whose key file
 * lies in the configuration file's folder.
 */
#include "channel/config/IniSection.h"

#include "channel/config/PassEncoder.h"
#include "common/AsciiText.h"
#include "common/FileLogger.h"
#include "platform/IniFile.h"
#include "platform/PrivateProfile.h"
#include "platform/Wtoi.h"

#include <filesystem>

namespace {

// The key for stored secrets lives beside the configuration file.
std::string folderOf(const std::string& filePath)
{
    const std::filesystem::path folder = std::filesystem::path(filePath).parent_path();
    // A bare file name has an empty parent, so "." stands for the current folder.
    return folder.empty() ? std::string(".") : folder.string();
}

} // namespace

CIniSection::~CIniSection() = default;

void CIniSection::init(const std::string& filePath, const std::string& sectionName)
{
    m_filePath = filePath;
    m_sectionName = sectionName;
}

void CIniSection::readString(const char* key, std::string& value, const char* def) const
{
    value = common::trimAsciiSpace(platform::iniReadString(m_filePath, m_sectionName, key, def ? def : ""));
}

void CIniSection::readInt(const char* key, int& value, int def) const
{
    std::string text;
    // The default is passed as text, so a missing key parses back to it: def 5 reads as "5", then
    // as 5.
    readString(key, text, std::to_string(def).c_str());
    value = platform::wtoi(text);
}

void CIniSection::readBool(const char* key, bool& value, bool def) const
{
    int number = 0;
    readInt(key, number, def ? 1 : 0);
    value = number != 0;
}

bool CIniSection::readSecret(const char* key, std::string& value) const
{
    // With reading off, no key is ever loaded, and the call still reports success with an empty
    // value.
    if (!m_readSecrets) {
        value.clear();
        return true;
    }
    std::string stored;
    readString(key, stored, "");
    std::string plain;
    // Decoding takes the account from the stored text itself; m_secretAccount is used only when
    // encoding.
    if (!CPassEncoder(folderOf(m_filePath)).decode(stored, plain)) {
        value.clear();
        logger()->log(CFileLogger::error, "Cannot decode the stored value of [%s] in section [%s]", key,
                      m_sectionName.c_str());
        return false;
    }
    value = common::trimAsciiSpace(plain);
    return true;
}

bool CIniSection::writeString(platform::IniFile& file, const char* key, const std::string& value,
                              std::string& error) const
{
    std::string why;
    if (file.writeString(m_sectionName, key, value, &why)) return true;
    error = "Cannot write [" + std::string(key) + "] of section [" + m_sectionName + "]: " + why;
    return false;
}

bool CIniSection::writeInt(platform::IniFile& file, const char* key, int value, std::string& error) const
{
    return writeString(file, key, std::to_string(value), error);
}

bool CIniSection::writeSecret(platform::IniFile& file, const char* key, const std::string& plain,
                              std::string& error) const
{
    std::string stored;
    // A failed encode returns before writeString, so neither the clear text nor an empty value is
    // written for this key.
    if (!CPassEncoder(folderOf(m_filePath), m_secretAccount).encode(plain, stored)) {
        error = "Cannot store [" + std::string(key) + "] of section [" + m_sectionName + "] encoded";
        return false;
    }
    return writeString(file, key, stored, error);
}
