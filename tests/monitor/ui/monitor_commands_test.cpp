// The main dialog's commands on Qt's offscreen platform, over fakes of the manager, the channels, the
// service and the dialogs, with scripted message boxes: each command's preconditions and questions, what
// it asks of the manager, the channels and the service, what it logs, and Close.
#include "monitor/service/presentation/MonitorControlIds.h"
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/PortList.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include "common/FileLogger.h"
#include "support/LogCapture.h"
#include "support/TempGatewayEnv.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/KeyboardWalk.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/PaintWatch.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/ScriptedDialogs.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace monitor_commands_test {
namespace {

using monitor::IMessageBoxes;
using monitor::ui::CMonitorCommands;
using monitor::ui::CTolvaneMonDlg;
using monitor::ui::MonitorWindowParts;
using vt_test::FakeChannel;
using Answer = IMessageBoxes::Answer;
using Box = testsupport::RecordingMessageBoxes::Box;
using Buttons = IMessageBoxes::Buttons;
using Icon = IMessageBoxes::Icon;
namespace ids = monitor::ids;

// Every box built below carries this caption unless a different one is passed in.
constexpr const char* kCaption = "Velmar Tolvane\u2122";

// The boxes of the checks and the repeated situations, as the commands show them.
Box warning(const std::string& text, const std::string& caption = kCaption)
{
    // Owner is null because shownBoxes clears each recorded owner before comparing. The owner is
    // checked on its own where it matters.
    return {nullptr, text, Icon::warning, Buttons::ok, caption};
}
Box question(const std::string& text, Icon icon = Icon::warning)
{
    return {nullptr, text, icon, Buttons::yesNo, kCaption};
}
Box information(const std::string& text)
{
    return {nullptr, text, Icon::information, Buttons::ok, kCaption};
}
Box error(const std::string& text)
{
    return {nullptr, text, Icon::error, Buttons::ok, kCaption};
}

// Non-administrators get this box for nearly every command. It is distinct from the service-rights
// box used by stop and start.
const Box kNoAdminRights = warning("You don't have enough rights to manage Velmar Tolvane\u2122!");
const Box kNoServiceRights = warning("You don't have enough rights to control system services!");
// The only expected box with its own caption, the service's.
const Box kServiceNotInstalled = warning(
    "Gateway service is not installed on this computer!\r\nPlease install it first, then try again.",
    "Velmar Tolvane\u2122 service");
const Box kSkypeNotInstalled = warning("Cannot configure Skype\u2122, since is not installed on this computer!");
const Box kAccountSettingsMissing = question("Cannot execute this operation, computer account prefix and password "
                                             "are missing or wrong set.\r\nDo you want to fix this issue?");
const Box kCreateFirst =
    question("There are no Skype\u2122 ports defined yet!\r\nDo you want to create the first one now?", Icon::none);
const Box kSelectPort = warning("Please select a Skype\u2122 port to perform this operation");
const Box kNoPorts = warning("There are no Skype\u2122 ports defined, you should create at least one first");
const Box kStopServiceFirst = question("First you should stop the gateway service.\r\nDo you want to stop it now?");
const Box kStopFailed = error("Failed to stop the gateway service!");
const Box kCloseQuestion{nullptr, "Do you want the Velmar Tolvane\u2122 to operate in the background?", Icon::warning,
                         Buttons::yesNoCancel, kCaption};

// The gateway as a row of the table finds it.
struct World {
    // Every field defaults to a gateway in which each command can go ahead. A row changes only the
    // fields its case needs.
    bool administrator = true;
    bool installed = true;
    bool running = false;
    bool skype = true;
    bool accountSettings = true; // "AccountPrefix" and "AccountPass" set
    // With 0, the list is empty and apply leaves every per-channel field below untouched.
    int channels = 2;
    bool selection = true; // the first row selected
    bool disabled = false; // the first channel disabled
    bool master = false;   // the first channel is the master
    // Sets both the channel host and its Skype client of the first channel as running.
    bool processesRunning = false;
    // The first channel's tracelog, the service's tracelog and the monitor's tracelog are all
    // present or all absent together.
    bool logs = true;
};

// The dialog over fakes with its commands. Commands that a command posts are recorded, not run, unless a
// test lets them run.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt_test::ensureOffscreenApplication();
        // The desktop's opener program, as the window looks for it in PATH.
        const std::filesystem::path bin = env.root() / "opener";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
        env.setVariable("PATH", bin.string() + ":" + std::getenv("PATH"));
        // The prefix and password are set, so the account-settings check passes unless a World
        // clears the password.
        manager.gatewaySettings.pbxAddress = "pbx.example";
        manager.gatewaySettings.accountPrefix = "VelmarGW";
        manager.gatewaySettings.accountPass = "secret";
    }
    void TearDown() override
    {
        // commands refer to the dialog, so they go first.
        commands.reset();
        dialog.reset();
    }

    // Made with `channels` channels ("2001", "2002", ...), initialised and shown as the program does.
    void start(int channels = 2, bool withOpener = true)
    {
        // Channel n gets account n, auth user "200n" and local port 5060 + 2n. For example,
        // account 2 becomes "2002" on 5064.
        for (int account = 1; account <= channels; ++account)
            manager.add(account, "200" + std::to_string(account), 5060 + 2 * account);
        // initDialog loads the manager asynchronously. The count taken here lets the wait below
        // see a new load, even when start runs again in the same test.
        const int loads = manager.initCalls;
        dialog = std::make_unique<CTolvaneMonDlg>(
            MonitorWindowParts{manager, service, nullptr, &dialogs, withOpener ? &opener : nullptr}, boxes);
        commands = std::make_unique<CMonitorCommands>(*dialog);
        recordPosts();
        dialog->initDialog();
        EXPECT_TRUE(vt_test::processEventsUntil([&] { return manager.initCalls > loads; }));
        settle();
        // Posts made while the window opened are dropped, so a test sees only what its own command
        // posts.
        posted.clear();
    }
    void apply(const World& world)
    {
        // The window is filled from the defaults first. The World's changes then go to the fakes,
        // which the commands read when they run.
        start(world.channels);
        service.administrator = world.administrator;
        service.installed = world.installed;
        service.running = world.running;
        // An empty program path counts as Skype not installed.
        if (!world.skype)
            manager.skypeProgram.clear();
        if (!world.accountSettings)
            manager.gatewaySettings.accountPass.clear();
        if (world.channels > 0) {
            channel(0).isDisabled = world.disabled;
            if (world.master)
                manager.gatewaySettings.masterChannel = 1;
            channel(0).hostRunning = world.processesRunning;
            channel(0).skypeRunning = world.processesRunning;
            channel(0).hasLog = world.logs;
        }
        manager.hasServiceLog = world.logs;
        manager.hasMonitorLog = world.logs;
        // start leaves the first row selected, so only clearing the selection reaches the "select
        // a port" cases.
        if (!world.selection)
            dialog->portList().clearSelection();
    }

    void recordPosts()
    {
        // Posted ids are only recorded, so a test sees a follow-up command without it running.
        dialog->setCommandHandler([this](int id) { posted.push_back(id); });
    }
    void runPosts()
    {
        // Posted ids run at once through the same dispatcher. Tests that click buttons or close
        // the window need this.
        dialog->setCommandHandler([this](int id) { commands->dispatch(id); });
    }
    void run(int id)
    {
        commands->dispatch(id);
        settle();
    }
    // The predicate is never true, so this simply processes events for 30 ms.
    void settle() { vt_test::processEventsUntil([] { return false; }, std::chrono::milliseconds(30)); }

    // at throws for a missing index, and the dynamic_cast throws if the manager holds a channel
    // that is not a fake.
    FakeChannel& channel(size_t index) { return dynamic_cast<FakeChannel&>(*manager.channels.at(index)); }
    std::vector<Box> shownBoxes() const
    {
        // Returns a copy with owners cleared, so expectations built with a null owner compare
        // equal.
        std::vector<Box> shown = boxes.boxes();
        for (Box& box : shown)
            box.owner = nullptr;
        return shown;
    }
    std::vector<std::string> listColumn(int column) const
    {
        std::vector<std::string> texts;
        for (int row = 0; row < dialog->portList().rowCount(); ++row)
            texts.push_back(dialog->portList().item(row, column)->text().toStdString());
        return texts;
    }
    int selectedRow() const
    {
        const auto rows = dialog->portList().selectionModel()->selectedRows();
        // Returns -1 when no row is selected, otherwise the first selected row.
        return rows.isEmpty() ? -1 : rows.first().row();
    }
    // Whether the command saved, stopped, started or changed anything.
    std::vector<std::string> changes() const
    {
        std::vector<std::string> made;
        for (const std::string& call : manager.calls.list()) {
            // Calls that only read or open are not changes. For example, a list of newChannel then
            // saveConfiguration yields just "manager saveConfiguration".
            if (call != "newChannel" && call != "suggestNext" && call != "openServiceLog" && call != "openMonitorLog")
                made.push_back("manager " + call);
        }
        for (const auto& listed : manager.channels) {
            const auto& fake = dynamic_cast<const FakeChannel&>(*listed);
            for (const std::string& call : fake.calls.list()) {
                // Reading the Skype user and opening a log do not count. Other calls are labelled
                // with the channel's auth user, such as "2001 forceStop".
                if (call != "readSkypeUser" && call != "openLog")
                    made.push_back(fake.profile().authUser + " " + call);
            }
        }
        // Each service counter adds one entry, however many calls it counted.
        if (service.stopCalls != 0)
            made.push_back("service stopped");
        if (service.startCalls != 0)
            made.push_back("service started");
        if (service.installCalls != 0)
            made.push_back("service installed");
        return made;
    }

    TempGatewayEnv env;
    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    vt_test::ScriptedDialogs dialogs;
    vt_test::FakeDesktopOpener opener;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<CTolvaneMonDlg> dialog;
    std::unique_ptr<CMonitorCommands> commands;
    std::vector<int> posted;
};

