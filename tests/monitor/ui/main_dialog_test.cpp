// The main dialog on Qt's offscreen platform over fakes of the manager, the service and the checker:
// its controls and menus, its start-up, the state messages it shows and the input it answers.
#include "monitor/service/presentation/MonitorControlIds.h"
#include "monitor/ui/MainMenu.h"
#include "monitor/ui/MonitorImages.h"
#include "monitor/ui/PaintingWait.h"
#include "monitor/ui/PasswordInClear.h"
#include "monitor/ui/PortList.h"
#include "monitor/ui/QtMessageBoxes.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "monitor/ui/UiGuards.h"

#include "support/TempFolder.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/KeyboardWalk.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/PaintWatch.h"
#include "support/monitor/RecordingMessageBoxes.h"
#include "support/monitor/WindowFakes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using monitor::IMessageBoxes;
using monitor::ui::CTolvaneMonDlg;
using monitor::ui::MonitorWindowParts;
using vt_test::FakeChannel;
using vt_test::processEventsUntil;
namespace ids = monitor::ids;

namespace {

// Converts UTF-8 literals so that texts with non-ASCII signs compare equal to Qt's strings.
QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Counts the paints a widget gets while it lives; read on any thread.
class PaintCount final : public QObject {
public:
    // Installs itself as the widget's event filter. Qt removes the filter when this object is
    // destroyed, so it may be shorter-lived than the widget.
    explicit PaintCount(QWidget& widget) { widget.installEventFilter(this); }
    // Atomic because the load thread reads it while the window's thread counts.
    std::atomic<int> count{0};

protected:
    // Counts Paint events and returns false, so the widget still paints them.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// A dialog over fakes, made, initialised and shown as the program does, with its commands recorded.
class MainDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A complete prefix and password, so the start-up does not ask for the settings (command
        // 1010) unless a test clears them.
        vt_test::ensureOffscreenApplication();
        manager.gatewaySettings.pbxAddress = "pbx.example";
        manager.gatewaySettings.accountPrefix = "VelmarGW";
        manager.gatewaySettings.accountPass = "secret";
    }
    // Destroys the dialog before the fakes, since its destruction detaches from the manager and
    // stops the checker.
    void TearDown() override { dialog.reset(); }

    CTolvaneMonDlg& make(bool withCommands = true)
    {
        // Built over the fakes, with the checker passed by pointer.
        dialog = std::make_unique<CTolvaneMonDlg>(MonitorWindowParts{manager, service, &checker}, boxes);
        // With a handler, commands are only recorded and never run; without one, the dialog
        // handles its commands itself.
        if (withCommands)
            dialog->setCommandHandler([this](int id) { commands.push_back(id); });
        return *dialog;
    }
    // Made, initialised and shown; returns once the start-up has loaded the configuration.
    CTolvaneMonDlg& start(bool withCommands = true)
    {
        // initDialog starts the load on another thread, so the wait polls manager.initCalls with
        // events running.
        make(withCommands);
        dialog->initDialog();
        EXPECT_TRUE(processEventsUntil([&] { return manager.initCalls > 0; }));
        // A further 30 ms of events lets what the load posts afterwards, such as filling the list,
        // take effect.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(30));
        return *dialog;
    }

    template <typename Widget>
    Widget* control(int id) const
    {
        // Every control is named by its decimal resource id.
        return dialog->findChild<Widget*>(QString::number(id));
    }
    QString text(int id) const
    {
        const QLabel* label = control<QLabel>(id);
        // A missing label yields a text naming its id, so a failed comparison shows which label
        // was absent.
        return label ? label->text() : QString("<no label %1>").arg(id);
    }
    QTableWidget& list() const { return dialog->portList(); }
    // Every text of the list, row by row, with each row's image first.
    std::vector<std::vector<std::string>> listTexts() const
    {
        // Index 0 of each row is its image number, so a cell of column c sits at index c + 1.
        std::vector<std::vector<std::string>> rows;
        for (int row = 0; row < list().rowCount(); ++row) {
            std::vector<std::string> texts{std::to_string(monitor::ui::rowImage(list(), row))};
            for (int column = 0; column < list().columnCount(); ++column)
                texts.push_back(list().item(row, column)->text().toStdString());
            rows.push_back(texts);
        }
        return rows;
    }
    // Runs the posted events: the commands and the state messages.
    void settle() { processEventsUntil([] { return false; }, std::chrono::milliseconds(50)); }
    // Runs the posted events past the next drawing of the state messages: the window draws them at most
    // once every 200 ms.
    void drawn() { processEventsUntil([] { return false; }, std::chrono::milliseconds(250)); }

    // Holds the channels, the settings and the load's outcome, and records the listener tries and
    // the window it reports to.
    vt_test::FakeChannelManager manager;
    vt_test::FakeGatewayService service;
    // Records how often it was started and stopped, and with which owner.
    vt_test::FakeServiceChecker checker;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<CTolvaneMonDlg> dialog;
    // The ids the recording command handler received, in order.
    std::vector<int> commands;
};

// ---- Controls and menus, as the dialog's resource lists them.

struct ControlRow {
    int id;
    const char* type;
    const char* text;
};

TEST_F(MainDialog, HasEveryControlOfItsResourceNamedByItsId)
{
    // initDialog without waiting: the controls exist with their initial texts before the load
    // fills anything in.
    make();
    dialog->initDialog();
    EXPECT_EQ(dialog->objectName(), "131");
    EXPECT_EQ(dialog->windowTitle(), utf8("Velmar Tolvane\u2122"));
    EXPECT_FALSE(dialog->windowIcon().isNull());
    const std::vector<ControlRow> table{
        {1149, "QGroupBox", "Installed Skype\u2122 channels:"},
        {1110, "QTableWidget", ""},
        {1128, "QPushButton", "&Create"},
        {1129, "QPushButton", "C&onfigure"},
        {1169, "QPushButton", "S&kype\u2122"},
        {1130, "QPushButton", "&Delete"},
        {1157, "QPushButton", "&Start"},
        {1156, "QPushButton", "S&top"},
        {1011, "QPushButton", "C&lose"},
        {1147, "QLabel", " PBX server state n/a"},
        {1148, "QLabel", " Skype\u2122 server state n/a"},
        {1161, "QLabel", " Gateway service state n/a"},
        {1138, "QLabel", " Checking for Skype..."},
        {1177, "QLabel", ""},
        {1180, "QLabel", "2.0.9919.0"},
    };
    // Exactly one control per id, of the expected class, enabled and with its text.
    for (const ControlRow& row : table) {
        SCOPED_TRACE(row.id);
        const auto found = dialog->findChildren<QWidget*>(QString::number(row.id));
        ASSERT_EQ(found.size(), 1);
        QWidget* widget = found.front();
        EXPECT_STREQ(widget->metaObject()->className(), row.type);
        EXPECT_TRUE(widget->isEnabled());
        if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            EXPECT_EQ(box->title(), utf8(row.text));
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), utf8(row.text));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), utf8(row.text));
        }
    }
    // The empty label shows a picture instead of text.
    EXPECT_FALSE(control<QLabel>(1177)->pixmap().isNull());

    // The two group boxes without an id, and the label.
    QStringList unnamedBoxes;
    // Controls without an id. The titles are sorted because findChildren promises no order.
    for (const QGroupBox* box : dialog->findChildren<QGroupBox*>())
        if (box->objectName().isEmpty())
            unnamedBoxes << box->title();
    unnamedBoxes.sort();
    EXPECT_EQ(unnamedBoxes, (QStringList{QString(), utf8("Skype\u2122 port")}));
    QStringList unnamedLabels;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->objectName().isEmpty())
            unnamedLabels << label->text();
    EXPECT_EQ(unnamedLabels, QStringList{utf8("Tolvane\u2122")});
}

