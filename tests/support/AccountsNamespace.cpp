#include "AccountsNamespace.h"
#include "ProcessNamespace.h"

#include "ProgramRunner.h"
#include "TempFolder.h"

#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <shadow.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace vt_test {
namespace {

std::string systemText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Another process with its folder, root, program or an open file under `target`: what keeps the mount busy.
// This process does not count: its name look-ups run on threads that nobody waits for (a silent name server
// must not hold up a stop), and one may still be reading the accounts' /etc while the test ends.
std::optional<pid_t> otherProcessUnder(const std::string& target)
{
    const auto under = [&](const std::filesystem::path& link) {
        std::error_code error;
        const std::string path = std::filesystem::read_symlink(link, error).string();
        return !error && (path == target || path.rfind(target + "/", 0) == 0);
    };
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        if (under(entry.path() / "cwd") || under(entry.path() / "root") || under(entry.path() / "exe")) return pid;
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fdError)) {
            if (under(fd.path())) return pid;
        }
    }
    return std::nullopt;
}

size_t threadCount()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(tasks);
    }
    return count;
}

std::string enterNamespace()
{
    if (geteuid() != 0) return "local accounts can only be made as root (effective uid 0)";
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/chpasswd", X_OK) != 0) {
        return "shadow-utils (useradd, chpasswd) is not installed";
    }
    if (threadCount() != 1) return "the test process already runs threads, so it cannot enter a mount namespace";
    if (unshare(CLONE_NEWNS) != 0) return systemText("cannot enter a private mount namespace", errno);
    // Nothing mounted here may propagate back to the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return systemText("cannot make the mount namespace private", errno);
    }
    return {};
}

// Before main, while the process still has its one thread.
const std::string namespaceProblemText = enterNamespace();

std::set<uid_t> passwdUids()
{
    std::set<uid_t> uids;
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line)) {
        std::istringstream fields(line);
        std::string name, password, uid;
        if (std::getline(fields, name, ':') && std::getline(fields, password, ':') && std::getline(fields, uid, ':')) {
            uids.insert(static_cast<uid_t>(std::stoul(uid)));
        }
    }
    return uids;
}

// The real uid of a process, or nothing for one that is gone.
std::optional<uid_t> processUid(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Uid:")) return static_cast<uid_t>(std::stoul(line.substr(4)));
    }
    return std::nullopt;
}

// Whether every thread of the process has ended. A killed process's first thread can be a zombie while its
// other threads are still ending and still hold its working folder and open files; the pidfd becomes
// readable only once the last of them is gone, when nothing of the process holds a mount any more.
bool allThreadsEnded(int pidfd)
{
    pollfd ended{pidfd, POLLIN, 0};
    return poll(&ended, 1, 0) == 1;
}

// Signals every process whose real uid is in `uids` and that still has a thread running; the number signalled.
size_t killProcessesOf(const std::set<uid_t>& uids)
{
    size_t signalled = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The pidfd pins the process: the uid is checked again on it, so a reused pid is never hit.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(pid), 0));
        if (pidfd < 0) continue;
        const auto uid = processUid(pid);
        if (uid && uids.count(*uid) && !allThreadsEnded(pidfd) &&
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
            ++signalled;
        }
        close(pidfd);
    }
    closedir(proc);
    return signalled;
}

ProgramResult runOrFail(const std::string& program, const std::vector<std::string>& args)
{
    ProgramResult result = runProgram(program, args);
    EXPECT_EQ(result.exitCode, 0) << program << " failed: " << result.err;
    return result;
}

std::string hashOf(const std::string& password)
{
    auto data = std::make_unique<crypt_data>();
    const char* salt = crypt_gensalt_rn("$y$", 0, nullptr, 0, data->setting, sizeof data->setting);
    if (!salt) return {};
    const char* hash = crypt_r(password.c_str(), salt, data.get());
    return hash && hash[0] != '*' ? hash : std::string();
}

// The machine's account files, byte for byte.
std::string machineAccountFiles()
{
    return readFileBytes("/etc/passwd") + readFileBytes("/etc/shadow") + readFileBytes("/etc/group");
}

} // namespace

const std::string& AccountsNamespaceTest::namespaceProblem()
{
    return namespaceProblemText;
}