// ---- Each command against its preconditions: the first box or dialog, what is posted, nothing changed.

struct CommandRow {
    const char* name;
    int id;
    World world;
    // Scripted in order as the answers to the boxes that are shown.
    std::vector<Answer> answers;
    std::optional<Box> firstBox;
    const char* dialog; // the first dialog opened; null for none
    // The ids the command posts; empty when it posts none.
    std::vector<int> posted;
};

class CommandPreconditions : public CommandsTest, public ::testing::WithParamInterface<CommandRow> {};

TEST_P(CommandPreconditions, StopsAtTheFirstUnmetConditionAndChangesNothing)
{
    const CommandRow& row = GetParam();
    apply(row.world);
    // A deep copy taken before the command, compared with equals afterwards, because the settings
    // are only copied with copyFrom and compared with equals.
    const CTolvaneCmnParams before = [&] {
        CTolvaneCmnParams copy;
        copy.copyFrom(manager.gatewaySettings);
        return copy;
    }();
    for (const Answer answer : row.answers)
        boxes.script(answer);
    // A box with OK alone only needs closing.
    if (row.firstBox && row.firstBox->buttons == Buttons::ok && row.answers.empty())
        boxes.script(Answer::ok);
    run(row.id);

    const std::vector<Box> shown = shownBoxes();
    if (row.firstBox) {
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), *row.firstBox);
        // Every box must be owned by the main dialog, checked against the recorded owner rather
        // than the cleared copy.
        EXPECT_EQ(boxes.boxes().front().owner, static_cast<QWidget*>(dialog.get()));
    } else {
        EXPECT_EQ(shown, std::vector<Box>{});
    }
    const std::vector<std::string> opened = dialogs.calls.list();
    if (row.dialog) {
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.front(), row.dialog);
    } else {
        EXPECT_EQ(opened, std::vector<std::string>{});
    }
    // Fails when fewer boxes were shown than answers were scripted.
    EXPECT_EQ(boxes.unusedAnswers(), 0u);
    EXPECT_EQ(posted, row.posted);
    EXPECT_EQ(changes(), std::vector<std::string>{});
    EXPECT_TRUE(manager.gatewaySettings.equals(before));
    // No command in this table may add or remove a row.
    EXPECT_EQ(dialog->portList().rowCount(), row.world.channels);
}

// "2001" is the first channel's auth user, which start gives to the selected row.
const Box kRestartQuestion = question("A Skype\u2122 port restart is required when it hangs-up, but 2001 seems to run "
                                      "properly.\r\nAre you sure you want to restart it?",
                                      Icon::information);
const Box kImportQuestion =
    question("This operation will overwrite actual configuration!\r\nDo you want to continue?", Icon::information);

