// The channel's Skype side (CSkypeInterface) against the real stand-in client.

#include "channel/GwCore.h"
#include "channel/skype/ISkypeCallBridge.h"
#include "channel/config/ChannelRunSettings.h"
#include "channel/skype/SkypeInterface.h"
#include "channel/skypeclient/SkypeMainWindows.h"
#include "channel/state/GateMonMsg.h"
#include "channel/TolvaneDLL.h"
#include "skype/protocol/SkypeWindows.h"
#include "common/FileLogger.h"
#include "platform/Window.h"
#include "skype/ControlClient.h"
#include "skype/protocol/SkypeProtocol.h"
#include "tests/skype/StatusStorm.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SkypeStandIn.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

using testsupport::kPatience;

struct Report {
    std::string user;
    int kind;
    std::uint32_t detail;
    std::string text;
    int value;
};

// The state connections as the test sees them: every report, in order.
class RecordingReport : public IChannelStateReport {
public:
    void start(int monitorPort, int servicePort, bool configurationMode) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = {monitorPort, servicePort, configurationMode ? 1 : 0};
    }

    void notifyState(std::string_view skypeUser, int kind, std::uint32_t detail, const char* text,
                     int value) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back({std::string(skypeUser), kind, detail, text ? text : "", value});
        }
        changed_.notify_all();
    }

    void close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closed_;
    }

    // Waits for a report (at or after `from`) that satisfies `wanted`; its index, or -1.
    int waitFor(const std::function<bool(const Report&)>& wanted, std::size_t from = 0)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, kPatience, [&] {
            for (std::size_t i = from; i < reports_.size(); ++i) {
                if (wanted(reports_[i])) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.size();
    }
    std::vector<int> started()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    int closed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<int> started_;
    int closed_ = 0;
};

// The call bridge's side of the Skype interface: the calls it is handed and the PBX legs it is asked to end.
class RecordingCallBridge : public ISkypeCallBridge {
public:
    struct CallEvent {
        long callId;
        long status;
        std::string digit;
    };

    void dispatchCallStatus(const MTObjects::THolder<ISkypeCall>& call, long status) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastCall_ = call;
        }
        record({call->GetCallId(), status, ""});
    }
    void onDtmf(const MTObjects::THolder<ISkypeCall>& call, const std::string& digit) override
    {
        record({call->GetCallId(), -100, digit});
    }
    bool hasCalls() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bridged_ > 0;
    }
    void endAllPbxCalls(int sipCode) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < bridged_; ++i)
                endedWith_.push_back(sipCode);
            bridged_ = 0;
        }
        changed_.notify_all();
    }
    void endUnbridgedCalls() override {}

    void bridge(int calls)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bridged_ = calls;
    }
    MTObjects::THolder<ISkypeCall> lastCall()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastCall_;
    }
    // The codes the PBX legs were ended with, once `legs` have ended or after kPatience: the interface logs
    // that it disconnects them just before it does, on its own thread.
    std::vector<int> endedWith(std::size_t legs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] { return endedWith_.size() >= legs; });
        return endedWith_;
    }
    // Waits for an event of the call with that status (-100: the digit); false when it never comes.
    bool waitFor(long callId, long status, const std::string& digit = "")
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] {
            return std::any_of(events_.begin(), events_.end(), [&](const CallEvent& e) {
                return e.callId == callId && e.status == status && e.digit == digit;
            });
        });
    }

private:
    void record(CallEvent event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CallEvent> events_;
    MTObjects::THolder<ISkypeCall> lastCall_;
    int bridged_ = 0;
    std::vector<int> endedWith_;
};

std::function<bool(const Report&)> code(std::uint32_t wanted)
{
    return [wanted](const Report& r) { return r.kind == 0 && (r.detail & GMS_CODE_MASK) == wanted; };
}

class SkypeInterfaceThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client program comes from the account's registry file.
        std::filesystem::create_directories(account.configHome() / "velmar");
        vt_test::writeFileBytes((account.configHome() / "velmar" / "registry.ini").string(),
                                "[SOFTWARE\\Skype\\Phone]\nSkypePath=" + skypeProgram() + "\n");
    }

    void ctl(const std::vector<std::string>& args)
    {
        const ProgramResult result = skypectl(args);
        EXPECT_EQ(result.exitCode, 0) << args.front() << ": " << result.err;
    }

    // Waits for a message of the level that is `message`, or starts with it when `prefix` is set.
    bool logged(const std::string& level, const std::string& message, bool prefix = false)
    {
        return testsupport::waitUntil(
            [&] {
                return std::ranges::any_of(log.messages(level), [&](const std::string& line) {
                    return prefix ? line.starts_with(message) : line == message;
                });
            },
            kPatience, 50ms);
    }

    SkypeTestAccount account;
    vt_test::LogCapture log;
    SkypeStandIn client;
    RecordingReport report;
    CChannelRunSettings run; // operational mode
};

