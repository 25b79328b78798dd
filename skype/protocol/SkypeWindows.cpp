/*
 * Keeps one entry file per window in a folder under the Skype folder: the owning process writes a
 * file named by its pid, and other processes list these files, rewrite their state flags and ask
 * the owner to close. Each entry is key=value text produced by windowEntryText and read back by
 * parseWindowEntry. The owner is identified by its pid together with its start time from /proc, so
 * listWindows, updateWindow and requestClose pass over an entry whose process has ended or whose
 * pid now belongs to another process. Listing reads each file through a descriptor of the folder,
 * which is opened without following links, and caps each file's size. Closing sends SIGTERM
 * through a pidfd, and for root it also requires that both the process and the entry file belong
 * to the folder's account.
 */
#include "skype/protocol/SkypeWindows.h"

#include "platform/AtomicFile.h"
#include "platform/ProcessTable.h"
#include "skype/protocol/SkypeProtocol.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace skype {
namespace {

std::string windowsFolder(const std::string& skypeFolder) { return skypeFolder + skypeproto::kWindowsFolder; }

bool parseNumber(const std::string& text, unsigned long long& value)
{
    // 20 digits is the longest unsigned long long, so anything longer must overflow and is
    // rejected before parsing.
    if (text.empty() || text.size() > 20)
        return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno, so errno is cleared first to tell ERANGE from
    // a stale value.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a leading minus and wraps it, turning "-1" into the largest value; the sign
    // test refuses that, and the end test refuses trailing text such as "12x".
    return errno == 0 && *end == '\0' && text[0] != '-';
}

// An entry is a few short lines; the account that owns the folder may put anything there under its name.
constexpr std::size_t kEntryLimit = 64u << 10;

// The entry `name` (relative to the folder `dirFd`, or a whole path) whose path is `path`; a file that cannot be
// read safely adds its reason to `refused`.
bool parseEntryAt(int dirFd, const std::string& name, const std::string& path, SkypeWindow& window,
                  std::vector<std::string>* refused)
{
    std::string content;
    std::string error;
    // The folder descriptor is passed along so that `name` is looked up inside the folder that was
    // opened, not through the path again.
    const platform::ReadStatus status = platform::readUntrustedFile(name, content, kEntryLimit, &error, dirFd);
    // Only a read that failed has a reason worth reporting; other non-Read outcomes are dropped
    // without one.
    if (status == platform::ReadStatus::Failed && refused)
        refused->push_back(error);
    if (status != platform::ReadStatus::Read || !parseWindowEntry(content, window))
        return false;
    // Set after parsing because parseWindowEntry resets the whole window, `entry` included, and
    // entry text never carries its own path.
    window.entry = path;
    return true;
}

bool parseEntry(const std::string& path, SkypeWindow& window)
{
    // AT_FDCWD makes the name resolve as an ordinary path, and a null `refused` discards any
    // reason.
    return parseEntryAt(AT_FDCWD, path, path, window, nullptr);
}

bool ownerRuns(const SkypeWindow& window)
{
    // A zero start time never matches, so an entry published while its start time could not be
    // read is never treated as running.
    return window.startTime != 0 && processStartTime(window.pid) == window.startTime;
}

// The account a running process belongs to; (uid_t)-1 when it cannot be told.
uid_t processOwner(pid_t pid)
{
    struct stat info{};
    // The owner of a process's /proc folder stands for the process's account; a stat failure
    // usually means the process is gone.
    return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

bool mayClose(const SkypeWindow& window, uid_t folderOwner)
{
    const uid_t owner = processOwner(window.pid);
    // An unknown owner never permits a signal.
    if (owner == static_cast<uid_t>(-1))
        return false;
    // A process of the caller's own account may always be asked to close.
    if (owner == geteuid())
        return true;
    struct stat entry{};
    // Only root may reach past its own account, and then only to a process of the folder's account
    // whose entry is a regular file that account owns; lstat keeps a link from standing in for
    // such a file.
    return geteuid() == 0 && owner == folderOwner && lstat(window.entry.c_str(), &entry) == 0 &&
           S_ISREG(entry.st_mode) && entry.st_uid == folderOwner;
}

bool parseCoordinate(const std::string& text, int& value)
{
    // The sign is split off here because parseNumber refuses a leading minus.
    const bool negative = !text.empty() && text[0] == '-';
    unsigned long long magnitude = 0;
    // The 1000000 cap keeps the magnitude well within int, so negating it cannot overflow. For
    // example, "-250" gives magnitude 250 and a value of -250, while "-" or "--5" is refused.
    if (!parseNumber(negative ? text.substr(1) : text, magnitude) || magnitude > 1000000)
        return false;
    value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return true;
}

} // namespace

std::string windowEntryText(const SkypeWindow& window)
{
    std::ostringstream text;
    // One key=value line per field, with flags written as 1 or 0, which is the form
    // parseWindowEntry reads back.
    text << skypeproto::kWindowKeyClass << '=' << window.className << '\n'
         << skypeproto::kWindowKeyTitle << '=' << window.title << '\n'
         << skypeproto::kWindowKeyPid << '=' << window.pid << '\n'
         << skypeproto::kWindowKeyStart << '=' << window.startTime << '\n'
         << skypeproto::kWindowKeyVisible << '=' << (window.visible ? 1 : 0) << '\n'
         << skypeproto::kWindowKeyMinimized << '=' << (window.minimized ? 1 : 0) << '\n'
         << skypeproto::kWindowKeyEnabled << '=' << (window.enabled ? 1 : 0) << '\n';
    // Only a placed window carries the newer keys, so an entry nobody placed reads as before.
    if (window.active)
        text << skypeproto::kWindowKeyActive << "=1\n";
    // Left and top are written only as a pair, matching parseWindowEntry, which accepts a position
    // only when both are present.
    if (window.positioned)
        text << skypeproto::kWindowKeyLeft << '=' << window.left << '\n'
             << skypeproto::kWindowKeyTop << '=' << window.top << '\n';
    return text.str();
}

bool parseWindowEntry(const std::string& content, SkypeWindow& window)
{
    // Starting from a default window means that keys absent from the text keep their defaults
    // (visible, enabled, not minimised) rather than values from an earlier use.
    window = SkypeWindow();
    bool havePid = false;
    bool haveStart = false;
    bool haveLeft = false;
    bool haveTop = false;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        // Lines without '=' and unknown keys are skipped, so extra lines do no harm; a repeated
        // key overwrites the earlier value.
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        // Only the first '=' splits the line, so a title may itself contain '='.
        const std::string value = line.substr(equals + 1);
        unsigned long long number = 0;
        if (key == skypeproto::kWindowKeyClass) {
            window.className = value;
        } else if (key == skypeproto::kWindowKeyTitle) {
            window.title = value;
        } else if (key == skypeproto::kWindowKeyPid && parseNumber(value, number) && number > 0 &&
                   number < 1u << 22) {
            window.pid = static_cast<pid_t>(number);
            havePid = true;
        } else if (key == skypeproto::kWindowKeyStart && parseNumber(value, number)) {
            window.startTime = number;
            haveStart = true;
        } else if (key == skypeproto::kWindowKeyVisible) {
            // Any flag value other than exactly "1" reads as false.
            window.visible = value == "1";
        } else if (key == skypeproto::kWindowKeyMinimized) {
            window.minimized = value == "1";
        } else if (key == skypeproto::kWindowKeyEnabled) {
            window.enabled = value == "1";
        } else if (key == skypeproto::kWindowKeyActive) {
            window.active = value == "1";
        } else if (key == skypeproto::kWindowKeyLeft) {
            // A later, invalid line for the same key clears the earlier success.
            haveLeft = parseCoordinate(value, window.left);
        } else if (key == skypeproto::kWindowKeyTop) {
            haveTop = parseCoordinate(value, window.top);
        }
    }
    window.positioned = haveLeft && haveTop;
    // A half-given position counts as none, and both coordinates are zeroed so that no stray value
    // survives.
    if (!window.positioned)
        window.left = window.top = 0;
    // Without a pid and start time, the owner check is impossible; without a class, the window
    // cannot be named.
    return havePid && haveStart && !window.className.empty();
}