// Each row's name becomes its test name. The posted ids show the follow-ups: "Fixed" rows answer
// yes and post 1010 or 1129, and "OffersCreate" rows answer yes and post 1128.
// "configureReadOnlyCancelled" shows that 1129 still opens the editor without administrator
// rights. "notACommand" shows that an unknown id does nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandPreconditions,
    ::testing::Values(
        CommandRow{"createNotAdministrator", 1128, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"createRefusedStop", 1128, {.running = true}, {Answer::no}, kStopServiceFirst, nullptr, {}},
        CommandRow{"createWithoutAccountsFixed", 1128, {.accountSettings = false}, {Answer::yes},
                   kAccountSettingsMissing, nullptr, {1010}},
        CommandRow{"createWithoutAccounts", 1128, {.accountSettings = false}, {Answer::no}, kAccountSettingsMissing,
                   nullptr, {}},
        CommandRow{"createCancelled", 1128, {}, {}, std::nullopt, "editChannel", {}},
        CommandRow{"configureNoneNotAdministrator", 1129, {.administrator = false, .channels = 0}, {}, kNoAdminRights,
                   nullptr, {}},
        CommandRow{"configureNoneOffersCreate", 1129, {.channels = 0}, {Answer::yes}, kCreateFirst, nullptr, {1128}},
        CommandRow{"configureUnselected", 1129, {.selection = false}, {}, kSelectPort, nullptr, {}},
        CommandRow{"configureReadOnlyCancelled", 1129, {.administrator = false}, {}, std::nullopt, "editChannel", {}},
        CommandRow{"deleteNotAdministrator", 1130, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"deleteNone", 1130, {.channels = 0}, {}, kNoPorts, nullptr, {}},
        CommandRow{"deleteUnselected", 1130, {.selection = false}, {}, kSelectPort, nullptr, {}},
        CommandRow{"deleteRefusedStop", 1130, {.running = true}, {Answer::no}, kStopServiceFirst, nullptr, {}},
        CommandRow{"skypeNotAdministrator", 1169, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"skypeNotInstalled", 1169, {.skype = false}, {}, kSkypeNotInstalled, nullptr, {}},
        CommandRow{"skypeNoneNotCreated", 1169, {.channels = 0}, {Answer::no}, kCreateFirst, nullptr, {}},
        CommandRow{"skypeUnselected", 1169, {.selection = false}, {}, kSelectPort, nullptr, {}},
        CommandRow{"skypeWithoutAccounts", 1169, {.accountSettings = false}, {Answer::no}, kAccountSettingsMissing,
                   nullptr, {}},
        CommandRow{"skypeDisabledFixed", 1169, {.disabled = true}, {Answer::yes},
                   question("This Skype\u2122 port is disabled, cannot configure its Skype\u2122!\r\nDo you want to fix "
                            "this issue now?"),
                   nullptr, {1129}},
        CommandRow{"skypeRefusedStop", 1169, {.running = true}, {Answer::no}, kStopServiceFirst, nullptr, {}},
        CommandRow{"skypeOpensItsDialog", 1169, {}, {}, std::nullopt, "openSkypeConfig 2001", {}},
        CommandRow{"restartNotAdministrator", 32012, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"restartNoneOffersCreate", 32012, {.channels = 0}, {Answer::yes}, kCreateFirst, nullptr, {1128}},
        CommandRow{"restartUnselected", 32012, {.selection = false}, {}, kSelectPort, nullptr, {}},
        CommandRow{"restartDisabled", 32012, {.running = true, .disabled = true}, {},
                   warning("Skype\u2122 port 2001 is disabled and cannot be restarted!"), nullptr, {}},
        CommandRow{"restartServiceStopped", 32012, {}, {},
                   warning("This operation can be done only when gateway service is running"), nullptr, {}},
        CommandRow{"restartRunningPortKept", 32012, {.running = true, .processesRunning = true}, {Answer::no},
                   kRestartQuestion, nullptr, {}},
        CommandRow{"masterNotAdministrator", 32001, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"masterNoneNotCreated", 32001, {.channels = 0}, {Answer::no}, kCreateFirst, nullptr, {}},
        CommandRow{"masterUnselected", 32001, {.selection = false}, {}, kSelectPort, nullptr, {}},
        CommandRow{"masterKept", 32001, {.master = true}, {Answer::no},
                   question("This is gateway's master Skype\u2122 port!\r\nAre you sure you want to set the gateway "
                            "with no master Skype\u2122 port?"),
                   nullptr, {}},
        CommandRow{"masterRefusedStop", 32001, {.running = true}, {Answer::no}, kStopServiceFirst, nullptr, {}},
        CommandRow{"portLogNotAdministrator", 32014, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"portLogNone", 32014, {.channels = 0}, {Answer::no}, kCreateFirst, nullptr, {}},
        CommandRow{"portLogUnselected", 32014, {.selection = false}, {}, kSelectPort, nullptr, {}},
        CommandRow{"portLogMissing", 32014, {.logs = false}, {},
                   information("This Skype\u2122 port has no tracelog file at this moment"), nullptr, {}},
        CommandRow{"serviceLogNotAdministrator", 32016, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"serviceLogMissing", 32016, {.logs = false}, {},
                   information("There is no service tracelog file at this moment"), nullptr, {}},
        CommandRow{"monitorLogNotAdministrator", 32023, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"monitorLogMissing", 32023, {.logs = false}, {},
                   information("There is no monitor tracelog file at this moment"), nullptr, {}},
        CommandRow{"stopNoRights", 1156, {.administrator = false, .running = true}, {}, kNoServiceRights, nullptr, {}},
        CommandRow{"stopNotInstalled", 1156, {.installed = false}, {}, kServiceNotInstalled, nullptr, {}},
        CommandRow{"stopAlreadyStopped", 1156, {}, {}, information("Gateway service is already stopped"), nullptr, {}},
        CommandRow{"startNoRights", 1157, {.administrator = false}, {}, kNoServiceRights, nullptr, {}},
        CommandRow{"startNoneOffersCreate", 1157, {.channels = 0}, {Answer::yes}, kCreateFirst, nullptr, {1128}},
        CommandRow{"startNotInstalledKept", 1157, {.installed = false}, {Answer::no},
                   question("Gateway service is not installed!\r\nDo you want yo install it now?"), nullptr, {}},
        CommandRow{"startAlreadyRunning", 1157, {.running = true}, {},
                   information("Gateway service is already started"), nullptr, {}},
        CommandRow{"startWithoutAccountsFixed", 1157, {.accountSettings = false}, {Answer::yes},
                   kAccountSettingsMissing, nullptr, {1010}},
        CommandRow{"startWithoutSkype", 1157, {.skype = false}, {}, kSkypeNotInstalled, nullptr, {}},
        CommandRow{"settingsCancelled", 1010, {}, {}, std::nullopt, "editGateway", {}},
        CommandRow{"preferencesCancelled", 32010, {}, {}, std::nullopt, "editPreferences", {}},
        CommandRow{"importNotAdministrator", 1164, {.administrator = false}, {}, kNoAdminRights, nullptr, {}},
        CommandRow{"importRefusedStop", 1164, {.running = true}, {Answer::no}, kStopServiceFirst, nullptr, {}},
        CommandRow{"importNotConfirmed", 1164, {}, {Answer::no}, kImportQuestion, nullptr, {}},
        CommandRow{"importNoFileChosen", 1164, {}, {Answer::yes}, kImportQuestion,
                   "chooseOpenFile Provisioning files (*.ini);;All Files (*)", {}},
        CommandRow{"about", 32006, {}, {}, std::nullopt, "about", {}},
        CommandRow{"notACommand", 4242, {}, {}, std::nullopt, nullptr, {}}),
    [](const ::testing::TestParamInfo<CommandRow>& param) { return std::string(param.param.name); });

