// Command 1010 with real local accounts inside the test's own mount namespace (see AccountsNamespace.h): a new
// account password reaches the accounts only once the configuration file holds it.
#include "support/monitor/ThreeChannelAccounts.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace gateway_settings_accounts_test {
namespace {

using monitor::IMessageBoxes;

constexpr const char* kNewPassword = "Chan-Secret.43";

class GatewaySettingsWithAccounts : public vt_test::ThreeChannelAccounts {
protected:
    void TearDown() override
    {
        if (readOnly)
            ::umount2(rig->configFile().c_str(), MNT_DETACH);
        ThreeChannelAccounts::TearDown();
    }

    // Every channel is listed and logged on to its account.
    void expectEveryChannelLoggedOn()
    {
        ASSERT_EQ(manager->channelsInOrder().size(), static_cast<size_t>(kChannels));
        for (const auto& channel : manager->channelsInOrder()) {
            SCOPED_TRACE(channel->profile().authUser);
            EXPECT_FALSE(channel->logonFailed());
            EXPECT_FALSE(channel->disabled());
        }
    }

    // The file itself cannot be replaced, as on a read-only file system.
    void makeConfigurationReadOnly()
    {
        const std::string file = rig->configFile().string();
        ASSERT_EQ(::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        readOnly = true;
        ASSERT_EQ(::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

    void editAccountPassword(const std::string& password)
    {
        dialogs.onEditGateway = [password](CTolvaneCmnParams& working) {
            working.accountPass = password;
            return true;
        };
    }

    bool readOnly = false;
};

TEST_F(GatewaySettingsWithAccounts, AFailedSaveLeavesEveryPasswordAndTheNextStartLogsOn)
{
    expectEveryChannelLoggedOn();
    makeConfigurationReadOnly();
    editAccountPassword(kNewPassword);
    boxes.script(IMessageBoxes::Answer::ok); // the manager's "save failed" box
    commands->dispatch(1010);

    EXPECT_EQ(manager->settings().accountPass, kAccountPassword);
    for (int number = 1; number <= kChannels; ++number) {
        SCOPED_TRACE(number);
        EXPECT_TRUE(passwordIs(accountName(number), kAccountPassword));
    }
    ASSERT_EQ(::umount2(rig->configFile().c_str(), 0), 0) << std::strerror(errno);
    readOnly = false;
    startManager();
    expectEveryChannelLoggedOn();
}

TEST_F(GatewaySettingsWithAccounts, ASavedPasswordReachesEveryAccount)
{
    editAccountPassword(kNewPassword);
    commands->dispatch(1010);

    for (int number = 1; number <= kChannels; ++number) {
        SCOPED_TRACE(number);
        EXPECT_TRUE(passwordIs(accountName(number), kNewPassword));
    }
    startManager();
    EXPECT_EQ(manager->settings().accountPass, kNewPassword);
    expectEveryChannelLoggedOn();
}

} // namespace
} // namespace gateway_settings_accounts_test
