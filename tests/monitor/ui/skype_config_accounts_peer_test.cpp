// The Skype-account configuration dialog over the real channel manager, with channel 7 run in
// configuration mode as its real local account: the Skype stand-in and the channel host program "run cfg",
// inside the test's own mount namespace (see AccountsNamespace.h). The test plays the person at the Skype
// client through skypectl, as the account.
#include "monitor/service/channels/ChannelProcessFactory.h"
#include "monitor/service/manager/IRunLoopClock.h"
#include "monitor/service/manager/TolvaneMgr.h"
#include "monitor/ui/MonitorDialogs.h"
#include "monitor/ui/SkypeConfigWaitDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "skype/protocol/SkypeWindows.h"

#include "common/FileLogger.h"
#include "platform/AtomicFile.h"
#include "support/AccountsGateway.h"
#include "support/AccountsNamespace.h"
#include "support/ForkedChild.h"
#include "support/RunAsAccount.h"
#include "support/GateMonListener.h"
#include "support/GatewayConfigWriter.h"
#include "support/LiveProcesses.h"
#include "support/LocalPorts.h"
#include "support/SecretText.h"
#include "support/TempGatewayEnv.h"
#include "support/WaitUntil.h"
#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using monitor::IMessageBoxes;
using monitor::ui::CSkypeConfigWaitDlg;
using vt_test::processEventsUntil;

namespace {

// The account's name equals the prefix "velmargw" written to the settings below followed by the
// channel number 7 in two digits; the same password goes into the settings in UTF-16 base64 form.
constexpr const char* kAccount = "velmargw07";
constexpr const char* kAccountPassword = "Config-Dialog.7";
constexpr int kNumber = 7;

// Each test gets a real manager and main window over settings written in SetUp, opens the
// configuration dialog through runDialog, and then checks which of the account's programs still
// run.
class SkypeConfigAccounts : public vt_test::AccountsNamespaceTest {
protected:
    void SetUp() override
    {
        AccountsNamespaceTest::SetUp();
        // A skipped or fatally failed base set-up ends SetUp here, so no gateway folders, settings
        // or account are made on top of it.
        if (IsSkipped() || HasFatalFailure())
            return;
        vt_test::ensureOffscreenApplication();
        env.createGatewayFolders();
        // The Skype check host is the refusing port, so the channel's check connects nowhere
        // reachable.
        env.setVariable("VELMAR_SKYPE_CHECK_HOST", "127.0.0.1:" + std::to_string(closedPort.port()));
        vt_test::openGatewayToAccounts(env);
        programs = programsFolder();
        ASSERT_FALSE(programs.empty());
        addAccount(kAccount, kAccountPassword, true);
        const passwd* entry = getpwnam(kAccount);
        ASSERT_NE(entry, nullptr);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        home = entry->pw_dir;

        // PBX and Skype host both point at the refusing port, ServicePort at the listener so a
        // channel host's reports are taken, and monitor and master ports are fresh free ones;
        // channel slot 0 holds number 7.
        vt_test::GatewayConfigWriter config;
        config.general()
            .set("AccountPrefix", "velmargw")
            .set("AccountPass", vt_test::utf16Base64Form(kAccountPassword))
            .set("PBXAddress", "127.0.0.1")
            .set("PBXPort", closedPort.port())
            .set("MonitorPort", testsupport::FreeLocalPort())
            .set("ServicePort", serviceReader.port())
            .set("MasterPort", testsupport::FreeLocalPort())
            .set("TraceLog", "info warning error");
        config.channel(0, kNumber)
            .set("AuthUser", "2007")
            .set("AuthID", vt_test::utf16Base64Form("2007"))
            .set("AuthPass", vt_test::utf16Base64Form("secret"))
            .set("LocalPort", 6070);
        config.write((env.configFolder() / "VelmarTolvane.ini").string());
        vt_test::registerSkypeForAccounts(env, programs + "/bin/Skype");

        // Only the channel process factory is real here: it launches programs from the test's bin
        // folder, while service, opener and message boxes are fakes.
        manager = std::make_unique<monitor::CTolvaneMgr>(monitor::ManagerServices{
            service, clock, opener, &boxes, monitor::channelProcessFactory({programs + "/bin/", &opener})});
        window = std::make_unique<monitor::ui::CTolvaneMonDlg>(
            monitor::ui::MonitorWindowParts{*manager, service, nullptr}, boxes);
        window->initDialog();
        // initDialog fills the port list from the manager; one row means channel 7 was read from
        // the settings.
        ASSERT_TRUE(processEventsUntil([this] { return window->portList().rowCount() == 1; }, 30s));
        channel = manager->channelByAccount(kNumber);
        ASSERT_TRUE(channel);
        ASSERT_FALSE(channel->disabled());
    }

