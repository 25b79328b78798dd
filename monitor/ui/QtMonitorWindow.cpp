#include "monitor/ui/QtMonitorWindow.h"

#include "monitor/ui/MonitorCommands.h"
#include "monitor/ui/TolvaneMonDlg.h"

#include <QApplication>
#include <QMetaObject>
#include <QStyleFactory>

#include <cstdint>

namespace monitor::ui {

QtMonitorWindow::QtMonitorWindow(const MonitorWindowParts& parts) : m_parts(parts)
{
    // Only the end of the main dialog ends a run, not the last window that closes.
    QApplication::setQuitOnLastWindowClosed(false);
    cmnSetErrorMessagePresenter(&m_boxes);
}

QtMonitorWindow::~QtMonitorWindow()
{
    cmnSetErrorMessagePresenter(nullptr);
}

void QtMonitorWindow::runMainDialog(const std::function<void(std::int64_t handle)>& created)
{
    CTolvaneMonDlg dialog(m_parts, m_boxes);
    CMonitorCommands commands(dialog);
    m_mainDialog = &dialog;
    created(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&dialog)));
    // QCoreApplication::exit ends every event loop of the thread at once, the dialog's and those of the
    // boxes over it; QCoreApplication::exec clears that quit state again when it returns.
    QMetaObject::invokeMethod(
        &m_requests,
        [&dialog] {
            dialog.exec();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    QCoreApplication::exec();
    m_mainDialog = nullptr;
}

CTolvaneMonDlg* QtMonitorWindow::mainDialog() const
{
    return qobject_cast<CTolvaneMonDlg*>(m_mainDialog.data());
}

void QtMonitorWindow::requestRaise()
{
    QMetaObject::invokeMethod(&m_requests, [this] { raiseMainDialog(); }, Qt::QueuedConnection);
}

void QtMonitorWindow::requestQuit()
{
    m_requests.postQuit();
}

void WindowRequests::postQuit()
{
    QCoreApplication::postEvent(this, new QEvent(kQuitEvent), Qt::HighEventPriority);
}

bool WindowRequests::event(QEvent* event)
{
    if (event->type() != kQuitEvent)
        return QObject::event(event);
    QCoreApplication::exit(0);
    return true;
}

// Restored only from minimised: a maximised dialog stays maximised, and one minimised from maximised comes
// back maximised.
void QtMonitorWindow::raiseMainDialog()
{
    QDialog* dialog = m_mainDialog;
    if (!dialog)
        return;
    if (dialog->isMinimized())
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

QtMonitorProgram::QtMonitorProgram(int& argc, char** argv, const MonitorWindowParts& parts)
    : m_application(std::make_unique<QApplication>(argc, argv))
{
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    m_window = std::make_unique<QtMonitorWindow>(parts);
}

// The window goes before the application it needs.
QtMonitorProgram::~QtMonitorProgram()
{
    m_window.reset();
}

std::unique_ptr<IMonitorWindow> runMonitorWindow(int& argc, char** argv, const MonitorWindowParts& parts)
{
    return std::make_unique<QtMonitorProgram>(argc, argv, parts);
}

} // namespace monitor::ui
