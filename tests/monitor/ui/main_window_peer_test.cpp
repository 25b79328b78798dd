// The main window with real peers: a channel host registering on kamailio shows as registered in its row,
// and a window opened by an administrator installs the gateway service (under the test's folders and a
// stand-in systemctl), or says that it could not.
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/app/OtherUsers.h"
#include "monitor/service/service/IServiceWork.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/service/service/TolvaneMonService.h"
#include "monitor/ui/PortList.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "platform/MarkerWindow.h"

#include "support/ChannelHostRun.h"
#include "support/ChildProcess.h"
#include "support/GateMonListener.h"
#include "support/KamailioRegistrar.h"
#include "support/LogReader.h"
#include "support/ProcessNamespace.h"
#include "support/ProgramRunner.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/WindowFakes.h"
#include "support/monitor/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

#include <QTableWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <signal.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using monitor::ui::CTolvaneMonDlg;
using monitor::ui::MonitorWindowParts;
using testsupport::ChildProcess;
using vt_test::processEventsUntil;

namespace {

// Both programs come from the build's binary folder, VT_BIN_DIR, which is joined at compile time.
// The registration test starts the channel host with "run". The install test starts the monitor
// program with no arguments and later runs a second copy with "close".
const std::string kChannelHost = VT_BIN_DIR "/VelmarTolvane";
const std::string kMonitorProgram = VT_BIN_DIR "/VelmarTolvaneMon";

// The monitor side of a channel's state connection: what the state listener will do for the window, here
// as a reader that hands every record of its one connection to the manager's dispatcher.
class StateForwarder {
public:
    // The reader thread starts inside the member initialiser, so it is already running when the
    // constructor body is entered. It relies on m_stop being initialised first, which holds
    // because m_stop is declared before m_thread.
    StateForwarder(vt_test::GateMonListener& listener, monitor::CTolvaneMgr& manager)
        : m_thread([this, &listener, &manager] {
              // Waits up to 60 seconds for the channel to connect. If none does, the thread ends
              // at once and every record is lost. A destructor that runs during this wait blocks
              // in join until the accept gives up, because the stop flag is not checked here.
              if (!listener.accept(60s))
                  return;
              // The flag is checked only between reads. Each read waits at most 200 ms, so a stop
              // is noticed within about that time even when no record arrives.
              while (!m_stop) {
                  // onStateMessage runs on this reader thread, not on the Qt thread. The test sees
                  // its effect only by polling the window's cells with processEventsUntil.
                  if (const auto record = listener.next(200ms))
                      manager.onStateMessage(*record);
              }
          })
    {
    }
    // Sets the flag first and joins second. Without the flag the loop would never end, and join
    // would block forever.
    ~StateForwarder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    // Atomic because the destructor writes it on the test's thread while the reader thread reads
    // it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Channel 7 of the prefix "VelmarGW" as SIP user alice of kamailio, loaded by the real manager and shown
// by the window.
class MainWindowPeer : public ::testing::Test {
protected:
    // The gateway folders are created before any configuration is written into them. The offscreen
    // Qt application must exist before any window is built.
    MainWindowPeer() : env("velmargw07")
    {
        env.createGatewayFolders();
        vt_test::ensureOffscreenApplication();
    }
    // The dialog was built over *manager, so it is destroyed first. Both are released here, before
    // the listeners and fakes declared above them are destroyed.
    ~MainWindowPeer() override
    {
        dialog.reset();
        manager.reset();
    }

    // Gives the channel the PBX port plus the ports of both readers. The channel host then
    // connects to monitorReader for its state records and to serviceReader as its service end.
    void writeConfiguration(int pbxPort)
    {
        testsupport::writeAliceChannel7Configuration(env, pbxPort, "secret", monitorReader.port(),
                                                     serviceReader.port());
    }

