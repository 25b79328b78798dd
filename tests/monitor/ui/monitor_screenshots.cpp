// Pictures of the main window for people to look at: the window with three channels (stopped, ready,
// ringing; one of them the master), the port list's context menu, and the questions before a change that
// needs the service stopped and before the window closes; the gateway's settings, its advanced settings
// (editable and read-only) and its certificates with two roots; the channel dialog (a new channel; an
// existing one, read-only) and the preferences dialog; the Skype-account configuration dialog (connecting,
// then configured) and the about box. One PNG per view in the folder given (the current one by default).
// scripts/screenshots runs it under a virtual X server.
#include "common/FileLogger.h"
#include "monitor/service/presentation/LoggedMessageBoxes.h"
#include "monitor/ui/AboutDlg.h"
#include "monitor/ui/GatewayAdvancedDlg.h"
#include "monitor/ui/GatewayGlobalsDlg.h"
#include "monitor/ui/MainMenu.h"
#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/MonitorDialogs.h"
#include "monitor/ui/QtMessageBoxes.h"
#include "monitor/ui/SkypeConfigWaitDlg.h"
#include "monitor/ui/TLSCertConfigDlg.h"
#include "monitor/ui/TolvaneConfigDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"
#include "monitor/ui/TolvaneMonPrefsDlg.h"

#include "support/TempFolder.h"

#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/WindowFakes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

