#pragma once

#include "monitor/service/presentation/GateMonMsgMap.h"
#include "monitor/service/channels/IChannel.h"
#include "monitor/service/manager/IStateMessageSinks.h"
#include "monitor/service/presentation/MonitorStateTexts.h"
#include "monitor/ui/RunMonitorWindow.h"

#include <QDialog>
#include <QEvent>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QTableWidget;
class QTimer;

namespace monitor::ui {

class IMonitorDialogs;

// The administrator's main dialog (dialog 131, "Velmar Tolvane™"): the channel list with each channel's
// live state, the PBX, Skype web host and service status lines, the buttons and menu 130. Every control
// and menu action is named by its id. It keeps nothing but the display: the channels and settings belong
// to the channel manager.
//
// Threads: `queueStateMessage` runs on any thread (the manager's dispatcher, under the manager's sink
// lock) and only pushes to the queue and posts one event; everything else runs on the window's thread.
// The dialog is the manager's state sink from its construction until its destructor clears it, so no
// dispatch reaches a dialog that is going.
class CTolvaneMonDlg : public QDialog, public IStateMessageSink {
    Q_OBJECT

public:
    // WM_MONITOR_STATE and WM_MONITOR_SHOW of the window: one state message to show; the start-up.
    static constexpr QEvent::Type kMonitorStateEvent = static_cast<QEvent::Type>(QEvent::User + 20);
    static constexpr QEvent::Type kMonitorShowEvent = static_cast<QEvent::Type>(QEvent::User + 101);
    static constexpr const char* kVersion = "2.0.9919.0";
    static constexpr const char* kInstallFailedText =
        "Gateway service could not be installed!\r\nYou won't be able to run gateway as a system service!";
    static constexpr const char* kInitFailedText = "Velmar Tolvane\u2122 failed to initialize from configuration "
                                                   "file!\r\nThis is a critical error and application will now exit.";

    // Runs a command of the buttons and menus by its id, on the window's thread.
    using CommandHandler = std::function<void(int id)>;

    CTolvaneMonDlg(const MonitorWindowParts& parts, IMessageBoxes& boxes, QWidget* parent = nullptr);
    ~CTolvaneMonDlg() override;
    CTolvaneMonDlg(const CTolvaneMonDlg&) = delete;
    CTolvaneMonDlg& operator=(const CTolvaneMonDlg&) = delete;

    // The dialog's initialisation before it shows: the service's installation for an administrator, then
    // the start-up once shown. Once only; `exec` calls it.
    void initDialog();
    int exec() override;

    void queueStateMessage(const GATEMONMSG& message) override;

    // The commands' way in. Posting runs the command later on the window's thread; running runs it now.
    // Without a handler only Close (1011) does anything: it ends the dialog.
    void setCommandHandler(CommandHandler handler) { m_commandHandler = std::move(handler); }
    void postCommand(int id);
    void runCommand(int id);
    // Ends the dialog once the command that asks has returned, as a posted WM_QUIT does: no close handler
    // runs.
    void postQuit();
    // After the listener was opened anew: tried again every 2 s until it takes its port.
    void retryListenerUntilItListens();

    // What the commands work with: the parts, the dialog's message boxes and their owner, and the dialogs
    // (the parts' own, or else the window's on the screen).
    const MonitorWindowParts& parts() const { return m_parts; }
    IMessageBoxes& messageBoxes() { return m_boxes; }
    void* boxOwner();
    IMonitorDialogs& dialogs() { return *m_dialogs; }

    // The channel of the selected row; none when nothing is selected.
    std::shared_ptr<IChannel> getSelectedChannel() const;
    // Before a change that needs the gateway service stopped: a running service is stopped when the user
    // agrees, and the list refilled. True when the service does not run (any more).
    bool stopServiceFirst();
    // The commands' preconditions: each shows its message and answers false, or answers true silently.
    bool checkAdminRights();
    bool checkServiceRights();
    bool checkServiceInstalled();
    bool checkSkypeInstalled();
    // Also offers the gateway settings (command 1010, posted) to set the missing values.
    bool checkAccountSettings();

    // While a Skype-account configuration dialog is open, it takes every state message and the list waits.
    void setSkypeConfigDialog(IStateMessageSink* dialog) { m_skypeConfigDialog = dialog; }

    // Rebuilds the list from the manager's channels; `select`: the channel to select, or none to keep
    // the selection.
    void fillPortList(const IChannel* select);

    QTableWidget& portList() const { return *m_portList; }
    // The program that opens web pages (xdg-open in PATH); empty when there is none.
    const std::string& browserPath() const { return m_browserPath; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Enter: the list's default action. Escape and the close box: command 1011.
    void accept() override;
    void reject() override;

private:
    void buildControls();
    void onMonitorShow();
    void startUp();
    void onMonitorState();
    // The draw timer: the drawing it deferred, or the next tick while records keep coming.
    void onDrawTick();
    // True when a command waits: the state messages' drawing is held until its wait ends.
    bool heldForAWaitingCommand();
    void drawQueued();
    void updateRow(const GATEMONMSG& message);
    // Looks at the processes of every drawn row, and draws again those whose processes changed.
    void refreshRows();
    RowFacts rowFacts(const IChannel& channel, const ChannelProcessStatus& processes) const;
    void drawRow(int row, const GATEMONMSG& message, const RowFacts& facts);
    void onListDoubleClick();
    void onListContextMenu(const QPoint& position);
    void setControlText(int id, const std::string& text);
    // Lets the state messages and posted commands held back during a command's wait through, once it ended.
    void releaseHeld();
    // A warning with OK over the dialog, for the checks.
    void warn(const char* text, const char* caption = IMessageBoxes::defaultCaption);

    MonitorWindowParts m_parts;
    IMessageBoxes& m_boxes;
    std::unique_ptr<IMonitorDialogs> m_ownDialogs; // made when the parts bring none
    IMonitorDialogs* m_dialogs = nullptr;
    CGateMonMsgMap m_queue;
    QTimer* m_drawTimer = nullptr;
    std::chrono::steady_clock::time_point m_lastDraw{};
    // What each drawn row shows, by its channel's account: the last record and what was known of the
    // channel and its processes when it was drawn.
    struct DrawnRow {
        GATEMONMSG record;
        RowFacts facts;
    };
    std::map<int, DrawnRow> m_drawnRows;
    std::chrono::steady_clock::time_point m_lastRefresh{};
    QTableWidget* m_portList = nullptr;
    QGroupBox* m_listCaption = nullptr;
    IStateMessageSink* m_skypeConfigDialog = nullptr;
    std::string m_browserPath;
    CommandHandler m_commandHandler;
    bool m_initialised = false;
    int m_heldStates = 0;
    std::vector<int> m_heldCommands;
    QTimer* m_releaseHeld = nullptr;
    // Tries the monitor port again, from the loaded configuration on, while another program holds it.
    QTimer* m_listenRetry = nullptr;
};

} // namespace monitor::ui
