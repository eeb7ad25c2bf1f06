// test-guard: ctest runs every test through it (tests/CMakeLists.txt).
//
//   test-guard COMMAND [ARGS...]
//
// Why: a test that crashed or was killed at ctest's timeout left what it had started running
// (the private sound servers scripts/sound-server puts in the background are reparented to
// init, out of ctest's reach), and a test that hung until that timeout was killed without a
// word about where it was. As a child subreaper the guard inherits every orphan of the test;
// once the test has ended, however it ended, it ends them all (SIGTERM, a short grace, SIGKILL)
// and reaps them. Its own timeout fires a little before ctest's (KELTO_TEST_TIMEOUT, the
// test's TIMEOUT): it prints the backtrace of every thread of the test and of what the test
// started, then ends them. The exit status is the test's; a test killed by a signal kills the
// guard with the same signal, so ctest reports it as before. Should ctest kill the guard itself
// (SIGKILL to each process whose parent it is, found in /proc), the adopted ones are the
// guard's children and die with it.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGrace = 1s;  // between SIGTERM and SIGKILL

struct ProcessState {
    pid_t ppid = 0;
    char state = '?';
};

bool readState(pid_t pid, ProcessState& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    // The command name in parentheses may hold spaces and parentheses itself.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return false;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %d", &out.state, &ppid) != 2) return false;
    out.ppid = ppid;
    return true;
}

bool alive(pid_t pid) {
    ProcessState s;
    return readState(pid, s) && s.state != 'Z' && s.state != 'X';
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string commandLine(pid_t pid) {
    std::string line = readText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : line) {
        if (c == '\0' || c == '\n') c = ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    return line.empty() ? "[" + readText("/proc/" + std::to_string(pid) + "/comm") + "]" : line;
}

// Every living process below this one, parents before their children.
std::vector<pid_t> descendants() {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            ProcessState s;
            if (pid > 0 && *end == '\0' && readState(static_cast<pid_t>(pid), s))
                children[s.ppid].push_back(static_cast<pid_t>(pid));
        }
        closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> queue{getpid()};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        for (const pid_t child : children[queue[i]]) {
            queue.push_back(child);
            if (alive(child)) found.push_back(child);
        }
    }
    return found;
}

// The PID may have been reused since the scan: the pidfd holds on to one process, which is
// signalled only if it is still below us.
void signalDescendant(pid_t pid, int signal, const std::set<pid_t>& tree) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ENOSYS) kill(pid, signal);
        return;
    }
    ProcessState s;
    if (readState(pid, s) && (s.ppid == getpid() || tree.count(s.ppid)))
        syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    close(fd);
}

pid_t testPid = 0;
int testStatus = 0;
bool testEnded = false;

// Reaps whatever has ended; false once no child is left at all.
bool reap() {
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid == 0) return true;
        if (pid < 0) return errno != ECHILD;
        if (pid == testPid) {
            testStatus = status;
            testEnded = true;
        }
    }
}

