#pragma once

// A session bus of the test's own that can start only the accessibility bus (AT-SPI), for the
// players whose message boxes the test reads (tests/kits/box-text). While it lives,
// DBUS_SESSION_BUS_ADDRESS names it in this process's environment, so the players and the
// tools the test runs (playerctl, dbus-send, box-text) meet on it. The accessibility launcher
// it starts sees neither the test display nor the user's folders: it leaves no AT_SPI_BUS
// property on the display (later tests' readers would take that bus for theirs) and nothing
// in the home folder. The bus, and what it started, are ended by their PIDs: this process is
// a child subreaper, so they become its children.
// Thread rules: one thread (the test's).

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>

class AccessibleSessionBus {
public:
    AccessibleSessionBus();
    ~AccessibleSessionBus();
    AccessibleSessionBus(const AccessibleSessionBus&) = delete;
    AccessibleSessionBus& operator=(const AccessibleSessionBus&) = delete;

    // Empty when it runs; else why not.
    QString problem() const { return m_problem; }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    std::optional<QByteArray> m_suiteBus;
    QString m_problem;
};