TEST_F(MainDialog, ListHasTheSixColumnsAndSelectsOneWholeRow)
{
    make();
    const std::vector<std::pair<const char*, int>> columns{{"Port ID", 70},      {"SIP Port", 55},
                                                           {"Skype\u2122 account", 140}, {"PBX status", 90},
                                                           {"Skype\u2122 status", 190},  {"Credit", 70}};
    // Widths are checked for the first five columns only.
    ASSERT_EQ(list().columnCount(), 6);
    for (int column = 0; column < 6; ++column) {
        SCOPED_TRACE(column);
        const QTableWidgetItem* header = list().horizontalHeaderItem(column);
        EXPECT_EQ(header->text(), utf8(columns[static_cast<std::size_t>(column)].first));
        // Only the horizontal part of the alignment is compared.
        EXPECT_EQ(header->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
        // The last column stretches to the list's edge.
        if (column < 5) {
            EXPECT_EQ(list().columnWidth(column), columns[static_cast<std::size_t>(column)].second);
        }
    }
    // The list shows its grid, selects whole rows one at a time and never edits a cell.
    EXPECT_TRUE(list().showGrid());
    EXPECT_EQ(list().selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list().selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list().editTriggers(), QAbstractItemView::NoEditTriggers);
}

// Menu 130, item by item: "id text", "-" for a separator.
std::vector<std::string> menuItems(const QMenu& menu)
{
    // A separator gives "-". Any other item gives its object name, which is its command id, then
    // its text with the mnemonic "&".
    std::vector<std::string> items;
    for (const QAction* action : menu.actions())
        items.push_back(action->isSeparator() ? "-"
                                              : action->objectName().toStdString() + " " + action->text().toStdString());
    return items;
}

TEST_F(MainDialog, MenuHasFourPopupsWithTheirItemsAndSeparators)
{
    make();
    // The menu bar is resource 130, and its four actions are the popups.
    const QMenuBar* bar = dialog->findChild<QMenuBar*>("130");
    ASSERT_NE(bar, nullptr);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"&File",
         {"1010 &Settings...", "32010 &Preferences...", "32023 &Tracelog...", "-", "1164 &Import provisioning...", "-",
          "1011 E&xit"}},
        {"Skype\u2122 &Port",
         {"1169 Configure &Skype\u2122...", "32001 &Master", "1129 &Configure...", "32014 &Tracelog...", "-",
          "32012 &Restart", "-", "1128 Cr&eate...", "-", "1130 &Delete"}},
        {"&Gateway", {"1157 &Start", "1156 St&op", "-", "32016 &Tracelog..."}},
        {"&Help",
         {"32008 Velmar Tolvane\u2122 &homepage", "32007 &Get latest Skype\u2122 for Windows",
          "32018 Velmar Tolvane\u2122 &Wiki page", "32021 Q&&A on Velmar &Forum", "-", "32006 &About..."}}};
    const QList<QAction*> popups = bar->actions();
    ASSERT_EQ(popups.size(), 4);
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(popups[index]->text().toStdString(), expected[static_cast<std::size_t>(index)].first);
        ASSERT_NE(popups[index]->menu(), nullptr);
        EXPECT_EQ(menuItems(*popups[index]->menu()), expected[static_cast<std::size_t>(index)].second);
    }
    // The port popup is also the list's context menu.
    std::unique_ptr<QMenu> context(monitor::ui::buildPortMenu(nullptr));
    // Built without a parent and owned by the unique_ptr, this menu must list the same items as
    // the port popup.
    EXPECT_EQ(menuItems(*context), expected[1].second);
}

TEST_F(MainDialog, EveryButtonAndMenuItemRunsItsCommand)
{
    make();
    std::vector<int> expected;
    // Every push button is clicked and its id noted in the same order, so the recorded commands
    // must match one for one.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        QTest::mouseClick(button, Qt::LeftButton);
        expected.push_back(button->objectName().toInt());
    }
    for (QAction* item : dialog->findChild<QMenuBar*>("130")->findChildren<QAction*>()) {
        // Only actions with a nonzero command are triggered and expected.
        if (const int id = monitor::ui::commandOf(item)) {
            item->trigger();
            expected.push_back(id);
        }
    }
    // 7 buttons (1128, 1129, 1169, 1130, 1157, 1156, 1011) and 20 menu items: 5 in File, 7 in
    // Port, 3 in Gateway and 5 in Help.
    EXPECT_EQ(expected.size(), 7u + 20u);
    EXPECT_EQ(commands, expected);
}

TEST_F(MainDialog, ImagesAreSixteenPixelBallsInTheirOrder)
{
    // A QPixmap needs the application.
    vt_test::ensureOffscreenApplication();
    for (int index = 0; index < monitor::ui::kPortImageCount; ++index) {
        SCOPED_TRACE(index);
        const QPixmap image = monitor::ui::portImage(index);
        EXPECT_EQ(image.size(), QSize(16, 16));
        EXPECT_TRUE(image.hasAlphaChannel());
    }
    EXPECT_FALSE(monitor::ui::programIcon().isNull());
    EXPECT_EQ(monitor::ui::logoPixmap(48).size(), QSize(48, 48));
}

// ---- Start-up.

