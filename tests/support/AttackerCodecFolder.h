#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vt_test {

// Makes `folder` with a "codec/attacker.so" copied from `plugIn`, all of it owned by `uid`:`gid`, as a
// user would leave codec plug-ins of theirs in a folder they write. False when any step fails.
bool plantCodecFolder(const std::filesystem::path& folder, const std::filesystem::path& plugIn, uid_t uid, gid_t gid);

} // namespace vt_test