// ---- stopServiceFirst.

struct StopFirstRow {
    const char* name;
    bool running;
    std::vector<Answer> answers;
    bool stopSucceeds;
    std::vector<Box> boxes;
    // The value stopServiceFirst returns.
    bool result;
    // The expected number of stop calls to the service.
    int stops;
};

class StopServiceFirst : public CommandsTest, public ::testing::WithParamInterface<StopFirstRow> {};

TEST_P(StopServiceFirst, AsksToStopARunningServiceAndRefillsTheList)
{
    const StopFirstRow& row = GetParam();
    start(2);
    service.running = row.running;
    service.stopSucceeds = row.stopSucceeds;
    for (const Answer answer : row.answers)
        boxes.script(answer);
    // The list shows what the manager has once the service stopped.
    manager.channels.pop_back();
    EXPECT_EQ(dialog->stopServiceFirst(), row.result);
    EXPECT_EQ(shownBoxes(), row.boxes);
    EXPECT_EQ(service.stopCalls, row.stops);
    // The list is refilled only when a running service was stopped. "stopped" ends with 1 row.
    // "notRunning" returns true but keeps 2 rows, and the refused and failed cases keep 2.
    EXPECT_EQ(dialog->portList().rowCount(), row.result && row.running ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopServiceFirst,
    ::testing::Values(StopFirstRow{"notRunning", false, {}, true, {}, true, 0},
                      StopFirstRow{"refused", true, {Answer::no}, true, {kStopServiceFirst}, false, 0},
                      StopFirstRow{"stopFails", true, {Answer::yes, Answer::ok}, false, {kStopServiceFirst, kStopFailed},
                                   false, 1},
                      StopFirstRow{"stopped", true, {Answer::yes}, true, {kStopServiceFirst}, true, 1}),
    [](const ::testing::TestParamInfo<StopFirstRow>& param) { return std::string(param.param.name); });

// A refused stop of the service keeps every setting and saves nothing, whatever the command.
TEST_F(CommandsTest, ARefusedStopKeepsTheSettingsAndSavesNothing)
{
    start(2);
    service.running = true;
    // A master is set, so a change to it by command 32001 would show in the settings comparison.
    manager.gatewaySettings.masterChannel = 2;
    dialogs.onEditGateway = [](CTolvaneCmnParams& working) {
        working.pbxAddress = "elsewhere.example";
        return true;
    };
    // A file would be chosen if the import ever got past the stop question.
    dialogs.chosenFile = "/nowhere/import.ini";
    for (const int id : {1128, 1130, 1169, 32001, 1010, 1164}) {
        SCOPED_TRACE(id);
        // Fresh boxes for each id, so each iteration's box list holds only its own question.
        boxes = testsupport::RecordingMessageBoxes();
        boxes.script(Answer::no);
        CTolvaneCmnParams before;
        before.copyFrom(manager.gatewaySettings);
        run(id);
        EXPECT_EQ(shownBoxes(), std::vector<Box>{kStopServiceFirst});
        EXPECT_TRUE(manager.gatewaySettings.equals(before));
        EXPECT_EQ(changes(), std::vector<std::string>{});
        EXPECT_EQ(manager.channels.size(), 2u);
    }
}

// ---- The port commands.

TEST_F(CommandsTest, CreateTakesTheSuggestedDataAddsSavesLogsSelectsAndConfiguresSkypeAtOnce)
{
    start(2);
    // The suggestions handed to the new channel: 10003 fills auth user, ID and password, and 6070
    // the local port.
    manager.suggestedAuthId = 10003;
    manager.suggestedLocalPort = 6070;
    std::string seen;
    dialogs.onEditChannel = [&](monitor::IChannel& edited, monitor::IChannel&, bool& master, bool&) {
        const CTolvaneProfileParams& profile = edited.profile();
        seen = profile.authUser + " " + profile.authId + " " + profile.authPass + " " +
               std::to_string(profile.localPort);
        // The editor changes the prefix and ticks master, so both must reach the saved channel and
        // the log.
        edited.editProfile().fromPrefix = "9";
        master = true;
        return true;
    };
    vt_test::LogCapture log;
    run(1128);

    EXPECT_EQ(seen, "10003 10003 10003 6070");
    // The new channel does not start as master; only the editor's tick makes it one.
    EXPECT_FALSE(dialogs.masterWhenOpened);
    // The edited channel is already in the manager's list while its editor is open.
    EXPECT_TRUE(dialogs.editedWasListed);
    ASSERT_EQ(manager.channels.size(), 3u);
    FakeChannel& created = channel(2);
    // The account is created once, and the Skype user is read afterwards.
    EXPECT_EQ(created.calls.list(), (std::vector<std::string>{"createAccount", "readSkypeUser"}));
    EXPECT_EQ(manager.gatewaySettings.masterChannel, created.profile().account);
    const std::vector<std::string> managerCalls = manager.calls.list();
    // One save covers both the new channel and the master change.
    EXPECT_EQ(std::count(managerCalls.begin(), managerCalls.end(), "saveConfiguration"), 1);
    // The master's row carries " *" after its name.
    EXPECT_EQ(listColumn(0), (std::vector<std::string>{"2001", "2002", "10003 *"}));
    // The new, third row is selected.
    EXPECT_EQ(selectedRow(), 2);
    // Command 1169 ran at once for the new channel.
    EXPECT_EQ(dialogs.calls.list(), (std::vector<std::string>{"editChannel", "openSkypeConfig 10003"}));
    EXPECT_TRUE(posted.empty());
    std::vector<std::string> infos = log.messages("Info");
    // Only the first six Info lines are compared. The auth ID is logged as "(set)", never in plain
    // text.
    infos.resize(std::min<size_t>(infos.size(), 6));
    EXPECT_EQ(infos, (std::vector<std::string>{"Channel [10003] has been created:", " - account:          [0]",
                                               " - auth.user:        [10003]", " - auth.ID:          [(set)]",
                                               " - port:             [6070]", " - from prefix:      [9]"}));
}

TEST_F(CommandsTest, CreateWithoutSuggestionsOpensAnEmptyChannel)
{
    start(1);
    // Without automatic data, the editor opens with empty auth user, ID and password.
    manager.gatewaySettings.autoChannelData = false;
    std::string seen = "unset";
    dialogs.onEditChannel = [&](monitor::IChannel& edited, monitor::IChannel&, bool&, bool&) {
        seen = edited.profile().authUser + edited.profile().authId + edited.profile().authPass;
        // Returning false cancels the editor, so nothing is added or saved.
        return false;
    };
    run(1128);
    EXPECT_EQ(seen, "");
    EXPECT_EQ(manager.channels.size(), 1u);
    EXPECT_EQ(changes(), std::vector<std::string>{});
}

TEST_F(CommandsTest, CreateWhoseAccountFailsOffersTheGatewaySettings)
{
    start(1);
    dialogs.onEditChannel = [&](monitor::IChannel& edited, monitor::IChannel&, bool&, bool&) {
        // The account creation of the edited channel fails after the editor is accepted.
        dynamic_cast<FakeChannel&>(edited).createSucceeds = false;
        return true;
    };
    boxes.script(Answer::yes);
    run(1128);
    EXPECT_EQ(shownBoxes(), std::vector<Box>{question(
                                "It seems there is an account name/password problem.\r\nDo you want to fix this issue now?")});
    // "yes" posts 1010, the gateway settings, and the failed channel is not kept.
    EXPECT_EQ(posted, std::vector<int>{1010});
    EXPECT_EQ(manager.channels.size(), 1u);
    EXPECT_EQ(changes(), std::vector<std::string>{});
}

TEST_F(CommandsTest, AFailedSaveIsNeverFollowedByWordsOfSuccess)
{
    struct Case {
        int id;
        std::vector<Answer> answers;
    };
    // The four commands that save: create, delete, master and configure. Each runs with a save
    // that fails.
    for (const Case& row : {Case{1128, {}}, Case{1130, {}}, Case{32001, {}}, Case{1129, {}}}) {
        SCOPED_TRACE(row.id);
        // start adds two channels, so the channels of the previous iteration are removed first.
        manager.channels.clear();
        start(2);
        manager.saveSucceeds = false;
        dialogs.calls.clear();
        dialogs.onEditChannel = [](monitor::IChannel& edited, monitor::IChannel&, bool&, bool&) {
            // The editor changes the prefix, so create and configure have a change to save.
            edited.editProfile().fromPrefix = "0";
            return true;
        };
        vt_test::LogCapture log;
        run(row.id);
        // The manager said why in its own box; nothing here claims that the change was kept.
        EXPECT_EQ(shownBoxes(), std::vector<Box>{});
        // No log line says that anything "has been" created, updated, deleted or changed.
        EXPECT_EQ(log.text().find("has been"), std::string::npos) << log.text();
        EXPECT_EQ(manager.calls.count("saveConfiguration"), 1);
        const std::vector<std::string> opened = dialogs.calls.list();
        EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                                [](const std::string& call) { return call.starts_with("openSkypeConfig"); }),
                  0);
        // Window, commands, boxes and manager calls are all dropped, so the next start builds a
        // fresh window with clean records.
        commands.reset();
        dialog.reset();
        boxes = testsupport::RecordingMessageBoxes();
        manager.calls.clear();
    }
}

