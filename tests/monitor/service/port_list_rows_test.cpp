// The port list as the main window fills it from the manager's channels.
#include "monitor/service/presentation/PortListRows.h"

#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace monitor;
using vt_test::FakeChannel;

namespace {

using Columns = std::array<std::string, 6>;

// Three channels of the gateway "pbx.example": 2001 (account 1), 2002 (account 2) and 2003 (account 3).
class PortListFillRows : public ::testing::Test {
protected:
    PortListFillRows()
    {
        // FakeChannel takes an account, a number and a port, so port 5060 + 2 * account gives
        // 5062, 5064 and 5066 for accounts 1 to 3. For example, account 2 becomes number "2002"
        // with port 5064 and configured user "skype.user2", which is the second row that
        // ListsEveryChannelInOrderWithTheMasterMarked expects.
        settings.pbxAddress = "pbx.example";
        for (int account = 1; account <= 3; ++account) {
            auto channel = std::make_shared<FakeChannel>(account, "200" + std::to_string(account), 5060 + 2 * account);
            channel->configuredUser = "skype.user" + std::to_string(account);
            channels.push_back(channel);
        }
    }

    FakeChannel& channel(int account)
    {
        // Maps accounts 1..3 to vector indexes 0..2, and at() throws for any other account. The
        // cast holds only because the constructor puts nothing but FakeChannel objects into
        // channels.
        return static_cast<FakeChannel&>(*channels.at(static_cast<std::size_t>(account - 1)));
    }

    PortListFill fill(const IChannel* select = nullptr, std::optional<int> selectedAccount = std::nullopt) const
    {
        return buildPortList({channels, settings, skypeInstalled, administrator}, select, selectedAccount);
    }

    CTolvaneCmnParams settings;
    std::vector<std::shared_ptr<IChannel>> channels;
    bool skypeInstalled = true;
    bool administrator = true;
};

TEST_F(PortListFillRows, ListsEveryChannelInOrderWithTheMasterMarked)
{
    // With masterChannel set to 2, only account 2's row gets " *" after its number, and the
    // caption names 2002 as the master.
    settings.masterChannel = 2;
    const PortListFill list = fill();
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_EQ(list.rows[0].columns, (Columns{"2001", "5062", "skype.user1", "---", "---", "---"}));
    EXPECT_EQ(list.rows[1].columns, (Columns{"2002 *", "5064", "skype.user2", "---", "---", "---"}));
    EXPECT_EQ(list.rows[2].columns, (Columns{"2003", "5066", "skype.user3", "---", "---", "---"}));
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(list.rows[row].image, 0);
        EXPECT_EQ(list.rows[row].channel, channels[row]);
    }
    EXPECT_EQ(list.caption, "Installed Skype\u2122 ports to pbx.example - 3 [master Skype\u2122 port: 2002]");
    // When no channel is asked for and no account is kept, the first row is selected.
    EXPECT_EQ(list.selected, 0);
}

TEST_F(PortListFillRows, WithoutChannelsSaysNoneAndSelectsNothing)
{
    channels.clear();
    const PortListFill list = fill();
    EXPECT_TRUE(list.rows.empty());
    // With no rows at all, the selection is -1 rather than row 0.
    EXPECT_EQ(list.selected, -1);
    EXPECT_EQ(list.caption, "Installed Skype\u2122 ports to pbx.example - none [no master Skype\u2122 port set]");
}

struct AccountCase {
    const char* name;
    bool disabled;
    bool logonFailed;
    const char* configuredUser;
    bool skypeInstalled;
    bool administrator;
    const char* account; // column 2
    const char* skypeStatus; // column 4
};

class PortListAccountColumn : public PortListFillRows, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(PortListAccountColumn, NamesTheUserOrSaysWhyThereIsNone)
{
    const AccountCase& row = GetParam();
    channel(1).isDisabled = row.disabled;
    channel(1).hasFailedLogon = row.logonFailed;
    channel(1).configuredUser = row.configuredUser;
    // A live user that differs from the configured one makes the test fail if the account column
    // ever showed the live user.
    channel(1).currentUser = "someone.live"; // the list shows the configured user only
    skypeInstalled = row.skypeInstalled;
    administrator = row.administrator;
    const PortListFill list = fill();
    // From the cases: a disabled channel or a failed logon hides even a configured user. An empty
    // user reads "<Skype™ not installed>", "<not set>" or "n/a", depending on whether the client
    // is installed and whether the user is an administrator. A configured user stays listed even
    // without the client.
    EXPECT_EQ(list.rows[0].columns[2], row.account);
    EXPECT_EQ(list.rows[0].columns[4], row.skypeStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, PortListAccountColumn,
    ::testing::Values(
        AccountCase{"configured", false, false, "skype.one", true, true, "skype.one", "---"},
        AccountCase{"disabled", true, false, "skype.one", true, true, "<Skype\u2122 port disabled>", "---"},
        AccountCase{"logonFailed", false, true, "skype.one", true, true, "<Skype\u2122 port disabled>", "---"},
        AccountCase{"noClient", false, false, "", false, true, "<Skype\u2122 not installed>", "not installed"},
        AccountCase{"noUserAdministrator", false, false, "", true, true, "<not set>", "---"},
        AccountCase{"noUserOtherUser", false, false, "", true, false, "n/a", "---"},
        AccountCase{"userWithoutClient", false, false, "skype.one", false, false, "skype.one", "not installed"}),
    [](const auto& param) { return std::string(param.param.name); });

struct SelectionCase {
    const char* name;
    int select;          // account of the channel to select; 0 none, -1 one that is not listed
    int selectedAccount; // account selected before; 0 none
    int selected;        // row
};

class PortListSelection : public PortListFillRows, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(PortListSelection, SelectsTheChannelAskedForElseKeepsTheAccount)
{
    const SelectionCase& row = GetParam();
    // Account 9 is never in channels, so asking for this channel asks for a row that does not
    // exist.
    FakeChannel unlisted(9, "2009", 5080);
    // A positive select picks that fixture channel, a negative one the unlisted channel, and 0
    // passes null.
    const IChannel* select = row.select > 0 ? &channel(row.select) : row.select < 0 ? &unlisted : nullptr;
    const auto selectedAccount = row.selectedAccount ? std::optional<int>(row.selectedAccount) : std::nullopt;
    // From the cases: an asked-for channel wins over a kept account, so select 2 with account 3
    // gives row 1. A kept account alone selects its row, so account 3 gives row 2. An account that
    // is not listed, or an asked-for channel that is not listed, gives row 0 even when account 3
    // was kept.
    EXPECT_EQ(fill(select, selectedAccount).selected, row.selected);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, PortListSelection,
    ::testing::Values(SelectionCase{"nothing", 0, 0, 0}, SelectionCase{"channel", 3, 0, 2},
                      SelectionCase{"channelBeforeAccount", 2, 3, 1}, SelectionCase{"keptAccount", 0, 3, 2},
                      SelectionCase{"accountGone", 0, 7, 0}, SelectionCase{"channelNotListed", -1, 3, 0}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
