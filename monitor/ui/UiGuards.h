#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

// Small guards of the window's thread that the main window, its commands and its dialogs share.
namespace monitor::ui {

// Stops a widget's painting while it changes, so that a refill or a row's update paints once.
class CStopRedraw {
public:
    explicit CStopRedraw(QWidget& widget) : m_widget(&widget), m_wasEnabled(widget.updatesEnabled())
    {
        widget.setUpdatesEnabled(false);
    }
    ~CStopRedraw()
    {
        if (m_widget)
            m_widget->setUpdatesEnabled(m_wasEnabled);
    }
    CStopRedraw(const CStopRedraw&) = delete;
    CStopRedraw& operator=(const CStopRedraw&) = delete;

private:
    QPointer<QWidget> m_widget;
    bool m_wasEnabled;
};

// The wait cursor while the scope runs.
class CWaitCursor {
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// Gives the keyboard focus back when the scope ends: to `window`, or, without one, to the widget that had
// it when the scope began. A widget that has gone meanwhile gets nothing.
class CFocus {
public:
    explicit CFocus(QWidget* window = nullptr) : m_window(window ? window : QApplication::focusWidget()) {}
    ~CFocus()
    {
        if (m_window)
            m_window->setFocus();
    }
    CFocus(const CFocus&) = delete;
    CFocus& operator=(const CFocus&) = delete;

private:
    QPointer<QWidget> m_window;
};

} // namespace monitor::ui
