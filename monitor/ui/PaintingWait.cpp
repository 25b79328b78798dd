#include "monitor/ui/PaintingWait.h"

#include "monitor/ui/UiGuards.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace monitor::ui {
namespace {

int g_waits = 0; // on the window's thread only
thread_local bool t_paintingWork = false;

bool isUserInput(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// Drops the user's input and the desktop's requests to close a window while it is installed; a modal box
// opened meanwhile (one the work shows) takes its input as usual.
class InputDropper final : public QObject {
public:
    InputDropper()
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            m_before.push_back(window);
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputDropper() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputDropper(const InputDropper&) = delete;
    InputDropper& operator=(const InputDropper&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (isUserInput(*event))
            return !boxOfTheWork();
        // A close that is only dropped would count as accepted: the window would go.
        const bool closeRequest = event->type() == QEvent::Close && event->spontaneous() && watched->isWidgetType();
        if (closeRequest && !boxOfTheWork()) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    bool boxOfTheWork() const
    {
        const QWidget* modal = QApplication::activeModalWidget();
        return modal && std::find(m_before.begin(), m_before.end(), modal) == m_before.end();
    }

    std::vector<QPointer<QWidget>> m_before;
};

} // namespace

bool paintingWaitRuns()
{
    return g_waits > 0;
}

bool onPaintingWorkThread()
{
    return t_paintingWork;
}

void runWhilePainting(const std::function<void()>& work)
{
    CWaitCursor waitCursor;
    InputDropper dropper;
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> ended{false};
    ++g_waits;
    std::thread worker([&] {
        t_paintingWork = true;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
        // Delivered within exec() below even when the work ends before it runs.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // A wait begun inside the delivery of a posted event (a posted command) finds the events queued behind it,
    // a paint of the window among them, and Qt's glib event loop runs posted events only once something new is
    // posted: the window would not paint until the work ended. The loop's first pass delivers them.
    if (QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    loop.exec();
    // The program's quit ends every event loop and lets no new one run: the events go on here until the
    // work has ended, so that a box it still shows gets its answer (the one of a box nobody saw).
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    --g_waits;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace monitor::ui
