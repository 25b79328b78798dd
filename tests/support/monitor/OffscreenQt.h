#pragma once

// The monitor window's tests run in the test process on Qt's offscreen platform. Qt only: include it
// from the window's test programs, which link Qt.

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace vt_test {

// One QApplication for the whole test program, on the offscreen platform; never destroyed, as Qt wants.
inline void ensureOffscreenApplication()
{
    static int argc = 1;
    static char name[] = "monitor_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    (void)application;
}

// Runs the event loop until `condition` holds; false after `patience` (it only bounds a hang).
inline bool processEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds patience = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace vt_test