    // The window holds a reference to the manager through MonitorWindowParts, so it is destroyed
    // first; the log is closed before the base removes the account.
    void TearDown() override
    {
        client.reset();
        if (channel)
            channel->process()->forceStop(false);
        channel.reset();
        window.reset();
        manager.reset();
        logger()->close();
        AccountsNamespaceTest::TearDown();
    }

    // Runs the control program with `words` as the account and returns its exit status, which the
    // tests expect to be 0.
    int skypectl(const std::vector<std::string>& words)
    {
        std::vector<std::string> argv{programs + "/bin/skypectl"};
        argv.insert(argv.end(), words.begin(), words.end());
        return vt_test::runAsAccount(argv, {uid, gid, home});
    }
    // The stand-in started as the account ahead of the dialog, so that its answers can be set first.
    void startClientFirst()
    {
        client = vt_test::startAsAccount({programs + "/bin/Skype", "/nosplash", "/secondary"}, {uid, gid, home});
    }

    // Opens the dialog as command 1169 does and runs `steps` once it shows; returns when it has ended.
    // Steps that fail leave it open: it is then ended, which stops the channel all the same.
    void runDialog(const std::function<void(CSkypeConfigWaitDlg&)>& steps)
    {
        // The timer is queued before openSkypeConfig blocks, so it fires inside the dialog's own
        // event loop; `steps` stays valid because openSkypeConfig returns only after that loop
        // ends.
        QTimer::singleShot(0, window.get(), [this, &steps] {
            auto* dialog = window->findChild<CSkypeConfigWaitDlg*>();
            ASSERT_NE(dialog, nullptr);
            steps(*dialog);
            // An ASSERT inside `steps` returns only from the lambda, so a failed step is caught
            // here and the dialog is ended through a queued done(0).
            if (HasFailure() && dialog->isVisible())
                QTimer::singleShot(0, dialog, [dialog] { dialog->done(0); });
        });
        monitor::ui::CMonitorDialogs dialogs(*manager, service, boxes);
        dialogs.openSkypeConfig(*window, channel);
    }
    static std::string text(CSkypeConfigWaitDlg& dialog, int id)
    {
        return dialog.findChild<QLabel*>(QString::number(id))->text().toStdString();
    }
    static QPushButton& button(CSkypeConfigWaitDlg& dialog)
    {
        return *dialog.findChild<QPushButton*>(QString::number(CSkypeConfigWaitDlg::kButtonId));
    }
    // Looks only at processes of the account's uid with that name, so programs of other users do
    // not count.
    bool programsRun(const char* name) { return !vt_test::liveProcessesOf(uid, name).empty(); }
    std::string skypeFolder() const { return home + "/.config/Skype/"; }

