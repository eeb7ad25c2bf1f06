/*
 * m_pid carries the state: it names the child from a successful start until waitpid() has
 * collected it, and is -1 after that. Collecting happens in running() or at the end of stop(), so
 * the end status appears only after one of these has noticed the end. The peak memory must be
 * asked for before that, while /proc still has the figures.
 */
#include "bench/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "tests/kits/Spawn.h"

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty()) {
        m_error = "no program";
        return false;
    }
    SpawnOutput output;
    output.logPath = logPath;
    output.logMode = 0644;
    m_endStatus.clear();
    m_spawnedAt = std::chrono::steady_clock::now();
    const int rc = spawnProgram(m_pid, argv, output);
    if (rc != 0) {
        m_error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

void ChildProcess::reaped(int status) {
    // Once collected, the number may be given to another process, so it must not be signalled
    // again.
    m_pid = -1;
    m_endStatus = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WTERMSIG(status));
}

bool ChildProcess::running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // With WNOHANG the call returns 0 at once while the child is alive.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        reaped(status);
        return false;
    }
    return true;
}

long ChildProcess::peakRssKb() const {
    if (m_pid <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            long kb = -1;
            in >> kb;
            return kb;
        }
        // Skips the rest of the line, so the next word read is a key again.
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

void ChildProcess::stop(int graceMs) {
    if (!running()) return;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    // Each pass through running() also collects the child, so the wait ends within about 5 ms of
    // its exit.
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!running()) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait needs no deadline.
    if (waitpid(m_pid, &status, 0) == m_pid) reaped(status);
}
