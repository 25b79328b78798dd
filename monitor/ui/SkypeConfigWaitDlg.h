#pragma once

#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/manager/IStateMessageSinks.h"
#include "monitor/service/channels/SkypeConfigWorker.h"
#include "monitor/ui/UiGuards.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace monitor {
class IChannel;
} // namespace monitor

namespace monitor::ui {

// Dialog 149: accompanies the setting up of one channel's Skype account. Its worker runs the channel in
// configuration mode; the dialog follows the channel's state messages until its Skype user is signed in
// and has allowed the gateway, and ends when the worker has stopped the channel again (the client closed,
// or the administrator finished with button 1173).
//
// Threads: everything but the worker runs on the window's thread; the main window hands the dialog its
// state messages there (`queueStateMessage`). The worker's news arrives as events posted to the dialog,
// and the dialog never waits for the worker while it runs: it ends on the worker's "ended". Only this
// thread closes the dialog, and never under one of its message boxes. The destructor (also after the
// program's quit ended the dialog's loop early) cancels and joins the worker, which stops the channel.
class CSkypeConfigWaitDlg : public QDialog, public IStateMessageSink {
    Q_OBJECT

public:
    static constexpr int kDialogId = 149;
    static constexpr int kGroupId = 1179;
    static constexpr int kInstructionsId = 1172;
    static constexpr int kAccountStateId = 1148;
    static constexpr int kButtonId = 1173;
    // Timer 100: the explanation of a refusal shows once the message that brought it has been handled.
    static constexpr int kExplainDelayMs = 200;

    static constexpr const char* kInstructions =
        "The Skype\u2122 client will now open.Please configure desired account and password and set it to "
        "'sign-in when starts'. When the yellow band will appear, allow access for VelmarTolvane.exe. When "
        "indicator below will show Skype\u2122 is properly configured, you may quit Skype\u2122 client or click "
        "the Done button.";
    static constexpr const char* kNoSupportText =
        "Skype\u2122 support not available!!!\r\n\r\nAlthough Skype\u2122 is installed on this machine, its "
        "interactive support is not available.\r\nThat means this gateway port won't be able to handle "
        "Skype\u2122 calls and events.\r\n\r\nTry to fix this issue by checking if Skype\u2122 Extras is also "
        "installed on this machine,\r\nthen try again to configure Velmar Tolvane\u2122.";
    static constexpr const char* kAccessDeniedText =
        "Skype\u2122 client denied gateway access!!!\r\n\r\nTo enable it, in the Skype\u2122 client choose "
        "Tools/Options...menu, Advanced tab, and on the bottom side click\r\n'Manage other programs's access "
        "to Skype' and there Remove 'VelmarTolvane.exe'\r\nThen click OK, click Save, then close the splash "
        "and configure again port's Skype\u2122!";
    static constexpr const char* kCancelQuestion =
        "Skype\u2122 account is not properly configured! Are you sure you want to cancel configuration?";

    // Starts the worker for `channel` at once; without a channel the dialog only shows.
    CSkypeConfigWaitDlg(std::shared_ptr<IChannel> channel, IMessageBoxes& boxes, QWidget* parent = nullptr);
    ~CSkypeConfigWaitDlg() override;
    CSkypeConfigWaitDlg(const CSkypeConfigWaitDlg&) = delete;
    CSkypeConfigWaitDlg& operator=(const CSkypeConfigWaitDlg&) = delete;

    // One state message of any channel (`onStateMessage`); only this dialog's channel's count.
    void queueStateMessage(const GATEMONMSG& message) override;

protected:
    // Escape and the close box are the button: the dialog never ends while its worker runs.
    void reject() override;

private:
    void buildControls(const std::string& authUser);
    void onWorkerNews(CSkypeConfigWorker::News news);
    void onButton();
    void onExplainTimer();
    void placeSkypeWindow();
    void setAccountState(const std::string& text);
    void setButtonText(const char* text);
    // Ends the dialog (command 1011) unless one of its boxes is up; the box's end does it then.
    void endWhenFree();
    IMessageBoxes::Answer showBox(const std::string& text, IMessageBoxes::Icon icon, IMessageBoxes::Buttons buttons);

    bool m_noSkypeSupport = false;
    bool m_accessDenied = false;
    bool m_boxUp = false;
    bool m_configured = false;
    bool m_workerEnded = false;
    bool m_windowPlaced = false;
    std::shared_ptr<IChannel> m_channel;
    IMessageBoxes& m_boxes;
    QLabel* m_accountState = nullptr;
    QPushButton* m_button = nullptr;
    QTimer* m_explainTimer = nullptr;
    std::optional<CWaitCursor> m_closingCursor;
    std::unique_ptr<CSkypeConfigWorker> m_worker;
};

} // namespace monitor::ui
