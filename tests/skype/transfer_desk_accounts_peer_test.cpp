// Call transfers between stand-in clients of different accounts, as between the gateway's channels: the
// call rings at this account's client, which gets the caller's recording as the file the handing client
// opened, and a WAV file to play only from the same account or root. The clients meet in the transfer
// folder, which only root and the gateway's group may enter.
#include "skype/TransferDesk.h"
#include "skype/protocol/TransferFolder.h"

#include "support/AccountsNamespace.h"
#include "support/ForkedChild.h"
#include "support/TempFolder.h"
#include "support/TempGatewayEnv.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <mutex>
#include <optional>

namespace {

using skype::HandedCall;
using skype::TransferDesk;

struct HandOverCase {
    const char* name;
    std::string play;
    std::string playTaken; // by a client of another account
};

class TransferAcrossAccounts : public vt_test::AccountsNamespaceTest,
                               public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(TransferAcrossAccounts, RingsThereAndRecordsIntoTheHandersFile)
{
    // A channel's account: in the gateway's group, which lets it into the transfer folder.
    addAccount("vthander", "Hander-Pass.1", true);
    const passwd* handerEntry = getpwnam("vthander");
    const group* gateway = getgrnam(kAccountsGroup);
    ASSERT_TRUE(handerEntry && gateway);
    const std::optional<ForkedChild::Account> other = ForkedChild::Account{handerEntry->pw_uid, gateway->gr_gid};
    vt_test::TempFolder folder; // before the environment, whose own folders only this account may enter
    TempGatewayEnv env;         // a rendezvous of this test's own
    std::filesystem::permissions(env.root(), std::filesystem::perms(0755));
    std::filesystem::permissions(env.runDir(), std::filesystem::perms(0755));
    ASSERT_TRUE(skypeproto::makeTransferFolder());
    // Only the handing account may enter the folder: the taking client never opens the recording by its name.
    ASSERT_EQ(chmod(folder.path().c_str(), 0711), 0);
    const std::filesystem::path own = std::filesystem::path(folder.path()) / "hander";
    std::filesystem::create_directory(own);
    ASSERT_EQ(chown(own.c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    const std::string recording = (own / "caller.wav").string();

    std::mutex lock;
    std::optional<HandedCall> taken;
    TransferDesk desk([&](HandedCall& call, std::string&) {
        std::lock_guard guard(lock);
        taken.emplace(HandedCall{call.peer, call.display, call.play, call.record, std::move(call.recordFile)});
        return 1001LL;
    });
    desk.serve("Frank");

    const HandOverCase& c = GetParam();
    ForkedChild hander(
        [&](const ForkedChild::Output&) {
            const bool accepted = TransferDesk::handOver("frank", HandedCall{"erin", "Erin E", c.play, recording, platform::UniqueFd()});
            // Nobody serves a user who is signed in nowhere on this computer.
            const bool nowhere = !TransferDesk::handOver("george", HandedCall{"erin", "", c.play, recording, platform::UniqueFd()});
            return accepted && nowhere ? 0 : 1;
        },
        other);
    EXPECT_EQ(hander.wait(), 0);
    desk.stop();

    std::lock_guard guard(lock);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->peer, "erin");
    EXPECT_EQ(taken->display, "Erin E");
    EXPECT_EQ(taken->play, c.playTaken);
    EXPECT_EQ(taken->record, "");
    ASSERT_TRUE(taken->recordFile.valid());
    const std::string written = "recorded here";
    ASSERT_EQ(::write(taken->recordFile.get(), written.data(), written.size()), static_cast<ssize_t>(written.size()));
    EXPECT_EQ(vt_test::readFileBytes(recording), written);
    struct stat file {};
    ASSERT_EQ(stat(recording.c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, other->uid); // made by the handing client
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferAcrossAccounts,
    ::testing::Values(HandOverCase{"ToneGoesAlong", "tone:700", "tone:700"},
                      HandOverCase{"WavFileStaysBehind", "wav:/etc/shadow", ""}),
    [](const ::testing::TestParamInfo<HandOverCase>& param) { return std::string(param.param.name); });

TEST(TransferDeskPlay, AClientOfTheSameAccountOrRootTakesAWavFileAlong)
{
    EXPECT_EQ(TransferDesk::playTaken("wav:/home/a/x.wav", geteuid()), "wav:/home/a/x.wav");
    EXPECT_EQ(TransferDesk::playTaken("wav:/home/a/x.wav", 0), "wav:/home/a/x.wav");
    EXPECT_EQ(TransferDesk::playTaken("tone:440", geteuid() + 1), "tone:440");
}

} // namespace