bool save(const QPixmap& picture, const std::string& folder, const char* name)
{
    const std::string path = folder + "/" + name;
    if (!picture.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "monitor_screenshots: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

void settle()
{
    vt_test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
}

// The gateway's settings (dialog 129), its advanced settings editable and read-only (dialog 155), and the
// certificates (dialog 153) with two roots.
bool saveGatewayDialogs(vt_test::FakeChannelManager& manager, vt_test::FakeGatewayService& service,
                        monitor::IMessageBoxes& boxes, const std::string& folder)
{
    monitor::ui::CMonitorDialogs dialogs(manager, service, boxes);
    CTolvaneCmnParams working;
    working.copyFrom(manager.gatewaySettings);
    working.sipTransport = 2;
    const auto shoot = [&folder](QDialog& dialog, const char* name) {
        dialog.show();
        settle();
        const bool saved = save(dialog.grab(), folder, name);
        dialog.hide();
        return saved;
    };
    monitor::ui::CGatewayGlobalsDlg gateway(working, {manager, service, boxes, dialogs});
    bool saved = shoot(gateway, "gateway-settings.png");
    monitor::ui::CGatewayAdvancedDlg advanced(working, false, boxes, dialogs);
    saved = shoot(advanced, "gateway-advanced.png") && saved;
    monitor::ui::CGatewayAdvancedDlg readOnly(working, true, boxes, dialogs);
    saved = shoot(readOnly, "gateway-advanced-read-only.png") && saved;
    vt_test::TempFolder certificates;
    vt_test::writeFileBytes(certificates.file("root_cert_pbx.example.pem"), "-----BEGIN CERTIFICATE-----\n");
    vt_test::writeFileBytes(certificates.file("root_cert_velmar_ca.pem"), "-----BEGIN CERTIFICATE-----\n");
    monitor::ui::CTLSCertConfigDlg roots(certificates.path(), boxes, dialogs);
    return shoot(roots, "certificates.png") && saved;
}

// The channel dialog on a new channel with suggested values, on an existing channel while the service
// runs (read-only), and the preferences dialog.
bool saveChannelAndPreferenceDialogs(vt_test::FakeChannelManager& manager, const std::string& folder)
{
    vt_test::FakeGatewayService service;
    monitor::CLoggedMessageBoxes boxes;
    bool master = false;
    bool configureSkypeAfter = false;

    vt_test::FakeChannel created(-1, "10004", 5070);
    created.isNotLoaded = true;
    created.editProfile().authId = "10004";
    created.editProfile().authPass = "10004";
    monitor::ui::CTolvaneConfigDlg newChannel(manager, service, boxes, created, created, master, configureSkypeAfter);
    newChannel.show();
    settle();
    bool saved = save(newChannel.grab(), folder, "channel-new.png");

    service.running = true;
    const auto listed = manager.channels.front();
    vt_test::FakeChannel copy(0, "", 0);
    copy.copyFrom(*listed);
    monitor::ui::CTolvaneConfigDlg readOnly(manager, service, boxes, copy, *listed, master, configureSkypeAfter);
    readOnly.show();
    settle();
    saved = save(readOnly.grab(), folder, "channel-read-only.png") && saved;

    service.running = false;
    logger()->setLogOptions("warning error time");
    CTolvaneCmnParams working;
    working.copyFrom(manager.settings());
    monitor::ui::CTolvaneMonPrefsDlg preferences(working, service, boxes);
    preferences.show();
    settle();
    return save(preferences.grab(), folder, "preferences.png") && saved;
}

// The message box that `ask` opens, saved once it is painted, then answered with `button`.
bool saveQuestion(const std::function<void()>& ask, QMessageBox::StandardButton button, const std::string& folder,
                  const char* name)
{
    bool saved = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        settle();
        saved = save(box->grab(), folder, name);
        box->button(button)->click();
    });
    poll.start();
    ask();
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const std::string folder = argc > 1 ? argv[1] : ".";

    vt_test::FakeChannelManager manager;
    manager.gatewaySettings.pbxAddress = "pbx.example.com";
    manager.gatewaySettings.accountPrefix = "VelmarGW";
    manager.gatewaySettings.accountPass = "secret";
    manager.gatewaySettings.masterChannel = 2;
    const char* users[] = {"sales.desk", "front.office", "support.line"};
    for (int account = 1; account <= 3; ++account) {
        vt_test::FakeChannel& channel = manager.add(account, "200" + std::to_string(account), 5060 + 2 * account);
        channel.configuredUser = users[account - 1];
        channel.hostRunning = account > 1;
        channel.skypeRunning = account > 1;
    }
    vt_test::FakeGatewayService service;
    monitor::ui::QtMessageBoxes boxes;
    monitor::ui::CTolvaneMonDlg dialog(monitor::ui::MonitorWindowParts{manager, service, nullptr}, boxes);
    dialog.setCommandHandler([](int) {});
    dialog.initDialog();
    if (!vt_test::processEventsUntil([&] { return dialog.portList().rowCount() == 3; })) {
        std::fprintf(stderr, "monitor_screenshots: the window did not start\n");
        return 1;
    }
    manager.onStateMessage(vt_test::windowRecord(-1, GMS_SERVER_REACHABLE, 0, 0, ""));
    manager.onStateMessage(vt_test::windowRecord(-1, 0, static_cast<std::uint32_t>(GMS_SERVER_REACHABLE), 0, ""));
    manager.onStateMessage(vt_test::windowRecord(-1, GMS_SERVICE_RUNNING, 0, 0, ""));
    manager.onStateMessage(vt_test::windowRecord(1, GMS_CHANNEL_STOPPED, 0, 0, ""));
    manager.onStateMessage(vt_test::windowRecord(2, GMS_SIP_REGISTERED, GMS_LOGGED_IN | GMS_FLAG_ONLINE, 1234, ""));
    manager.onStateMessage(
        vt_test::windowRecord(3, GMS_SIP_REGISTERED, GMS_INCOMING_CALL | GMS_FLAG_ONLINE, 570, "echo123"));
    settle();
    bool saved = save(dialog.grab(), folder, "main-window.png");

    // The context menu over the ringing channel's row, painted where it opens.
    QTableWidget& list = dialog.portList();
    list.selectRow(2);
    const QPoint inRow = list.visualItemRect(list.item(2, 2)).center();
    QMenu* menu = monitor::ui::buildPortMenu(&dialog);
    menu->popup(list.viewport()->mapToGlobal(inRow));
    settle();
    QPixmap window = dialog.grab();
    const QPoint menuAt = dialog.mapFromGlobal(menu->pos());
    QPixmap picture(window.size().expandedTo(QSize(menuAt.x() + menu->width(), menuAt.y() + menu->height())));
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, window);
        painter.drawPixmap(menuAt, menu->grab());
    }
    menu->close();
    saved = save(picture, folder, "port-context-menu.png") && saved;

    // The service runs: a change asks to stop it first.
    service.running = true;
    saved = saveQuestion([&] { dialog.stopServiceFirst(); }, QMessageBox::No, folder, "stop-service-first.png") &&
            saved;
    // Closing a window whose gateway could run in the background asks whether it should.
    service.running = false;
    monitor::ui::CMonitorCommands commands(dialog);
    saved = saveQuestion([&] { commands.dispatch(1011); }, QMessageBox::Cancel, folder, "close-question.png") && saved;
    saved = saveGatewayDialogs(manager, service, boxes, folder) && saved;
    saved = saveChannelAndPreferenceDialogs(manager, folder) && saved;
    // The Skype-account configuration of the second channel, whose client runs until the dialog goes (a
    // pipe that never turns readable stands in for it).
    const auto configured = manager.channelByAccount(2);
    int clientEnds[2];
    if (pipe2(clientEnds, O_CLOEXEC) != 0)
        return 1;
    static_cast<vt_test::FakeChannel&>(*configured).onStartConfiguration = [client = clientEnds[0]] { return client; };
    {
        monitor::ui::CSkypeConfigWaitDlg configuration(configured, boxes, &dialog);
        configuration.show();
        settle();
        saved = save(configuration.grab(), folder, "skype-config-connecting.png") && saved;
        GATEMONMSG login = vt_test::windowRecord(2, GMS_SIP_CONNECTING, GMS_LOGGED_IN | GMS_FLAG_ONLINE);
        gateMonSetText(login.skypeUser, users[1]);
        configuration.queueStateMessage(login);
        settle();
        saved = save(configuration.grab(), folder, "skype-config-configured.png") && saved;
    }
    close(clientEnds[1]);

    monitor::ui::CAboutDlg about(&dialog);
    about.show();
    settle();
    saved = save(about.grab(), folder, "about-box.png") && saved;
    return saved ? 0 : 1;
}
