#include "monitor/ui/TolvaneMonDlg.h"

#include "monitor/service/manager/IChannelManager.h"
#include "monitor/service/service/IGatewayService.h"
#include "monitor/service/presentation/IMessageBoxes.h"
#include "monitor/service/checkers/IServiceChecker.h"
#include "monitor/service/presentation/MonitorControlIds.h"
#include "monitor/service/presentation/MonitorStateTexts.h"
#include "monitor/service/programs/ProgramPath.h"
#include "monitor/service/channels/SharedProcessListing.h"
#include "monitor/ui/MainMenu.h"
#include "monitor/ui/MonitorDialogs.h"
#include "monitor/ui/MonitorImages.h"
#include "monitor/ui/PaintingWait.h"
#include "monitor/ui/PortList.h"
#include "monitor/ui/UiGuards.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <utility>

namespace monitor::ui {
namespace {

constexpr int kStartUpDelayMs = 50;
constexpr std::chrono::milliseconds kDrawTick{200};
// How often every drawn row's processes are looked at again together, for what its records do not tell
// (a program of an idle channel, repeating its record, ended or started): shown within 2 s with the tick.
constexpr std::chrono::milliseconds kProcessRefresh{1500};
// How often the window looks whether a command's wait has ended, to let what it held back through.
constexpr int kReleaseHeldMs = 20;
// How often the window tries the monitor port again while another program holds it: once it is free, the
// channels, which try every second, are heard within a few seconds.
constexpr std::chrono::seconds kListenRetry{2};

QString fromUtf8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

CTolvaneMonDlg::CTolvaneMonDlg(const MonitorWindowParts& parts, IMessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), m_parts(parts), m_boxes(boxes)
{
    if (m_parts.dialogs) {
        m_dialogs = m_parts.dialogs;
    } else {
        m_ownDialogs = std::make_unique<CMonitorDialogs>(m_parts.manager, m_parts.service, m_boxes);
        m_dialogs = m_ownDialogs.get();
    }
    setObjectName(QString::number(ids::kMainDialog));
    setWindowTitle(fromUtf8(IMessageBoxes::defaultCaption));
    // A dialog that is the program's main window can be minimised and maximised like one.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(programIcon());
    buildControls();
    m_releaseHeld = new QTimer(this);
    m_releaseHeld->setInterval(kReleaseHeldMs);
    connect(m_releaseHeld, &QTimer::timeout, this, &CTolvaneMonDlg::releaseHeld);
    // Web pages open with the desktop's opener; no file of a fixed name in a shared folder is needed to
    // find it.
    m_browserPath = programPath("xdg-open");
    m_drawTimer = new QTimer(this);
    m_drawTimer->setSingleShot(true);
    connect(m_drawTimer, &QTimer::timeout, this, &CTolvaneMonDlg::onDrawTick);
    m_listenRetry = new QTimer(this);
    m_listenRetry->setInterval(kListenRetry);
    // A command's wait may be restarting the listener on its own thread: the try waits for the next tick.
    // Once the port is taken the timer rests until a change of settings opens the listener anew.
    connect(m_listenRetry, &QTimer::timeout, this, [this] {
        if (!paintingWaitRuns() && m_parts.manager.retryChannelListener())
            m_listenRetry->stop();
    });
    m_parts.manager.setStateSink(this);
}

void CTolvaneMonDlg::retryListenerUntilItListens()
{
    m_listenRetry->start();
}

// The sink goes first, so that no dispatch reaches the dialog while it goes; messages still queued go
// with it.
CTolvaneMonDlg::~CTolvaneMonDlg()
{
    m_parts.manager.setStateSink(nullptr);
    if (m_parts.checker)
        m_parts.checker->stop();
    m_queue.clear();
}

void CTolvaneMonDlg::buildControls()
{
    auto* list = new QTableWidget(this);
    list->setObjectName(QString::number(ids::kPortList));
    setUpPortList(*list);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QTableWidget::customContextMenuRequested, this, &CTolvaneMonDlg::onListContextMenu);
    // A double click anywhere in the list counts, on a row or below the last one.
    list->viewport()->installEventFilter(this);
    m_portList = list;

    m_listCaption = new QGroupBox(fromUtf8("Installed Skype\u2122 channels:"), this);
    m_listCaption->setObjectName(QString::number(ids::kListCaption));
    auto* listLayout = new QVBoxLayout(m_listCaption);
    listLayout->addWidget(list);

