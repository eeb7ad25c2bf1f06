#pragma once

// A private sound server with a null sink "test", in a temporary directory of its own, for
// tests that kill or hang their server (never the suite's shared one). The kind follows the
// suite's (KELTO_TEST_SOUND_SERVER: PulseAudio, or PipeWire with WirePlumber and
// pipewire-pulse) unless given; scripts/sound-server starts and stops it, by PID only.

#include <string>

#include "tests/kits/PulseCapture.h"

class PulseTestServer {
public:
    enum class Kind { Suite, PulseAudio, PipeWire };
    // `defaultGraph`: PipeWire as users run it (48 kHz, its default quantum) instead of a
    // 44.1 kHz graph.
    explicit PulseTestServer(Kind kind = Kind::Suite, bool defaultGraph = false);
    ~PulseTestServer();  // stops the server if it runs, removes the directory
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    // Starts (or restarts, on the same socket) and waits until a client can play to "test".
    bool start(std::string& error);
    void kill();     // SIGKILL to the process clients talk to; the rest of it stopped too
    void suspend();  // SIGSTOP: the server hangs
    void resume();   // SIGCONT
    // The process clients talk to (pulseaudio, or pipewire-pulse); 0 when none runs, also
    // when the one started has died (its PID may be another process's by now).
    int pid() const;

    bool isPipeWire() const { return m_pipewire; }
    std::string server() const { return m_server; }
    // A recording of this server's "test" monitor (the process's PULSE_SERVER may be another).
    PulseCapture::Options monitor() const;
    const std::string& dir() const { return m_dir; }

private:
    std::string serverLog() const;  // PulseAudio's log, or pipewire-pulse's
    bool script(const std::string& args, std::string& output) const;
    int scriptPid(const char* command) const;
    void signalServer(int signal);

    bool m_pipewire = false;
    bool m_defaultGraph = false;
    std::string m_dir;
    std::string m_server;
    bool m_running = false;
};
