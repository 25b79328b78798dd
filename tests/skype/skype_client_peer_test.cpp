// The stand-in client and skypectl, run as the real programs against a private account.

#include "skype/protocol/SkypeWindows.h"
#include "tests/skype/StandInFixture.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace skypeproto;

// One line of "skypectl calls" for the call.
std::string callLine(const std::string& id)
{
    // Runs "skypectl calls" and returns the first line that starts with the id followed by a
    // space, so id 100 cannot match a line for call 1001. Returns "" when no line matches,
    // including after a failed run, whose failure is already recorded.
    const ProgramResult result = skypectl({"calls"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(id + " "))
            return line;
    }
    return "";
}

TEST(SkypeStandIn, SavedLoginSignsInAtStart)
{
    SkypeTestAccount account;
    // No client runs yet: skypectl saves the login itself.
    const ProgramResult login = skypectl({"login", "chan.user07"});
    ASSERT_EQ(login.exitCode, 0) << login.err;
    // skypectl writes the login into the shared XML file itself, with savecredentials set to 1,
    // because no client is running yet.
    const std::string xml = vt_test::readFileIfAny(account.skypeFolder() + kSharedXml);
    EXPECT_NE(xml.find("<default>chan.user07</default>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<savecredentials>1</savecredentials>"), std::string::npos) << xml;

    // The client started afterwards finds the saved login and reports that user, with no attach or
    // login request in between.
    SkypeStandIn client;
    ASSERT_TRUE(client.start());
    skype::ControlClient automation;
    std::string error;
    ASSERT_TRUE(automation.connect(account.skypeFolder(), error)) << error;
    std::vector<std::string> results;
    ASSERT_TRUE(automation.request({kGetLoggedUser}, results, error)) << error;
    EXPECT_EQ(results, std::vector<std::string>{"chan.user07"});
    EXPECT_EQ(client.stop(), 0);
}

TEST(SkypeStandIn, OneClientPerAccount)
{
    SkypeTestAccount account;
    SkypeStandIn first;
    ASSERT_TRUE(first.start());
    SkypeStandIn second;
    // A second client on the same account folder is refused while the first one runs.
    EXPECT_FALSE(second.start());
    EXPECT_EQ(first.stop(), 0);
    // The folder is free again once the first one has ended.
    EXPECT_TRUE(second.start());
    EXPECT_EQ(second.stop(), 0);
}

