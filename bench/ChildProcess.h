#pragma once

// A program the benchmark starts and ends itself: spawned with its output appended to a log,
// ended by its own PID (SIGTERM, then SIGKILL), never by name.
// Thread rules: one thread.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // stop()s a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH) with stdin from /dev/null and stdout and stderr
    // appended to `logPath`. `spawnedAt` is taken just before the spawn. False: see error().
    bool start(const std::vector<std::string>& argv, const std::string& logPath);
    std::chrono::steady_clock::time_point spawnedAt() const { return m_spawnedAt; }
    pid_t pid() const { return m_pid; }

    // Still running (reaps it if it has ended).
    bool running();
    // How it ended, once it has: "exit N" or "signal N".
    std::string endStatus() const { return m_endStatus; }
    // Its VmHWM in kB (peak resident set); -1 when unknown.
    long peakRssKb() const;
    // SIGTERM; SIGKILL if it is still there after `graceMs`. Waits until it is gone.
    void stop(int graceMs = 3000);
    std::string error() const { return m_error; }

private:
    void reaped(int status);

    pid_t m_pid = -1;
    std::chrono::steady_clock::time_point m_spawnedAt;
    std::string m_endStatus;
    std::string m_error;
};
