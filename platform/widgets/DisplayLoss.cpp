/*
 * Puts a message handler in front of the previous one, which still gets each message first, and
 * runs the stored callback before a display-loss warning returns to Qt. On the GUI thread the
 * callback runs inside the handler; from another thread it is queued to the application object
 * while the caller waits on a semaphore.
 */
#include "platform/widgets/DisplayLoss.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace {
QtMessageHandler g_previousHandler = nullptr;
std::function<void()>* g_lastWords = nullptr;  // lives to the end of the process
QSemaphore* g_spoken = nullptr;
std::atomic<bool> g_posted{false};
bool g_ranOnGuiThread = false;  // GUI thread only

// The flag is set before the callback runs, so a display-loss warning raised by the callback
// itself returns here instead of recursing.
void speakOnGuiThread() {
    if (g_ranOnGuiThread) return;
    g_ranOnGuiThread = true;
    try {
        (*g_lastWords)();
    } catch (...) {
    }
    // Enough for every thread that may be waiting.
    g_spoken->release(64);
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
    if (type == QtDebugMsg || type == QtInfoMsg || !announcesDisplayLoss(message)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        speakOnGuiThread();
        return;
    }
    // Only the first thread posts; later ones just wait, or pass at once on permits left over
    // after the callback has run.
    if (!g_posted.exchange(true))
        QMetaObject::invokeMethod(app, &speakOnGuiThread, Qt::QueuedConnection);
    g_spoken->tryAcquire(1, kLastWordsWaitMs);
}
}  // namespace

bool announcesDisplayLoss(const QString& message) {
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

void runBeforeDisplayLossEnds(std::function<void()> lastWords) {
    if (g_lastWords) return;
    g_lastWords = new std::function<void()>(std::move(lastWords));
    g_spoken = new QSemaphore;
    g_previousHandler = qInstallMessageHandler(&onMessage);
}
