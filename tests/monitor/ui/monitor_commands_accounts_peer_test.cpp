// Command 1128 with real local accounts inside the test's own mount namespace (see AccountsNamespace.h):
// the window over the real manager, channel processes and configuration writer creates the first channel
// with the suggested data, and configures its Skype account at once (the dialogs scripted).
#include "channel/config/PassEncoder.h"
#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "platform/TextCodec.h"

#include "support/AccountsGateway.h"
#include "support/AccountsNamespace.h"
#include "support/SecretText.h"
#include "support/TempFolder.h"
#include "support/monitor/ManagerRig.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTableWidget>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace commands_accounts_test {
namespace {

using monitor::CTolvaneMgr;
using monitor::IMessageBoxes;
using monitor::ui::CMonitorCommands;
using monitor::ui::CTolvaneMonDlg;
using monitor::ui::MonitorWindowParts;
using vt_test::GatewayConfigWriter;
using vt_test::ManagerRig;

// Written into "AccountPass" in UTF-16 Base64 form. The new local account must later accept it in
// plain text.
constexpr const char* kAccountPassword = "Chan-Secret.42";

// The value of `key` in section `section` of the configuration text; empty when there is none.
std::string valueIn(const std::string& text, const std::string& section, const std::string& key)
{
    // The header must end with CRLF, because the writer's lines end in CRLF; a file with bare LF
    // yields empty results. An absent section returns empty, like an absent key.
    const size_t start = text.find("[" + section + "]\r\n");
    if (start == std::string::npos)
        return {};
    // The section ends where the next line begins with '['. With no such line, the body runs to
    // the end of the text.
    const size_t end = text.find("\r\n[", start + 1);
    const std::string body = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Searching with a leading CRLF makes the key match only at the start of a line. The header's
    // own CRLF lets the section's first key be found.
    const size_t line = body.find("\r\n" + key + "=");
    if (line == std::string::npos)
        return {};
    // Skips the CR, the LF and the '='. For "\r\nAuthUser=10000\r\n", line points at the CR, and
    // value = line + 8 + 3 lands on "1".
    const size_t value = line + key.size() + 3;
    // On the last line with no CRLF, find returns npos. npos - value is then huge, so substr takes
    // the rest of the body.
    return body.substr(value, body.find("\r\n", value) - value);
}

class CreateFirstPort : public vt_test::AccountsNamespaceTest {
protected:
    void SetUp() override
    {
        AccountsNamespaceTest::SetUp();
        // The namespace base may skip or fail. Nothing else is built then, and TearDown copes with
        // the empty optionals.
        if (IsSkipped() || HasFatalFailure())
            return;
        vt_test::ensureOffscreenApplication();
        rig.emplace();
        vt_test::openGatewayToAccounts(rig->env);
        // /bin/true is placed under the name "Skype", so Skype counts as installed and every run
        // of it ends at once.
        rig->installSkype(placeProgram("/bin/true", "Skype"));
        GatewayConfigWriter config = ManagerRig::baseConfig();
        // Still in section "General".
        config.set("PBXAddress", ManagerRig::kPbxAddressWithoutLookup)
            .set("AccountPrefix", "velmargw")
            .set("AccountPass", vt_test::utf16Base64Form(kAccountPassword));
        // The file must be written before the manager is made, because init below loads it.
        rig->writeConfig(config);
        // The real process factory is used, pointed at the programs folder's bin. The desktop
        // opener is the rig's fake.
        rig->manager = std::make_unique<CTolvaneMgr>(monitor::ManagerServices{
            rig->service, rig->clock, rig->opener, &boxes,
            monitor::channelProcessFactory({programsFolder() + "/bin/", &rig->opener})});
        manager = rig->manager.get();
        // A failed load ends the test here. Without it, the dialog and commands would be built
        // over an empty manager.
        ASSERT_TRUE(manager->init(false));
        dialog.emplace(MonitorWindowParts{*manager, rig->service, nullptr, &dialogs}, boxes);
        commands.emplace(*dialog);
        // Fills the list from the manager, which has no channels yet, so command 1128 meets the
        // no-port case.
        dialog->fillPortList(nullptr);
    }
    // Members go in reverse of their use: commands hold the dialog, the dialog holds the manager
    // inside rig, and rig must go before the namespace's accounts are torn down.
    void TearDown() override
    {
        commands.reset();
        dialog.reset();
        rig.reset(); // the manager and its log, before the accounts go
        AccountsNamespaceTest::TearDown();
    }

