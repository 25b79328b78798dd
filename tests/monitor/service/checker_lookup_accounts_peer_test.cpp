// The manager's checkers when the name service does not answer: the account fixture's private /etc holds a
// resolv.conf of the test's own, so the look-ups of this process go to a UDP socket of the test.
#include "channel/state/GateMonMsg.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "support/AccountsNamespace.h"
#include "support/LogCapture.h"
#include "support/LogReader.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

using namespace monitor;
using namespace std::chrono_literals;
using vt_test::ManagerRig;

namespace {

constexpr const char* kPbxName = "pbx.velmar-tolvane.test";

// The name asked for in a DNS query, empty when the packet holds none.
std::string queriedName(const unsigned char* packet, size_t size)
{
    std::string name;
    for (size_t at = 12; at < size;) {
        const size_t length = packet[at++];
        if (length == 0)
            return name;
        if (length > 63 || at + length > size)
            return {};
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(packet + at), length);
        at += length;
    }
    return {};
}

// A name server on an address of the loopback network of its own (port 53, as resolv.conf cannot name
// another) that takes every query and never answers; or, when not listening, an address that refuses.
class SilentNameServer {
public:
    explicit SilentNameServer(bool listening)
    {
        std::random_device random;
        m_address = "127." + std::to_string(20 + random() % 200) + "." + std::to_string(random() % 250) + "." +
                    std::to_string(1 + random() % 250);
        if (!listening)
            return;
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, m_address.c_str(), &address.sin_addr);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot listen on " << m_address << ":53";
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~SilentNameServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        // From here on the resolvers still waiting are refused, and end.
        if (m_socket >= 0)
            ::close(m_socket);
    }

    const std::string& address() const { return m_address; }
    bool asked(const std::string& name) const
    {
        std::lock_guard lock(m_lock);
        return m_names.count(name) != 0;
    }

private:
    void run()
    {
        while (!m_stop) {
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            unsigned char packet[512];
            const ssize_t size = ::recv(m_socket, packet, sizeof packet, 0);
            if (size <= 0)
                continue;
            std::lock_guard lock(m_lock);
            m_names.insert(queriedName(packet, static_cast<size_t>(size)));
        }
    }

    std::string m_address;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::set<std::string> m_names;
    std::thread m_thread;
};

// Replaces a file of the private /etc (a link, too, is replaced and never followed out of it).
void replaceEtcFile(const std::string& path, const std::string& text)
{
    std::filesystem::remove(path);
    std::ofstream(path) << text;
}

class CheckerLookupThreads : public vt_test::AccountsNamespaceTest {
protected:
    // This process asks `server` alone, by DNS alone, and waits long for it.
    void useNameServer(const SilentNameServer& server)
    {
        replaceEtcFile("/etc/resolv.conf", "nameserver " + server.address() + "\noptions timeout:30 attempts:1\n");
        replaceEtcFile("/etc/nsswitch.conf", "hosts: files dns\n");
    }

    // A window's manager whose PBX checker probes `pbxAddress`, and whose Skype checker the built-in web
    // site, every 2 s.
    CTolvaneMgr& startManager(ManagerRig& rig, const std::string& pbxAddress)
    {
        rig.env.unsetVariable("VELMAR_SKYPE_CHECK_HOST");
        rig.writeConfig(ManagerRig::baseConfig().set("PBXAddress", pbxAddress));
        CTolvaneMgr& manager = rig.make();
        manager.attachWindow(&rig, &rig.stateQueue);
        EXPECT_TRUE(manager.init(false));
        return manager;
    }
};

TEST_F(CheckerLookupThreads, ShutdownReturnsWhileBothCheckersLookTheirHostsUp)
{
    SilentNameServer server(true);
    useNameServer(server);
    ManagerRig rig;
    vt_test::LogCapture log;
    CTolvaneMgr& manager = startManager(rig, kPbxName);
    EXPECT_TRUE(testsupport::hasLine(log.messages("Info"),
                                     "Starting Skype server checker on [www.skype.com:80], checking at every [2000] msec"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.asked(kPbxName) && server.asked("www.skype.com"); }));

    const auto stopping = std::chrono::steady_clock::now();
    manager.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
    EXPECT_TRUE(rig.stateQueue.messages().empty()); // no answer, no report: the look-ups were still waiting
}

TEST_F(CheckerLookupThreads, APbxAddressThatDoesNotResolveIsReportedUnreachable)
{
    SilentNameServer refusing(false);
    useNameServer(refusing);
    ManagerRig rig;
    CTolvaneMgr& manager = startManager(rig, kPbxName);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const GATEMONMSG& record : rig.stateQueue.messages()) {
            if (record.sipState != 0)
                return true;
        }
        return false;
    }));
    manager.shutdown();
    for (const GATEMONMSG& record : rig.stateQueue.messages()) {
        // Copies: the packed record's fields are not aligned for the references the checks take.
        const std::int16_t channel = record.channel;
        const std::int32_t sipState = record.sipState;
        EXPECT_EQ(channel, -1);
        if (sipState != 0) {
            EXPECT_EQ(sipState, GMS_SERVER_UNREACHABLE);
        }
    }
}

} // namespace
