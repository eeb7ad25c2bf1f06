#pragma once

// Records what a PulseAudio source hears -- by default the monitor of the test null sink
// "test" -- with `parec`, into memory, so a test can check what was really played.
//
//   PulseCapture capture;                                // 44.1 kHz stereo from test.monitor
//   ASSERT_TRUE(capture.start()) << capture.error();     // returns once audio data flows
//   auto t = std::chrono::steady_clock::now();  ...play...
//   capture.stop();
//   Pcm pcm = capture.samples();                         // interleaved s16, from the start
//   int64_t then = capture.frameAt(t);                   // the frame the monitor had reached at t
//
// The monitor runs all the time, so a recording starts with silence (~0.3 s or more): align
// on the first non-zero frame (SignalMatch.h). frameAt() is estimated from the arrival times
// of the data (parec delivers every 10 ms, or every quantum on PipeWire) less the monitor's
// own delay; it is good to a few milliseconds.
// Two captures of the same monitor at once are fine; two *players* on one sink hear each other.
// Threads: one reader thread per running capture; call the methods from one thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PulseCapture {
public:
    struct Options {
        int rate = 44100;
        int channels = 2;
        std::string device = "test.monitor";
        std::string server;  // e.g. "unix:/tmp/x/native"; empty: PULSE_SERVER of the process
        // parec's latency: 10 ms times deliveries closely. On PipeWire it would also pull the
        // whole graph down to a quantum of that size; the test graph stays at 1024 frames.
        int latencyMs = 10;
        // How late the monitor's data arrives after the sink produced it. On PipeWire, where
        // the null sink drives the graph, a recorder gets each block one quantum late
        // (measured at 256 and at 1024 frames); PulseAudio hands a block over as it is made.
        int monitorDelayFrames = suiteGraphQuantumFrames();
    };
    // The graph quantum of the suite's sound server (KELTO_TEST_SOUND_SERVER): PipeWire's
    // 1024 frames at 44.1 kHz (scripts/sound-server), 0 on PulseAudio. It is also how far a
    // stream's clock on PipeWire was measured ahead of the last frame the monitor heard when
    // a pause, a close or a kill stops the sound: the graph's block in flight.
    static int suiteGraphQuantumFrames();
    // The same as a duration: one block of the suite's graph.
    static double suiteGraphQuantumMs();

    PulseCapture();
    explicit PulseCapture(Options options);
    ~PulseCapture();  // stops parec if it still runs
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Starts parec (dropping any earlier recording) and waits until its first data arrives.
    // False (see error()) if parec could not start or delivered nothing within `timeoutMs`.
    bool start(int timeoutMs = 5000);
    // Stops parec (SIGTERM to its PID) and keeps everything it recorded.
    void stop();
    // parec is still recording (false after stop() or once its server went away).
    bool running() const;

    // The recording so far (complete after stop()): interleaved signed 16-bit samples.
    std::vector<int16_t> samples() const;
    // The same from recorded frame `frame` on: cheap to take often during a long recording.
    std::vector<int16_t> samplesFrom(int64_t frame) const;
    int64_t frames() const;
    // The recorded frame that the source was producing at `t` (may lie beyond frames()).
    int64_t frameAt(std::chrono::steady_clock::time_point t) const;
    // Blocks until at least `count` frames are recorded or `timeoutMs` passed.
    bool waitForFrames(int64_t count, int timeoutMs) const;

    const Options& options() const { return m_options; }
    std::string error() const { return m_error; }

private:
    void readLoop();

    Options m_options;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_reader;
    std::string m_error;
    std::string m_errorFile;
    std::vector<uint8_t> m_partial;  // reader thread only: bytes of an incomplete frame

    mutable std::mutex m_mutex;  // guards the members below (shared with the reader)
    std::vector<int16_t> m_samples;
    bool m_haveOrigin = false;
    std::chrono::steady_clock::time_point m_origin;  // when frame 0 was produced
    bool m_eof = false;
};