    // Read only into failure messages, so a failed expectation carries what the channel logged.
    std::filesystem::path channelLog() const { return env.channelDataFolder() / "VelmarTolvane.log"; }
    // A cell with no item yields an empty string. A comparison against a text then fails instead
    // of dereferencing null.
    QString cell(int row, int column) const
    {
        const QTableWidgetItem* item = dialog->portList().item(row, column);
        return item ? item->text() : QString();
    }

    TempGatewayEnv env;
    // Accepted by the StateForwarder, whose records drive the row's status column.
    vt_test::GateMonListener monitorReader;
    vt_test::GateMonListener serviceReader; // the service's end: an operational channel needs one
    vt_test::ManagerJournal journal;
    vt_test::FakeChannelProcesses processes{journal};
    vt_test::FakeGatewayService service;
    vt_test::FakeDesktopOpener opener;
    monitor::CRunLoopClock clock;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<monitor::CTolvaneMgr> manager;
    std::unique_ptr<CTolvaneMonDlg> dialog;
};

TEST_F(MainWindowPeer, ARunningChannelShowsRegisteredWithinSeconds)
{
    // ASSERT on Ok ends the test with the registrar's log when kamailio did not come up. The later
    // configuration would otherwise point at a dead port.
    testsupport::KamailioRegistrar registrar({});
    ASSERT_TRUE(registrar.Ok()) << registrar.Log();
    writeConfiguration(registrar.Port());
    // The manager gets the fake service, clock, opener and process factory. The channel host below
    // is started by the test itself, not through the manager.
    manager = std::make_unique<monitor::CTolvaneMgr>(
        monitor::ManagerServices{service, clock, opener, &boxes, processes.factory()});
    dialog = std::make_unique<CTolvaneMonDlg>(MonitorWindowParts{*manager, service, nullptr}, boxes);
    dialog->initDialog();
    // The manager's load reaches the list asynchronously, so the test waits for the single row.
    // Before any state arrives, the row shows alice with "---" in column 3.
    ASSERT_TRUE(processEventsUntil([&] { return dialog->portList().rowCount() == 1; }));
    EXPECT_EQ(cell(0, 0), "alice");
    EXPECT_EQ(cell(0, 3), "---");

    // Declared before `channel`, so it is destroyed after the channel process. Its join therefore
    // happens once the channel has ended.
    StateForwarder forwarder(monitorReader, *manager);
    ChildProcess channel(kChannelHost, {"run"});
    // A connection on the service reader shows that the channel host came up. The channel's log is
    // printed when it never connects.
    ASSERT_TRUE(serviceReader.accept(60s)) << testsupport::readLog(channelLog());
    // Timing starts only after the channel connected, so the 10-second bound measures registration
    // alone. The 60-second wait lets a late registration fail that bound as an expectation instead
    // of ending the test.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 3) == "Registered"; }, 60s))
        << cell(0, 3).toStdString() << "\n" << testsupport::readLog(channelLog());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // No Skype client runs beside it: the channel is not ready.
    EXPECT_EQ(monitor::ui::rowImage(dialog->portList(), 0), 1);

    // SIGTERM asks the channel to end. expectEndedCleanly then judges its exit, with the channel
    // log for context.
    channel.signal(SIGTERM);
    testsupport::expectEndedCleanly(channel, channelLog());
}

// The gateway service of this process, installed by the window under the test's folders.
class MainWindowInstall : public ::testing::Test {
protected:
    MainWindowInstall() { vt_test::ensureOffscreenApplication(); }

