#pragma once

// Qt ends the program itself when the display connection is lost, each time right after a
// warning of its own: on X11 with exit(1) on the GUI thread, on Wayland with _exit(1) on its
// event thread. Neither goes through the event loop's quit, so no close of ours would run.
// This hook knows those warnings and runs `lastWords` on the GUI thread before Qt goes on.
//
// Thread rules: install once, on the GUI thread, after the QApplication exists; it stays to
// the end. The message handler may run on any thread: on the GUI thread it runs lastWords
// there and then; on another it posts them to the GUI thread and waits until they are done,
// at most kLastWordsWaitMs (the GUI thread may be stuck too), then lets Qt end the program.
// lastWords runs once; an exception it throws is dropped.

#include <QString>
#include <functional>

inline constexpr int kLastWordsWaitMs = 2000;

void runBeforeDisplayLossEnds(std::function<void()> lastWords);

// Whether Qt's message says the display connection is gone (Qt 6.4's xcb and Wayland texts).
bool announcesDisplayLoss(const QString& message);
