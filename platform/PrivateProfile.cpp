/*
 * Wraps IniFile for single calls: each read builds a fresh IniFile from the path and asks it one
 * question, and each write or delete hands an edit to IniFile::update along with the path and the
 * caller's error string. Nothing is kept between calls, so two reads may see different contents
 * when the file changes between them.
 */
#include "platform/PrivateProfile.h"

#include "platform/IniFile.h"

namespace platform {
namespace {

IniFile loaded(const std::string& path)
{
    IniFile file;
    // The result of load is not checked; the one read below is answered from whatever the file
    // holds afterwards.
    file.load(path);
    return file;
}

} // namespace

std::string iniReadString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view def)
{
    return loaded(path).readString(section, key, def);
}

int iniReadInt(const std::string& path, std::string_view section, std::string_view key, int def)
{
    return loaded(path).readInt(section, key, def);
}

std::vector<std::string> iniSectionNames(const std::string& path)
{
    return loaded(path).sectionNames();
}

std::vector<std::string> iniKeyNames(const std::string& path, std::string_view section)
{
    return loaded(path).keyNames(section);
}

bool iniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value, std::string* error)
{
    return IniFile::update(
        path, [&](IniFile& file, std::string& why) { return file.writeString(section, key, value, &why); }, error);
}

bool iniWriteInt(const std::string& path, std::string_view section, std::string_view key, int value,
                 std::string* error)
{
    // Writes the decimal text of the value, e.g. -12 as "-12", through the same locked update as
    // any string.
    return iniWriteString(path, section, key, std::to_string(value), error);
}

bool iniDeleteKey(const std::string& path, std::string_view section, std::string_view key, std::string* error)
{
    // Returns true whatever deleteKey found and leaves the reason string untouched.
    const auto edit = [&](IniFile& file, std::string&) {
        file.deleteKey(section, key);
        return true;
    };
    return IniFile::update(path, edit, error);
}

bool iniDeleteSection(const std::string& path, std::string_view section, std::string* error)
{
    const auto edit = [&](IniFile& file, std::string&) {
        file.deleteSection(section);
        return true;
    };
    return IniFile::update(path, edit, error);
}

} // namespace platform
