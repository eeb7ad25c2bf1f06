/*
 * Runs a helper program synchronously and returns its output with how it ended; a failed start, a
 * crash or an overrun comes back as exit code -1 in the result.
 */
#include "tests/kits/Commands.h"

#include <QProcess>

// The limit applies to starting and to finishing separately, and a killed child gets another
// second to be reaped.
CommandResult runCommand(const QString& program, const QStringList& arguments, int timeoutMs) {
    CommandResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        result.errors = process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();  // our own child, by its PID
        process.waitForFinished(1000);
        result.errors = QStringLiteral("%1 overran %2 ms").arg(program).arg(timeoutMs);
        return result;
    }
    result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit) result.exitCode = process.exitCode();
    return result;
}

CommandResult xdotool(const QStringList& arguments, int timeoutMs) {
    return runCommand(QStringLiteral("xdotool"), arguments, timeoutMs);
}