// An unknown switch makes the program exit with status 2 before it creates its control socket,
// which is why no socket file exists afterwards.
TEST(SkypeStandIn, RefusesUnknownSwitches)
{
    SkypeTestAccount account;
    const ProgramResult result = runProgram(skypeProgram(), {"/nosplash", "--debug"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(account.skypeFolder() + kSocketName));
}

class SkypeCtl : public StandInFixture {};

TEST_F(SkypeCtl, AccountCommands)
{
    ctl({"login", "alice"});
    attach("3", "1");
    // One skypectl run: its arguments, the exit code it must give, the events the attached
    // connection must then see in order, and an optional check run after them.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::vector<std::string>> events;
        std::function<void()> check;
    };
    // The cases run in order and build on each other's state. "logout" succeeds once and then
    // fails, and "status" and "call-in" fail once nobody is signed in. Event "6" carries the user
    // status: away 2, na 3, dnd 4, invisible 5, offline 0, online 1.
    const std::vector<Case> cases = {
        {{"status", "away"}, 0, {{"6", "2"}}, {}},
        {{"status", "na"}, 0, {{"6", "3"}}, {}},
        {{"status", "dnd"}, 0, {{"6", "4"}}, {}},
        {{"status", "invisible"}, 0, {{"6", "5"}}, {}},
        {{"status", "offline"}, 0, {{"6", "0"}}, {}},
        {{"status", "online"}, 0, {{"6", "1"}}, {}},
        {{"status", "busy"}, 2, {}, {}},
        {{"credit", "1234"}, 0, {}, [&] { EXPECT_EQ(request({kGetCredit}), std::vector<std::string>{"1234"}); }},
        {{"credit", "-250"}, 0, {}, [&] { EXPECT_EQ(request({kGetCredit}), std::vector<std::string>{"-250"}); }},
        {{"credit", "12.5"}, 2, {}, {}},
        {{"credit", "99999999999"}, 2, {}, {}},
        // Another user: the first signs out, the second in.
        {{"login", "bob"},
         0,
         {{"6", "6"}, {"5", "0"}, {"5", "1"}, {"5", "3"}, {"6", "1"}},
         [&] {
             EXPECT_EQ(request({kGetLoggedUser}), std::vector<std::string>{"bob"});
             const std::string xml = vt_test::readFileIfAny(account.skypeFolder() + kSharedXml);
             EXPECT_NE(xml.find("<default>bob</default>"), std::string::npos) << xml;
             EXPECT_NE(xml.find("<savecredentials>1</savecredentials>"), std::string::npos) << xml;
         }},
        {{"login", "bob"}, 0, {}, {}},
        {{"login", "not a name"}, 2, {}, {}},
        {{"login", "x<default>y"}, 2, {}, {}},
        {{"logout"},
         0,
         {{"6", "6"}, {"5", "0"}},
         [&] {
             // Once signed out, the logged user is empty, credit requests are refused, and the
             // saved settings stop keeping the credentials.
             EXPECT_EQ(request({kGetLoggedUser}), std::vector<std::string>{""});
             EXPECT_FALSE(refused({kGetCredit}).empty());
             const std::string xml = vt_test::readFileIfAny(account.skypeFolder() + kSharedXml);
             EXPECT_NE(xml.find("<savecredentials>0</savecredentials>"), std::string::npos) << xml;
         }},
        {{"logout"}, 2, {}, {}},
        {{"status", "away"}, 2, {}, {}},
        {{"call-in", "carol"}, 2, {}, {}},
    };
    // Each case's events are read before the next case runs. One extra or missing event would
    // shift every later expectation, so a failure points to the first case that went wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramResult result = skypectl(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // Every refused command must also say why on stderr.
        if (c.exitCode != 0) {
            EXPECT_FALSE(result.err.empty());
        }
        for (const auto& event : c.events)
            expectEvent(event);
        if (c.check)
            c.check();
    }
    // Nothing else happened: the next events are the ones this causes.
    ctl({"login", "alice"});
    // The first event after the table must come from this login. An event left over from any case
    // would arrive first and fail this check.
    expectEvent({"5", "1"});
}

// The person at the client answers an attaching program as "skypectl access" says: at once by default,
// or, after "ask", only once allowed or denied; a program kept waiting hears nothing else meanwhile, and a
// denied one nothing after the refusal.
TEST_F(SkypeCtl, AccessIsAskedAllowedOrDenied)
{
    ctl({"login", "alice"});
    ctl({"access", "ask"});
    // With access set to "ask", the attach is answered with "4 1" only, and the program waits for
    // the person's decision.
    request({kAttach, std::to_string(kProtocolVersion)});
    expectEvent({"4", "1"});
    // This status change is not delivered while the attach is pending. After "allow", the three
    // attach events arrive, and the status in them is already away (2).
    ctl({"status", "away"});
    ctl({"access", "allow"});
    expectEvent({"4", "0"});
    expectEvent({"5", "3"});
    expectEvent({"6", "2"});

    // Answered at once again, until denied.
    request({kAttach, std::to_string(kProtocolVersion)});
    expectEvent({"4", "0"});
    expectEvent({"5", "3"});
    expectEvent({"6", "2"});
    // An allowed connection attaches at once until the mode is set back to "ask".
    ctl({"access", "ask"});
    request({kAttach, std::to_string(kProtocolVersion)});
    expectEvent({"4", "1"});
    ctl({"access", "deny"});
    expectEvent({"4", "2"});
    // A denied connection hears nothing of this status change. Attaching again is refused at once
    // with "4 2", without asking.
    ctl({"status", "online"});
    request({kAttach, std::to_string(kProtocolVersion)});
    expectEvent({"4", "2"});

    // An access mode other than ask, allow or deny is a usage error (exit 2).
    EXPECT_EQ(skypectl({"access", "maybe"}).exitCode, 2);
    ctl({"access", "allow"});
    // After "allow", attaching works normally again, and it reports the online status set after
    // the denial.
    attach("3", "1");
}

