/*
 * Reads process facts straight from /proc text: readProcess takes the state and real uid from
 * status and the image name from cmdline, sameImageName compares names after trimming a ".exe"
 * suffix, and procStatField counts the blank-separated fields of a stat line from after the
 * command name.
 */
#include "platform/ProcessTable.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {
namespace {

std::string_view withoutExe(std::string_view name)
{
    constexpr std::string_view exe = ".exe";
    // Only a name strictly longer than ".exe" is trimmed, so a bare ".exe" stays whole; the suffix
    // match ignores case, e.g. "Tool.EXE" becomes "Tool".
    if (name.size() > exe.size()) {
        const std::string_view tail = name.substr(name.size() - exe.size());
        bool same = true;
        for (size_t i = 0; i < exe.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(tail[i])) == exe[i];
        if (same)
            name.remove_suffix(exe.size());
    }
    return name;
}

} // namespace

std::optional<ProcessEntry> readProcess(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string status;
    if (readWholeFile(folder + "/status", status, nullptr) != ReadStatus::Read)
        return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    bool haveUid = false;
    size_t start = 0;
    while (start < status.size()) {
        size_t end = status.find('\n', start);
        // The last line may lack a newline, so its end falls back to the text's size.
        if (end == std::string::npos)
            end = status.size();
        const std::string_view line(status.data() + start, end - start);
        if (line.starts_with("State:")) {
            const size_t state = line.find_first_not_of(" \t", 6);
            // The states Z (zombie) and X (dead) mean the process has ended, so no entry is made.
            if (state != std::string_view::npos && (line[state] == 'Z' || line[state] == 'X'))
                return std::nullopt;
        } else if (line.starts_with("Uid:")) {
            // The Uid line holds the real, effective, saved and filesystem uids; only the first,
            // the real uid, is parsed.
            const size_t first = line.find_first_not_of(" \t", 4);
            if (first != std::string_view::npos) {
                const size_t last = line.find_first_of(" \t", first);
                const std::string_view value = line.substr(first, last == std::string_view::npos ? last : last - first);
                unsigned long uid = 0;
                const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), uid);
                // A first number that does not parse leaves haveUid false, and the whole entry is
                // refused below.
                haveUid = error == std::errc() && stop == value.data() + value.size();
                entry.realUid = static_cast<uid_t>(uid);
            }
        }
        start = end + 1;
    }
    if (!haveUid)
        return std::nullopt;
    std::string commandLine;
    if (readWholeFile(folder + "/cmdline", commandLine, nullptr) != ReadStatus::Read)
        return std::nullopt;
    // argv[0] ends at the first NUL; kernel threads have none at all.
    const std::string first = commandLine.substr(0, commandLine.find('\0'));
    const size_t slash = first.rfind('/');
    // Base name only: "/usr/bin/tool" gives "tool"; an empty cmdline gives an empty image name.
    entry.imageName = slash == std::string::npos ? first : first.substr(slash + 1);
    return entry;
}

bool sameImageName(std::string_view image, std::string_view name)
{
    image = withoutExe(image);
    name = withoutExe(name);
    // After trimming, "a.exe" and "A" both have length 1 and then match letter by letter without
    // regard to case.
    if (image.size() != name.size())
        return false;
    for (size_t i = 0; i < image.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(image[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

std::string_view procStatField(std::string_view stat, int field)
{
    // The last ')' ends the command name and numbering resumes at 3 right after it, so fields 1
    // and 2 cannot be asked for.
    const size_t nameEnd = stat.rfind(')');
    if (field < 3 || nameEnd == std::string_view::npos)
        return {};
    std::string_view rest = stat.substr(nameEnd + 1);
    constexpr std::string_view blanks = " \n";
    // Each pass skips blanks and then one token; e.g. in "1 (a b) S 7 ..." field 3 is "S" and
    // field 4 is "7".
    for (int index = 3;; ++index) {
        const size_t start = rest.find_first_not_of(blanks);
        if (start == std::string_view::npos)
            return {};
        rest.remove_prefix(start);
        const size_t end = std::min(rest.find_first_of(blanks), rest.size());
        if (index == field)
            return rest.substr(0, end);
        rest.remove_prefix(end);
    }
}

} // namespace platform
