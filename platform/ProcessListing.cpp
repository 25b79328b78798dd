/*
 * take records each numeric /proc entry with its folder's owner, and processesOf reads the full
 * entries for one uid on its first request and keeps them in m_read until the next take. A later
 * call for the same uid returns the kept vector, even when processes have ended since.
 */
#include "platform/ProcessListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <string_view>

namespace platform {
namespace {

bool parsePid(std::string_view text, pid_t& pid)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The full-length check turns away entries such as "self" or "." that are not plain positive
    // numbers.
    return error == std::errc() && end == text.data() + text.size() && pid > 0;
}

} // namespace

bool ProcessListing::take()
{
    m_taken = false;
    m_owners.clear();
    m_read.clear();
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const int folder = dirfd(proc);
    while (const dirent* item = readdir(proc)) {
        pid_t pid = 0;
        struct stat info {};
        if (parsePid(item->d_name, pid) && fstatat(folder, item->d_name, &info, 0) == 0)
            m_owners.emplace_back(pid, info.st_uid);
    }
    closedir(proc);
    m_taken = true;
    return true;
}

const std::vector<ProcessEntry>& ProcessListing::processesOf(uid_t uid)
{
    // try_emplace adds an empty vector only on a first ask; a uid with no matching process still
    // keeps its empty entry, so it is not scanned again.
    const auto [found, added] = m_read.try_emplace(uid);
    if (!added)
        return found->second;
    for (const auto& [pid, owner] : m_owners) {
        if (owner != uid)
            continue;
        // Gone since the look, or its real uid is another's (a set-uid program).
        auto entry = readProcess(pid);
        if (entry && entry->realUid == uid)
            found->second.push_back(std::move(*entry));
    }
    return found->second;
}

} // namespace platform