TEST_F(SkypeCtl, PeersAnswerAsDeclared)
{
    ctl({"login", "alice"});
    attach("3", "1");
    ctl({"peer", "offline.one", "--answer", "offline"});
    ctl({"peer", "busy.one", "--answer", "busy"});
    ctl({"peer", "refusing.one", "--answer", "refuse"});
    ctl({"peer", "quick.one", "--answer", "after=0", "--display", "Quick One"});
    ctl({"peer", "slow.one", "--answer", "after=0.3"});
    ctl({"peer", "deaf.one", "--answer", "never"});
    // An outgoing call to `callee`: the status events it must produce in order, and the reason and
    // display name that CALL info then reports.
    struct Case {
        const char* callee;
        std::vector<std::string> statuses;
        const char* reason;
        const char* display;
    };
    const Case cases[] = {
        {"never.declared", {"1", "3"}, "1", ""},
        {"offline.one", {"1", "3"}, "2", ""},
        {"busy.one", {"1", "10"}, "0", ""},
        {"refusing.one", {"1", "4", "9"}, "0", ""},
        {"quick.one", {"1", "4", "5"}, "0", "Quick One"},
        {"Slow.One", {"1", "4", "5"}, "0", ""}, // names are matched without regard to case
        {"deaf.one", {"1", "4"}, "0", ""},
    };
    // For each callee, the status events must arrive in order, and the call must end up in the
    // last status of the list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callee);
        const auto started = request({kStartCall, c.callee});
        ASSERT_EQ(started.size(), 1u);
        const std::string id = started[0];
        expectCallStatuses(id, c.statuses);
        // wait succeeds at once when the call already has the asked status, as it does here after
        // its events.
        EXPECT_EQ(skypectl({"wait", id, c.statuses.back(), "--timeout", "20"}).exitCode, 0);
        // The six info fields are checked from index 0 to 4: callee, display name, direction,
        // current status and reason.
        const auto info = request({kCallInfo, id});
        ASSERT_EQ(info.size(), 6u);
        EXPECT_EQ(info[0], c.callee);
        EXPECT_EQ(info[1], c.display);
        EXPECT_EQ(info[2], "3"); // outgoing
        EXPECT_EQ(info[3], c.statuses.back());
        EXPECT_EQ(info[4], c.reason);
        // A line of "calls" reads: id, peer, direction, status, and "-" when no digits were sent.
        EXPECT_EQ(callLine(id), id + " " + c.callee + " 3 " + c.statuses.back() + " -");
    }
    // The peer that never answers keeps ringing until the channel gives up.
    const auto ringing = request({kStartCall, "deaf.one"});
    expectCallStatuses(ringing[0], {"1", "4"});
    // The peer set to "never" stays at status 4, so waiting 0.3 s for status 5 gives exit 1.
    EXPECT_EQ(skypectl({"wait", ringing[0], "5", "--timeout", "0.3"}).exitCode, 1);
    // The channel hanging up its own ringing outgoing call gives status 11, the same as "the
    // channel cancels its call" in RingingCallsEndByWhoHangsUp.
    request({kCallHangUp, ringing[0]});
    expectCallStatuses(ringing[0], {"11"});
}