    const auto button = [this](int id, const char* text) {
        auto* made = new QPushButton(fromUtf8(text), this);
        made->setObjectName(QString::number(id));
        // Enter belongs to the dialog (the list's default action) unless a button has the focus.
        made->setAutoDefault(false);
        connect(made, &QPushButton::clicked, this, [this, id] { runCommand(id); });
        return made;
    };
    // The buttons' mnemonics differ from each other and from the menu titles' (F, P, G, H).
    auto* portBox = new QGroupBox(fromUtf8("Skype\u2122 port"), this);
    auto* portLayout = new QVBoxLayout(portBox);
    portLayout->addWidget(button(ids::kCreatePort, "&Create"));
    portLayout->addWidget(button(ids::kConfigurePort, "C&onfigure"));
    portLayout->addWidget(button(ids::kConfigureSkype, "S&kype\u2122"));
    portLayout->addWidget(button(ids::kDeletePort, "&Delete"));
    portLayout->addStretch();

    const auto label = [this](int id, const char* text) {
        auto* made = new QLabel(fromUtf8(text), this);
        if (id != 0)
            made->setObjectName(QString::number(id));
        made->setTextFormat(Qt::PlainText);
        return made;
    };
    auto* stateBox = new QGroupBox(QString(), this);
    auto* stateLayout = new QGridLayout(stateBox);
    stateLayout->addWidget(label(ids::kPbxState, " PBX server state n/a"), 0, 0);
    stateLayout->addWidget(label(ids::kSkypeServerState, " Skype\u2122 server state n/a"), 1, 0);
    stateLayout->addWidget(label(ids::kServiceState, " Gateway service state n/a"), 2, 0);
    stateLayout->addWidget(label(ids::kSkypeInstallation, " Checking for Skype..."), 3, 0);
    stateLayout->addWidget(button(ids::kStartService, "&Start"), 0, 1);
    stateLayout->addWidget(button(ids::kStopService, "S&top"), 1, 1);
    stateLayout->setColumnStretch(0, 1);

    auto* logo = new QLabel(this);
    logo->setObjectName(QString::number(ids::kLogo));
    logo->setPixmap(logoPixmap());
    logo->setAlignment(Qt::AlignCenter);
    auto* brand = new QVBoxLayout;
    brand->addWidget(logo);
    brand->addWidget(label(0, "Tolvane\u2122"), 0, Qt::AlignHCenter);
    brand->addWidget(label(ids::kVersion, ""), 0, Qt::AlignHCenter);
    brand->addStretch();
    brand->addWidget(button(ids::kClose, "C&lose"));

    auto* top = new QHBoxLayout;
    top->addWidget(m_listCaption, 1);
    top->addWidget(portBox);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(stateBox, 1);
    bottom->addLayout(brand);
    auto* layout = new QVBoxLayout(this);
    auto* menuBar = new QMenuBar(this);
    buildMainMenu(*menuBar, [this](int id) { runCommand(id); });
    layout->setMenuBar(menuBar);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    // Wide enough for the six columns at their widths.
    resize(860, 470);
}

void* CTolvaneMonDlg::boxOwner()
{
    return static_cast<QWidget*>(this);
}

void CTolvaneMonDlg::setControlText(int id, const std::string& text)
{
    if (auto* control = findChild<QLabel*>(QString::number(id)))
        control->setText(QString::fromStdString(text));
}

void CTolvaneMonDlg::initDialog()
{
    if (m_initialised)
        return;
    m_initialised = true;
    IGatewayService& service = m_parts.service;
    if (service.canManageServices() && !service.isInstalled() && !service.install())
        m_boxes.show(boxOwner(), kInstallFailedText, IMessageBoxes::Icon::error, IMessageBoxes::Buttons::ok);
    setControlText(ids::kVersion, kVersion);
    QCoreApplication::postEvent(this, new QEvent(kMonitorShowEvent));
}

int CTolvaneMonDlg::exec()
{
    initDialog();
    return QDialog::exec();
}

// The window shows before the configuration is loaded; the load follows once it is up.
void CTolvaneMonDlg::onMonitorShow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    QTimer::singleShot(kStartUpDelayMs, this, &CTolvaneMonDlg::startUp);
}

