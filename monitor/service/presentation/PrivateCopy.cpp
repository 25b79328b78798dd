/*
 * Writes a private copy of some content for the desktop user. A fresh mkdtemp folder is made under
 * TMPDIR, or /tmp when TMPDIR is unset or empty. The file is created there exclusively with mode
 * 0600 and given to the reader's account, and only then is the folder handed over. Each failure
 * returns an empty path, with the reason in `error` when it is non-null.
 */
#include "monitor/service/presentation/PrivateCopy.h"

#include "monitor/service/presentation/IDesktopOpener.h"
#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace monitor {

std::string writePrivateCopy(const std::string& fileName, const std::string& content, std::string* error)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmar-copy-XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable, null-terminated buffer rather
    // than the string's own data.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        if (error) *error = platform::fileError("Cannot create a folder for a copy", pattern, errno);
        return {};
    }
    const std::string folder = name.data();
    const std::string path = folder + "/" + fileName;
    const auto reader = desktopUserUid();
    // Without a desktop user, -1 is passed as the owner, the chown value for "no change", so the
    // copy stays with this process's user.
    const uid_t owner = reader ? *reader : static_cast<uid_t>(-1);
    if (platform::createFileExclusively(path, content, 0600, static_cast<gid_t>(-1), error, owner) !=
        platform::CreateStatus::Created)
        return {};
    // The folder goes to the reader last: until then only this process could reach the file.
    if (reader && ::chown(folder.c_str(), *reader, static_cast<gid_t>(-1)) != 0) {
        // The file is already written at this point, but its path is not returned, so the caller
        // never opens it.
        if (error) *error = platform::fileError("Cannot give the copy's folder to its reader", folder, errno);
        return {};
    }
    return path;
}

} // namespace monitor