TEST_F(SkypeCtl, CallInAndCallControl)
{
    ctl({"login", "alice"});
    attach("3", "1");
    ctl({"peer", "carol", "--display", "Carol Declared"});
    // The display name given to call-in ("Carol C") overrides the one declared for the peer, as
    // the info check below shows.
    const std::string out = ctl({"call-in", "carol", "--display", "Carol C"});
    ASSERT_FALSE(out.empty());
    // Drops the newline that follows the id.
    const std::string id = out.substr(0, out.size() - 1);
    EXPECT_EQ(out, id + "\n") << "the id alone on a line";
    expectCallStatuses(id, {"4"});
    EXPECT_EQ(callLine(id), id + " carol 2 4 -");
    EXPECT_EQ(request({kCallInfo, id}), (std::vector<std::string>{"carol", "Carol C", "2", "4", "0", ""}));

    // Who acts, what it does, how it ends, and the status the call then has (empty: unchanged).
    enum Actor { kChannel, kNetwork };
    struct Step {
        Actor actor;
        std::vector<std::string> command;
        bool succeeds;
        const char* status;
    };
    // The steps depend on each other. For example, channel digits and peer DTMF are only accepted
    // while the call is in progress (5), and only the side that put the call on hold can resume
    // it.
    const Step steps[] = {
        {kNetwork, {"hold", id}, false, ""}, // not answered yet
        {kChannel, {kCallSendDigit, id, "1"}, false, ""},
        {kChannel, {kCallAnswer, id}, true, "5"},
        {kChannel, {kCallAnswer, id}, false, ""},
        {kChannel, {kCallSendDigit, id, "1"}, true, ""},
        {kChannel, {kCallSendDigit, id, "#"}, true, ""},
        {kChannel, {kCallSendDigit, id, "x"}, false, ""},
        {kChannel, {kCallSendDigit, id, "12"}, false, ""},
        {kNetwork, {"hold", id}, true, "13"},
        {kNetwork, {"dtmf", id, "7"}, false, ""}, // only in progress
        {kNetwork, {"resume", id}, true, "5"},
        {kChannel, {kCallHold, id}, true, "12"},
        {kNetwork, {"resume", id}, false, ""}, // held by the channel, not by the peer
        {kChannel, {kCallUnhold, id}, true, "5"},
        {kChannel, {kCallUnhold, id}, false, ""},
        {kNetwork, {"dtmf", id, "7"}, true, ""},
        {kNetwork, {"dtmf", id, "A"}, false, ""},
        {kNetwork, {"hold", "999999"}, false, ""},
        {kNetwork, {"hangup", "abc"}, false, ""},
        {kNetwork, {"hangup", id}, true, "7"},
        {kNetwork, {"hangup", id}, false, ""},
        {kChannel, {kCallHangUp, id}, false, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.command));
        if (step.actor == kChannel) {
            std::vector<std::string> results;
            std::string error;
            // A refused request is only checked against `succeeds`; the error text is only printed
            // on mismatch.
            EXPECT_EQ(automation.request(step.command, results, error), step.succeeds) << error;
        } else {
            const ProgramResult result = skypectl(step.command);
            EXPECT_EQ(result.exitCode, step.succeeds ? 0 : 2) << result.err;
        }
        // Only digits sent by the network raise event 14. Digits sent by the channel raise no
        // event; they show up in the calls line instead.
        if (step.command == std::vector<std::string>{"dtmf", id, "7"} && step.succeeds)
            expectEvent({"14", id, "7"});
        // An empty status means the step must leave the call's status unchanged, so no status
        // event is read.
        if (*step.status)
            expectCallStatuses(id, {step.status});
    }
    // "1#" holds the digits the channel sent. The "7" from the network is not part of it.
    EXPECT_EQ(callLine(id), id + " carol 2 7 1#");
    EXPECT_EQ(skypectl({"wait", id, "7"}).exitCode, 0);
    // A status the call had before the wait began does not count.
    EXPECT_EQ(skypectl({"wait", id, "13", "--timeout", "0"}).exitCode, 1);
}

