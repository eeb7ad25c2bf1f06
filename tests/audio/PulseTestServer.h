#pragma once

// A private PulseAudio server with a null sink "test", in a temporary directory of its own,
// for tests that kill or hang their server (never the suite's shared one). Started, signalled
// and killed by its PID only.

#include <sys/types.h>

#include <string>

class PulseTestServer {
public:
    PulseTestServer();   // makes the directory; does not start
    ~PulseTestServer();  // kills the server if it runs, removes the directory
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    // Starts (or restarts, on the same socket) and waits until it answers.
    bool start(std::string& error);
    void kill();     // SIGKILL: the server dies without a word to its clients
    void suspend();  // SIGSTOP: the server hangs
    void resume();   // SIGCONT

    std::string server() const { return "unix:" + m_dir + "/native"; }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
    pid_t m_pid = -1;
};
