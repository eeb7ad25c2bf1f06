// Real signals sent to this very process: each test installs TerminationSignals first, so
// no termination signal ever reaches the default disposition.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/unix/TerminationSignals.h"
#include "tests/kits/EventLoopWait.h"

namespace {

// Lets late duplicates show up before a test counts.
void drainEvents() { processEventsFor(100); }

struct Recorder {
    // The lambda holds this recorder's address, and the connection ends only with the source. A
    // recorder must therefore not be copied or moved, and the source must not emit after it is
    // gone.
    explicit Recorder(TerminationSignals& source) {
        QObject::connect(&source, &TerminationSignals::terminationRequested,
                         [this](int number) { received.push_back(number); });
    }
    std::vector<int> received;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Reading the directory itself takes a descriptor, which is left out because it closes on return.
// An unreadable directory gives an empty set.
std::set<int> openFds() {
    std::set<int> fds;
    std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
    if (!dir) return fds;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != dirfd(dir.get())) fds.insert(fd);
    }
    return fds;
}

// raise() targets the calling thread, whereas kill() targets the process, and any thread that does
// not block the signal may take it.
enum class Sender { Raise, Kill };

struct Case {
    int signalNumber;
    Sender sender;
};

// ASSERT_EQ in a helper returns from the helper alone. The calling test goes on and then fails in
// its own wait.
void send(const Case& c) {
    if (c.sender == Sender::Raise)
        ASSERT_EQ(raise(c.signalNumber), 0);
    else
        ASSERT_EQ(kill(getpid(), c.signalNumber), 0);
}

class TerminationSignalsDelivery : public ::testing::TestWithParam<Case> {};

TEST_P(TerminationSignalsDelivery, ArrivesOnceWithItsNumber) {
    TerminationSignals termination;
    ASSERT_TRUE(termination.isInstalled());
    Recorder recorder(termination);

    send(GetParam());
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.received.empty(); }, 2000));
    drainEvents();
    // The braces make a list of one element, so this checks the count as well as the number.
    EXPECT_EQ(recorder.received, std::vector<int>{GetParam().signalNumber});
}

INSTANTIATE_TEST_SUITE_P(Table, TerminationSignalsDelivery,
                         ::testing::Values(Case{SIGTERM, Sender::Raise},
                                           Case{SIGINT, Sender::Raise}, Case{SIGHUP, Sender::Raise},
                                           Case{SIGTERM, Sender::Kill}, Case{SIGINT, Sender::Kill},
                                           Case{SIGHUP, Sender::Kill}));

TEST(TerminationSignals, SignalsInARowAllArriveInOrder) {
    TerminationSignals termination;
    Recorder recorder(termination);
    // Nothing is read in between: a single pending flag would merge the two SIGTERMs.
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    // At least three, not exactly three, so that a surplus signal shows up in the comparison below
    // and not as a timeout.
    ASSERT_TRUE(processEventsUntil([&] { return recorder.received.size() >= 3; }, 2000));
    drainEvents();
    EXPECT_EQ(recorder.received, (std::vector<int>{SIGTERM, SIGTERM, SIGHUP}));
}

TEST(TerminationSignals, FloodNeverBlocksAndKeepsErrno) {
    TerminationSignals termination;
    Recorder recorder(termination);
    // More signals than a pipe holds: once it is full the handler's write fails (EAGAIN), and
    // must neither block nor leak that errno into the interrupted code.
    constexpr int kCount = 70000;
    // Counted and checked once after the loop, which keeps assertion code from touching errno
    // between the signals. EDOM serves as a mark that a failed pipe write would overwrite with
    // EAGAIN.
    int clobbered = 0;
    for (int i = 0; i < kCount; ++i) {
        errno = EDOM;
        raise(SIGINT);
        if (errno != EDOM) ++clobbered;
    }
    EXPECT_EQ(clobbered, 0);
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.received.empty(); }, 2000));
    drainEvents();
    // Fewer than sent: the pipe did fill up (64 KiB), so the failing write was exercised.
    EXPECT_LT(recorder.received.size(), size_t(kCount));
    // Whatever got through must be intact: the SIGINTs have to make up the whole list. The cast
    // matches the signed type that std::count returns.
    EXPECT_EQ(std::count(recorder.received.begin(), recorder.received.end(), SIGINT),
              std::ptrdiff_t(recorder.received.size()));
    // Still usable afterwards.
    recorder.received.clear();
    // The earlier entries are cleared first, or the wait would succeed at once without this signal
    // having arrived.
    raise(SIGTERM);
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.received.empty(); }, 2000));
    EXPECT_EQ(recorder.received, std::vector<int>{SIGTERM});
}