void placeWindowAt(SkypeWindow& window, int left, int top)
{
    // Showing, restoring and activating happen together with the move, and `positioned` makes
    // windowEntryText write the new position.
    window.positioned = true;
    window.left = left;
    window.top = top;
    window.visible = true;
    window.minimized = false;
    window.active = true;
}

unsigned long long processStartTime(pid_t pid)
{
    std::string stat;
    // A non-positive pid would not name a single process under /proc, so it is rejected before any
    // read.
    if (pid <= 0 || platform::readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat, nullptr) !=
                        platform::ReadStatus::Read)
        return 0;
    // Fields 3 and 22 are the state and the start time in clock ticks, numbered as in proc(5).
    if (platform::procStatField(stat, 3) == "Z")
        return 0; // a zombie has ended
    unsigned long long start = 0;
    return parseNumber(std::string(platform::procStatField(stat, 22)), start) ? start : 0;
}

bool publishWindow(const std::string& skypeFolder, SkypeWindow& window, std::string& error)
{
    const std::string folder = windowsFolder(skypeFolder);
    // A folder that already exists is accepted as it is; its mode is not reset.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The entry always describes the calling process, whatever pid the caller put in `window`, and
    // the window is updated so the caller can later withdraw or update it.
    window.pid = getpid();
    window.startTime = processStartTime(window.pid);
    window.entry = folder + "/" + std::to_string(window.pid) + skypeproto::kWindowSuffix;
    // An atomic replace means that a concurrent reader sees either the old entry or the new one,
    // never a partly written file.
    return platform::replaceFileAtomically(window.entry, windowEntryText(window), 0600, &error);
}

