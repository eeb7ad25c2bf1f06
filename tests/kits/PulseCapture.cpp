/*
 * Runs parec as a child process and turns its raw output into timed samples in memory. start()
 * gives the child a pipe for its audio and a temporary file for its error messages, then launches
 * a thread in which readLoop() appends whole frames and refines the estimated time of frame 0. The
 * query methods read that shared recording under the mutex, during a capture or after it. stop()
 * ends the child first, so that the reader runs out of input, and then joins the thread and closes
 * the pipe.
 */
#include "tests/kits/PulseCapture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/kits/ReadFile.h"
#include "tests/kits/Spawn.h"

// Lock rules: m_mutex guards what the reader thread shares with the caller (the samples, the
// time origin, the end flag); everything else belongs to one of the two threads only.

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

int PulseCapture::suiteGraphQuantumFrames() {
    const char* kind = std::getenv("KELTO_TEST_SOUND_SERVER");
    return kind && std::string(kind) == "pipewire" ? 1024 : 0;
}

// On PipeWire 1024 * 1000.0 / 44100 gives about 23.2 ms; otherwise the result is 0.
double PulseCapture::suiteGraphQuantumMs() { return suiteGraphQuantumFrames() * 1000.0 / 44100; }

PulseCapture::PulseCapture() : PulseCapture(Options{}) {}

PulseCapture::PulseCapture(Options options) : m_options(std::move(options)) {}

// The reader must be joined before its std::thread member goes, as destroying a joinable thread
// terminates the process.
PulseCapture::~PulseCapture() { stop(); }

bool PulseCapture::start(int timeoutMs) {
    if (m_pid > 0) return true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.clear();
        m_haveOrigin = false;
        m_eof = false;
    }
    // Needs no lock: no reader thread exists until the end of the setup below.
    m_partial.clear();
    int pipeFds[2];
    // Close-on-exec keeps other spawned programs from inheriting the write end; a copy left open
    // there would hold back the end of file that readLoop() waits for.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    char errorTemplate[] = "/tmp/kelto-parec-XXXXXX";
    const int errorFd = mkstemp(errorTemplate);
    m_errorFile = errorFd >= 0 ? errorTemplate : "";

    std::vector<std::string> args = {"parec",
                                     "-d",
                                     m_options.device,
                                     "--raw",
                                     "--format=s16le",
                                     "--rate=" + std::to_string(m_options.rate),
                                     "--channels=" + std::to_string(m_options.channels),
                                     "--latency-msec=" + std::to_string(m_options.latencyMs)};
    if (!m_options.server.empty()) args.push_back("--server=" + m_options.server);
    SpawnOutput output;
    output.stdoutFd = pipeFds[1];
    output.stderrFd = errorFd;
    const int rc = spawnProgram(m_pid, args, output);
    // The child has its own copy by now. If this one stayed open, read() would block for good
    // after parec exits.
    close(pipeFds[1]);
    if (errorFd >= 0) close(errorFd);
    if (rc != 0) {
        close(pipeFds[0]);
        m_error = std::string("cannot start parec: ") + std::strerror(rc);
        return false;
    }
    m_fd = pipeFds[0];
    m_reader = std::thread([this] { readLoop(); });

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_samples.empty()) return true;
            if (m_eof) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Read before stop(), which deletes the error file.
    const std::string why = readFile(m_errorFile);
    stop();
    m_error = "parec recorded nothing from " + m_options.device + ": " + why;
    return false;
}

void PulseCapture::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Gives parec about one second (200 waits of 5 ms) to end after SIGTERM.
        for (int i = 0; i < 200 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // If the loop already reaped the child, this call returns -1, not 0, so a PID that is no
        // longer ours gets no SIGKILL.
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // The join comes after the child's end, which closes the pipe's last writer, and before
    // close(), because the reader still uses m_fd.
    if (m_reader.joinable()) m_reader.join();
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_errorFile.empty()) {
        unlink(m_errorFile.c_str());
        m_errorFile.clear();
    }
}

bool PulseCapture::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pid > 0 && !m_eof;
}

void PulseCapture::readLoop() {
    std::vector<uint8_t> buffer(1 << 16);
    const size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(m_options.channels);
    for (;;) {
        const ssize_t got = read(m_fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const Clock::time_point arrived = Clock::now();
        m_partial.insert(m_partial.end(), buffer.begin(), buffer.begin() + got);
        // A read can end in the middle of a frame. With 4-byte stereo frames, 4098 pending bytes
        // give 4096 to store now and leave 2 in m_partial for the next read.
        const size_t whole = m_partial.size() / frameBytes * frameBytes;
        if (whole == 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t old = m_samples.size();
        m_samples.resize(old + whole / sizeof(int16_t));
        std::memcpy(m_samples.data() + old, m_partial.data(), whole);
        m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(whole));
        // Data never arrives before it was produced (plus the monitor's delay): the earliest
        // origin that any delivery implies is the best estimate of when frame 0 was produced.
        const double recordedSeconds =
            static_cast<double>(static_cast<int64_t>(m_samples.size()) / m_options.channels +
                                m_options.monitorDelayFrames) /
            m_options.rate;
        // Counts back from the arrival by the length of everything recorded. At 44.1 kHz, 441
        // frames plus a monitor delay of 1024 put frame 0 about 33.2 ms before this arrival. The
        // time was taken before locking, so a wait for the mutex does not shift it.
        const auto origin = arrived - std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(recordedSeconds));
        if (!m_haveOrigin || origin < m_origin) m_origin = origin;
        m_haveOrigin = true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eof = true;
}

std::vector<int16_t> PulseCapture::samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

std::vector<int16_t> PulseCapture::samplesFrom(int64_t frame) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative frame counts as 0, and a frame at or past the end gives an empty result.
    const size_t at = static_cast<size_t>(std::max<int64_t>(frame, 0)) * m_options.channels;
    if (at >= m_samples.size()) return {};
    return std::vector<int16_t>(m_samples.begin() + static_cast<std::ptrdiff_t>(at),
                                m_samples.end());
}

int64_t PulseCapture::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int64_t>(m_samples.size()) / m_options.channels;
}

int64_t PulseCapture::frameAt(Clock::time_point t) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without any data there is no time origin, so the answer is 0. Later, a time before the
    // origin gives a negative frame.
    if (!m_haveOrigin) return 0;
    const double seconds = std::chrono::duration<double>(t - m_origin).count();
    return static_cast<int64_t>(seconds * m_options.rate);
}

bool PulseCapture::waitForFrames(int64_t count, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (frames() < count) {
        // Counts once more, since the reader may have added the last frames between the loop's
        // test and the end of the recording.
        if (Clock::now() >= deadline || !running()) return frames() >= count;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
