// The channel host program as a real process, in a private gateway environment.
#include "support/ChildProcess.h"
#include "support/LogReader.h"
#include "support/TempGatewayEnv.h"
#include "platform/MarkerWindow.h"
#include "platform/NamedEvent.h"
#include "tests/host/HostProgram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::logMessages;
using testsupport::readLog;
using testsupport::waitForLogText;

using hosttest::kDeadline;
using hosttest::kProgram;

// Each test gets a fresh gateway environment for the account VelmarTest07, with its folders made
// before the program starts.
class ChannelProcess : public ::testing::Test {
protected:
    ChannelProcess() : env("VelmarTest07") { env.createGatewayFolders(); }

    std::filesystem::path logPath() const { return env.channelDataFolder() / "VelmarTolvane.log"; }
    // Must match the path the program logs in "Loading channel settings from", which expectRunning
    // checks.
    std::string configPath() const { return (env.configFolder() / "VelmarTolvane.ini").string(); }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments)
    {
        return std::make_unique<ChildProcess>(kProgram, arguments);
    }

    // Started, connected, waiting for a stop, and still running.
    void expectRunning(ChildProcess& channel, const char* modeLine)
    {
        // Waiting for this line bounds start-up by kDeadline; the log is then read once and
        // checked for the other start-up lines.
        ASSERT_TRUE(waitForLogText(logPath(), "Synchronization thread is running", kDeadline)) << readLog(logPath());
        const std::string text = readLog(logPath());
        EXPECT_NE(text.find("Logger started"), std::string::npos);
        EXPECT_NE(text.find(modeLine), std::string::npos) << text;
        EXPECT_NE(text.find("Loading channel settings from " + configPath()), std::string::npos) << text;
        EXPECT_NE(text.find("Connection attempt rejected, invalid connection data"), std::string::npos) << text;
        EXPECT_TRUE(channel.running());
    }

    // Ends on its own with exit code 0, the log closed last.
    void expectEndedCleanly(ChildProcess& channel)
    {
        // An empty result means the program still ran when kDeadline passed; a status that is not
        // WIFEXITED means a signal ended it, and that signal is reported.
        const auto status = channel.waitForExit(kDeadline);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        const auto messages = logMessages(logPath());
        ASSERT_FALSE(messages.empty());
        // "Logger closed" as the last message means nothing was logged after the log was closed.
        EXPECT_EQ(messages.back(), "Logger closed") << readLog(logPath());
    }

    // Creates or opens the same named event the program uses; EXPECT rather than ASSERT lets the
    // test go on and report the name.
    std::unique_ptr<platform::NamedEvent> event(const std::string& name)
    {
        auto opened = platform::NamedEvent::createOrOpen(name);
        EXPECT_TRUE(opened.event && opened.event->canSignal()) << name;
        return std::move(opened.event);
    }

    TempGatewayEnv env;
};

// The stops, where the stop thread, the close signals and the dialog meet: the thread sanitizer runs these.
using ChannelProcessThreads = ChannelProcess;

TEST_F(ChannelProcessThreads, RunsUntilItsOwnEventIsSetWhichItLeavesReset)
{
    auto channel = start({"run"});
    expectRunning(*channel, "Warning : Channel started in OPERATIONAL mode");

    auto own = event("velmartest07"); // the account name in lower case
    // Opened before the own event is set, so the check below shows that a localized stop leaves
    // the all-channels event untouched.
    auto all = event("VelmarGWEVENT");
    ASSERT_TRUE(own->set());
    expectEndedCleanly(*channel);

    const std::string text = readLog(logPath());
    EXPECT_NE(text.find("Channel is stopping due to a localized stop request"), std::string::npos) << text;
    EXPECT_NE(text.find("Synchronization thread exited"), std::string::npos) << text;
    EXPECT_FALSE(own->isSet());
    EXPECT_FALSE(all->isSet());
}

TEST_F(ChannelProcessThreads, AllChannelsEventStopsItAndStaysSet)
{
    auto channel = start({"run"});
    expectRunning(*channel, "Channel started in OPERATIONAL mode");

    // Unlike the own event, the program leaves this one set after stopping, as the last check
    // requires.
    auto all = event("VelmarGWEVENT");
    ASSERT_TRUE(all->set());
    expectEndedCleanly(*channel);

    const std::string text = readLog(logPath());
    EXPECT_NE(text.find("Channel is stopping due to a global stop request"), std::string::npos) << text;
    EXPECT_EQ(text.find("localized stop request"), std::string::npos) << text;
    EXPECT_TRUE(all->isSet());
}