TEST_F(CommandsTest, ConfigureCopiesBackLogsWithTheOldNameAndClearsTheMaster)
{
    start(2);
    // Channel 1, "2001", is the master before the edit.
    manager.gatewaySettings.masterChannel = 1;
    dialogs.onEditChannel = [&](monitor::IChannel& edited, monitor::IChannel& listed, bool& master, bool&) {
        // The editor works on a copy; the listed channel changes only when the edit is accepted.
        EXPECT_NE(&edited, &listed);
        EXPECT_TRUE(master);
        CTolvaneProfileParams& profile = edited.editProfile();
        profile.authUser = "3001";
        profile.authId = "secret-id";
        profile.authPass = "secret-pass";
        profile.localPort = 6100;
        master = false;
        return true;
    };
    vt_test::LogCapture log;
    run(1129);
    EXPECT_EQ(channel(0).profile().authUser, "3001");
    EXPECT_EQ(channel(0).profile().authPass, "secret-pass");
    // -1 is no master, which the log shows as "[none]".
    EXPECT_EQ(manager.gatewaySettings.masterChannel, -1);
    // newChannel and suggestNext come from preparing the copy; one save follows.
    EXPECT_EQ(manager.calls.list(), (std::vector<std::string>{"newChannel", "suggestNext", "saveConfiguration"}));
    // The header names the channel by its old auth user "2001", and the lines below carry the new
    // values.
    EXPECT_EQ(log.messages("Info"), (std::vector<std::string>{"Channel settings [2001] has been updated:",
                                                              " - account:          [1]",
                                                              " - auth.user:        [3001]",
                                                              " - auth.ID:          [(set)]",
                                                              " - port:             [6100]",
                                                              " - from prefix:      []",
                                                              "Master channel has been changed to [none]"}));
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << "no secret reaches the log";
    EXPECT_EQ(listColumn(0), (std::vector<std::string>{"3001", "2002"}));
    EXPECT_EQ(selectedRow(), 0);
}

TEST_F(CommandsTest, ConfigureMakesTheMasterAndLogsIt)
{
    start(2);
    dialog->portList().selectRow(1);
    // The second row, "2002", is not master when the editor opens; the editor ticks master.
    dialogs.onEditChannel = [&](monitor::IChannel&, monitor::IChannel&, bool& master, bool&) {
        EXPECT_FALSE(master);
        master = true;
        return true;
    };
    vt_test::LogCapture log;
    run(1129);
    EXPECT_EQ(manager.gatewaySettings.masterChannel, 2);
    EXPECT_EQ(log.messages("Info").back(), "Master channel has been changed to [2002]");
    EXPECT_EQ(listColumn(0), (std::vector<std::string>{"2001", "2002 *"}));
}

TEST_F(CommandsTest, ConfigureWithoutChangesSavesNothingButConfiguresSkypeWhenAsked)
{
    start(2);
    dialogs.onEditChannel = [&](monitor::IChannel&, monitor::IChannel&, bool&, bool& configureSkypeAfter) {
        configureSkypeAfter = true;
        // The Skype configuration opens even when the editor is cancelled, if it was asked for.
        return false; // cancelled after the account was made again
    };
    run(1129);
    EXPECT_EQ(manager.calls.count("saveConfiguration"), 0);
    EXPECT_EQ(dialogs.calls.list(), (std::vector<std::string>{"editChannel", "openSkypeConfig 2001"}));

    dialogs.calls.clear();
    // Accepted without any change: nothing is saved and the Skype configuration is not asked for.
    dialogs.onEditChannel = [&](monitor::IChannel&, monitor::IChannel&, bool&, bool&) { return true; };
    run(1129);
    EXPECT_EQ(manager.calls.count("saveConfiguration"), 0);
    EXPECT_EQ(dialogs.calls.list(), std::vector<std::string>{"editChannel"});
}