void AccountsNamespaceTest::SetUp()
{
    if (!namespaceProblemText.empty()) GTEST_SKIP() << namespaceProblemText;
    // User ids repeat in every accounts test's namespace: its processes, and those the code under test finds
    // and ends by account, must be its own and not those of another test program that runs at the same time.
    VT_SKIP_WITHOUT_PROCESS_NAMESPACE();
    machineAccountFiles_ = machineAccountFiles();
    machineUids_ = passwdUids();
    char folder[] = "/tmp/vt-accounts-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr) << std::strerror(errno);
    scratch_ = folder;
    // The upper layers live in a tmpfs of this namespace only: overlayfs also refuses an upper layer on
    // some filesystems (overlayfs itself among them), never on tmpfs.
    if (mount("tmpfs", scratch_.c_str(), "tmpfs", 0, "mode=0700") != 0) {
        GTEST_SKIP() << systemText("cannot mount a tmpfs for the overlays", errno);
    }
    scratchMounted_ = true;
    int layer = 0;
    for (const char* lower : {"/etc", "/var/log", "/var/mail"}) {
        struct stat st {};
        if (stat(lower, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string upper = scratch_ + "/upper" + std::to_string(layer);
        const std::string work = scratch_ + "/work" + std::to_string(layer++);
        ASSERT_EQ(mkdir(upper.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        chmod(upper.c_str(), st.st_mode & 07777);
        mountOrSkip("overlay", lower, "overlay", 0,
                    std::string("lowerdir=") + lower + ",upperdir=" + upper + ",workdir=" + work);
        if (IsSkipped()) return;
    }
    mountOrSkip("tmpfs", "/home", "tmpfs", 0, "mode=0755");
}

void AccountsNamespaceTest::mountOrSkip(const char* source, const std::string& target, const char* type,
                                        unsigned long flags, const std::string& options)
{
    if (mount(source, target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0) {
        GTEST_SKIP() << systemText(("cannot mount " + std::string(type) + " over " + target).c_str(), errno);
    }
    mounts_.push_back(target);
}

void AccountsNamespaceTest::TearDown()
{
    if (!mounts_.empty()) {
        std::set<uid_t> testUids;
        for (uid_t uid : passwdUids()) {
            if (!machineUids_.count(uid)) testUids.insert(uid);
        }
        if (!testUids.empty()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (killProcessesOf(testUids) != 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(killProcessesOf(testUids), 0u) << "processes of the test's accounts outlived SIGKILL";
        }
    }
    for (auto target = mounts_.rbegin(); target != mounts_.rend(); ++target) {
        if (umount2(target->c_str(), 0) != 0) {
            const int error = errno;
            const auto holder = error == EBUSY ? otherProcessUnder(*target) : std::nullopt;
            if (error != EBUSY || holder) {
                ADD_FAILURE() << systemText(("cannot unmount " + *target).c_str(), error)
                              << (holder ? " (process " + std::to_string(*holder) + " uses it)" : "");
            }
            umount2(target->c_str(), MNT_DETACH);
        }
    }
    mounts_.clear();
    if (!programs_.empty()) {
        // The built programs' bind mount goes with the tmpfs below it.
        if (umount2(programs_.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << systemText("cannot unmount the programs", errno);
        rmdir(programs_.c_str());
        programs_.clear();
    }
    if (scratchMounted_ && umount2(scratch_.c_str(), MNT_DETACH) != 0) {
        ADD_FAILURE() << systemText("cannot unmount the overlays' tmpfs", errno);
    }
    scratchMounted_ = false;
    if (!scratch_.empty()) rmdir(scratch_.c_str());
    // With the layers gone this reads the machine's own files: nothing the test did may have reached them.
    if (!machineAccountFiles_.empty()) {
        EXPECT_EQ(machineAccountFiles(), machineAccountFiles_) << "the machine's /etc/passwd, /etc/shadow or /etc/group changed";
    }
}

void AccountsNamespaceTest::addAccount(const std::string& name, const std::string& password, bool inAccountsGroup)
{
    const std::string hash = hashOf(password);
    ASSERT_FALSE(hash.empty());
    runOrFail("/usr/sbin/useradd", {"-m", "-s", "/usr/sbin/nologin", "-p", hash, name});
    if (inAccountsGroup) {
        if (!groupExists(kAccountsGroup)) runOrFail("/usr/sbin/groupadd", {kAccountsGroup});
        runOrFail("/usr/sbin/usermod", {"-aG", kAccountsGroup, name});
    }
}

bool AccountsNamespaceTest::passwordIs(const std::string& name, const std::string& password)
{
    const struct spwd* entry = getspnam(name.c_str());
    if (!entry || !entry->sp_pwdp) return false;
    const std::string stored = entry->sp_pwdp;
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), stored.c_str(), data.get());
    return hash && stored == hash;
}

std::string AccountsNamespaceTest::shadowLine(const std::string& name)
{
    std::ifstream shadow("/etc/shadow");
    std::string line;
    while (std::getline(shadow, line)) {
        if (line.starts_with(name + ":")) return line;
    }
    return {};
}

bool AccountsNamespaceTest::accountExists(const std::string& name)
{
    return getpwnam(name.c_str()) != nullptr;
}

bool AccountsNamespaceTest::groupExists(const std::string& group)
{
    return getgrnam(group.c_str()) != nullptr;
}

std::vector<std::string> AccountsNamespaceTest::groupMembers(const std::string& group)
{
    std::vector<std::string> members;
    if (const struct group* entry = getgrnam(group.c_str())) {
        for (char** member = entry->gr_mem; member && *member; ++member) members.emplace_back(*member);
    }
    return members;
}

const std::string& AccountsNamespaceTest::programsFolder()
{
    if (!programs_.empty()) return programs_;
    char folder[] = "/tmp/vt-programs-XXXXXX";
    if (!mkdtemp(folder)) {
        ADD_FAILURE() << systemText("cannot make the programs folder", errno);
        return programs_;
    }
    if (mount("tmpfs", folder, "tmpfs", 0, "mode=0755") != 0) {
        ADD_FAILURE() << systemText("cannot mount a tmpfs for the programs", errno);
        rmdir(folder);
        return programs_;
    }
    programs_ = folder;
    const std::string bin = programs_ + "/bin";
    EXPECT_EQ(mkdir(bin.c_str(), 0755), 0);
    EXPECT_EQ(mkdir((programs_ + "/other").c_str(), 0755), 0);
    EXPECT_EQ(mount(VT_BIN_DIR, bin.c_str(), nullptr, MS_BIND, nullptr), 0) << systemText("cannot bind the programs", errno);
    return programs_;
}

std::string AccountsNamespaceTest::placeProgram(const std::string& source, const std::string& name)
{
    const std::string target = programsFolder() + "/other/" + name;
    std::error_code error;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << error.message();
    chmod(target.c_str(), 0755);
    return target;
}

void AccountsNamespaceTest::replaceFile(const std::string& target, const std::string& content)
{
    const std::string replacement = scratch_ + "/replacement" + std::to_string(mounts_.size());
    writeFileBytes(replacement, content);
    ASSERT_EQ(chmod(replacement.c_str(), 0755), 0);
    mountOrSkip(replacement.c_str(), target, "none", MS_BIND, "");
}

} // namespace vt_test