TEST_F(ChannelProcessThreads, TerminationSignalClosesTheDialog)
{
    auto channel = start({"run"});
    expectRunning(*channel, "Channel started in OPERATIONAL mode");

    // A termination signal is neither stop request, so no "stopping due to" line appears and both
    // events stay reset.
    channel->signal(SIGTERM);
    expectEndedCleanly(*channel);

    const std::string text = readLog(logPath());
    EXPECT_EQ(text.find("Channel is stopping due to"), std::string::npos) << text;
    EXPECT_NE(text.find("Synchronization thread exited"), std::string::npos) << text;
    EXPECT_FALSE(event("velmartest07")->isSet());
    EXPECT_FALSE(event("VelmarGWEVENT")->isSet());
}

TEST_F(ChannelProcessThreads, InterruptSignalClosesTheDialogInConfigurationMode)
{
    auto channel = start({"run", "cfg"});
    expectRunning(*channel, "Channel started in CONFIGURATION mode");
    channel->signal(SIGINT);
    expectEndedCleanly(*channel);
}

TEST_F(ChannelProcess, CommandLineDecidesWhetherAndHowTheChannelRuns)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* modeLine; // null: the program ends at once
    };
    // Matching is case-insensitive ("RUN", "Run", "CFG"). A leading unknown word is passed over,
    // but a leading empty argument or "run" joined to "cfg" by a tab makes the program end at
    // once.
    const std::vector<Case> cases = {
        {{"run"}, "Channel started in OPERATIONAL mode"},
        {{"RUN"}, "Channel started in OPERATIONAL mode"},
        {{"Run", "CFG"}, "Channel started in CONFIGURATION mode"},
        {{"cfg"}, "Channel started in CONFIGURATION mode"},
        {{"other", "run"}, "Channel started in OPERATIONAL mode"},
        // An empty argument makes two blanks in a row, which end the scan before "cfg".
        {{"run", "", "cfg"}, "Channel started in OPERATIONAL mode"},
        {{}, nullptr},
        {{"other"}, nullptr},
        {{"", "run"}, nullptr},
        {{"run\tcfg"}, nullptr},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += "[" + argument + "]";
        SCOPED_TRACE("arguments " + shown);
        // Each case writes its own log, so "Logger closed" and the text checks below belong to
        // this run alone.
        std::filesystem::remove(logPath()); // each run writes its own

        auto channel = start(c.arguments);
        if (c.modeLine) {
            expectRunning(*channel, c.modeLine);
            channel->signal(SIGTERM);
        }
        expectEndedCleanly(*channel);
        const std::string text = readLog(logPath());
        // Both synchronization lines appear even when the command line makes the program end at
        // once, so they come before the command line is judged.
        EXPECT_NE(text.find("All channels synchronization initialized"), std::string::npos) << text;
        EXPECT_NE(text.find("This channel synchronization initialized"), std::string::npos) << text;
        if (!c.modeLine) {
            EXPECT_EQ(text.find("Channel started"), std::string::npos) << text;
            EXPECT_EQ(text.find("Loading channel settings"), std::string::npos) << text;
        }
    }
}

TEST_F(ChannelProcess, SecondInstanceOfTheAccountEndsAndLeavesTheFirstOnesLogAlone)
{
    auto first = start({"run"});
    expectRunning(*first, "Channel started in OPERATIONAL mode");
    const std::string before = readLog(logPath());

    // The first one's marker, titled with its data path, answers with its dialog's window.
    const auto reply = platform::MarkerWindow::send(env.channelDataFolder().string() + "/", platform::WM_UNIAPP_QUERY);
    EXPECT_TRUE(reply.found);
    EXPECT_TRUE(reply.answered);
    EXPECT_NE(reply.result, 0);

    auto second = start({"run"});
    const auto status = second->waitForExit(kDeadline);
    ASSERT_TRUE(status.has_value()) << "the second instance still runs";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The first one goes on logging its PBX side, so its log may only have grown: never cut or rewritten.
    const std::string after = readLog(logPath());
    // The old text must be an unchanged prefix of the new: the second instance neither truncates
    // nor rewrites the shared log.
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_TRUE(first->running());

    first->signal(SIGTERM);
    expectEndedCleanly(*first);
    const auto messages = logMessages(logPath());
    // Exactly one start line shows the second instance never logged a start of its own.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Channel started in OPERATIONAL mode"), 1);
}

TEST_F(ChannelProcess, WithoutItsDataFolderItRunsWithoutALog)
{
    // With no data folder there is no log to read, so the own event is the only way to stop and
    // observe the program.
    std::filesystem::remove_all(env.channelDataFolder());
    auto channel = start({"run"});
    // Nothing to read: the stop event is the only way to see it is up, and it must still obey it.
    auto own = event("velmartest07");
    ASSERT_TRUE(own->set());
    const auto status = channel->waitForExit(kDeadline);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    // The program resets its own event on exit, as in RunsUntilItsOwnEventIsSetWhichItLeavesReset.
    EXPECT_FALSE(own->isSet());
    EXPECT_FALSE(std::filesystem::exists(logPath()));
}

} // namespace
