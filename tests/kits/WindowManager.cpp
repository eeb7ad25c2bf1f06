/*
 * Runs openbox as a child process that lives no longer than its owner. start() turns down a
 * display it cannot reach or one that is already managed, launches the process, then polls over
 * its own X connection until the screen is managed. stop() ends the child for callers, for the
 * destructor and for a start that got no further.
 */
#include "tests/kits/WindowManager.h"

#include <QFile>

#include "tests/kits/Polling.h"
#include "tests/kits/XServer.h"

WindowManager::~WindowManager() { stop(); }

bool WindowManager::start(int timeoutMs) {
    XServer x;
    if (!x.connected()) {
        m_error = x.error();
        return false;
    }
    if (x.windowManagerRunning()) {
        m_error = QStringLiteral("another window manager already runs on this display");
        return false;
    }
    // The packaged configuration, not whatever a user's home holds: Alt+F4 closes, and
    // Ctrl+F3 is left to the applications.
    QStringList arguments{QStringLiteral("--sm-disable")};
    const QString packaged = QStringLiteral("/etc/xdg/openbox/rc.xml");
    if (QFile::exists(packaged)) arguments << QStringLiteral("--config-file") << packaged;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("openbox"), arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start openbox: ") + m_process.errorString();
        return false;
    }
    // A child that exits ends the wait early, so its state is checked again below. Launch and
    // takeover each get the full timeout: 5000 can mean almost 10 seconds.
    const bool managing = waitUntil(
        [&] { return m_process.state() != QProcess::Running || x.windowManagerRunning(); },
        timeoutMs);
    if (!managing || m_process.state() != QProcess::Running) {
        m_error = QStringLiteral("openbox did not take over the screen");
        stop();
        return false;
    }
    return true;
}

void WindowManager::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();  // SIGTERM to its PID
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}
