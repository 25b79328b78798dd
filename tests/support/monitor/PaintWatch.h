#pragma once

// Whether a window goes on painting while a command of it waits. Qt only, header only: include it from the
// window's test programs, which link Qt.

#include "support/monitor/OffscreenQt.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vt_test {

// Asks a control of the window for a paint every 50 ms from the window's thread, and counts the paints it
// got while a command ran. A command that holds the window's thread gets none: its paints wait until it
// returns. Counting them, rather than timing the gaps between them, keeps the check true on a machine too
// busy to run the window's thread every few milliseconds.
class PaintWatch final : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    explicit PaintWatch(QWidget& control) : m_control(control)
    {
        control.installEventFilter(this);
        m_asks.setInterval(50);
        QObject::connect(&m_asks, &QTimer::timeout, [this] { m_control.update(); });
    }

    struct Run {
        milliseconds took;
        int paintsWhileRunning;
    };
    // Runs `command` as a posted command runs it, from the event loop, which was painting before and goes on
    // after.
    Run run(const std::function<void()>& command, milliseconds patience = std::chrono::minutes(3))
    {
        m_asks.start();
        processEventsUntil([] { return false; }, milliseconds(200));
        milliseconds took{-1};
        QTimer::singleShot(0, &m_control, [&] {
            const Clock::time_point began = Clock::now();
            m_paintsWhileRunning = 0;
            m_running = true;
            command();
            m_running = false;
            took = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
        });
        // A paint asked for behind the command, as a posted command often finds one: it is still queued
        // when the command's wait begins, and must not stay queued while the wait goes on.
        m_control.update();
        processEventsUntil([&] { return took.count() >= 0; }, patience);
        processEventsUntil([] { return false; }, milliseconds(100));
        m_asks.stop();
        return {took, m_paintsWhileRunning.load()};
    }

    // For work running beside the window's thread: waits until the window has painted while the command runs
    // (true), or `patience` has passed without that (false).
    bool waitForAPaint(milliseconds patience = std::chrono::minutes(1)) const
    {
        const Clock::time_point giveUp = Clock::now() + patience;
        while (m_paintsWhileRunning.load() == 0) {
            if (Clock::now() >= giveUp) return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_control && event->type() == QEvent::Paint && m_running) ++m_paintsWhileRunning;
        return false;
    }

private:
    QWidget& m_control;
    QTimer m_asks;
    bool m_running = false; // the window's thread only
    std::atomic<int> m_paintsWhileRunning{0};
};

} // namespace vt_test
