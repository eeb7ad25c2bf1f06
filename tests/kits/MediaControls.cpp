/*
 * Drives and observes a media player over MPRIS by running playerctl and dbus-send as separate
 * programs. Single commands go through runCommand(), and the text helpers turn a failure into a
 * "<failed: ...>" string, so that a comparison in a test shows the reason. FollowedProperty
 * instead keeps one playerctl running and gathers its output whenever it is asked.
 */
#include "tests/kits/MediaControls.h"

#include "tests/kits/Polling.h"

CommandResult playerctl(const QStringList& arguments, const QString& player) {
    return runCommand(QStringLiteral("playerctl"), QStringList{"-p", player} + arguments);
}

QString playerctlText(const QStringList& arguments, const QString& player) {
    const CommandResult result = playerctl(arguments, player);
    if (!result.ok()) return "<failed: " + result.errors.trimmed() + '>';
    return result.output.trimmed();
}

QStringList listedPlayers() {
    return runCommand(QStringLiteral("playerctl"), {"-l"}).output.split('\n', Qt::SkipEmptyParts);
}

bool waitForPlayer(const QString& name, int timeoutMs) {
    return waitUntil([&] { return listedPlayers().contains(name); }, timeoutMs, 50);
}

CommandResult mprisCall(const QString& busName, const QString& method) {
    return runCommand(
        QStringLiteral("dbus-send"),
        {"--session", "--print-reply", "--dest=" + busName, "/org/mpris/MediaPlayer2", method});
}

bool mprisSend(const QString& busName, const QString& method, const QStringList& arguments) {
    return runCommand(QStringLiteral("dbus-send"),
                      QStringList{"--session", "--type=method_call", "--dest=" + busName,
                                  "/org/mpris/MediaPlayer2", method} +
                          arguments)
        .ok();
}

QString mprisProperty(const QString& busName, const QString& interface, const QString& name) {
    const CommandResult result = runCommand(
        QStringLiteral("dbus-send"),
        {"--session", "--print-reply", "--dest=" + busName, "/org/mpris/MediaPlayer2",
         "org.freedesktop.DBus.Properties.Get", "string:" + interface, "string:" + name});
    if (!result.ok()) return "<failed: " + result.errors.trimmed() + '>';
    // The reply reads like `variant string "Playing"` after its header; skipping the 7 letters of
    // "variant" and collapsing the spaces leaves `string "Playing"`.
    const qsizetype at = result.output.indexOf(QStringLiteral("variant"));
    return at < 0 ? result.output.trimmed() : result.output.mid(at + 7).simplified();
}

FollowedProperty::FollowedProperty(const QString& what) {
    m_process.start(QStringLiteral("playerctl"), {"-p", kPlayerName, "--follow", what});
    m_process.waitForStarted(3000);
}

FollowedProperty::~FollowedProperty() {
    // Asks the follower to end first and kills it only after 2 s, so that no playerctl outlives
    // the test.
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QStringList FollowedProperty::lines() {
    // Lets QProcess take in waiting output without an event loop; with a timeout of 0 it does not
    // block.
    m_process.waitForReadyRead(0);
    // Output is kept across calls, so each call returns the lines from the beginning. The last one
    // may still be incomplete.
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
    QStringList result;
    for (const QString& line : m_output.split('\n', Qt::SkipEmptyParts)) result << line.trimmed();
    return result;
}

bool FollowedProperty::waitForLine(const QString& line, int timeoutMs) {
    // Compares whole lines, and one printed before this call counts too.
    return waitUntil([&] { return lines().contains(line); }, timeoutMs, 20);
}