void withdrawWindow(const SkypeWindow& window)
{
    // A window that was never published has no path, so there is nothing to remove.
    if (!window.entry.empty())
        unlink(window.entry.c_str());
}

std::vector<SkypeWindow> listWindows(const std::string& skypeFolder, std::vector<std::string>* refused)
{
    std::vector<SkypeWindow> windows;
    const std::string folder = windowsFolder(skypeFolder);
    // The folder itself is not followed as a link: it would list another account's windows under this one.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A missing folder, a link, or a non-folder yields an empty list rather than an error.
    if (folderFd < 0)
        return windows;
    DIR* dir = fdopendir(folderFd);
    if (!dir) {
        // If fdopendir fails, the descriptor is still ours, so it is closed here; after success,
        // closedir closes it.
        close(folderFd);
        return windows;
    }
    const std::string suffix = skypeproto::kWindowSuffix;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        // Only names longer than the suffix and ending in it are read, which also skips "." and
        // "..".
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        SkypeWindow window;
        // Stale entries whose owner has ended are left on disk and simply not returned.
        if (parseEntryAt(folderFd, name, folder + "/" + name, window, refused) && ownerRuns(window))
            windows.push_back(std::move(window));
    }
    closedir(dir);
    return windows;
}

bool updateWindow(const SkypeWindow& window)
{
    SkypeWindow current;
    // The entry is read again so that the class, title, activity and position stored by the owner
    // are kept; only the three state flags below come from the caller. A changed pid or an ended
    // owner means the entry is no longer the one that was listed.
    if (!parseEntry(window.entry, current) || current.pid != window.pid || !ownerRuns(current))
        return false;
    current.visible = window.visible;
    current.minimized = window.minimized;
    current.enabled = window.enabled;
    return platform::replaceFileAtomically(window.entry, windowEntryText(current), 0600, nullptr);
}

bool requestClose(const SkypeWindow& window)
{
    // With the caller's own account as the folder owner, root gains no extra reach in mayClose
    // beyond processes of its own account.
    return requestClose(window, geteuid());
}

bool requestClose(const SkypeWindow& window, uid_t folderOwner)
{
    // Through a pidfd, so that the signal reaches the process whose start time was checked even if it
    // ends and its pid is reused meanwhile.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, window.pid, 0));
    if (pidfd < 0)
        return false;
    bool sent = false;
    // The start-time check runs after the pidfd is open: if the pid had already been reused, the
    // start time no longer matches and nothing is sent, and if it matches, the pidfd refers to
    // that same process.
    if (ownerRuns(window) && mayClose(window, folderOwner))
        sent = syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0;
    close(pidfd);
    return sent;
}

} // namespace skype