TEST_F(CommandsTest, DeleteAsksTheChannelThenRemovesSavesAndSaysSo)
{
    start(2);
    dialog->portList().selectRow(1);
    // OK closes the success box.
    boxes.script(Answer::ok);
    run(1130);
    EXPECT_EQ(shownBoxes(), std::vector<Box>{information("Skype\u2122 port has been successfully deleted")});
    EXPECT_EQ(manager.calls.list(), (std::vector<std::string>{"removeChannel", "saveConfiguration"}));
    EXPECT_EQ(listColumn(0), std::vector<std::string>{"2001"});

    // The channel's own question refused: nothing goes.
    channel(0).deleteSucceeds = false;
    manager.calls.clear();
    run(1130);
    EXPECT_EQ(manager.calls.list(), std::vector<std::string>{});
    EXPECT_EQ(listColumn(0), std::vector<std::string>{"2001"});
}

TEST_F(CommandsTest, RestartStopsTheChannelGracefullyForTheServiceToStartIt)
{
    start(2);
    service.running = true;
    channel(0).hostRunning = true; // its Skype client does not run: no question
    boxes.script(Answer::ok);
    vt_test::LogCapture log;
    run(32012);
    // The restart stops the channel gracefully and nothing else; its start is left to the running
    // service.
    EXPECT_EQ(channel(0).calls.list(), std::vector<std::string>{"stopGracefully"});
    EXPECT_EQ(shownBoxes(), std::vector<Box>{information("Skype\u2122 port 2001 will restart in few seconds")});
    EXPECT_EQ(log.messages("Warning"), std::vector<std::string>{"User choosed to restart channel [2001]"});

    // With its Skype client running, the restart first asks the "seems to run properly" question.
    // "yes" answers it and "ok" closes the info box.
    channel(0).skypeRunning = true;
    boxes.script(Answer::yes);
    boxes.script(Answer::ok);
    run(32012);
    EXPECT_EQ(channel(0).calls.count("stopGracefully"), 2);
}

TEST_F(CommandsTest, MasterIsSetAndClearedWithItsLogAndBox)
{
    start(2);
    dialog->portList().selectRow(1);
    boxes.script(Answer::ok);
    vt_test::LogCapture log;
    run(32001);
    EXPECT_EQ(manager.gatewaySettings.masterChannel, 2);
    EXPECT_EQ(shownBoxes(), std::vector<Box>{information(
                                "Skype\u2122 port 2002 has been set as gateway's master Skype\u2122 port")});
    EXPECT_EQ(listColumn(0), (std::vector<std::string>{"2001", "2002 *"}));
    EXPECT_EQ(selectedRow(), 1);

    // Clearing the current master asks a question; "yes" clears it to -1 with no further box.
    boxes.script(Answer::yes);
    run(32001);
    EXPECT_EQ(manager.gatewaySettings.masterChannel, -1);
    EXPECT_EQ(log.messages("Info"), (std::vector<std::string>{"Master channel has been changed to [2002]",
                                                              "Master channel has been changed to [none]"}));
    EXPECT_EQ(manager.calls.count("saveConfiguration"), 2);
    // Two boxes in total: the success box of the first run and the question of the second.
    EXPECT_EQ(boxes.boxes().size(), 2u) << "no box says that there is no master";
}

TEST_F(CommandsTest, LogsOpenThroughTheChannelAndTheManager)
{
    start(1);
    run(32014);
    run(32016);
    run(32023);
    EXPECT_EQ(channel(0).calls.list(), std::vector<std::string>{"openLog"});
    // The port log opens through the channel, and the service and monitor logs through the
    // manager, with no box.
    EXPECT_EQ(manager.calls.list(), (std::vector<std::string>{"openServiceLog", "openMonitorLog"}));
    EXPECT_TRUE(boxes.boxes().empty());
}

// ---- The service.

TEST_F(CommandsTest, StopAndStartTheServiceWithTheirLogsAndBoxes)
{
    start(2);
    vt_test::LogCapture log;
    service.running = true;
    boxes.script(Answer::ok);
    run(1156);
    EXPECT_FALSE(service.running);
    service.running = true;
    // A failed stop is shown here as a warning. stopServiceFirst shows the same text as an error.
    service.stopSucceeds = false;
    boxes.script(Answer::ok);
    run(1156);

    service.running = false;
    boxes.script(Answer::ok);
    run(1157);
    EXPECT_TRUE(service.running);
    service.running = false;
    // A failed start logs an error, and its box is a warning.
    service.startSucceeds = false;
    boxes.script(Answer::ok);
    run(1157);

    EXPECT_EQ(shownBoxes(), (std::vector<Box>{information("Gateway service has been successfully stopped"),
                                              warning("Failed to stop the gateway service!"),
                                              information("Gateway service has been successfully started"),
                                              warning("Failed to start the gateway service!")}));
    EXPECT_EQ(log.messages("Warning"), std::vector<std::string>{"User stopped service"});
    EXPECT_EQ(log.messages("Error"), (std::vector<std::string>{"User attempted to stop service, stopped failed",
                                                               "User attempted to start service, attempt failed"}));
    EXPECT_EQ(log.messages("Info"), std::vector<std::string>{"User started service"});
    // Every start stops the listed channels first.
    EXPECT_EQ(channel(0).calls.list(), (std::vector<std::string>{"forceStop", "forceStop"}));
    EXPECT_EQ(channel(1).calls.list(), (std::vector<std::string>{"forceStop", "forceStop"}));
}

TEST_F(CommandsTest, StartInstallsAMissingServiceWhenAsked)
{
    start(1);
    service.installed = false;
    service.installSucceeds = false;
    // "yes" installs, and "ok" closes the install-failure warning. A failed install never starts
    // the service.
    boxes.script(Answer::yes);
    boxes.script(Answer::ok);
    run(1157);
    EXPECT_EQ(shownBoxes().back(), warning("Failed to install the gateway service on this computer."));
    EXPECT_EQ(service.startCalls, 0);

    service.installSucceeds = true;
    // This time the install succeeds, and the service then starts once, with its success box.
    boxes.script(Answer::yes);
    boxes.script(Answer::ok);
    run(1157);
    EXPECT_TRUE(service.installed);
    EXPECT_EQ(service.startCalls, 1);
    EXPECT_EQ(shownBoxes().back(), information("Gateway service has been successfully started"));
}

