#include "LocalPorts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

bool canBind(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

std::set<unsigned long> socketInodes(const std::string& proc = "/proc/self")
{
    std::set<unsigned long> inodes;
    DIR* dir = opendir((proc + "/fd").c_str());
    if (!dir)
        return inodes;
    while (dirent* e = readdir(dir)) {
        char target[256] = "";
        std::string path = proc + "/fd/" + e->d_name;
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(dir);
    return inodes;
}

void scan(const char* file, const char* proto, bool listenOnly, const std::set<unsigned long>& inodes,
    std::set<std::pair<std::string, int>>& out)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (!inodes.count(inode))
            continue;
        if (listenOnly && state != "0A")
            continue;
        int port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        out.insert({proto, port});
    }
}

} // namespace

namespace {

// `extra` + 1 consecutive ports from [first, first + count), free for UDP and TCP right now. Each port is
// held by a lock on a file shared by every test process for as long as this process lives, so parallel
// tests never pick the same one. 0 when none could be had.
int reservePorts(int first, int count, int extra)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> guard(mutex);
    if (extra < 0 || extra >= count)
        return 0;
    const std::string folder = "/tmp/vt-test-ports-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0777);
    static std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(count - extra));
        std::vector<int> locks;
        bool ok = true;
        for (int i = 0; ok && i <= extra; ++i) {
            const std::string path = folder + "/" + std::to_string(port + i);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0)
                locks.push_back(fd);
            ok = ok && canBind(SOCK_DGRAM, port + i) && canBind(SOCK_STREAM, port + i);
        }
        if (ok)
            return port; // the locks stay held until the process ends
        for (int fd : locks)
            close(fd);
    }
    return 0;
}

// The first port of the kernel's ephemeral range, where sockets bound to port 0 get theirs.
int firstEphemeralPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0;
    return range >> first && first > 0 ? first : 32768;
}

} // namespace

int FreeLocalPort(int extra)
{
    // Picked below the kernel's ephemeral range, so that no socket bound to port 0 (a peer's, the gateway's
    // audio bridges', an outgoing connection's) can take the port between this pick and the test's bind.
    return reservePorts(kFirstTestPort, kTestPortCount, extra);
}

int FreeRtpPorts(int count)
{
    // Between the test ports and the ephemeral range: media sockets meet neither the peers' SIP ports nor
    // the sockets the system gives out.
    constexpr int kFirst = kFirstTestPort + kTestPortCount;
    const int end = std::min(firstEphemeralPort(), 32768);
    return end - kFirst < count ? 0 : reservePorts(kFirst, end - kFirst, count - 1);
}

namespace {

std::set<std::pair<std::string, int>> boundPorts(const std::string& proc)
{
    std::set<std::pair<std::string, int>> out;
    auto inodes = socketInodes(proc);
    scan((proc + "/net/udp").c_str(), "udp", false, inodes, out);
    scan((proc + "/net/udp6").c_str(), "udp", false, inodes, out);
    scan((proc + "/net/tcp").c_str(), "tcp", true, inodes, out);
    scan((proc + "/net/tcp6").c_str(), "tcp", true, inodes, out);
    return out;
}

} // namespace

std::set<std::pair<std::string, int>> OwnBoundPorts() { return boundPorts("/proc/self"); }

std::set<std::pair<std::string, int>> OwnBoundPortsOf(int pid) { return boundPorts("/proc/" + std::to_string(pid)); }

int OwnThreadCount()
{
    return static_cast<int>(OwnThreadIds().size());
}

std::set<int> OwnThreadIds()
{
    std::set<int> ids;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return ids;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            ids.insert(std::atoi(e->d_name));
    }
    closedir(dir);
    return ids;
}

std::set<int> OwnThreadsNotIn(const std::set<int>& before)
{
    std::set<int> added;
    for (int id : OwnThreadIds())
        if (before.count(id) == 0)
            added.insert(id);
    return added;
}

bool OwnThreadsGone(const std::set<int>& threads, std::chrono::milliseconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        const std::set<int> listed = OwnThreadIds();
        const bool gone = std::none_of(threads.begin(), threads.end(), [&](int id) { return listed.count(id) != 0; });
        if (gone)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool OnlyCallingThreadLeft(std::chrono::milliseconds within)
{
    return OwnThreadsGone(OwnThreadsNotIn({static_cast<int>(gettid())}), within);
}

std::set<int> ConnectionsTo(int port)
{
    std::set<int> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && state == "01" && remote.substr(0, colon) == "0100007F" &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
            ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return ports;
}

} // namespace testsupport