TEST_F(SkypeCtl, RingingCallsEndByWhoHangsUp)
{
    ctl({"login", "alice"});
    attach("3", "1");
    ctl({"peer", "deaf.one", "--answer", "never"});
    struct Case {
        const char* name;
        bool incoming;
        bool channelHangsUp;
        const char* status;
    };
    // Who hangs up a ringing call decides how it ends. For incoming calls, the channel refusing
    // gives 9 and the caller giving up gives 8. For outgoing calls, the channel cancelling gives
    // 11 and the callee refusing gives 9.
    const Case cases[] = {
        {"the channel refuses an incoming call", true, true, "9"},
        {"the caller gives up", true, false, "8"},
        {"the channel cancels its call", false, true, "11"},
        {"the callee refuses", false, false, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id;
        if (c.incoming) {
            // call-in prints the id followed by a newline; pop_back removes the newline.
            id = ctl({"call-in", "dave"});
            id.pop_back();
            expectCallStatuses(id, {"4"});
        } else {
            id = request({kStartCall, "deaf.one"})[0];
            expectCallStatuses(id, {"1", "4"});
        }
        if (c.channelHangsUp)
            request({kCallHangUp, id});
        else
            ctl({"hangup", id});
        expectCallStatuses(id, {c.status});
    }
}

TEST_F(SkypeCtl, TransfersAndTheirLimits)
{
    ctl({"login", "alice"});
    attach("3", "1");
    std::string id = ctl({"call-in", "erin"});
    id.pop_back();
    expectCallStatuses(id, {"4"});
    // CALL can-transfer answers "1" or "0" instead of failing. It refuses the signed-in user, the
    // caller and an invalid name.
    EXPECT_EQ(request({kCallCanTransfer, id, "frank"}), std::vector<std::string>{"1"});
    EXPECT_EQ(request({kCallCanTransfer, id, "alice"}), std::vector<std::string>{"0"}) << "not to oneself";
    EXPECT_EQ(request({kCallCanTransfer, id, "erin"}), std::vector<std::string>{"0"}) << "not back to the caller";
    EXPECT_EQ(request({kCallCanTransfer, id, "no name"}), std::vector<std::string>{"0"});
    EXPECT_FALSE(refused({kCallTransfer, id, "alice"}).empty());
    request({kCallTransfer, id, "frank"});
    // A successful transfer reports status 21 and then 22 on this call. After that, a new transfer
    // of the same call is refused.
    expectCallStatuses(id, {"21", "22"});
    EXPECT_FALSE(refused({kCallTransfer, id, "frank"}).empty()) << "the call has ended";
}

// A second client on this computer, with a Skype folder of its own; skypectl reaches it inside `asOther`.
class OtherClient {
public:
    // m_folder is declared before m_client, so the folder exists before the client starts and is
    // removed only after m_client is destroyed.
    explicit OtherClient(SkypeTestAccount& account) : m_account(account)
    {
        // The second client keeps its settings under this temporary folder's config directory,
        // apart from the account's own.
        std::filesystem::create_directories(m_folder.path() + "/config");
        asOther([this] { m_started = m_client.start(); });
    }
    ~OtherClient()
    {
        asOther([this] { m_client.stop(); });
    }
    bool started() const { return m_started; }
    // Runs `step` with this client's settings folder as the account's.
    void asOther(const std::function<void()>& step)
    {
        // XDG_CONFIG_HOME is process-wide. Everything run inside `step` sees the other folder,
        // including skypectl and other child programs it starts. Afterwards the variable is set to
        // the account's configHome, not to whatever value it had before.
        const std::string own = (m_account.configHome()).string();
        setenv("XDG_CONFIG_HOME", (m_folder.path() + "/config").c_str(), 1);
        step();
        setenv("XDG_CONFIG_HOME", own.c_str(), 1);
    }
    // The second client's recording file, kept in its own temporary folder.
    std::string recording() const { return m_folder.path() + "/heard.wav"; }
    // The client's exit status; it must be stopped under its own settings folder.
    int stop()
    {
        int status = -1;
        asOther([&] { status = m_client.stop(); });
        return status;
    }

private:
    SkypeTestAccount& m_account;
    vt_test::TempFolder m_folder;
    SkypeStandIn m_client;
    bool m_started = false;
};

TEST_F(SkypeCtl, TransferredCallRingsWhereItsTargetIsSignedInWithTheCallersAudio)
{
    ctl({"login", "alice"});
    attach("3", "1");
    // A second client on the same computer, which signs in as frank below.
    OtherClient other(account);
    ASSERT_TRUE(other.started());
    other.asOther([&] { ctl({"login", "frank"}); });
    // The incoming call carries a tone to play and a recording path inside the other client's
    // folder.
    std::string id = ctl({"call-in", "erin", "--display", "Erin E", "--play", "tone:700", "--record", other.recording()});
    id.pop_back();
    expectCallStatuses(id, {"4"});
    // "Frank" reaches the client signed in as frank, because names are matched without regard to
    // case.
    request({kCallTransfer, id, "Frank"});
    expectCallStatuses(id, {"21", "22"});

    std::string calls;
    other.asOther([&] { calls = ctl({"calls"}); });
    std::istringstream lines(calls);
    std::vector<std::string> rung;
    // Drops the leading id, since the other client numbers its calls on its own.
    for (std::string line; std::getline(lines, line);)
        rung.push_back(line.substr(line.find(' ') + 1));
    // Ringing (4) as an incoming call (2) from the original caller.
    EXPECT_EQ(rung, std::vector<std::string>{"erin 2 4 -"});
    // This leg wrote no recording: it went along with the call, in the file this client opened for it.
    EXPECT_EQ(std::filesystem::file_size(other.recording()), 0u);
    EXPECT_EQ(other.stop(), 0);
    // Stopping the other client writes at least the 44-byte WAV header into the recording.
    EXPECT_GE(std::filesystem::file_size(other.recording()), 44u); // a WAV header at least
}

TEST_F(SkypeCtl, UsageErrorsChangeNothing)
{
    ctl({"login", "alice"});
    // Every invocation is either unknown or badly formed. Each must exit with 2 and an error
    // message.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"dial", "bob"},
        {"peer"},
        {"peer", "1bad"},
        {"peer", "x", "--answer", "sometimes"},
        {"peer", "x", "--answer", "after=-1"},
        {"peer", "x", "--answer", "after=abc"},
        {"peer", "x", "--play", "/no/such.wav"},
        {"peer", "x", "--play", "tone:0"},
        {"peer", "x", "--colour", "red"},
        {"peer", "x", "--display"},
        {"call-in", "x", "--answer", "never"},
        {"hangup"},
        {"hangup", "abc"},
        {"dtmf", "1001"},
        {"wait", "1001"},
        {"wait", "abc", "5"},
        {"wait", "1001", "x"},
        {"wait", "1001", "5", "--timeout", "soon"},
        {"calls", "extra"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramResult result = skypectl(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_FALSE(result.err.empty());
    }
    // No refused invocation created a call.
    EXPECT_EQ(ctl({"calls"}), "");
}

TEST_F(SkypeCtl, CommandsNeedTheClientButLogin)
{
    // Once the client is stopped here, TearDown finds it not running and skips the second stop.
    EXPECT_EQ(client.stop(), 0);
    const std::vector<std::vector<std::string>> cases = {{"calls"}, {"status", "away"}, {"call-in", "bob"},
                                                         {"logout"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramResult result = skypectl(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("no Skype client runs"), std::string::npos) << result.err;
    }
    // login alone works without a client, because it only saves the login, as in
    // SavedLoginSignsInAtStart.
    EXPECT_EQ(skypectl({"login", "later"}).exitCode, 0);
}

TEST_F(SkypeCtl, MalformedRequestsAreRefused)
{
    // Each request is refused with a reason. Unknown verbs and wrong argument counts are named in
    // the reason.
    EXPECT_NE(refused({"NO_SUCH_VERB"}).find("unknown"), std::string::npos);
    EXPECT_NE(refused({kStartCall}).find("takes 1"), std::string::npos);
    EXPECT_FALSE(refused({kStartCall, ""}).empty());
    EXPECT_FALSE(refused({kCallInfo, "-3"}).empty());
    EXPECT_FALSE(refused({kCallInputPort, "1001", "0", "5000"}).empty()) << "only device type 1";
    EXPECT_FALSE(refused({kAttach, "x"}).empty());
    EXPECT_FALSE(refused({kPeer, "bob", "", "after", "0", "", "relative.wav"}).empty());
    // Still serving after all that.
    EXPECT_EQ(request({kGetLoggedUser}), std::vector<std::string>{""});
}

TEST_F(SkypeCtl, ClosesOnRequestAndWhenItsWindowIsClosed)
{
    // The running client publishes exactly one window entry: its main window, owned by its pid,
    // visible and not minimized.
    auto windows = skype::listWindows(account.skypeFolder());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].className, kMainWindowClass);
    EXPECT_EQ(windows[0].pid, client.pid());
    EXPECT_TRUE(windows[0].visible);
    EXPECT_FALSE(windows[0].minimized);

    // A close request ends the client with status 0. Its window entry and control socket are
    // removed as it ends.
    request({kCloseClient});
    EXPECT_EQ(client.waitForExit(), 0);
    EXPECT_TRUE(skype::listWindows(account.skypeFolder()).empty());
    EXPECT_FALSE(std::filesystem::exists(account.skypeFolder() + kSocketName));

    // Started with "/minimized", the client publishes its main window as minimized.
    SkypeStandIn minimized({"/nosplash", "/secondary", "/minimized"});
    ASSERT_TRUE(minimized.start());
    windows = skype::listWindows(account.skypeFolder());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].minimized);
    // updateWindow writes the changed flags back, and the next listing reflects them.
    windows[0].visible = false;
    windows[0].enabled = false;
    EXPECT_TRUE(skype::updateWindow(windows[0]));
    windows = skype::listWindows(account.skypeFolder());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(windows[0].visible);
    EXPECT_FALSE(windows[0].enabled);
    // requestClose ends this client too, with status 0.
    EXPECT_TRUE(skype::requestClose(windows[0]));
    EXPECT_EQ(minimized.waitForExit(), 0);
}