TEST_F(MainDialog, ShowsBeforeTheConfigurationLoadsThenFillsTheList)
{
    // add returns the new fake channel, so this one gets a configured account.
    manager.add(1, "2001", 5062).configuredUser = "skype.one";
    manager.add(2, "2002", 5064);
    // The channel with account 2 is the master: its port reads "2002 *" and the group title names
    // it.
    manager.gatewaySettings.masterChannel = 2;
    bool visibleAtLoad = false;
    // Runs on the load thread. Reading isVisible must happen on the window's thread, and a
    // blocking queued call on that same thread would deadlock, so the connection is direct when
    // the threads coincide.
    manager.onInit = [&] {
        // The load runs beside the window's thread: the window is asked on its own.
        QMetaObject::invokeMethod(
            dialog.get(), [&] { visibleAtLoad = dialog->isVisible(); },
            QThread::currentThread() == dialog->thread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    };
    start();
    EXPECT_TRUE(visibleAtLoad);
    EXPECT_FALSE(manager.initServiceMode);
    // The checker starts only once the load has succeeded, and only once.
    EXPECT_EQ(checker.starts, 1);
    EXPECT_EQ(checker.owner, &manager);
    EXPECT_EQ(text(1138), utf8(" Skype\u2122 installed on /usr/lib/velmar/Skype"));
    // The title holds the PBX address, the channel count (2) and the master port.
    EXPECT_EQ(control<QGroupBox>(1149)->title(),
              utf8("Installed Skype\u2122 ports to pbx.example - 2 [master Skype\u2122 port: 2002]"));
    // Before any state record, each row has image 0 and "---" in the three state columns; a
    // channel without a configured account shows "<not set>".
    EXPECT_EQ(listTexts(), (std::vector<std::vector<std::string>>{
                               {"0", "2001", "5062", "skype.one", "---", "---", "---"},
                               {"0", "2002 *", "5064", "<not set>", "---", "---", "---"}}));
    // The start-up selects exactly one row, the first.
    EXPECT_EQ(list().selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list().currentRow(), 0);
    // Complete settings and a good load post no command and show no box.
    settle();
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

// While another program holds the monitor port the window tries it again every 2 s; once it listens the
// tries rest, until the listener is opened anew (new settings) and may have failed again.
TEST_F(MainDialog, TriesItsPortEveryTwoSecondsUntilItListensThenRests)
{
    // Every listener try fails while this is false.
    manager.listening = false;
    start();
    // At one try every 2 s, two failed tries need about 4 s, hence the 10 s limit.
    EXPECT_TRUE(processEventsUntil([&] { return manager.listenRetries >= 2; }, std::chrono::seconds(10)));
    manager.listening = true;
    // The first try after listening becomes true succeeds, and the tries stop.
    EXPECT_TRUE(processEventsUntil([&] { return manager.listenRetries >= 3; }, std::chrono::seconds(5)));
    const int listened = manager.listenRetries;
    // 2.5 s is longer than one retry interval, so a further try would be counted.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(manager.listenRetries, listened) << "a try while it listens";

    // A new listener restarts the tries. As listening is still true, exactly one try follows and
    // no second one within 2.5 s.
    dialog->retryListenerUntilItListens();
    EXPECT_TRUE(processEventsUntil([&] { return manager.listenRetries == listened + 1; }, std::chrono::seconds(5)));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(manager.listenRetries, listened + 1);
}

// Logging on to every channel's account takes minutes with many channels: the window paints meanwhile, and
// a record sent during the load shows once the list is there, as it did with the window's thread blocked.
TEST_F(MainDialog, TheLoadRunsBesideTheWindowWhichPaintsMeanwhile)
{
    manager.add(1, "2001", 5062).configuredUser = "skype.one";
    FakeChannel& second = manager.add(2, "2002", 5064);
    // Both processes of the second channel run, so its record's credit and states show.
    second.hostRunning = true;
    second.skypeRunning = true;
    make();
    vt_test::PaintWatch watch(*dialog); // asks for a paint every 50 ms
    PaintCount paints(*dialog);
    bool paintedDuringLoad = false;
    bool loadOnWindowThread = true;
    manager.onInit = [&] {
        // The load must not run on the window's thread.
        loadOnWindowThread = QThread::currentThread() == dialog->thread();
        // Waits without running the window's events: only a window that runs beside the load paints.
        const int before = paints.count.load();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Polls for up to 5 s for a paint counted after the load began. Since this thread never
        // runs the window's events, only a window on its own thread can paint meanwhile.
        while (!(paintedDuringLoad = paints.count.load() > before) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Sent before the list exists. It must still show, once the list is filled.
        manager.onStateMessage(vt_test::windowRecord(2, 3, 0x08000007, 1234));
    };
    // initDialog runs while the watch keeps asking for paints.
    watch.run([&] {
        dialog->initDialog();
        processEventsUntil([&] { return manager.initCalls > 0; });
    });
    EXPECT_FALSE(loadOnWindowThread);
    EXPECT_TRUE(paintedDuringLoad);
    EXPECT_EQ(checker.starts, 1);
    // The record's credit of 1234 shows as "12.34", so the record was kept until its row existed.
    EXPECT_TRUE(processEventsUntil([&] { return listTexts().size() == 2 && listTexts()[1][6] == "12.34"; }));
    EXPECT_EQ(listTexts(), (std::vector<std::vector<std::string>>{
                               {"0", "2001", "5062", "skype.one", "---", "---", "---"},
                               {"2", "2002", "5064", "<not set>", "Registered", "Online - On Hook", "12.34"}}));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MainDialog, SaysWhenNoSkypeClientIsInstalled)
{
    // With no client program known, the start-up says so instead of naming its path.
    manager.skypeProgram.clear();
    start();
    EXPECT_EQ(text(1138), utf8(" Skype\u2122 not installed on this computer!"));
}

struct SettingsCase {
    const char* name;
    bool administrator;
    bool configMissing;
    const char* prefix;
    const char* password;
    bool asksForSettings;
};

// Each SettingsCase runs the whole start-up.
class StartUpSettings : public MainDialog, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(StartUpSettings, OpensTheGatewaySettingsForAnAdministratorWhenTheyAreMissing)
{
    const SettingsCase& row = GetParam();
    service.administrator = row.administrator;
    manager.configMissing = row.configMissing;
    manager.gatewaySettings.accountPrefix = row.prefix;
    manager.gatewaySettings.accountPass = row.password;
    start();
    settle();
    // Only an administrator is asked for settings (command 1010, once), and only when the file is
    // missing or the prefix or password is empty. Another user is never asked, even with
    // everything missing.
    EXPECT_EQ(commands, row.asksForSettings ? std::vector<int>{1010} : std::vector<int>{});
}

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartUpSettings,
    ::testing::Values(SettingsCase{"complete", true, false, "VelmarGW", "secret", false},
                      SettingsCase{"noFile", true, true, "VelmarGW", "secret", true},
                      SettingsCase{"noPrefix", true, false, "", "secret", true},
                      SettingsCase{"noPassword", true, false, "VelmarGW", "", true},
                      SettingsCase{"notAdministrator", false, true, "", "", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainDialog, AFailedLoadEndsTheWindowOfAnAdministratorWithTheError)
{
    manager.add(1, "2001", 5062);
    // The load fails, while a channel exists that a successful load would list.
    manager.initSucceeds = false;
    boxes.script(IMessageBoxes::Answer::ok);
    start();
    settle();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // One error box, owned by the window, with the fixed failure text, the error icon, an OK
    // button and the program's caption.
    EXPECT_EQ(boxes.boxes()[0],
              (testsupport::RecordingMessageBoxes::Box{static_cast<QWidget*>(dialog.get()),
                                                       CTolvaneMonDlg::kInitFailedText, IMessageBoxes::Icon::error,
                                                       IMessageBoxes::Buttons::ok, "Velmar Tolvane\u2122"}));
    // After the box the window posts its close command, 1011.
    EXPECT_EQ(commands, std::vector<int>{1011});
    EXPECT_EQ(checker.starts, 0);
    // The checker never starts, and the list stays empty.
    EXPECT_EQ(list().rowCount(), 0);
}

TEST_F(MainDialog, AFailedLoadLeavesAnotherUsersWindowOpenAndEmpty)
{
    service.administrator = false;
    manager.add(1, "2001", 5062);
    manager.initSucceeds = false;
    // No command handler is installed, so a close would really close. The window staying visible
    // shows that none was sent.
    start(false);
    settle();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(list().rowCount(), 0);
    // The install-check text keeps its initial wording, as nothing after the load ran.
    EXPECT_EQ(text(1138), utf8(" Checking for Skype..."));
}

TEST_F(MainDialog, AFailedLoadWithoutCommandsStillEndsTheDialog)
{
    manager.initSucceeds = false;
    boxes.script(IMessageBoxes::Answer::ok);
    make(false);
    int result = -1;
    // Started from a timer so that exec runs inside the event loop processEventsUntil drives. The
    // value -1 means exec has not returned yet.
    QTimer::singleShot(0, dialog.get(), [&] { result = dialog->exec(); });
    EXPECT_TRUE(processEventsUntil([&] { return result != -1; }));
    // Without a command handler the failed load ends the modal dialog itself, as Rejected.
    EXPECT_EQ(result, QDialog::Rejected);
}

struct InstallCase {
    const char* name;
    bool administrator;
    bool installed;
    bool installSucceeds;
    int installCalls;
    bool error;
};

class StartUpInstall : public MainDialog, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(StartUpInstall, InstallsTheMissingServiceForAnAdministrator)
{
    const InstallCase& row = GetParam();
    service.administrator = row.administrator;
    service.installed = row.installed;
    service.installSucceeds = row.installSucceeds;
    if (row.error)
        boxes.script(IMessageBoxes::Answer::ok);
    make();
    // The install happens inside initDialog, so installCalls is checked straight after it without
    // running events.
    dialog->initDialog();
    EXPECT_EQ(service.installCalls, row.installCalls);
    if (row.error) {
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, CTolvaneMonDlg::kInstallFailedText);
        EXPECT_EQ(boxes.boxes()[0].icon, IMessageBoxes::Icon::error);
        EXPECT_EQ(boxes.boxes()[0].owner, static_cast<QWidget*>(dialog.get()));
    } else {
        EXPECT_TRUE(boxes.boxes().empty());
    }
    // The start-up goes on either way.
    EXPECT_TRUE(processEventsUntil([&] { return manager.initCalls > 0; }));
}

// Only an administrator whose service is not installed gets an install. A failed install shows the
// error box, owned by the window.
INSTANTIATE_TEST_SUITE_P(Service, StartUpInstall,
                         ::testing::Values(InstallCase{"installs", true, false, true, 1, false},
                                           InstallCase{"installFails", true, false, false, 1, true},
                                           InstallCase{"alreadyInstalled", true, true, true, 0, false},
                                           InstallCase{"notAdministrator", false, false, true, 0, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- State messages.

using vt_test::windowRecord;

class MainDialogStates : public MainDialog {
protected:
    void SetUp() override
    {
        MainDialog::SetUp();
        for (int account = 1; account <= 4; ++account) {
            // Four channels at rows 0 to 3, on SIP ports 5062, 5064, 5066 and 5068 (5060 + 2 ×
            // account).
            FakeChannel& channel = manager.add(account, "200" + std::to_string(account), 5060 + 2 * account);
            channel.configuredUser = "skype.user" + std::to_string(account);
            // With both processes running, every record's states and credit show in its row.
            channel.hostRunning = true;
            channel.skypeRunning = true;
        }
        start();
    }
    FakeChannel& channel(int account)
    {
        // Account n is channels[n - 1]; at() throws for an account outside 1 to 4.
        return static_cast<FakeChannel&>(*manager.channels.at(static_cast<std::size_t>(account - 1)));
    }
};

TEST_F(MainDialogStates, ServerAndServiceStatesChangeOnlyTheirLine)
{
    const auto rows = listTexts();
    struct Case {
        GATEMONMSG message;
        int id;
        const char* text;
    };
    // Channel -1 marks the server and service records. A record for channel 2 whose code is a
    // server state still changes only the PBX line and leaves the rows alone.
    for (const Case& row : {Case{windowRecord(-1, 100, 0), 1147, " PBX server NOT reachable!"},
                            Case{windowRecord(-1, 0, 101), 1148, " Skype\u2122 server is reachable"},
                            Case{windowRecord(-1, 302, 0), 1161, " Gateway service is stopped"},
                            Case{windowRecord(2, 101, 0), 1147, " PBX server is reachable"}}) {
        SCOPED_TRACE(row.id);
        // Built from the current lines, which earlier cases have changed, so each case proves only
        // its own line moved.
        std::map<int, QString> expected{{1147, text(1147)}, {1148, text(1148)}, {1161, text(1161)}};
        expected[row.id] = utf8(row.text);
        manager.onStateMessage(row.message);
        drawn();
        for (const auto& [id, line] : expected)
            EXPECT_EQ(text(id), line) << id;
        EXPECT_EQ(listTexts(), rows);
    }
    // Server and service records never look at any channel's processes.
    for (int account = 1; account <= 4; ++account)
        EXPECT_EQ(channel(account).statusChecks.load(), 0);
}

TEST_F(MainDialogStates, AChannelsMessageUpdatesItsRowOnly)
{
    manager.onStateMessage(windowRecord(2, 3, 0x08000005, 1234, "bob"));
    drawn();
    auto rows = listTexts();
    // Row 1 gets image 3, its states, the peer's name and the credit of 1234 as "12.34".
    EXPECT_EQ(rows[1], (std::vector<std::string>{"3", "2002", "5064", "skype.user2", "Registered",
                                                 "Online - talk with bob", "12.34"}));
    // Index 4 is the PBX status column; the other rows keep "---".
    for (const int other : {0, 2, 3})
        EXPECT_EQ(rows[static_cast<std::size_t>(other)][4], "---");

    // Stopped: image 0, the state columns back to "---" and the account refreshed.
    channel(2).isDisabled = true;
    // A stopped channel turns its row back to image 0 and "---", and the account column reads
    // again from the channel.
    manager.onStateMessage(windowRecord(2, 200, 0));
    drawn();
    EXPECT_EQ(listTexts()[1],
              (std::vector<std::string>{"0", "2002", "5064", "<channel disabled>", "---", "---", "---"}));
}

TEST_F(MainDialogStates, ACutTextShowsWholeAsTheCellsTooltip)
{
    // At this size the status column keeps its 190-pixel width, too narrow for the long text.
    dialog->resize(860, 470);
    ASSERT_TRUE(vt_test::showActive(*dialog));
    const std::string peer = "a.caller.with.a.rather.long.skype.name";
    manager.onStateMessage(windowRecord(2, 3, 0x08000004, 0, peer.c_str()));
    settle();
    const QTableWidgetItem* status = list().item(1, 4);
    const QString whole = utf8(("Online - incoming call from " + peer).c_str());
    ASSERT_EQ(status->text(), whole);
    // Cut at the column's own width...
    EXPECT_GT(list().fontMetrics().horizontalAdvance(whole), list().columnWidth(4));
    // ...and whole in the tooltip the list shows over it.
    const QPoint onCell = list().visualItemRect(status).center();
    // A ToolTip help event on the viewport makes the view show the item's tooltip at that point.
    QHelpEvent help(QEvent::ToolTip, onCell, list().viewport()->mapToGlobal(onCell));
    QApplication::sendEvent(list().viewport(), &help);
    EXPECT_TRUE(processEventsUntil([] { return QToolTip::isVisible(); }, std::chrono::seconds(2)));
    EXPECT_EQ(QToolTip::text(), whole);
    QToolTip::hideText();
    // Every cell carries its text, also after the list is filled again.
    dialog->fillPortList(nullptr);
    // fillPortList(nullptr) rebuilds every row, and each rebuilt cell still carries its text as
    // its tooltip.
    for (int row = 0; row < list().rowCount(); ++row)
        for (int column = 0; column < list().columnCount(); ++column)
            EXPECT_EQ(list().item(row, column)->toolTip(), list().item(row, column)->text()) << row << column;

    // The columns keep their widths and the last one takes the rest of the list's width.
    const QHeaderView& header = *list().horizontalHeader();
    // The last section ends exactly at the viewport's right edge, so it stretches.
    EXPECT_EQ(header.sectionViewportPosition(5) + header.sectionSize(5), list().viewport()->width());
    // The stretch never makes it narrower than its width of 70.
    EXPECT_GE(header.sectionSize(5), 70);
}

// A command whose work blocks runs it beside the window's thread, which goes on painting; meanwhile the
// user's input is dropped, and the posted commands and state messages wait for the command to end.
TEST_F(MainDialogStates, WhileACommandWaitsTheWindowPaintsDropsInputAndHoldsTheRest)
{
    ASSERT_TRUE(vt_test::showActive(*dialog));
    std::atomic<bool> release{false};
    std::thread::id workThread;
    // Only command 1157 blocks. whilePainting runs its work on another thread until the release
    // flag is set.
    dialog->setCommandHandler([&](int id) {
        commands.push_back(id);
        if (id == 1157)
            monitor::ui::whilePainting([&] {
                workThread = std::this_thread::get_id();
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
    });
    const auto rows = listTexts();
    int paints = 0;
    vt_test::EventCounter counter(*dialog, QEvent::Paint, paints);
    std::vector<int> commandsMeanwhile;
    std::vector<std::vector<std::string>> rowsMeanwhile;
    // Runs 50 ms into the wait, with Create clicked, Alt+O pressed and Escape pressed, which are
    // all input to drop. Then a posted command and a record, both to be held. paints restarts and
    // update asks for a paint.
    QTimer::singleShot(50, dialog.get(), [&] {
        QTest::mouseClick(control<QPushButton>(1128), Qt::LeftButton);
        QTest::keyClick(dialog.get(), 'o', Qt::AltModifier);
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        dialog->postCommand(1129);
        manager.onStateMessage(windowRecord(2, 3, 0x08000007));
        paints = 0;
        dialog->update();
    });
    // Runs 400 ms in: takes a snapshot of what reached the window during the wait, then lets the
    // work end.
    QTimer::singleShot(400, dialog.get(), [&] {
        commandsMeanwhile = commands;
        rowsMeanwhile = listTexts();
        release = true;
    });
    // Returns only once the work has ended, with this thread's event loop running meanwhile.
    dialog->runCommand(1157);

    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_GE(paints, 1);
    // Only the blocking command itself: the click, the mnemonic and Escape's close were dropped,
    // and 1129 was held.
    EXPECT_EQ(commandsMeanwhile, std::vector<int>{1157});
    EXPECT_EQ(rowsMeanwhile, rows);
    EXPECT_TRUE(dialog->isVisible());
    // Once the wait has ended, the held command runs and the held record is drawn (within 200 ms of an idle
    // window; a loaded computer may take longer).
    processEventsUntil([&] { return commands.size() > 1 && listTexts()[1][4] == "Registered"; },
                       std::chrono::seconds(5));
    // The held 1129 ran after the wait, and the dropped input never runs.
    EXPECT_EQ(commands, (std::vector<int>{1157, 1129}));
    EXPECT_EQ(listTexts()[1][4], "Registered");
}

// The program's quit (the "close" of another run) ends every event loop, the wait's with them, and lets no
// new one run: a box the work shows after it still gets an answer, that of a box nobody saw, and the wait ends.
TEST(PaintingWait, AQuitWhileTheWorkRunsStillAnswersTheBoxItShows)
{
    vt_test::ensureOffscreenApplication();
    // The real box implementation, not the recording one.
    monitor::ui::QtMessageBoxes boxes;
    std::atomic<bool> quitDone{false};
    std::optional<IMessageBoxes::Answer> answer;
    bool returned = false;
    // Started from a timer so that whilePainting begins inside QCoreApplication::exec.
    QTimer::singleShot(0, [&] {
        monitor::ui::whilePainting([&] {
            // The exit is queued to the window's thread; the work waits here until it has run.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    QCoreApplication::exit(0);
                    quitDone = true;
                },
                Qt::QueuedConnection);
            while (!quitDone)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // After the quit no event loop may run, so the box cannot be answered by anyone and
            // yields No.
            answer = boxes.show(nullptr, "Go on?", IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo);
        });
        // Reached only if whilePainting returned after the quit.
        returned = true;
    });
    // Returns once the queued exit has run.
    QCoreApplication::exec();
    EXPECT_TRUE(returned);
    EXPECT_EQ(answer, IMessageBoxes::Answer::no);
}

TEST_F(MainDialogStates, AMessageForAnUnlistedChannelChangesNothing)
{
    const auto rows = listTexts();
    // Account 42 has no row, so the record is dropped.
    manager.onStateMessage(windowRecord(42, 3, 0x08000005, 1234, "bob"));
    drawn();
    EXPECT_EQ(listTexts(), rows);
}

TEST_F(MainDialogStates, TheOpenSkypeDialogTakesTheMessagesAndTheListWaits)
{
    vt_test::RecordingStateQueue skypeDialog;
    // While this queue is set, channel records go to it instead of the list; server records still
    // update the window's lines.
    dialog->setSkypeConfigDialog(&skypeDialog);
    const auto rows = listTexts();
    manager.onStateMessage(windowRecord(1, 3, 0x08000007));
    manager.onStateMessage(windowRecord(-1, 101, 0));
    drawn();
    EXPECT_EQ(listTexts(), rows);
    ASSERT_EQ(skypeDialog.messages().size(), 1u);
    const int channel = skypeDialog.messages()[0].channel; // copied out: the record is packed
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(text(1147), utf8(" PBX server is reachable"));

    // Once cleared, channel records reach the list again; index 5 is the client-status column.
    dialog->setSkypeConfigDialog(nullptr);
    manager.onStateMessage(windowRecord(1, 3, 0x08000007));
    drawn();
    EXPECT_EQ(listTexts()[0][5], "Online - On Hook");
}

// Four senders far faster than the window draws: a row shows its channel's last record, each record is
// drawn at most once (a newer one replaces one not drawn yet), and only on the window's thread.
TEST_F(MainDialogStates, RecordsFromFourThreadsEndWithEachChannelsLastShown)
{
    // Four threads each send 1000 records.
    constexpr int kEach = 1000;
    std::vector<std::thread> senders;
    for (int account = 1; account <= 4; ++account) {
        senders.emplace_back([this, account] {
            // The states cycle, so consecutive records differ.
            const std::uint32_t states[] = {0x08000003, 0x08000004, 0x08000005, 0x20000006};
            for (int i = 0; i < kEach - 1; ++i)
                manager.onStateMessage(windowRecord(account, 3, states[i % 4], i, "somebody"));
            const std::string peer = "last" + std::to_string(account);
            // Each channel's last record has its own peer and a credit of 100 × account + 1. For
            // example, account 3 sends 301, which shows as "3.01".
            manager.onStateMessage(windowRecord(account, 3, 0x08000005, 100 * account + 1, peer.c_str()));
        });
    }
    for (auto& sender : senders)
        sender.join();
    // True once every row shows its own channel's last peer.
    const auto lastShown = [&] {
        for (int account = 1; account <= 4; ++account) {
            if (listTexts()[static_cast<std::size_t>(account - 1)][5] != "Online - talk with last" + std::to_string(account))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(processEventsUntil(lastShown));
    drawn();
    for (int account = 1; account <= 4; ++account) {
        SCOPED_TRACE(account);
        // At least one record was drawn, and at most one look per record sent, since a newer
        // record replaces one not yet drawn.
        EXPECT_GE(channel(account).statusChecks.load(), 1);
        EXPECT_LE(channel(account).statusChecks.load(), kEach);
        // Every look happened on the window's thread.
        EXPECT_EQ(channel(account).checksOnOtherThreads.load(), 0);
        const auto row = listTexts()[static_cast<std::size_t>(account - 1)];
        EXPECT_EQ(row[0], "3");
        EXPECT_EQ(row[5], "Online - talk with last" + std::to_string(account));
        char credit[16];
        // The credit as account then ".01".
        std::snprintf(credit, sizeof credit, "%d.%02d", account, 1);
        EXPECT_EQ(row[6], credit);
    }
}

// An idle channel repeats its record every second: its row is drawn with the processes of its last look,
// taken again for a changed record and for every row together once a refresh. A program that ends while
// its channel repeats the record still shows, at the next refresh.
TEST_F(MainDialogStates, ARepeatedRecordTakesNoLookOfItsOwnAndAnEndedProgramStillShows)
{
    const GATEMONMSG onHook = windowRecord(2, 3, 0x08000007, 1234);
    manager.onStateMessage(onHook);
    drawn();
    ASSERT_EQ(listTexts()[1][6], "12.34");

    // Sends the record, then runs events for up to 250 ms until the condition holds, repeating
    // until the time is up. That makes about four records a second.
    const auto repeat = [&](const std::function<bool()>& until, std::chrono::milliseconds within) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            manager.onStateMessage(onHook);
            if (processEventsUntil(until, std::chrono::milliseconds(250)))
                return true;
        }
        return false;
    };
    const int looksBefore = channel(2).statusChecks.load();
    const auto repeatStart = std::chrono::steady_clock::now();
    // About 1.2 s of repeats, after which the condition never becomes true.
    repeat([] { return false; }, std::chrono::milliseconds(1200));
    const auto repeated = std::chrono::steady_clock::now() - repeatStart;
    // At most the refreshes that fell in the time, 1.5 s apart, where each drawn record once took a look.
    EXPECT_LE(channel(2).statusChecks.load() - looksBefore, 1 + static_cast<int>(repeated / std::chrono::milliseconds(1500)));

    // The host ends, its record unchanged: the refresh shows the credit gone.
    channel(2).hostRunning = false;
    // The refresh looks again and finds the host gone, so the credit shows "---".
    EXPECT_TRUE(repeat([&] { return listTexts()[1][6] == "---"; }, std::chrono::seconds(5)));

    // Back, and a changed record looks at once.
    channel(2).hostRunning = true;
    // A different credit is a changed record, so the row looks at once and shows "43.21".
    manager.onStateMessage(windowRecord(2, 3, 0x08000007, 4321));
    drawn();
    EXPECT_EQ(listTexts()[1][6], "43.21");

    // A list filled again has new rows: the channel's next record looks, repeated or not.
    channel(2).hostRunning = false;
    // New rows have no last look. The same record as before therefore looks again, finds the host
    // stopped and shows "---".
    dialog->fillPortList(nullptr);
    manager.onStateMessage(windowRecord(2, 3, 0x08000007, 4321));
    drawn();
    EXPECT_EQ(listTexts()[1][6], "---");
}

// An idle channel repeats its record every second: a row whose record and channel are unchanged is not
// drawn again (each drawing repaints the list), while a changed fact of its channel shows with the next
// record, repeated or not, and a changed record at once.
TEST_F(MainDialogStates, AnUnchangedRowIsNotDrawnAgainAndAChangedFactShowsWithTheNextRecord)
{
    const GATEMONMSG onHook = windowRecord(2, 3, 0x08000007, 1234);
    manager.onStateMessage(onHook);
    drawn();
    ASSERT_EQ(listTexts()[1][4], "Registered");

    // Counts the list's own paints, which every drawing of a row causes.
    PaintCount paints(*list().viewport());
    // Six unchanged repeats, each followed by a drawing interval, cause no paint.
    for (int second = 0; second < 6; ++second) {
        manager.onStateMessage(onHook);
        drawn();
    }
    EXPECT_EQ(paints.count.load(), 0);

    // A changed account of the channel shows with the next record even though the record is
    // identical.
    channel(2).currentUser = "skype.now";
    manager.onStateMessage(onHook);
    drawn();
    EXPECT_EQ(listTexts()[1][3], "skype.now");
    EXPECT_GT(paints.count.load(), 0);

    // The same holds for disabling: the unchanged record brings "<channel disabled>".
    channel(2).isDisabled = true;
    manager.onStateMessage(onHook);
    drawn();
    EXPECT_EQ(listTexts()[1][3], "<channel disabled>");

    manager.onStateMessage(windowRecord(2, 3, 0x08000007, 4321));
    drawn();
    EXPECT_EQ(listTexts()[1][6], "43.21");
}

// Counts the window's state events: each is a wake-up of the window's thread that a record posted.
class StateEventCount : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only the window's state events count; returning false lets the dialog still handle them.
        if (event->type() == CTolvaneMonDlg::kMonitorStateEvent)
            ++count;
        return false;
    }
};

// At many channels records come all the time: they are drawn once a tick, woken by the tick, not by a
// record posted after each drawing. Once they stop, a tick that finds none ends the ticking, and the next
// record is posted and drawn again.
TEST_F(MainDialogStates, RecordsThatKeepComingAreDrawnEachTickAndPostNothing)
{
    // Installed after start-up, so only the records sent here are counted.
    StateEventCount posted;
    dialog->installEventFilter(&posted);
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    // For 1 s, one record about every 10 ms, cycling through accounts 1 to 4 with a credit equal
    // to the running count.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        const int account = 1 + sent % 4;
        manager.onStateMessage(windowRecord(account, 3, 0x08000005, sent, "bob"));
        ++sent;
        // Runs the window's events between records, so ticks happen while records keep arriving.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(10));
    }
    // Two drawing intervals, so the last records are drawn and a tick finds the queue empty.
    drawn();
    drawn();
    // The first record's post; before, each tick's drawing emptied the queue and the next record posted
    // again (about five a second).
    EXPECT_LE(posted.count, 2) << sent << " records";
    // For each account, the last record sent to it holds the highest index i with 1 + i % 4 equal
    // to the account. Its credit i shows as i / 100 then i % 100, for example 397 as "3.97".
    for (int account = 1; account <= 4; ++account) {
        SCOPED_TRACE(account);
        int last = sent - 1;
        while (1 + last % 4 != account)
            --last;
        char credit[16];
        std::snprintf(credit, sizeof credit, "%d.%02d", last / 100, last % 100);
        EXPECT_EQ(listTexts()[static_cast<std::size_t>(account - 1)][6], credit);
    }

    const int before = posted.count;
    // The ticking has ended by now, so this record posts one new event and is drawn.
    manager.onStateMessage(windowRecord(3, 3, 0x08000005, 4321, "carol"));
    EXPECT_TRUE(processEventsUntil([&] { return listTexts()[2][6] == "43.21"; }));
    EXPECT_EQ(posted.count, before + 1);
    // Detached before the counter goes out of scope.
    dialog->removeEventFilter(&posted);
}

TEST_F(MainDialogStates, GoingAwayLeavesTheManagerAndStopsTheChecker)
{
    // The window registered itself with the manager as the receiver of records.
    EXPECT_EQ(manager.sink(), dialog.get());
    dialog.reset();
    EXPECT_EQ(manager.sink(), nullptr);
    EXPECT_EQ(checker.stops, 1);
    // After the window is gone this record goes nowhere, and nothing crashes.
    manager.onStateMessage(windowRecord(1, 3, 0x08000007)); // reaches nobody
}

// ---- Input.

TEST_F(MainDialog, DoubleClickAndEnterConfigureTheListedPortOrCreateOne)
{
    struct Case {
        const char* name;
        int channels;
        bool administrator;
        std::vector<int> commands;
    };
    // With ports, both ways configure (1129) for anyone. Without ports, an administrator gets
    // Create (1128) and another user gets nothing.
    for (const Case& row : {Case{"ports", 2, true, {1129}}, Case{"portsNotAdministrator", 1, false, {1129}},
                            Case{"none", 0, true, {1128}}, Case{"noneNotAdministrator", 0, false, {}}}) {
        SCOPED_TRACE(row.name);
        // Each case starts from its own set of channels.
        manager.channels.clear();
        for (int account = 1; account <= row.channels; ++account)
            manager.add(account, "200" + std::to_string(account), 5060 + 2 * account);
        service.administrator = row.administrator;
        manager.gatewaySettings.accountPrefix = row.administrator ? "VelmarGW" : "";
        start();
        settle();
        // Clears anything the start-up posted, so only the input's commands count.
        commands.clear();

        // Below the rows too: the whole list answers.
        QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, QPoint(20, list().viewport()->height() - 5));
        // The double-click was below the last row, so the whole viewport answers.
        settle();
        EXPECT_EQ(commands, row.commands);

        commands.clear();
        list().setFocus();
        // Return on the list takes the same path as the double-click.
        QTest::keyClick(&list(), Qt::Key_Return);
        settle();
        EXPECT_EQ(commands, row.commands);
    }
}

TEST_F(MainDialog, TabLeavesTheListForEachButtonInLayoutOrderWithoutMovingTheSelection)
{
    for (int account = 1; account <= 3; ++account)
        manager.add(account, "200" + std::to_string(account), 5060 + 2 * account);
    start();
    settle();
    ASSERT_TRUE(vt_test::showActive(*dialog));
    // Row 1 is selected first, to show that tabbing leaves it in place.
    list().selectRow(1);
    commands.clear();

    const std::vector<const QWidget*> walk = vt_test::tabWalk(*dialog, list());
    // Tab goes from the list through every button and back to the list, in the buttons' layout
    // order.
    EXPECT_EQ(vt_test::controlNames(walk),
              (std::vector<std::string>{"1110", "1128", "1129", "1169", "1130", "1157", "1156", "1011"}));
    EXPECT_EQ(vt_test::controlNames(walk), vt_test::controlNames(vt_test::controlsByPosition(*dialog)));
    // After the walk the focus is on the list again, with row 1 still current and the only one
    // selected.
    EXPECT_EQ(QApplication::focusWidget(), &list());
    EXPECT_EQ(list().currentRow(), 1);
    ASSERT_EQ(list().selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list().selectionModel()->selectedRows().front().row(), 1);
    // Backwards too, from the list to Close.
    QTest::keyClick(&list(), Qt::Key_Backtab);
    // Backtab from the list wraps round to Close without moving the selection.
    EXPECT_EQ(QApplication::focusWidget(), control<QPushButton>(1011));
    EXPECT_EQ(list().currentRow(), 1);
    // The arrows move the selection.
    list().setFocus();
    // Only the arrow keys move the selection.
    QTest::keyClick(&list(), Qt::Key_Down);
    EXPECT_EQ(list().selectionModel()->selectedRows().front().row(), 2);
    QTest::keyClick(&list(), Qt::Key_Up);
    QTest::keyClick(&list(), Qt::Key_Up);
    EXPECT_EQ(list().selectionModel()->selectedRows().front().row(), 0);
    settle();
    // Neither the walk nor the arrows sent a command.
    EXPECT_TRUE(commands.empty());
}

TEST_F(MainDialog, AltAndALetterOpensEachMenuAndPressesEachButton)
{
    manager.add(1, "2001", 5062);
    start();
    settle();
    ASSERT_TRUE(vt_test::showActive(*dialog));
    // No mnemonic letter is shared by two controls.
    for (const auto& [letter, controls] : vt_test::windowMnemonics(*dialog)) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(controls.size(), 1u);
    }

    struct ButtonCase {
        char letter;
        int command;
    };
    // Each button's letter and the command it sends.
    for (const ButtonCase& row : {ButtonCase{'c', 1128}, ButtonCase{'o', 1129}, ButtonCase{'k', 1169},
                                  ButtonCase{'d', 1130}, ButtonCase{'s', 1157}, ButtonCase{'t', 1156},
                                  ButtonCase{'l', 1011}}) {
        SCOPED_TRACE(row.letter);
        commands.clear();
        QTest::keyClick(dialog.get(), row.letter, Qt::AltModifier);
        // A mnemonic presses its button as a click would, which shows the button down for a moment first.
        processEventsUntil([&] { return !commands.empty(); }, std::chrono::seconds(2));
        settle();
        EXPECT_EQ(commands, std::vector<int>{row.command});
    }

    // Each menu opens with its letter, and an item's letter chooses the item.
    struct MenuCase {
        char letter;
        const char* title;
        char item;
        int command;
    };
    // Each popup's letter, its title, an item's letter and that item's command.
    for (const MenuCase& row : {MenuCase{'f', "&File", 'p', 32010}, MenuCase{'p', "Skype\u2122 &Port", 'm', 32001},
                                MenuCase{'g', "&Gateway", 'o', 1156}, MenuCase{'h', "&Help", 'a', 32006}}) {
        SCOPED_TRACE(row.title);
        commands.clear();
        // The offscreen platform leaves the activation with the popup that closed; a desktop gives it back.
        QApplication::setActiveWindow(dialog.get());
        // Alt and the letter open the popup; it is awaited as the active popup for up to 2 s.
        QTest::keyClick(dialog.get(), row.letter, Qt::AltModifier);
        QMenu* menu = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        }, std::chrono::seconds(2)));
        EXPECT_EQ(menu->title(), utf8(row.title));
        QTest::keyClick(menu, row.item);
        settle();
        // Choosing an item closes the popup and sends just that item's command.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(commands, std::vector<int>{row.command});
    }
}

