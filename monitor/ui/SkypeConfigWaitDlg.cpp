/*
 * Runs a modal wait dialog while a worker configures one channel's account, and shows the
 * account's state from the main window's state messages. The constructor starts the worker, whose
 * news comes from the worker's thread and is queued to the dialog's thread. queueStateMessage, fed
 * by the main window, updates the state text and the button and places the account's client window
 * under the dialog. Every close goes through onButton, which, once configured or after a Yes to
 * the cancel question, asks the worker to cancel; the dialog ends only on the worker's ended news.
 * m_boxUp defers that end while a message box is up, and the explain timer shows the delayed error
 * box for a denied or unsupported account.
 */
#include "monitor/ui/SkypeConfigWaitDlg.h"

#include "channel/state/GateMonMsg.h"
#include "monitor/service/channels/IChannel.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace monitor::ui {
namespace {

QString fromUtf8(const std::string& text)
{
    // Takes the bytes as UTF-8; used for texts that carry account names and users.
    return QString::fromStdString(text);
}

} // namespace

CSkypeConfigWaitDlg::CSkypeConfigWaitDlg(std::shared_ptr<IChannel> channel, IMessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), m_channel(std::move(channel)), m_boxes(boxes)
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QString::fromUtf8(IMessageBoxes::defaultCaption));
    // With no channel the group title ends in an empty user and no worker starts, so the button
    // only ends the dialog.
    buildControls(m_channel ? m_channel->profile().authUser : std::string());
    m_explainTimer = new QTimer(this);
    m_explainTimer->setSingleShot(true);
    m_explainTimer->setInterval(kExplainDelayMs);
    connect(m_explainTimer, &QTimer::timeout, this, &CSkypeConfigWaitDlg::onExplainTimer);
    if (m_channel) {
        // The callback runs on the worker's thread; queuing with this as the context moves the
        // work to the dialog's thread, and Qt drops calls still queued when the dialog is
        // destroyed.
        m_worker = std::make_unique<CSkypeConfigWorker>(m_channel, [this](CSkypeConfigWorker::News news) {
            QMetaObject::invokeMethod(this, [this, news] { onWorkerNews(news); }, Qt::QueuedConnection);
        });
    }
}

// The worker's news still queued goes with the dialog; nothing is posted after the join.
CSkypeConfigWaitDlg::~CSkypeConfigWaitDlg()
{
    // The callback captures this, so the worker is joined before any other member of the dialog
    // goes.
    m_worker.reset();
}

void CSkypeConfigWaitDlg::buildControls(const std::string& authUser)
{
    auto* group = new QGroupBox(fromUtf8("Skype\u2122 account configuration for port " + authUser), this);
    group->setObjectName(QString::number(kGroupId));

    auto* instructions = new QLabel(QString::fromUtf8(kInstructions), group);
    instructions->setObjectName(QString::number(kInstructionsId));
    instructions->setTextFormat(Qt::PlainText);
    instructions->setWordWrap(true);
    instructions->setMinimumWidth(420);

    auto* accountLabel = new QLabel(QStringLiteral("Account:"), group);
    m_accountState = new QLabel(QStringLiteral(" Connecting..."), group);
    m_accountState->setObjectName(QString::number(kAccountStateId));
    m_accountState->setTextFormat(Qt::PlainText);
    m_accountState->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_accountState->setMinimumWidth(260);

    auto* stateRow = new QHBoxLayout;
    stateRow->addWidget(accountLabel);
    stateRow->addWidget(m_accountState, 1);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(instructions);
    groupLayout->addLayout(stateRow);

    m_button = new QPushButton(QStringLiteral("Cancel"), this);
    m_button->setObjectName(QString::number(kButtonId));
    // Not auto-default, so Enter does not press it when it has the focus.
    m_button->setAutoDefault(false);
    connect(m_button, &QPushButton::clicked, this, &CSkypeConfigWaitDlg::onButton);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttonRow);
}

void CSkypeConfigWaitDlg::queueStateMessage(const GATEMONMSG& message)
{
    // Every channel's messages pass through the main window; the other channels' are not this dialog's.
    if (!m_channel || message.channel != m_channel->profile().account)
        return;
    // Only the code bits of skypeState count here; other bits are ignored.
    const std::uint32_t code = message.skypeState & GMS_CODE_MASK;
    // 0 says "unchanged" (the hello after a login): it must not take a "Done" back.
    if (code == 0 || m_accessDenied || m_noSkypeSupport)
        return;
    // After access denied or no support, the test above drops every later code, so that error text
    // stays.
    switch (code) {
    case GMS_ACCESS_DENIED:
        setAccountState(" Access denied!");
        placeSkypeWindow();
        m_accessDenied = true;
        // The explanation box comes kExplainDelayMs later from onExplainTimer, after this handler
        // has returned.
        m_explainTimer->start();
        break;
    case GMS_NO_SKYPE_SUPPORT:
        setAccountState(" No Skype\u2122 support!");
        placeSkypeWindow();
        m_noSkypeSupport = true;
        m_explainTimer->start();
        break;
    case GMS_LOGGED_IN:
    case GMS_ON_HOOK:
        // m_configured lets onButton cancel without the question first; nothing in this dialog
        // clears it again.
        m_configured = true;
        setAccountState(" Configured as " + gateMonText(message.skypeUser));
        setButtonText("Done");
        break;
    default:
        // Any other code turns the button back to Cancel, even after Done.
        setButtonText("Cancel");
        if (code == GMS_PENDING_AUTHORIZATION) {
            placeSkypeWindow();
            setAccountState(" Pending authorization");
        } else if (code == GMS_ATTACH_LOST) {
            // Clearing the flag lets a later pending-authorization or error state place the client
            // window again.
            m_windowPlaced = false;
            setAccountState(" Logged out");
        }
        break;
    }
    update();
}