    // Holds the folders, the scripted systemctl and its recorded calls, which both install tests
    // check.
    TempGatewayEnv env;
};

// Service work whose run returns at once. CTolvaneMonService needs a work object, and the test
// never runs the service.
class NoServiceWork final : public monitor::IServiceWork {
public:
    void serviceRun(platform::ManualResetEvent&) override {}
};

TEST_F(MainWindowInstall, AFailedInstallationShowsTheError)
{
    // Installation needs root, so without it the test is skipped rather than failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "only an administrator installs the service";
    env.scriptSystemctl("", 1); // enabling the unit fails
    NoServiceWork work;
    monitor::CTolvaneMonService serviceObject(work);
    // The command line is built before the gateway service is made from serviceObject.
    serviceObject.buildCommandLine();
    monitor::CGatewayService gatewayService(serviceObject);
    vt_test::ManagerJournal journal;
    vt_test::FakeChannelProcesses processes{journal};
    vt_test::FakeDesktopOpener opener;
    monitor::CRunLoopClock clock;
    testsupport::RecordingMessageBoxes boxes;
    // Exactly one OK is scripted, for the single error box that initDialog is expected to show.
    boxes.script(monitor::IMessageBoxes::Answer::ok);
    monitor::CTolvaneMgr manager(monitor::ManagerServices{gatewayService, clock, opener, &boxes, processes.factory()});
    {
        // initDialog attempts the installation while the window is built. The dialog sits in its
        // own block so it is gone before the unit file is checked.
        CTolvaneMonDlg dialog(MonitorWindowParts{manager, gatewayService, nullptr}, boxes);
        dialog.initDialog();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, CTolvaneMonDlg::kInstallFailedText);
        EXPECT_EQ(boxes.boxes()[0].icon, monitor::IMessageBoxes::Icon::error);
        EXPECT_EQ(boxes.boxes()[0].caption, "Velmar Tolvane\u2122");
    }
    // The failed enable must not leave a unit file behind.
    EXPECT_FALSE(std::filesystem::exists(env.serviceUnitFile()));
}

TEST_F(MainWindowInstall, TheProgramsWindowInstallsTheServiceForAnAdministrator)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only an administrator installs the service";
    // Skips unless the process namespace is available.
    VT_SKIP_WITHOUT_PROCESS_NAMESPACE();
    // Another running monitor could be the one that installs or closes. The test needs its child
    // window to be the only copy.
    ASSERT_EQ(monitor::countOtherMonitorProcesses(getpid(), kMonitorProgram), 0)
        << "another copy of the monitor program runs";
    // The variable is set in the environment that the child window inherits, so it runs offscreen
    // too.
    env.setVariable("QT_QPA_PLATFORM", "offscreen");
    ASSERT_FALSE(std::filesystem::exists(env.serviceUnitFile()));
    const std::filesystem::path output = env.root() / "window.out";
    ChildProcess window;
    // The child's output goes to window.out, which is printed when the unit file never appears or
    // the window does not exit.
    ASSERT_TRUE(window.start({{kMonitorProgram}, {}, output.string()})) << window.error();
    ASSERT_TRUE(testsupport::waitUntil([&] { return std::filesystem::exists(env.serviceUnitFile()); }))
        << vt_test::readFileIfAny(output.string());
    // Checked separately because the unit file may exist before systemctl is called.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !env.systemctlCalls().empty(); }));
    // The first systemctl call must enable the unit by its service name.
    EXPECT_EQ(env.systemctlCalls().front(), (std::vector<std::string>{"enable", "VelmarTolvaneSvc.service"}));
    const std::string unit = vt_test::readFileIfAny(env.serviceUnitFile().string());
    // Installed to run this program as the service.
    EXPECT_NE(unit.find("/VelmarTolvaneMon"), std::string::npos) << unit;
    // The unit runs the monitor program with the argument "service" at the end of a line.
    EXPECT_NE(unit.find(" service\n"), std::string::npos) << unit;

    // A second copy run with "close" must succeed. The window started above must then exit with 0
    // within 30 seconds.
    const ProgramResult closed = runProgram(kMonitorProgram, {"close"});
    EXPECT_EQ(closed.exitCode, 0) << closed.err;
    EXPECT_EQ(window.exitCodeWithin(30s), 0) << vt_test::readFileIfAny(output.string());
}

} // namespace
