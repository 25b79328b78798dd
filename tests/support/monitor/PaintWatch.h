#pragma once

// Whether a window goes on painting while a command of it waits. Qt only, header only: include it from the
// window's test programs, which link Qt.

#include "support/monitor/OffscreenQt.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>

namespace vt_test {

// The longest time a window may go without painting while it waits.
constexpr std::chrono::milliseconds kLongestPaintGap(200);

// Asks a control of the window for a paint every 50 ms from the window's thread, and keeps the longest time
// between two paints it got.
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
    void begin()
    {
        m_longest = milliseconds(0);
        m_last = Clock::now();
        m_asks.start();
    }
    milliseconds end()
    {
        m_asks.stop();
        m_longest = std::max(m_longest, std::chrono::duration_cast<milliseconds>(Clock::now() - m_last));
        return m_longest;
    }

    struct Run {
        milliseconds took;
        milliseconds longestWithoutPaint;
    };
    // Runs `command` as a click runs it, from the event loop, which was painting before and goes on after.
    Run run(const std::function<void()>& command, milliseconds patience = std::chrono::minutes(3))
    {
        begin();
        processEventsUntil([] { return false; }, milliseconds(200));
        milliseconds took{-1};
        QTimer::singleShot(0, &m_control, [&] {
            const Clock::time_point began = Clock::now();
            command();
            took = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
        });
        processEventsUntil([&] { return took.count() >= 0; }, patience);
        processEventsUntil([] { return false; }, milliseconds(100));
        return {took, end()};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_control && event->type() == QEvent::Paint && m_asks.isActive()) {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, std::chrono::duration_cast<milliseconds>(now - m_last));
            m_last = now;
        }
        return false;
    }

private:
    QWidget& m_control;
    QTimer m_asks;
    Clock::time_point m_last;
    milliseconds m_longest{0};
};

} // namespace vt_test
