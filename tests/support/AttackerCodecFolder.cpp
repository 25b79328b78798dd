/*
 * Builds a folder with a "codec" subfolder and a copied plug-in, then gives all three paths to
 * `uid`:`gid`, stopping at the first failing step.
 */
#include "AttackerCodecFolder.h"

#include <unistd.h>

#include <system_error>

namespace vt_test {

bool plantCodecFolder(const std::filesystem::path& folder, const std::filesystem::path& plugIn, uid_t uid, gid_t gid)
{
    std::error_code failure;
    std::filesystem::create_directories(folder / "codec", failure);
    // copy_file with default options fails when the file already exists, so planting twice in one
    // folder returns false.
    if (failure || !std::filesystem::copy_file(plugIn, folder / "codec" / "attacker.so", failure))
        return false;
    for (const auto& path : {folder, folder / "codec", folder / "codec" / "attacker.so"})
        if (chown(path.c_str(), uid, gid) != 0)
            return false;
    return true;
}

} // namespace vt_test
