#pragma once

#include "monitor/service/presentation/IMonitorWindow.h"
#include "monitor/ui/QtMessageBoxes.h"
#include "monitor/ui/RunMonitorWindow.h"

#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <memory>

class QApplication;

namespace monitor::ui {

// The monitor window in Qt Widgets, on the thread that made the QApplication. The main dialog runs modally
// inside the application's event loop, so a quit request ends the message boxes and dialogs over it and
// the dialog itself the way a posted WM_QUIT does, and the next run starts afresh. While the window exists
// its message boxes show the core's error messages too.
class CTolvaneMonDlg;

// Lives on the window's thread; requests from other threads are queued to it. A quit goes ahead of every
// event queued already, so that a window behind on its work still ends at once.
class WindowRequests : public QObject {
public:
    static constexpr QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::User + 102);

    void postQuit();

protected:
    bool event(QEvent* event) override;
};

class QtMonitorWindow : public IMonitorWindow {
public:
    // Needs the QApplication; the window's thread is its thread. The main dialog shows `parts`.
    explicit QtMonitorWindow(const MonitorWindowParts& parts);
    ~QtMonitorWindow() override;
    QtMonitorWindow(const QtMonitorWindow&) = delete;
    QtMonitorWindow& operator=(const QtMonitorWindow&) = delete;

    IMessageBoxes& messageBoxes() override { return m_boxes; }
    void runMainDialog(const std::function<void(std::int64_t handle)>& created) override;
    void requestRaise() override;
    void requestQuit() override;

    // The main dialog while it runs, else null; on the window's thread.
    CTolvaneMonDlg* mainDialog() const;

private:
    void raiseMainDialog();

    MonitorWindowParts m_parts;
    QtMessageBoxes m_boxes;
    WindowRequests m_requests;
    QPointer<QDialog> m_mainDialog;
};

// The window of the program: the QApplication (Fusion style) with the window over it.
class QtMonitorProgram final : public IMonitorWindow {
public:
    // `argc` and `argv` must outlive the object, as QApplication wants them.
    QtMonitorProgram(int& argc, char** argv, const MonitorWindowParts& parts);
    ~QtMonitorProgram() override;

    IMessageBoxes& messageBoxes() override { return m_window->messageBoxes(); }
    void runMainDialog(const std::function<void(std::int64_t handle)>& created) override
    {
        m_window->runMainDialog(created);
    }
    void requestRaise() override { m_window->requestRaise(); }
    void requestQuit() override { m_window->requestQuit(); }

private:
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<QtMonitorWindow> m_window;
};

} // namespace monitor::ui