TEST(TerminationSignals, PipeIsNonBlockingCloseOnExecAndClosedAfterwards) {
    // Descriptors already open are noted first, so the difference is what the object opened: the
    // two ends of its pipe. The set lives outside the inner block because the numbers are tested
    // again after destruction.
    const std::set<int> before = openFds();
    std::set<int> added;
    {
        TerminationSignals termination;
        for (int fd : openFds()) {
            if (!before.count(fd)) added.insert(fd);
        }
        ASSERT_EQ(added.size(), 2u);
        for (int fd : added) {
            // Non-blocking is a status flag (F_GETFL) and close-on-exec a descriptor flag
            // (F_GETFD), hence two queries. Each pipe end carries its own flags, so both ends are
            // checked.
            EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "fd " << fd;
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
        }
    }
    // fcntl fails with -1 on a closed descriptor. Nothing may open a file between the destructor
    // and this loop, as the kernel hands out the lowest free number again.
    for (int fd : added) EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "fd " << fd << " still open";
}

// Global because a signal handler receives only the number and has no way to reach a test's local
// variables.
std::vector<int> g_previousHandlerCalls;
extern "C" void previousHandler(int number) { g_previousHandlerCalls.push_back(number); }

TEST(TerminationSignals, DestructorRestoresPreviousHandlers) {
    const int numbers[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction mine = {};
    mine.sa_handler = previousHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction original[3];
    // Each call puts the test's handler in place and saves the one it replaces, for the last loop
    // of the test.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sigaction(numbers[i], &mine, &original[i]), 0);

    {
        TerminationSignals termination;
        Recorder recorder(termination);
        raise(SIGINT);
        ASSERT_TRUE(processEventsUntil([&] { return !recorder.received.empty(); }, 2000));
        // While the object is installed it replaces the earlier handler and does not pass the
        // signal on to it.
        EXPECT_TRUE(g_previousHandlerCalls.empty());
    }
    g_previousHandlerCalls.clear();
    // raise() returns only after the handler has run, so the calls are recorded in this order
    // without the event loop.
    for (int number : numbers) raise(number);
    EXPECT_EQ(g_previousHandlerCalls, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));

    // Dispositions belong to the whole process, so without this step later tests would inherit
    // previousHandler.
    for (int i = 0; i < 3; ++i) sigaction(numbers[i], &original[i], nullptr);
}

TEST(TerminationSignals, SecondInstanceStaysOutOfTheWay) {
    TerminationSignals first;
    Recorder firstRecorder(first);
    // Declared outside the block because the lambda below refers to it and it is read after the
    // second instance is gone.
    std::vector<int> secondReceived;
    {
        TerminationSignals second;
        EXPECT_FALSE(second.isInstalled());
        QObject::connect(&second, &TerminationSignals::terminationRequested,
                         [&](int number) { secondReceived.push_back(number); });
    }  // its destructor must leave the first instance's handlers in place
    // Sent once the second instance is destroyed: had its destructor reset the handlers, the first
    // would receive nothing.
    raise(SIGHUP);
    ASSERT_TRUE(processEventsUntil([&] { return !firstRecorder.received.empty(); }, 2000));
    drainEvents();
    EXPECT_EQ(firstRecorder.received, std::vector<int>{SIGHUP});
    EXPECT_TRUE(secondReceived.empty());
}

// The program writes no diagnostics: where it cannot work it stays inert, silently.
TEST(TerminationSignals, WhereItCannotWorkItSaysNothing) {
    // Static because a message handler is a plain function pointer, so the lambda cannot capture.
    // It keeps its contents between runs of the test, hence the clear.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    {
        TerminationSignals first;
        TerminationSignals second;  // another instance already handles the signals
        EXPECT_FALSE(second.isInstalled());
    }
    {
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit none = old;
        // The limit is one above the highest number allowed, so 3 leaves 0, 1 and 2. Only the soft
        // limit changes, which lets the process raise it again, and descriptors already open stay
        // open.
        none.rlim_cur = 3;  // only the standard streams: no pipe can be made
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        // The instances above are already destroyed, so the missing pipe is what keeps this one
        // from installing.
        TerminationSignals noPipe;
        // Restored before any check, since reporting a failure or running other code may need a
        // descriptor.
        setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_FALSE(noPipe.isInstalled());
    }
    // Put back before the check, so that no later message is swallowed by this test's handler.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

}  // namespace