// The load logs on to every channel's account, which takes minutes with many channels on a busy computer:
// it runs beside the window, which goes on painting meanwhile.
void CTolvaneMonDlg::startUp()
{
    IChannelManager& manager = m_parts.manager;
    const bool administrator = m_parts.service.canManageServices();
    if (!whilePainting([&manager] { return manager.init(false); })) {
        if (administrator) {
            m_boxes.show(boxOwner(), kInitFailedText, IMessageBoxes::Icon::error, IMessageBoxes::Buttons::ok);
            postCommand(ids::kClose);
        }
        return;
    }
    m_listenRetry->start();
    if (m_parts.checker)
        m_parts.checker->start(manager);
    setControlText(ids::kSkypeInstallation, manager.skypeInstalled()
                                                 ? " Skype\u2122 installed on " + manager.skypePath()
                                                 : std::string(" Skype\u2122 not installed on this computer!"));
    fillPortList(nullptr);
    const CTolvaneCmnParams& settings = manager.settings();
    if (administrator &&
        (manager.configMissingAtLoad() || settings.accountPrefix.empty() || settings.accountPass.empty()))
        postCommand(ids::kGatewaySettings);
}

void CTolvaneMonDlg::fillPortList(const IChannel* select)
{
    const IChannelManager& manager = m_parts.manager;
    const PortListSource source{manager.channelsInOrder(), manager.settings(), manager.skypeInstalled(),
                                m_parts.service.canManageServices()};
    ui::fillPortList(*m_portList, *m_listCaption, source, select);
    // The rows are new: each takes a look of its own with its next record.
    m_drawnRows.clear();
}

void CTolvaneMonDlg::queueStateMessage(const GATEMONMSG& message)
{
    if (m_queue.push(message))
        QCoreApplication::postEvent(this, new QEvent(kMonitorStateEvent));
}

bool CTolvaneMonDlg::event(QEvent* event)
{
    if (event->type() == kMonitorStateEvent) {
        if (!heldForAWaitingCommand())
            onMonitorState();
        return true;
    }
    if (event->type() == kMonitorShowEvent) {
        onMonitorShow();
        return true;
    }
    return QDialog::event(event);
}

// With many channels records arrive all the time: the queue is drawn at most once a tick, all of it, so
// that the rows of one drawing share one look at the processes. While they keep coming the tick alone
// wakes the window: the records pushed meanwhile post nothing.
void CTolvaneMonDlg::onMonitorState()
{
    if (m_drawTimer->isActive())
        return; // drawn with the tick
    const auto sinceLast = std::chrono::steady_clock::now() - m_lastDraw;
    if (sinceLast >= kDrawTick) {
        drawQueued();
        return;
    }
    m_queue.holdNotices();
    m_drawTimer->start(std::chrono::ceil<std::chrono::milliseconds>(kDrawTick - sinceLast));
}

void CTolvaneMonDlg::onDrawTick()
{
    if (!heldForAWaitingCommand())
        drawQueued();
}

bool CTolvaneMonDlg::heldForAWaitingCommand()
{
    // A command's work may be using the channels on its own thread: the drawing waits for it.
    if (!paintingWaitRuns())
        return false;
    ++m_heldStates;
    m_releaseHeld->start();
    return true;
}

void CTolvaneMonDlg::drawQueued()
{
    const auto now = std::chrono::steady_clock::now();
    const CSharedProcessListing listing;
    GATEMONMSG message;
    bool drewAny = false;
    while (m_queue.pop(message)) {
        if (!drewAny)
            m_lastDraw = now; // a tick that finds nothing leaves the next record to be drawn at once
        drewAny = true;
        if (const auto line = statusLine(message))
            setControlText(line->controlId, line->text);
        else if (m_skypeConfigDialog)
            m_skypeConfigDialog->queueStateMessage(message);
        else
            updateRow(message);
    }
    if (now - m_lastRefresh >= kProcessRefresh) {
        m_lastRefresh = now;
        refreshRows();
    }
    // Records that came are likely to keep coming (each channel repeats its record every second): the next
    // tick comes for them. A tick that found none ends the ticking.
    if (drewAny || !m_queue.resumeNotices()) {
        m_queue.holdNotices();
        m_drawTimer->start(kDrawTick);
    }
}

// A channel repeating its record is drawn with the processes of its last look; a changed record takes a
// new one. A row whose record and facts are those it shows already is left alone: an idle channel repeats
// its record every second, and each drawing of a row repaints the list.
void CTolvaneMonDlg::updateRow(const GATEMONMSG& message)
{
    for (int row = 0; row < m_portList->rowCount(); ++row) {
        const std::shared_ptr<IChannel> channel = rowChannel(*m_portList, row);
        if (!channel || !channel->hasAccount(message.channel))
            continue;
        const auto [drawn, added] = m_drawnRows.try_emplace(message.channel);
        const bool newRecord = added || std::memcmp(&drawn->second.record, &message, sizeof message) != 0;
        const ChannelProcessStatus processes =
            newRecord ? channel->process()->getProcessStatus()
                      : ChannelProcessStatus{drawn->second.facts.hostRunning, drawn->second.facts.skypeRunning};
        const RowFacts facts = rowFacts(*channel, processes);
        if (!newRecord && facts == drawn->second.facts)
            return;
        drawn->second.record = message;
        drawn->second.facts = facts;
        drawRow(row, message, facts);
        return;
    }
}

