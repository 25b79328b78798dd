#pragma once

#include "platform/Export.h"

#include <string>
#include <string_view>
#include <vector>

// One-call reads and writes of an INI file in the style of the Windows private-profile functions, with the
// rules of IniFile. Each read loads the file anew: to answer many reads, load an IniFile once instead. A file
// that cannot be read gives the defaults, as a missing one does. Each write is one locked, atomic update.
namespace platform {

VT_API std::string iniReadString(const std::string& path, std::string_view section, std::string_view key,
                                 std::string_view def = {});
VT_API int iniReadInt(const std::string& path, std::string_view section, std::string_view key, int def);
VT_API std::vector<std::string> iniSectionNames(const std::string& path);
VT_API std::vector<std::string> iniKeyNames(const std::string& path, std::string_view section);

VT_API bool iniWriteString(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view value, std::string* error = nullptr);
VT_API bool iniWriteInt(const std::string& path, std::string_view section, std::string_view key, int value,
                        std::string* error = nullptr);
// Succeed also when there was nothing to delete.
VT_API bool iniDeleteKey(const std::string& path, std::string_view section, std::string_view key,
                         std::string* error = nullptr);
VT_API bool iniDeleteSection(const std::string& path, std::string_view section, std::string* error = nullptr);

} // namespace platform