// ---- Settings, preferences, import.

TEST_F(CommandsTest, GatewaySettingsKeepAChangeOnlyAfterTheServiceStopped)
{
    start(0);
    // The service runs, so "yes" to the stop question lets the change be saved. The services are
    // restarted after the save.
    service.running = true;
    dialogs.onEditGateway = [](CTolvaneCmnParams& working) {
        working.pbxAddress = "other.example";
        return true;
    };
    boxes.script(Answer::yes);
    run(1010);
    EXPECT_EQ(manager.gatewaySettings.pbxAddress, "other.example");
    EXPECT_EQ(service.stopCalls, 1);
    EXPECT_EQ(manager.calls.list(), (std::vector<std::string>{"saveConfiguration", "restartServices"}));
    // No channel yet, and the accounts are set: the first one is offered.
    EXPECT_EQ(posted, std::vector<int>{1128});

    // Unchanged: nothing saved, the first channel offered all the same.
    posted.clear();
    dialogs.onEditGateway = [](CTolvaneCmnParams&) { return true; };
    run(1010);
    // An unchanged edit does not save again, so the count stays at the one earlier save.
    EXPECT_EQ(manager.calls.count("saveConfiguration"), 1);
    EXPECT_EQ(posted, std::vector<int>{1128});
}

// The accounts take a new password only once the file holds it: a failed save keeps every setting as the file
// has it, and nothing is restarted with values the next start would not read.
TEST_F(CommandsTest, GatewaySettingsWhoseSaveFailedKeepTheSavedValues)
{
    start(0);
    manager.gatewaySettings.accountPass = "saved";
    CTolvaneCmnParams before;
    before.copyFrom(manager.gatewaySettings);
    dialogs.onEditGateway = [](CTolvaneCmnParams& working) {
        working.accountPass = "unsaved";
        working.pbxAddress = "other.example";
        return true;
    };
    // The save fails, so the edited password and address are dropped. Nothing is restarted or
    // posted.
    manager.saveSucceeds = false;
    run(1010);
    EXPECT_TRUE(manager.gatewaySettings.equals(before));
    EXPECT_EQ(manager.calls.list(), std::vector<std::string>{"saveConfiguration"});
    EXPECT_EQ(posted, std::vector<int>{});
}

// ---- Work that blocks until the window has painted beside it: the work runs beside the window's thread,
// and the command ends with the boxes and changes of a quick one. Work on the window's thread would wait
// for a paint that cannot come and the command would run past its patience.

class CommandsThatWait : public CommandsTest {
protected:
    // `slot` is the fake's hook inside the work; the command runs as a click runs it.
    vt_test::PaintWatch::Run runBlocking(int id, std::function<void()>& slot)
    {
        // The window must be shown and active, so that it can paint while the command runs.
        EXPECT_TRUE(vt_test::showActive(*dialog));
        vt_test::PaintWatch watch(*dialog);
        // Read only after watch.run returns, by which point the work is assumed finished. That is
        // what makes this plain bool usable.
        bool painted = false; // written by the work, read once it has been joined
        slot = [this, &watch, &painted] {
            // Records the thread of the work, to show that it was not the test's, and window's,
            // thread.
            workThread = std::this_thread::get_id();
            // Blocks the work until the window paints, for at most 20 seconds.
            painted = watch.waitForAPaint(std::chrono::seconds(20));
        };
        // Runs the command and counts the paints that happen while it runs.
        const vt_test::PaintWatch::Run ran = watch.run([this, id] { commands->dispatch(id); });
        EXPECT_TRUE(painted);
        EXPECT_GT(ran.paintsWhileRunning, 0);
        EXPECT_NE(workThread, std::thread::id());
        EXPECT_NE(workThread, std::this_thread::get_id());
        return ran;
    }

    std::thread::id workThread; // written by the work, read once it has been joined
};

TEST_F(CommandsThatWait, DeleteStopsItsChannelWhileTheWindowPaints)
{
    start(2);
    dialog->portList().selectRow(1);
    boxes.script(Answer::ok);
    // The fake's delete hook is where the work blocks.
    runBlocking(1130, channel(1).onDeleteChannel);
    EXPECT_EQ(shownBoxes(), std::vector<Box>{information("Skype\u2122 port has been successfully deleted")});
    EXPECT_EQ(manager.calls.list(), (std::vector<std::string>{"removeChannel", "saveConfiguration"}));
    EXPECT_EQ(listColumn(0), std::vector<std::string>{"2001"});
}