TEST_F(MainDialog, EnterOnAButtonPressesThatButton)
{
    start();
    settle();
    commands.clear();
    QPushButton* stop = control<QPushButton>(1156);
    stop->setFocus();
    // Return presses the focused button, Stop (1156), and not a default button.
    QTest::keyClick(stop, Qt::Key_Return);
    settle();
    EXPECT_EQ(commands, std::vector<int>{1156});
}

TEST_F(MainDialog, EscapeAndTheCloseBoxAreTheCloseCommand)
{
    start();
    settle();
    commands.clear();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // close() returns false, because it only posts the close command (1011) and the recording
    // handler leaves the window open.
    EXPECT_FALSE(dialog->close()); // the command decides
    settle();
    // Escape and the close box send one 1011 each.
    EXPECT_EQ(commands, (std::vector<int>{1011, 1011}));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MainDialog, RightClickOnAChannelOffersThePortMenu)
{
    manager.add(1, "2001", 5062);
    manager.add(2, "2002", 5064);
    start();
    settle();
    commands.clear();
    // The click selects the second row first, so the menu is offered for that channel.
    const QPoint onSecondRow = list().visualItemRect(list().item(1, 2)).center();
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, onSecondRow);
    ASSERT_EQ(list().currentRow(), 1);

    QStringList offered;
    // The menu runs modally inside sendEvent, so this timer, firing every 5 ms, finds the popup,
    // notes its items and clicks Restart (32012).
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        poll.stop();
        for (const QAction* action : menu->actions())
            offered << action->objectName();
        QAction* restart = menu->findChild<QAction*>("32012");
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(restart).center());
    });
    poll.start();
    QContextMenuEvent event(QContextMenuEvent::Mouse, onSecondRow, list().viewport()->mapToGlobal(onSecondRow));
    QApplication::sendEvent(list().viewport(), &event);
    settle();
    // 10 actions: the port popup's 7 items and its 3 separators.
    EXPECT_EQ(offered.size(), 10);
    EXPECT_EQ(commands, std::vector<int>{32012});
}