TEST_F(SkypeInterfaceThreads, AcceptsTheExpectedUserAndFollowsTheClient)
{
    ctl({"login", "Chan.User07"});
    ASSERT_TRUE(client.start());
    ctl({"credit", "1234"});
    CSkypeInterface skype(run, &report);
    EXPECT_EQ(skype.expectedUser(), "chan.user07");
    EXPECT_EQ(skype.start(0, 5544, 5545, 5546), 0);
    EXPECT_EQ(report.started(), (std::vector<int>{5544, 5545, 0}));

    // Logged in: the user-status flags with the balance, then the code with the user.
    const int loggedIn = report.waitFor(code(GMS_LOGGED_IN));
    ASSERT_GE(loggedIn, 1);
    const auto reports = report.reports();
    EXPECT_EQ(reports[loggedIn].detail, GMS_LOGGED_IN | GMS_FLAG_ONLINE);
    EXPECT_EQ(reports[loggedIn].user, "chan.user07");
    EXPECT_EQ(reports[loggedIn].text, "chan.user07");
    EXPECT_EQ(reports[loggedIn].value, 1234);
    EXPECT_EQ(reports[loggedIn - 1].detail & GMS_FLAGS_MASK, GMS_FLAG_ONLINE);
    EXPECT_TRUE(skype.accepted());
    EXPECT_TRUE(logged("Info", "Expected Skype user logged in: [chan.user07]"));
    // Outside configuration mode the client's main window is hidden.
    const auto windows = skype::listWindows(account.skypeFolder());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(windows[0].visible);
    EXPECT_TRUE(windows[0].minimized);
    EXPECT_FALSE(windows[0].enabled);

    // Every user-status change repeats "logged in" with its flags.
    std::size_t from = report.count();
    ctl({"status", "dnd"});
    const int dnd = report.waitFor(code(GMS_LOGGED_IN), from);
    ASSERT_GE(dnd, 0);
    EXPECT_EQ(report.reports()[dnd].detail, GMS_LOGGED_IN | GMS_FLAG_DND);

    // The client dies: attachment lost, flags cleared; started again, it signs the saved user in by itself
    // and the channel attaches and accepts it again.
    from = report.count();
    client.kill();
    const int lost = report.waitFor(code(GMS_ATTACH_LOST), from);
    ASSERT_GE(lost, 0);
    EXPECT_EQ(report.reports()[lost].detail, GMS_ATTACH_LOST);
    from = report.count();
    ASSERT_TRUE(client.start());
    ASSERT_GE(report.waitFor(code(GMS_ATTACHING), from), 0);
    EXPECT_TRUE(logged("Warning", "Skype attachement no longer available"));
    const int back = report.waitFor(code(GMS_LOGGED_IN), from);
    ASSERT_GE(back, 0);
    EXPECT_EQ(report.reports()[back].detail, GMS_LOGGED_IN | GMS_FLAG_ONLINE);

    skype.shutdown();
    // Shutdown closed the channel's own client.
    EXPECT_EQ(client.waitForExit(), 0);
    EXPECT_EQ(report.closed(), 1);
    // Its window is gone by then, or it is asked to close as well.
    EXPECT_TRUE(logged("Info", "Skype thread - Skype client closed [", true));
    EXPECT_TRUE(logged("Info", "Channel has been shut down"));
}

TEST_F(SkypeInterfaceThreads, AnotherUserIsNotAccepted)
{
    ctl({"login", "alice"});
    CSkypeInterface skype(run, &report);
    EXPECT_EQ(skype.expectedUser(), "alice");
    // Another user signs in before the client starts.
    ctl({"login", "bob"});
    ASSERT_TRUE(client.start());
    skype.start(0, 5544, 5545, 5546);
    EXPECT_TRUE(logged("Warning", "An early Skype user attempted to login: [bob]"));
    ctl({"status", "away"});
    EXPECT_TRUE(logged("Warning", "Skype user status is AWAY"));
    EXPECT_FALSE(skype.accepted());
    for (const auto& r : report.reports())
        EXPECT_NE(r.detail & GMS_CODE_MASK, GMS_LOGGED_IN);
    // A user status that says nothing about the user keeps the channel initialising.
    ctl({"logout"});
    EXPECT_GE(report.waitFor(code(GMS_INITIALIZING)), 0);
}