TEST_F(CommandsThatWait, GatewaySettingsSaveWhileTheWindowPaints)
{
    start(1);
    dialogs.onEditGateway = [](CTolvaneCmnParams& working) {
        working.pbxAddress = "other.example";
        return true;
    };
    // The save hook blocks, and the services are restarted after it.
    runBlocking(1010, manager.onSave);
    EXPECT_EQ(manager.gatewaySettings.pbxAddress, "other.example");
    EXPECT_EQ(manager.calls.list(), (std::vector<std::string>{"saveConfiguration", "restartServices"}));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(CommandsTest, PreferencesSaveWithoutStoppingAndApplyTheTraceLog)
{
    start(1);
    // A running service is not stopped for preferences.
    service.running = true;
    dialogs.onEditPreferences = [](CTolvaneCmnParams& working) {
        working.traceLog = "error";
        return true;
    };
    vt_test::LogCapture log;
    run(32010);
    EXPECT_EQ(manager.gatewaySettings.traceLog, "error");
    EXPECT_EQ(manager.calls.list(), std::vector<std::string>{"saveConfiguration"});
    EXPECT_EQ(service.stopCalls, 0);
    // The new trace-log level reaches the global logger at once.
    EXPECT_STREQ(logger()->getOptionsString(), "error");
    EXPECT_TRUE(boxes.boxes().empty());
}

// The import makes the accounts of new channels while the window paints.
TEST_F(CommandsThatWait, ImportStopsEverythingImportsAndRefillsTheList)
{
    start(2);
    dialogs.chosenFile = "/data/provisioning.ini";
    boxes.script(Answer::yes);
    boxes.script(Answer::ok);
    // The import hook blocks. First the service is stopped and every channel is force-stopped,
    // then the file is imported.
    runBlocking(1164, manager.onImport);
    EXPECT_EQ(service.stopCalls, 1);
    EXPECT_EQ(channel(0).calls.list(), std::vector<std::string>{"forceStop"});
    EXPECT_EQ(channel(1).calls.list(), std::vector<std::string>{"forceStop"});
    EXPECT_EQ(manager.calls.list(), std::vector<std::string>{"importProvisioning /data/provisioning.ini"});
    EXPECT_EQ(shownBoxes().back(), information("Provisioning file successfully imported!\r\nIt is recommended to "
                                               "check Skype\u2122 ports configuration."));

    // The second import fails after "yes". The three boxes are the first run's question and
    // success, then this question; no success box follows.
    manager.importSucceeds = false;
    boxes.script(Answer::yes);
    run(1164);
    EXPECT_EQ(boxes.boxes().size(), 3u) << "no word of success";
}

// ---- Help pages.

TEST_F(CommandsTest, HelpPagesOpenWithTheDesktopsOpener)
{
    start(1);
    // Download page, home page, wiki and forum, opened in that order.
    for (const int id : {32007, 32008, 32018, 32021})
        run(id);
    EXPECT_EQ(opener.opened, (std::vector<std::string>{CMonitorCommands::kSkypeDownloadPage, CMonitorCommands::kHomePage,
                                                      CMonitorCommands::kWikiPage, CMonitorCommands::kForumPage}));
    for (const std::string& page : {std::string(CMonitorCommands::kHomePage), std::string(CMonitorCommands::kWikiPage),
                                    std::string(CMonitorCommands::kForumPage)})
        EXPECT_TRUE(page.starts_with("https://velmar.example/")) << page;
}

TEST_F(CommandsTest, HelpPagesOpenNothingWithoutAnOpener)
{
    // The first window has no opener, so 32008 opens nothing.
    start(1, false);
    run(32008);
    // PATH now holds only an empty folder, so the second window finds no opener program, even
    // though a desktop opener is passed.
    env.setVariable("PATH", (env.root() / "empty").string());
    CTolvaneMonDlg withoutProgram(MonitorWindowParts{manager, service, nullptr, &dialogs, &opener}, boxes);
    ASSERT_TRUE(withoutProgram.browserPath().empty());
    CMonitorCommands helpless(withoutProgram);
    helpless.dispatch(32008);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

// ---- Reached from the window: buttons, menu and Close.

TEST_F(CommandsTest, ButtonsAndMenuItemsReachTheirCommands)
{
    start(1);
    // Without administrator rights, each command stops at the rights box. The box then proves
    // which command the control reached.
    service.administrator = false;
    runPosts();
    boxes.script(Answer::ok);
    // Controls are found by their object names, which are the command ids as text.
    QTest::mouseClick(dialog->findChild<QPushButton*>("1130"), Qt::LeftButton);
    boxes.script(Answer::ok);
    dialog->findChild<QAction*>("32014")->trigger();
    settle();
    EXPECT_EQ(shownBoxes(), (std::vector<Box>{kNoAdminRights, kNoAdminRights}));
}

struct CloseRow {
    const char* name;
    World world;
    // Answers the background question when it is asked; no value means it is not asked.
    std::optional<Answer> answer; // the question's, when it is asked
    // Whether the window finishes and hides.
    bool ends;
    // The Info lines logged during the close, compared in full.
    std::vector<std::string> infos;
    // The expected number of service start calls.
    int starts;
    // The expected force-stop calls summed over all channels.
    int forcedStops;
};

class CloseCommand : public CommandsTest, public ::testing::WithParamInterface<CloseRow> {};

TEST_P(CloseCommand, AsksWhetherToRunInTheBackgroundThenEnds)
{
    const CloseRow& row = GetParam();
    apply(row.world);
    // Posted commands run, so the close reaches its own handling.
    runPosts();
    if (row.answer)
        boxes.script(*row.answer);
    if (row.answer == Answer::yes)
        boxes.script(Answer::ok); // the start's own box
    bool finished = false;
    QObject::connect(dialog.get(), &QDialog::finished, [&] { finished = true; });
    vt_test::LogCapture log;
    // Escape closes the dialog like Close does.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    settle();

    const std::vector<Box> shown = shownBoxes();
    if (row.answer) {
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), kCloseQuestion);
    } else {
        EXPECT_EQ(shown, std::vector<Box>{});
    }
    EXPECT_EQ(finished, row.ends);
    EXPECT_EQ(dialog->isVisible(), !row.ends);
    EXPECT_EQ(log.messages("Info"), row.infos);
    EXPECT_EQ(service.startCalls, row.starts);
    int forced = 0;
    for (const auto& listed : manager.channels)
        forced += dynamic_cast<const FakeChannel&>(*listed).calls.count("forceStop");
    // "no" and "yes" both force-stop the two channels. Cancel and every case without the question
    // force-stop none.
    EXPECT_EQ(forced, row.forcedStops);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseCommand,
    ::testing::Values(
        CloseRow{"cancelKeepsTheWindow", {}, Answer::cancel, false, {}, 0, 0},
        CloseRow{"noStopsEveryChannel",
                 {},
                 Answer::no,
                 true,
                 {"Attempting to close all started channels before shutting down", "Gateway is now shutting down"},
                 0,
                 2},
        CloseRow{"yesStartsTheService",
                 {},
                 Answer::yes,
                 true,
                 {"Attempt to start gateway service before shutting down", "User started service",
                  "Gateway is now shutting down"},
                 1,
                 2},
        CloseRow{"notAdministrator", {.administrator = false}, std::nullopt, true, {"Gateway is now shutting down"}, 0, 0},
        CloseRow{"noAccounts", {.accountSettings = false}, std::nullopt, true, {"Gateway is now shutting down"}, 0, 0},
        CloseRow{"noSkype", {.skype = false}, std::nullopt, true, {"Gateway is now shutting down"}, 0, 0},
        CloseRow{"noPorts", {.channels = 0}, std::nullopt, true, {"Gateway is now shutting down"}, 0, 0},
        CloseRow{"serviceRunning", {.running = true}, std::nullopt, true, {"Gateway is now shutting down"}, 0, 0}),
    [](const ::testing::TestParamInfo<CloseRow>& param) { return std::string(param.param.name); });

TEST_F(CommandsTest, TheCloseBoxAndTheCloseButtonAreCloseToo)
{
    start(1);
    runPosts();
    // Cancel keeps the window, so close() returns false.
    boxes.script(Answer::cancel);
    EXPECT_FALSE(dialog->close());
    boxes.script(Answer::cancel);
    // Button "1011" leads to the same close question.
    QTest::mouseClick(dialog->findChild<QPushButton*>("1011"), Qt::LeftButton);
    settle();
    EXPECT_EQ(shownBoxes(), (std::vector<Box>{kCloseQuestion, kCloseQuestion}));
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
} // namespace monitor_commands_test