TEST_F(MainDialog, RightClickWithoutASelectedChannelOffersNothing)
{
    start();
    settle();
    bool menuShown = false;
    // Any popup that opens is closed after 100 ms, so that a wrongly shown menu cannot block the
    // test.
    QTimer::singleShot(100, [&] {
        if (auto* menu = QApplication::activePopupWidget()) {
            menuShown = true;
            menu->close();
        }
    });
    // There are no channels, so no row is selected at this point.
    const QPoint point(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, list().viewport()->mapToGlobal(point));
    QApplication::sendEvent(list().viewport(), &event);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_FALSE(menuShown);
    EXPECT_TRUE(commands.empty());
}

TEST_F(MainDialog, SelectionIsKeptByAccountWhenTheListIsFilledAgain)
{
    manager.add(1, "2001", 5062);
    manager.add(2, "2002", 5064);
    manager.add(3, "2003", 5066);
    start();
    list().selectRow(2);
    // The channel in the middle goes: the selected one moves up a row and stays selected.
    manager.channels.erase(manager.channels.begin() + 1);
    // The middle channel is gone; the selected account 3 is now row 1 and is still current.
    dialog->fillPortList(nullptr);
    EXPECT_EQ(list().rowCount(), 2);
    EXPECT_EQ(list().currentRow(), 1);
    EXPECT_EQ(monitor::ui::rowChannel(list(), 1)->profile().account, 3);
    // Passing a channel selects that channel's row instead, here row 0.
    dialog->fillPortList(manager.channels[0].get());
    EXPECT_EQ(list().currentRow(), 0);
}

