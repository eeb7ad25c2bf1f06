#pragma once

// Every way a test waits on the Qt event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <thread>

// Runs the event loop until `done` holds; false if it still does not after `timeoutMs`.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for `ms` of real time (a real device plays on meanwhile).
inline void processEventsFor(int ms) {
    processEventsUntil([] { return false; }, ms);
}

// Delivers what the code under test has posted, without letting time pass. One pass of the
// event loop delivers only what was posted before it began, and a player's news takes two
// hops: a report hop (the device posts its report to the GUI thread), then a notify hop
// (TMediaPlayer posts the OnNotify that the report causes).
// The player alone: one report hop and one notify hop, and a pass to spare.
constexpr int kPlayerPasses = 3;
// The window: its notify handler may command the player again, which takes both hops once
// more, and a pass to spare.
constexpr int kFormPasses = 5;
inline void deliverPosted(int passes) {
    for (int i = 0; i < passes; ++i) QCoreApplication::processEvents();
}
