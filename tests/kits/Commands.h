#pragma once

// Short helper programs (xdotool) run to completion with a deadline.

#include <QString>
#include <QStringList>

struct CommandResult {
    int exitCode = -1;  // -1: did not start, crashed or overran its deadline (then killed)
    QString output;     // standard output
    QString errors;     // standard error
    bool ok() const { return exitCode == 0; }
};

CommandResult runCommand(const QString& program, const QStringList& arguments,
                         int timeoutMs = 5000);

// xdotool with these arguments; its exit status 0 is success.
CommandResult xdotool(const QStringList& arguments, int timeoutMs = 5000);