    // An optional, so it is built only once the namespace exists and can be released before the
    // base TearDown.
    std::optional<ManagerRig> rig;
    CTolvaneMgr* manager = nullptr;
    testsupport::RecordingMessageBoxes boxes;
    vt_test::ScriptedDialogs dialogs;
    std::optional<CTolvaneMonDlg> dialog;
    std::optional<CMonitorCommands> commands;
};

TEST_F(CreateFirstPort, MakesTheAccountWritesTheChannelSealedSelectsItAndConfiguresItsSkype)
{
    std::string suggested;
    // Records the suggested auth user and local port, then accepts the editor unchanged.
    dialogs.onEditChannel = [&](monitor::IChannel& edited, monitor::IChannel&, bool&, bool&) {
        suggested = edited.profile().authUser + " " + std::to_string(edited.profile().localPort);
        return true;
    };
    std::string configuredUser = "none";
    // Reports "not selected" when the window's selection is not the very channel passed in.
    dialogs.onOpenSkypeConfig = [&](CTolvaneMonDlg& window, const std::shared_ptr<monitor::IChannel>& channel) {
        // The new channel is listed and selected by the time its Skype account is configured.
        configuredUser = window.getSelectedChannel() == channel ? channel->profile().authUser : "not selected";
    };
    boxes.script(IMessageBoxes::Answer::ok); // "Skype™ port successfully created!"
    commands->dispatch(1128);

    // The suggested data: auth user 10000 and local port 6060.
    EXPECT_EQ(suggested, "10000 6060");
    EXPECT_TRUE(accountExists("velmargw01"));
    // The account takes the gateway's AccountPass, not a per-channel password.
    EXPECT_TRUE(passwordIs("velmargw01", kAccountPassword));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Skype\u2122 port successfully created!");
    // The Skype configuration opens right after the editor, for the new channel 10000.
    EXPECT_EQ(dialogs.calls.list(), (std::vector<std::string>{"editChannel", "openSkypeConfig 10000"}));
    EXPECT_EQ(configuredUser, "10000");

    const std::string bytes = vt_test::readFileBytes(rig->configFile().string());
    // The file is UTF-16LE with a byte-order mark. The text is decoded from the bytes after the
    // two BOM bytes.
    ASSERT_TRUE(bytes.starts_with("\xFF\xFE"));
    const std::string text = platform::utf16ToUtf8(platform::leBytesToUtf16(bytes.substr(2)));
    // The first channel is written as section Channel00 with account 1.
    EXPECT_EQ(valueIn(text, "Channel00", "Account"), "1");
    EXPECT_EQ(valueIn(text, "Channel00", "AuthUser"), "10000");
    EXPECT_EQ(valueIn(text, "Channel00", "LocalPort"), "6060");
    // AuthID and AuthPass must be stored sealed. The plain "10000" may not appear, and
    // CPassEncoder keyed by the manager's data folder must decode the stored value back to
    // "10000".
    for (const char* key : {"AuthID", "AuthPass"}) {
        SCOPED_TRACE(key);
        const std::string stored = valueIn(text, "Channel00", key);
        EXPECT_FALSE(stored.empty());
        EXPECT_EQ(stored.find("10000"), std::string::npos) << "stored sealed: " << stored;
        std::string plain;
        EXPECT_TRUE(CPassEncoder(manager->dataFolder()).decode(stored, plain));
        EXPECT_EQ(plain, "10000");
    }

    ASSERT_EQ(dialog->portList().rowCount(), 1);
    EXPECT_EQ(dialog->portList().item(0, 0)->text(), "10000");
    // The selected channel is the manager's first, and only, channel.
    EXPECT_EQ(dialog->getSelectedChannel(), manager->channelsInOrder().at(0));
}

} // namespace
} // namespace commands_accounts_test