TEST(SkypeWindows, EntriesOfEndedOwnersAreIgnored)
{
    SkypeTestAccount account;
    std::filesystem::create_directories(account.skypeFolder() + kWindowsFolder);
    // An entry left by a process that has ended, and one whose pid now belongs to someone else.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    vt_test::writeFileBytes(
        account.skypeFolder() + kWindowsFolder + "/" + std::to_string(child) + kWindowSuffix,
        std::string("class=") + kMainWindowClass + "\npid=" + std::to_string(child) + "\nstart=1\n");
    // This entry names pid 1 with a start time that pid 1 does not have, so the entry cannot be
    // from pid 1.
    vt_test::writeFileBytes(account.skypeFolder() + kWindowsFolder + "/1" + kWindowSuffix,
                            std::string("class=") + kMainWindowClass + "\npid=1\nstart=999999999999\n");
    // Neither entry is listed: one owner has ended, and the other does not match by start time.
    const auto windows = skype::listWindows(account.skypeFolder());
    EXPECT_TRUE(windows.empty());
    skype::SkypeWindow stale;
    stale.pid = 1;
    stale.startTime = 999999999999;
    // requestClose refuses a window whose pid and start time do not match a published, live owner.
    EXPECT_FALSE(skype::requestClose(stale)) << "never signals a process that did not publish the window";
}