void CTolvaneMonDlg::refreshRows()
{
    for (int row = 0; row < m_portList->rowCount(); ++row) {
        const std::shared_ptr<IChannel> channel = rowChannel(*m_portList, row);
        if (!channel)
            continue;
        const auto drawn = m_drawnRows.find(channel->profile().account);
        if (drawn == m_drawnRows.end())
            continue;
        const RowFacts facts = rowFacts(*channel, channel->process()->getProcessStatus());
        if (facts == drawn->second.facts)
            continue;
        drawn->second.facts = facts;
        drawRow(row, drawn->second.record, facts);
    }
}

RowFacts CTolvaneMonDlg::rowFacts(const IChannel& channel, const ChannelProcessStatus& processes) const
{
    return {channel.disabled() || channel.logonFailed(),
            channel.currentSkypeUser(),
            channel.configuredSkypeUser(),
            m_parts.manager.skypeInstalled(),
            m_parts.service.canManageServices(),
            processes.hostRunning,
            processes.skypeRunning};
}

void CTolvaneMonDlg::drawRow(int row, const GATEMONMSG& message, const RowFacts& facts)
{
    CStopRedraw stopRedraw(*m_portList);
    const RowUpdate update = rowUpdate(message, facts);
    if (update.image)
        setRowImage(*m_portList, row, *update.image);
    for (int column = 2; column < kPortColumns; ++column) {
        if (const auto& text = update.column(column); text)
            setCellText(*m_portList->item(row, column), *text);
    }
}

void CTolvaneMonDlg::postCommand(int id)
{
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // A posted command runs after the command that waits, as it would with the thread blocked.
            if (paintingWaitRuns()) {
                m_heldCommands.push_back(id);
                m_releaseHeld->start();
            } else {
                runCommand(id);
            }
        },
        Qt::QueuedConnection);
}

void CTolvaneMonDlg::releaseHeld()
{
    if (paintingWaitRuns())
        return;
    m_releaseHeld->stop();
    for (; m_heldStates > 0; --m_heldStates)
        QCoreApplication::postEvent(this, new QEvent(kMonitorStateEvent));
    for (const int id : std::exchange(m_heldCommands, {}))
        postCommand(id);
}

void CTolvaneMonDlg::runCommand(int id)
{
    if (m_commandHandler)
        m_commandHandler(id);
    else if (id == ids::kClose)
        QDialog::done(QDialog::Rejected);
}

void CTolvaneMonDlg::postQuit()
{
    QMetaObject::invokeMethod(this, [this] { QDialog::done(QDialog::Rejected); }, Qt::QueuedConnection);
}

std::shared_ptr<IChannel> CTolvaneMonDlg::getSelectedChannel() const
{
    const QModelIndexList rows = m_portList->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : rowChannel(*m_portList, rows.first().row());
}

void CTolvaneMonDlg::accept()
{
    onListDoubleClick();
}

void CTolvaneMonDlg::reject()
{
    runCommand(ids::kClose);
}

void CTolvaneMonDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A button with the focus is pressed, as the system's dialogs do; elsewhere Enter is the dialog's OK.
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()))
            focused->click();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CTolvaneMonDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_portList->viewport() && event->type() == QEvent::MouseButtonDblClick)
        onListDoubleClick();
    return QDialog::eventFilter(watched, event);
}

void CTolvaneMonDlg::onListDoubleClick()
{
    if (m_portList->rowCount() > 0)
        postCommand(ids::kConfigurePort);
    else if (m_parts.service.canManageServices())
        postCommand(ids::kCreatePort);
}

void CTolvaneMonDlg::onListContextMenu(const QPoint& position)
{
    if (!getSelectedChannel())
        return;
    QMenu* menu = buildPortMenu(this);
    const int chosen = commandOf(menu->exec(m_portList->viewport()->mapToGlobal(position)));
    menu->deleteLater();
    if (chosen != 0)
        postCommand(chosen);
}

} // namespace monitor::ui
