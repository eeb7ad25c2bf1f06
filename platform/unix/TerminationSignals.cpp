#include "platform/unix/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <vector>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// Written only on the GUI thread while no handler of ours is installed; the handler only
// reads it. -1: no instance.
volatile sig_atomic_t g_writeFd = -1;

extern "C" void onTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: with the pipe full the byte is dropped, a request is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

// Both ends non-blocking and close-on-exec, so a child never inherits them.
class TerminationSignals::Pipe {
public:
    Pipe() {
        if (::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe() {
        for (int fd : m_fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool isValid() const { return m_fds[0] >= 0; }
    int readFd() const { return m_fds[0]; }
    int writeFd() const { return m_fds[1]; }

private:
    int m_fds[2] = {-1, -1};
};

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // The program writes no diagnostics: a second instance, or no pipe, simply stays inert
    // (the signals keep their previous handling).
    if (g_writeFd >= 0) return;
    m_pipe = std::make_unique<Pipe>();
    if (!m_pipe->isValid()) {
        m_pipe.reset();
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe->readFd(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    g_writeFd = m_pipe->writeFd();
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // interrupted system calls elsewhere simply go on
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &m_previous[i]);
    m_installed = true;
}

TerminationSignals::~TerminationSignals() {
    if (!m_installed) return;
    // Handlers first, so none can write into the pipe once it is closed.
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &m_previous[i], nullptr);
    g_writeFd = -1;
    m_notifier.reset();
    m_pipe.reset();
}

void TerminationSignals::readPending() {
    std::vector<unsigned char> received;
    unsigned char bytes[64];
    for (;;) {
        const ssize_t count = ::read(m_pipe->readFd(), bytes, sizeof bytes);
        if (count > 0)
            received.insert(received.end(), bytes, bytes + count);
        else if (count < 0 && errno == EINTR)
            continue;
        else
            break;  // EAGAIN: drained
    }
    // A slot may well destroy us (the program is closing down).
    const QPointer<TerminationSignals> self(this);
    for (unsigned char signalNumber : received) {
        if (!self) return;
        emit terminationRequested(signalNumber);
    }
}