// Ends every descendant, the adopted ones too, until no child is left: a process that forks
// while the others are ending is caught by the next round.
std::vector<std::string> endDescendants() {
    std::vector<std::string> ended;
    while (reap()) {
        const std::vector<pid_t> tree = descendants();
        if (tree.empty()) {
            std::this_thread::sleep_for(10ms);  // a child that is ending: reaped next round
            continue;
        }
        const std::set<pid_t> members(tree.begin(), tree.end());
        for (const pid_t pid : tree) {
            if (pid != testPid && ended.size() < 40)
                ended.push_back(commandLine(pid) + " (" + std::to_string(pid) + ")");
            signalDescendant(pid, SIGTERM, members);
            signalDescendant(pid, SIGCONT, members);  // a stopped one would hold SIGTERM
        }
        const auto deadline = Clock::now() + kGrace;
        while (Clock::now() < deadline &&
               std::any_of(tree.begin(), tree.end(), [](pid_t pid) { return alive(pid); })) {
            reap();
            std::this_thread::sleep_for(20ms);
        }
        for (const pid_t pid : tree) {
            if (alive(pid)) signalDescendant(pid, SIGKILL, members);
        }
    }
    return ended;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// gdb is a child like any other: it is waited for here, and killed at the deadline.
void printBacktraces(pid_t pid, Clock::time_point deadline) {
    std::fprintf(stderr, "test-guard: --- threads of %s (%d)\n", commandLine(pid).c_str(), pid);
    const pid_t gdb = fork();
    if (gdb == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        if (FILE* null = std::fopen("/dev/null", "r")) dup2(fileno(null), STDIN_FILENO);
        unsetenv("DEBUGINFOD_URLS");
        const std::string target = std::to_string(pid);
        execlp("gdb", "gdb", "-nx", "-q", "-batch", "-iex", "set debuginfod enabled off", "-ex",
               "set pagination off", "-ex", "thread apply all bt", "-p", target.c_str(),
               static_cast<char*>(nullptr));
        std::fprintf(stderr, "test-guard: gdb: %s\n", std::strerror(errno));
        _exit(127);
    }
    if (gdb < 0) return;
    int status = 0;
    while (waitpid(gdb, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(gdb, SIGKILL);
            waitpid(gdb, &status, 0);
            std::fprintf(stderr, "test-guard: (gdb ran out of time)\n");
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Python prints its own stack on SIGABRT (faulthandler, PYTHONFAULTHANDLER), which says more
// than the interpreter's C frames.
void abortPythons() {
    bool any = false;
    for (const pid_t pid : descendants()) {
        if (readText("/proc/" + std::to_string(pid) + "/comm").rfind("python", 0) != 0) continue;
        const rlimit noCore{0, 0};
        prlimit(pid, RLIMIT_CORE, &noCore, nullptr);
        std::fprintf(stderr, "test-guard: --- Python stack of %s (%d)\n", commandLine(pid).c_str(),
                     pid);
        kill(pid, SIGABRT);
        any = true;
    }
    if (any) std::this_thread::sleep_for(300ms);
}

void whereItWas(Clock::time_point deadline) {
    const std::vector<pid_t> tree = descendants();
    std::fprintf(stderr, "test-guard: the processes below the guard:\n");
    for (const pid_t pid : tree) {
        ProcessState s;
        readState(pid, s);
        std::fprintf(stderr, "  %7d %7d %c  %s\n", pid, s.ppid, s.state, commandLine(pid).c_str());
    }
    // The test first; then what it started, as long as there is time.
    std::vector<pid_t> order{testPid};
    for (const pid_t pid : tree) {
        if (pid != testPid && order.size() < 8) order.push_back(pid);
    }
    for (const pid_t pid : order) {
        if (Clock::now() + 500ms >= deadline) break;
        if (alive(pid)) printBacktraces(pid, deadline);
    }
    abortPythons();
}

// Before the guard becomes a subreaper: the PipeWire that fresh-state starts again is the
// suite's, for the tests after this one, and must not be adopted and ended with this test.
bool freshSoundState() {
    const char* dir = std::getenv("KELTO_TEST_SOUND_DIR");
    if (!dir || !*dir) return true;
    const pid_t pid = fork();
    if (pid == 0) {
        execl(KELTO_SOURCE_DIR "/scripts/sound-server", "sound-server", "fresh-state", dir,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

[[noreturn]] void dieLike(int sig) {
    const rlimit noCore{0, 0};  // the test's core, if any, is the one worth having
    setrlimit(RLIMIT_CORE, &noCore);
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

std::string signalName(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    return std::string(abbrev ? std::string("SIG") + abbrev : std::to_string(signal)) + " (" +
           strsignal(signal) + ")";
}
// The program, or the script an interpreter runs.
std::string testName(int argc, char** argv) {
    const auto base = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    const std::string program = base(argv[0]);
    const bool interpreter =
        program.rfind("python", 0) == 0 || program == "bash" || program == "sh";
    return interpreter && argc > 1 && argv[1][0] != '-' ? program + " " + base(argv[1]) : program;
}
}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: test-guard COMMAND [ARGS...]\n");
        return 2;
    }
    const std::string name = testName(argc - first, argv + first);
    const auto start = Clock::now();

    // ctest kills at TIMEOUT; the guard stops earlier, by a margin that leaves gdb and the
    // cleanup time to run: gdb needed more than 2.5 s on a loaded two-core machine.
    double ctestTimeout = 0;
    if (const char* value = std::getenv("KELTO_TEST_TIMEOUT")) ctestTimeout = std::atof(value);
    const double margin = std::clamp(ctestTimeout / 6, 10.0, 20.0);
    const double timeout = ctestTimeout > 0 ? std::max(ctestTimeout - margin, 1.0) : 0;
    const auto timeoutAt =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    const auto ctestKillsAt = start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(ctestTimeout));

    if (!freshSoundState()) {
        std::fprintf(stderr, "test-guard: the sound server's fresh-state step failed\n");
        return 1;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "test-guard: PR_SET_CHILD_SUBREAPER: %s\n", std::strerror(errno));
        return 1;
    }
    sigset_t watched;
    sigset_t previous;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&watched, signal);
    sigprocmask(SIG_BLOCK, &watched, &previous);
    setenv("PYTHONFAULTHANDLER", "1", 0);

    testPid = fork();
    if (testPid < 0) {
        std::fprintf(stderr, "test-guard: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (testPid == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        // Under Yama's ptrace_scope 1 only an ancestor may attach; gdb is the guard's child.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "test-guard: %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }

    bool timedOut = false;
    int interruptedBy = 0;
    while (!testEnded) {
        siginfo_t info;
        timespec wait{1, 0};
        if (timeout > 0) {
            const double left = std::chrono::duration<double>(timeoutAt - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            wait.tv_sec = static_cast<time_t>(std::min(left, 1.0));
            wait.tv_nsec = static_cast<long>((std::min(left, 1.0) - wait.tv_sec) * 1e9);
        }
        const int signal = sigtimedwait(&watched, &info, &wait);
        if (signal == SIGCHLD || signal < 0) {
            reap();
        } else {
            interruptedBy = signal;
            break;
        }
    }

    if (timedOut) {
        std::fprintf(stderr, "test-guard: %s timed out after %.0f s (ctest's TIMEOUT: %.0f s)\n",
                     name.c_str(), timeout, ctestTimeout);
        whereItWas(ctestKillsAt - 2500ms);
    } else if (interruptedBy) {
        std::fprintf(stderr, "test-guard: got %s; ending %s\n", signalName(interruptedBy).c_str(),
                     name.c_str());
    }
    const std::vector<std::string> left = endDescendants();
    if (!left.empty()) {
        std::fprintf(stderr, "test-guard: ended what %s left running:\n", name.c_str());
        for (const std::string& line : left) std::fprintf(stderr, "  %s\n", line.c_str());
    }

    if (timedOut) return 124;
    if (interruptedBy) dieLike(interruptedBy);
    if (WIFSIGNALED(testStatus)) {
        std::fprintf(stderr, "test-guard: %s was killed by %s after %.1f s\n", name.c_str(),
                     signalName(WTERMSIG(testStatus)).c_str(), secondsSince(start));
        dieLike(WTERMSIG(testStatus));
    }
    return WIFEXITED(testStatus) ? WEXITSTATUS(testStatus) : 1;
}