// ---- Helpers the dialogs share.

TEST_F(MainDialog, PasswordShowsInClearOnlyWhenAskedForAndAllowed)
{
    const std::vector<std::pair<bool, bool>> cases{{true, true}, {true, false}, {false, true}};
    for (const auto& [clear, administrator] : cases) {
        SCOPED_TRACE(std::to_string(clear) + std::to_string(administrator));
        QDialog form;
        // Owned by the form and named 1085, the id showPasswordInClear is given.
        auto* password = new QLineEdit(&form);
        password->setObjectName("1085");
        password->setEchoMode(QLineEdit::Password);
        manager.gatewaySettings.clearPassDisplay = clear;
        service.administrator = administrator;
        monitor::ui::showPasswordInClear(form, 1085, manager, service);
        // The password is in clear only when both the setting and administrator rights hold.
        EXPECT_EQ(password->echoMode(), clear && administrator ? QLineEdit::Normal : QLineEdit::Password);
    }
}

TEST_F(MainDialog, FocusGoesBackWhenTheScopeEnds)
{
    start();
    // The offscreen platform needs the window made active by hand before focus can move.
    QApplication::setActiveWindow(dialog.get());
    QPushButton* start = control<QPushButton>(1157);
    list().setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return list().hasFocus(); }));
    {
        // Without a widget, the scope gives the focus back to the list, which held it when the
        // scope began.
        monitor::ui::CFocus focus;
        start->setFocus();
        EXPECT_TRUE(processEventsUntil([&] { return start->hasFocus(); }));
    }
    EXPECT_TRUE(list().hasFocus());
    {
        // With a widget, that widget holds the focus once the scope ends.
        monitor::ui::CFocus focus(start);
    }
    EXPECT_TRUE(start->hasFocus());
}

TEST_F(MainDialog, TheBrowserIsTheDesktopsOpenerInPath)
{
    vt_test::TempFolder folder;
    const std::filesystem::path opener = std::filesystem::path(folder.path()) / "xdg-open";
    // An empty shell script, made executable, stands as the desktop opener.
    std::ofstream(opener) << "#!/bin/sh\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // PATH is saved here and restored once both cases have run.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // With PATH holding only this folder, the opener is found by its full path.
    setenv("PATH", folder.path().c_str(), 1);
    make();
    EXPECT_EQ(dialog->browserPath(), opener.string());
    // A PATH entry that does not exist finds nothing, so the path is empty.
    setenv("PATH", folder.file("none").c_str(), 1);
    make();
    EXPECT_EQ(dialog->browserPath(), "");
    setenv("PATH", savedPath.c_str(), 1);
    // No file of its own was made in the temporary folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "browserdetect.htm"));
}

} // namespace