TEST_F(SkypeInterfaceThreads, WithoutTheClientProgramThereIsNoSkypeSupport)
{
    std::filesystem::remove(account.configHome() / "velmar" / "registry.ini");
    CSkypeInterface skype(run, &report);
    EXPECT_TRUE(logged("Error", "Failed to initialize Skype support"));
    skype.start(0, 5544, 5545, 5546);
    ASSERT_GE(report.waitFor(code(GMS_NO_SKYPE_SUPPORT)), 0);
    EXPECT_TRUE(logged("Error", "Skype suport not available"));
    skype.shutdown();
}

TEST_F(SkypeInterfaceThreads, AUserTheClientCannotNameIsNeverAccepted)
{
    // No shared.xml: nobody is expected. With no client to ask, the check must not take "nobody" for a
    // match.
    CSkypeInterface skype(run, &report);
    EXPECT_EQ(skype.expectedUser(), "");
    skype.checkLoggedUser(GMS_FLAG_ONLINE);
    EXPECT_FALSE(skype.accepted());
    EXPECT_TRUE(logged("Error", "Exception: failed to get current Skype logged user: no Skype client is running"));
    for (const auto& r : report.reports())
        EXPECT_NE(r.detail & GMS_CODE_MASK, GMS_LOGGED_IN);

    // A client whose user is known but none is expected: an empty name still does not match.
    ASSERT_TRUE(client.start());
    skype.start(0, 5544, 5545, 5546);
    EXPECT_TRUE(logged("Warning", "Skype user status is LOGGED OUT"));
    EXPECT_FALSE(skype.accepted());
}

TEST_F(SkypeInterfaceThreads, ConfigurationModeTakesAnyUserAndRefusesCalls)
{
    // A configuration that forbids Skype calls while a channel is configured.
    vt_test::TempFolder gateway;
    const std::string ini = gateway.file("VelmarTolvane.ini");
    vt_test::writeFileBytes(ini, vt_test::utf16FileBytes(std::string("[General]\r\nSignature=") +
                                                         CTolvaneCmnParams::kSignature +
                                                         "\r\nAllowCfgSkypeCalls=0\r\n"));
    platform::Window host;
    host.create();
    ASSERT_EQ(gwcoreCreate(&host), 1);
    ASSERT_EQ(gwcoreConnect(ini.c_str(), 1), 1);
    ASSERT_FALSE(tolvaneDLL().runSettings().allowSkypeCallsInConfiguration());
    logger()->setLogOptions("info warning error trace"); // the capture reads lines without a time

    ctl({"login", "alice"});
    CSkypeInterface skype(tolvaneDLL().runSettings(), &report);
    ctl({"login", "bob"});
    ASSERT_TRUE(client.start());
    skype.start(0, 5544, 5545, 5546);
    EXPECT_EQ(report.started(), (std::vector<int>{5544, 5545, 1}));
    const int loggedIn = report.waitFor(code(GMS_LOGGED_IN));
    ASSERT_GE(loggedIn, 0);
    EXPECT_EQ(report.reports()[loggedIn].text, "bob");
    // The client's window stays as it is while the account is configured.
    const auto windows = skype::listWindows(account.skypeFolder());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].visible);

    const ProgramResult call = skypectl({"call-in", "carol"});
    ASSERT_EQ(call.exitCode, 0) << call.err;
    std::string id = call.out;
    id.pop_back();
    EXPECT_EQ(skypectl({"wait", id, "9", "--timeout", "20"}).exitCode, 0) << "refused by the channel";
    EXPECT_TRUE(logged("Warning", "Skype call rejected due to 'not allow skype calls in configuration mode' "
                                  "global preference"));
    skype.shutdown();
    gwcoreShutdown();
}

