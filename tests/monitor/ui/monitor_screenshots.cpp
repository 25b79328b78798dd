// Pictures of the main window for people to look at: the window with three channels (stopped, ready,
// ringing; one of them the master), the port list's context menu, the Skype-account configuration
// dialog (connecting, then configured) and the about box. One PNG per view in the folder given (the
// current one by default). scripts/screenshots runs it under a virtual X server.
#include "monitor/service/LoggedMessageBoxes.h"
#include "monitor/ui/AboutDlg.h"
#include "monitor/ui/MainMenu.h"
#include "monitor/ui/SkypeConfigWaitDlg.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include "support/monitor/ManagerFakes.h"
#include "support/monitor/OffscreenQt.h"
#include "support/monitor/WindowFakes.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QTableWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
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
    monitor::CLoggedMessageBoxes boxes;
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