TEST(SkypeWindows, RootClosesAnotherAccountsClientOnlyForThatAccountsOwnEntry)
{
    // Skips unless the test can act as an unprivileged account.
    const auto other = ForkedChild::unprivilegedAccount();
    if (!other)
        GTEST_SKIP() << "needs root to act as another account";
    vt_test::TempFolder folder;
    const std::string skypeFolder = folder.path() + "/Skype/";
    // 0755 lets the other account enter the temporary folder. The Skype folder is private (0700)
    // and belongs to that account.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(skypeFolder.c_str(), 0700), 0);
    ASSERT_EQ(chown(skypeFolder.c_str(), other->uid, other->gid), 0);
    // A client of the other account publishes its main window and waits for the close request.
    ForkedChild client(
        [&](const ForkedChild::Output& output) {
            skype::SkypeWindow window;
            window.className = kMainWindowClass;
            window.title = "Skype";
            std::string error;
            if (!skype::publishWindow(skypeFolder, window, error)) {
                output.line("failed: " + error);
                return 1;
            }
            output.line("published");
            for (;;)
                pause();
        },
        other);
    ASSERT_EQ(client.readLine(), "published");
    const auto windows = skype::listWindows(skypeFolder);
    ASSERT_EQ(windows.size(), 1u);

    // Root can close the client only when it names the uid the folder was listed for, and only for
    // an entry that account wrote itself.
    EXPECT_FALSE(skype::requestClose(windows[0])) << "not root's own client";
    EXPECT_FALSE(skype::requestClose(windows[0], other->uid + 1)) << "not the account the folder was listed for";
    skype::SkypeWindow forged = windows[0];
    // The forged copy points at a file written by root instead of the one the account published.
    forged.entry = folder.file("forged.window");
    vt_test::writeFileBytes(forged.entry, "written by root");
    EXPECT_FALSE(skype::requestClose(forged, other->uid)) << "an entry the account did not write";
    EXPECT_TRUE(skype::requestClose(windows[0], other->uid));
    // 128 + SIGTERM is how ForkedChild reports a child ended by SIGTERM, showing that the close
    // request reached it.
    EXPECT_EQ(client.wait(), 128 + SIGTERM);
}