TEST_F(SkypeInterfaceThreads, ClosesOnlyItsOwnClient)
{
    ctl({"login", "alice"});
    ASSERT_TRUE(client.start());
    // Another account's client, whose window entry is made to show among this account's windows.
    const auto ownConfig = account.configHome();
    const auto otherConfig = account.root() / "other-config";
    std::filesystem::create_directories(otherConfig);
    account.setVariable("XDG_CONFIG_HOME", otherConfig);
    SkypeStandIn other;
    ASSERT_TRUE(other.start());
    account.setVariable("XDG_CONFIG_HOME", ownConfig);
    const auto otherWindows = skype::listWindows(otherConfig.string() + "/Skype/");
    ASSERT_EQ(otherWindows.size(), 1u);
    std::filesystem::copy_file(otherWindows[0].entry, account.skypeFolder() + "windows/foreign.window");
    EXPECT_EQ(closeSkypeMainWindows(account.skypeFolder(), true, 0), 2) << "both are counted";

    CSkypeInterface skype(run, &report);
    skype.start(0, 5544, 5545, 5546);
    ASSERT_GE(report.waitFor(code(GMS_LOGGED_IN)), 0);
    skype.shutdown();
    EXPECT_EQ(client.waitForExit(), 0);
    EXPECT_EQ(closeSkypeMainWindows(otherConfig.string() + "/Skype/", true, 0), 1);
    EXPECT_EQ(other.stop(), 0) << "the other client was still running";
}

// Events keep coming while the channel shuts down; shutdown ends after the last handler and leaves
// nothing running.
TEST_F(SkypeInterfaceThreads, ShutsDownDuringAnEventStorm)
{
    ctl({"login", "alice"});
    ASSERT_TRUE(client.start());
    auto skype = std::make_unique<CSkypeInterface>(run, &report);
    skype->start(0, 5544, 5545, 5546);
    ASSERT_GE(report.waitFor(code(GMS_LOGGED_IN)), 0);

    StatusStorm storm(account.skypeFolder());
    const std::size_t before = report.count();
    ASSERT_TRUE(testsupport::waitUntil([&] { return report.count() >= before + 100; }, kPatience))
        << "the storm's events reach the channel before it shuts down";
    skype->shutdown();
    const std::size_t after = report.count();
    skype.reset();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(report.count(), after) << "no handler ran after shutdown";
    storm.stop();
    EXPECT_EQ(client.waitForExit(), 0);
}

// Once the user is accepted, only the loss of the client changes the channel's state: a late denial or wait
// for authorisation and a user status that says nothing are logged only, a second start does nothing. The
// loss ends every bridged call's PBX leg with 480. Call events and digits go to the call bridge.
TEST_F(SkypeInterfaceThreads, AfterAcceptanceOnlyTheLossOfTheClientCounts)
{
    ctl({"login", "alice"});
    ASSERT_TRUE(client.start());
    RecordingCallBridge bridge;
    CSkypeInterface skype(run, &report, &bridge);
    skype.start(0, 5544, 5545, 5546);
    ASSERT_GE(report.waitFor(code(GMS_LOGGED_IN)), 0);

    const std::size_t from = report.count();
    struct Late {
        std::function<void()> event;
        const char* warning;
    };
    const Late late[] = {
        {[&] { skype.onAttachmentStatus(1); }, "Waiting for Skype authorization ignored, already connected"},
        {[&] { skype.onAttachmentStatus(2); }, "Skype authorization denied, ignored, already connected"},
        {[&] { skype.onUserStatus(3); }, "Skype user status is NOT AVAILABLE"},
        {[&] { skype.onUserStatus(7); }, "Skype user status is SKYPE ME"},
    };
    for (const auto& l : late) {
        SCOPED_TRACE(l.warning);
        l.event();
        EXPECT_TRUE(logged("Warning", l.warning));
    }
    EXPECT_EQ(skype.start(1, 1, 2, 3), 0);
    EXPECT_EQ(report.started(), (std::vector<int>{5544, 5545, 0})) << "the second start did nothing";
    EXPECT_EQ(report.count(), from) << "nothing was reported";
    EXPECT_TRUE(skype.accepted());

    // A Skype call and a digit on it reach the call bridge.
    ctl({"peer", "carol"});
    const ProgramResult call = skypectl({"call-in", "carol"});
    ASSERT_EQ(call.exitCode, 0) << call.err;
    const long id = std::stol(call.out);
    ASSERT_TRUE(bridge.waitFor(id, 4)) << "the ringing call";
    bridge.lastCall()->Answer();
    ASSERT_TRUE(bridge.waitFor(id, 5)) << "answered";
    ctl({"dtmf", std::to_string(id), "5"});
    EXPECT_TRUE(bridge.waitFor(id, -100, "5"));

    bridge.bridge(2);
    client.kill();
    ASSERT_GE(report.waitFor(code(GMS_ATTACH_LOST), from), 0);
    EXPECT_TRUE(logged("Warning", "Disconnecting active PBX calls"));
    EXPECT_EQ(bridge.endedWith(2), (std::vector<int>{480, 480}));
    EXPECT_FALSE(skype.accepted());
    EXPECT_EQ(skype.acceptedUser(), "");
    skype.shutdown();
}

} // namespace
