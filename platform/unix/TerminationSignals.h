#pragma once

// Turns SIGTERM, SIGINT and SIGHUP into the Qt signal terminationRequested, so the program
// can close down through its ordinary quit path instead of dying mid-write.
// Thread rules: construct, use and destroy on the GUI thread; at most one instance per
// process. The C handler may run on any thread: it only writes one byte (the signal
// number) into a self-pipe, whose read end a QSocketNotifier watches on the GUI thread.

#include <QObject>
#include <csignal>
#include <memory>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;  // restores the previous dispositions, closes the pipe

    // False when the pipe could not be made or another instance already owns the signals.
    bool isInstalled() const { return m_installed; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readPending();

    class Pipe;
    std::unique_ptr<Pipe> m_pipe;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[3] = {};
    bool m_installed = false;
};