TEST(SkypeStandIn, RefusesConnectionsOfOtherAccounts)
{
    const auto other = ForkedChild::unprivilegedAccount();
    if (!other)
        GTEST_SKIP() << "needs root to act as another account";
    SkypeTestAccount account;
    SkypeStandIn client;
    ASSERT_TRUE(client.start());
    // Open the way to the socket for the test; the client's own check must still refuse.
    for (const auto& path : {account.root(), account.root() / "config", account.root() / "config" / "Skype"})
        chmod(path.c_str(), 0755);
    chmod((account.skypeFolder() + kSocketName).c_str(), 0666);

    const std::string socketPath = account.skypeFolder() + kSocketName;
    ForkedChild child(
        [&](const ForkedChild::Output&) {
            sockaddr_un address{};
            makeAddress(socketPath, address);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            // Exit 11 means the connection itself failed, which is a failure separate from a
            // refusal.
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return 11;
            sendAll(fd, "1 GET_LOGGED_USER\n");
            LineReader reader(fd);
            std::string line;
            // Exit 0 only if the client closes the connection without any answer. A received line
            // or a 20 s timeout gives 12.
            return reader.next(line, 20000) == LineReader::kClosed ? 0 : 12; // closed without an answer
        },
        other);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(client.stop(), 0);
}

} // namespace

namespace {

// Several connections at once, calls coming and going, and the client closed in the middle of it all.
TEST(SkypeStandInThreads, ClosesCleanlyUnderLoad)
{
    SkypeTestAccount account;
    // The login is saved before the client starts, so it starts signed in.
    ASSERT_EQ(skypectl({"login", "alice"}).exitCode, 0);
    SkypeStandIn client;
    ASSERT_TRUE(client.start());

    std::atomic<bool> stop{false};
    std::atomic<int> callsMade{0};
    std::vector<std::thread> workers;
    // Worker 0 attaches and returns at once. Workers 1 to 3 keep putting calls through their whole
    // life cycle until told to stop.
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            skype::ControlClient connection;
            std::string error;
            if (!connection.connect(account.skypeFolder(), error))
                return;
            std::vector<std::string> results;
            if (w == 0) {
                // An attached connection that never reads its events.
                connection.request({kAttach, "8"}, results, error);
                return;
            }
            // The loop ends when `stop` is set or when call-in fails, as it does once the client
            // has gone. Failures of the later requests in the loop are ignored.
            while (!stop) {
                if (!connection.request({kCallIn, "peer" + std::to_string(w), "", "", ""}, results, error))
                    return;
                const std::string id = results[0];
                ++callsMade;
                connection.request({kWaitCall, id, "4", "20000"}, results, error);
                connection.request({kCallAnswer, id}, results, error);
                connection.request({kPeerHold, id}, results, error);
                // Odd workers set status 1 and worker 2 sets status 2, so the status keeps
                // changing between connections.
                connection.request({kSetStatus, std::to_string(w % 2 ? 1 : 2)}, results, error);
                connection.request({kPeerResume, id}, results, error);
                connection.request({kPeerHangUp, id}, results, error);
            }
        });
    }
    // Waits until at least 40 calls have been started, or for 20 s, so that the client is closed
    // while it is busy.
    testsupport::waitUntil([&] { return callsMade >= 40; }, std::chrono::seconds(20));
    // The client must exit with status 0 even though workers are still mid-request.
    EXPECT_EQ(client.stop(), 0);
    // `stop` is set only after the client has ended. Workers that are still looping leave once a
    // request fails or they see the flag.
    stop = true;
    for (auto& worker : workers)
        worker.join();
}

} // namespace