void CSkypeConfigWaitDlg::placeSkypeWindow()
{
    if (m_windowPlaced)
        return;
    // The window never waits for a start or a stop of the channel: its next state message asks again.
    const LockedChannelProcess process = m_channel->tryProcess();
    if (!process)
        return;
    const auto window = process->findSkypeWindow();
    if (!window)
        return;
    // Its top-left corner at the dialog's bottom-left corner, on the screen.
    const QRect frame = frameGeometry();
    // Example: a frame at left 100, top 200 and height 150 puts the window's top-left corner at
    // (100, 350); only a successful placement sets the flag.
    if (process->placeSkypeWindow(*window, frame.left(), frame.top() + frame.height()))
        m_windowPlaced = true;
}

void CSkypeConfigWaitDlg::onWorkerNews(CSkypeConfigWorker::News news)
{
    if (news == CSkypeConfigWorker::News::connecting) {
        setAccountState(" Connecting...");
        return;
    }
    // Any news other than connecting means the worker has ended.
    m_workerEnded = true;
    endWhenFree();
}

void CSkypeConfigWaitDlg::endWhenFree()
{
    // While a box is up the close waits; the code that showed the box checks m_workerEnded after
    // it closes and ends the dialog then.
    if (m_boxUp)
        return;
    // The wait cursor set by a cancel is dropped before done, so it does not outlast the dialog.
    m_closingCursor.reset();
    done(0);
}

// Escape and the window's close button take the same path as the button, so they too wait for the
// worker.
void CSkypeConfigWaitDlg::reject()
{
    onButton();
}

void CSkypeConfigWaitDlg::onButton()
{
    // With no worker, or one that has ended, there is nothing to cancel, and the dialog ends now
    // or when its box closes.
    if (!m_worker || m_workerEnded) {
        endWhenFree();
        return;
    }
    // Pressing again while closing does nothing; the button is disabled, but Escape still arrives
    // here.
    if (m_closingCursor)
        return; // already closing
    if (!m_configured) {
        const auto answer =
            showBox(kCancelQuestion, IMessageBoxes::Icon::warning, IMessageBoxes::Buttons::yesNo);
        // The worker may have ended while the question was up, when endWhenFree was skipped, so
        // the dialog ends now whatever the answer.
        if (m_workerEnded) {
            endWhenFree();
            return;
        }
        if (answer != IMessageBoxes::Answer::yes)
            return;
    }
    m_button->setEnabled(false);
    setButtonText("Closing");
    // The wait cursor stays up until endWhenFree resets it.
    m_closingCursor.emplace();
    // The dialog ends on the worker's "ended", once it has stopped the channel; the thread goes on
    // taking state messages meanwhile.
    m_worker->cancel();
}

void CSkypeConfigWaitDlg::onExplainTimer()
{
    // Only one of the two flags is ever set, because queueStateMessage drops all codes after the
    // first of them.
    showBox(m_noSkypeSupport ? kNoSupportText : kAccessDeniedText, IMessageBoxes::Icon::error,
            IMessageBoxes::Buttons::ok);
    // If the worker ended while this box was up, its deferred end happens here.
    if (m_workerEnded)
        endWhenFree();
}

IMessageBoxes::Answer CSkypeConfigWaitDlg::showBox(const std::string& text, IMessageBoxes::Icon icon,
                                                   IMessageBoxes::Buttons buttons)
{
    CFocus focus(this);
    // m_boxUp brackets the modal box, so endWhenFree, reached from queued news inside the box's
    // event loop, waits instead of closing the dialog under the box.
    m_boxUp = true;
    const auto answer = m_boxes.show(static_cast<QWidget*>(this), text, icon, buttons);
    m_boxUp = false;
    return answer;
}

void CSkypeConfigWaitDlg::setAccountState(const std::string& text)
{
    m_accountState->setText(fromUtf8(text));
}

void CSkypeConfigWaitDlg::setButtonText(const char* text)
{
    m_button->setText(QString::fromUtf8(text));
}

} // namespace monitor::ui