    TempGatewayEnv env{kAccount};
    vt_test::GateMonListener serviceReader; // a channel host reports to the service too
    vt_test::RefusingPort closedPort;        // the PBX and the Skype web host, both unreachable
    vt_test::FakeGatewayService service;
    vt_test::FakeDesktopOpener opener;
    monitor::CRunLoopClock clock;
    testsupport::RecordingMessageBoxes boxes;
    std::unique_ptr<monitor::CTolvaneMgr> manager;
    std::unique_ptr<monitor::ui::CTolvaneMonDlg> window;
    std::shared_ptr<monitor::IChannel> channel;
    std::unique_ptr<ForkedChild> client;
    std::string programs;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

TEST_F(SkypeConfigAccounts, ALoginShowsTheUserAndDoneEndsBothPrograms)
{
    std::chrono::steady_clock::duration loginShownAfter{};
    runDialog([&](CSkypeConfigWaitDlg& dialog) {
        // Both programs must run before the login is played; until then the state line still reads
        // " Connecting...".
        ASSERT_TRUE(processEventsUntil([&] { return programsRun("Skype") && programsRun("VelmarTolvane"); }, 60s));
        EXPECT_EQ(text(dialog, CSkypeConfigWaitDlg::kAccountStateId), " Connecting...");
        const auto login = std::chrono::steady_clock::now();
        // The login time is taken before skypectl runs, so loginShownAfter covers the whole path
        // from the client to the state line.
        ASSERT_EQ(skypectl({"login", "alice"}), 0);
        ASSERT_TRUE(processEventsUntil(
            [&] { return text(dialog, CSkypeConfigWaitDlg::kAccountStateId) == " Configured as alice"; }, 30s))
            << text(dialog, CSkypeConfigWaitDlg::kAccountStateId);
        loginShownAfter = std::chrono::steady_clock::now() - login;
        EXPECT_EQ(button(dialog).text().toStdString(), "Done");
        button(dialog).click();
    });
    EXPECT_LT(loginShownAfter, 10s);
    // The streamed front() is evaluated only when the check fails, that is when the list is not
    // empty.
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes().front().text;
    EXPECT_FALSE(programsRun("Skype"));
    EXPECT_FALSE(programsRun("VelmarTolvane"));
    // What command 1169 does next: the configured user read again, the list refilled.
    channel->process()->readSkypeUser();
    window->fillPortList(channel.get());
    EXPECT_EQ(window->portList().item(0, 2)->text().toStdString(), "alice");
}

TEST_F(SkypeConfigAccounts, ClosingTheClientEndsTheDialogAndStopsTheChannel)
{
    runDialog([&](CSkypeConfigWaitDlg&) {
        ASSERT_TRUE(processEventsUntil([&] { return programsRun("Skype") && programsRun("VelmarTolvane"); }, 60s));
        // The close request of the stand-in's window.
        const auto windows = skype::listWindows(skypeFolder());
        ASSERT_EQ(windows.size(), 1u);
        // SIGTERM to the pid from the window entry stands for the window's close request; the
        // dialog must end by itself once the channel host is gone.
        ASSERT_EQ(kill(windows[0].pid, SIGTERM), 0);
        ASSERT_TRUE(processEventsUntil([&] { return !programsRun("VelmarTolvane"); }, 60s));
    });
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(programsRun("Skype"));
    EXPECT_FALSE(programsRun("VelmarTolvane"));
}

TEST_F(SkypeConfigAccounts, PendingAuthorizationPlacesTheClientsWindowAndARefusalIsExplainedOnce)
{
    startClientFirst();
    ASSERT_TRUE(testsupport::waitUntil([&] { return skypectl({"access", "ask"}) == 0; }, 30s));
    boxes.script(IMessageBoxes::Answer::ok);
    runDialog([&](CSkypeConfigWaitDlg& dialog) {
        ASSERT_TRUE(processEventsUntil(
            [&] { return text(dialog, CSkypeConfigWaitDlg::kAccountStateId) == " Pending authorization"; }, 60s))
            << text(dialog, CSkypeConfigWaitDlg::kAccountStateId);
        const auto windows = skype::listWindows(skypeFolder());
        ASSERT_EQ(windows.size(), 1u);
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(windows[0].positioned);
        // The client window is placed under the dialog: with a frame top of 100 and height 200 its
        // top must be 300.
        EXPECT_EQ(windows[0].left, frame.left());
        EXPECT_EQ(windows[0].top, frame.top() + frame.height());
        EXPECT_TRUE(windows[0].visible && !windows[0].minimized && windows[0].active);
        struct stat entry {};
        ASSERT_EQ(stat(windows[0].entry.c_str(), &entry), 0);
        // Placing the window must not change the owner of the account's entry file.
        EXPECT_EQ(entry.st_uid, uid) << "the entry stays the account's";

        ASSERT_EQ(skypectl({"access", "deny"}), 0);
        ASSERT_TRUE(processEventsUntil(
            [&] { return text(dialog, CSkypeConfigWaitDlg::kAccountStateId) == " Access denied!"; }, 30s));
        // The channel repeats its state each second; the explanation comes once.
        processEventsUntil([] { return false; }, 2500ms);
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, CSkypeConfigWaitDlg::kAccessDeniedText);
        // Closing the client ends it without a question.
        ASSERT_EQ(kill(client->pid(), SIGTERM), 0);
        ASSERT_TRUE(processEventsUntil([&] { return !programsRun("VelmarTolvane"); }, 60s));
    });
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_FALSE(programsRun("VelmarTolvane"));
}

} // namespace
