// kelto-bench-start PLAN LOGDIR: how soon, and how exactly, each player starts.
// Runs every line of PLAN in order, each with a fresh recording of the test sink's monitor:
// the monitor must be quiet, the setup command runs, the player is spawned (the clock starts
// just before the spawn), and as soon as it is heard and ~0.1 s more is recorded it is ended
// by its PID. Nothing else may play to the sink meanwhile.
//
// PLAN: one run a line, tab-separated fields
//   case  player  run  reference.raw|-  expectedMs|-  setup|-  program  arguments...
// `setup` is a shell command run to completion before the clock starts (e.g. restoring the
// player's settings); `expectedMs` is where on the reference the player was asked to start.
// Each player's output is appended to LOGDIR/<player>.log. Exit status 3: the monitor could
// not be recorded (the sound server is gone); the plan was not finished.
//
// Output, one tab-separated line a figure:
//   first_audio_ms    case player run  ms from the spawn to the first non-zero frame at the sink
//   start_error_ms    case player run  where that frame lies on the reference, minus expectedMs
//   start_correlation case player run  how well the recording matched there (1 = same waveform)
//   head_correlation  case player run  the same for the first 1024 frames heard (below 1: the
//                                      start was not yet the file's waveform, e.g. a decoder
//                                      primed after a seek)
//   rss_mib           case player run  the player's VmHWM when it was ended
//   fail              case player run  why the run gave no figure

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildProcess.h"
#include "bench/RawPcm.h"
#include "tests/kits/PulseCapture.h"
#include "tests/kits/SignalMatch.h"

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kQuietMs = 150;          // of digital silence before a spawn
constexpr int kQuietTimeoutMs = 4000;  // for the sink to fall quiet after the run before
constexpr int kHeardTimeoutMs = 10000;
constexpr int64_t kAlignWindowFrames = 4096;
constexpr int64_t kAlignSearchFrames = kBenchRate;  // +-1 s around the asked place
// After a seek, decoders of the ffmpeg family give ~25 ms that are not yet the file's waveform
// (no bit reservoir, no overlap): align a stretch a little later and count back.
constexpr int64_t kAlignAfterFrames = kBenchRate / 10;
constexpr int64_t kHeadFrames = 1024;
constexpr int64_t kTailFrames = kAlignAfterFrames + kAlignWindowFrames + kBenchRate / 20;
constexpr double kMinCorrelation = 0.9;

struct Run {
    std::string caseName, player, run, reference, expectedMs, setup;
    std::vector<std::string> argv;
    std::string key() const { return caseName + "\t" + player + "\t" + run; }
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

void emit(const Run& run, const char* figure, const std::string& value) {
    std::printf("%s\t%s\t%s\n", figure, run.key().c_str(), value.c_str());
    std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The last kQuietMs recorded are all zero.
bool waitForQuiet(const PulseCapture& capture) {
    const int64_t quietFrames = kBenchRate * kQuietMs / 1000;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kQuietTimeoutMs);
    while (Clock::now() < deadline) {
        if (capture.frames() >= quietFrames) {
            const Pcm pcm = capture.samples();
            const int64_t frames = static_cast<int64_t>(pcm.size()) / kBenchChannels;
            if (firstSoundFrame(pcm, kBenchChannels, frames - quietFrames) < 0) return true;
        }
        sleepMs(10);
    }
    return false;
}

// The first non-zero frame at or after `from`, once recorded; -1 if the player ended first or
// nothing came within the limit.
int64_t waitForFirstSound(const PulseCapture& capture, ChildProcess& player, int64_t from,
                          std::string& why) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHeardTimeoutMs);
    int64_t scanned = from;
    while (Clock::now() < deadline) {
        const int64_t frames = capture.frames();
        if (frames > scanned) {
            const Pcm pcm = capture.samples();
            const int64_t heard = firstSoundFrame(pcm, kBenchChannels, scanned);
            if (heard >= 0) return heard;
            scanned = static_cast<int64_t>(pcm.size()) / kBenchChannels;
        }
        if (!player.running()) {
            why = "it ended (" + player.endStatus() + ") before any sound";
            return -1;
        }
        sleepMs(2);
    }
    why = "no sound within " + std::to_string(kHeardTimeoutMs / 1000) + " s";
    return -1;
}

class References {
public:
    const Pcm& get(const std::string& path) {
        auto found = m_cache.find(path);
        if (found == m_cache.end()) found = m_cache.emplace(path, readRawPcm(path)).first;
        return found->second;
    }

private:
    std::map<std::string, Pcm> m_cache;
};

void measurePlayer(const Run& run, const std::string& logDir, References& references,
                   PulseCapture& capture) {
    if (!waitForQuiet(capture)) return emit(run, "fail", "the sink did not fall quiet");
    if (run.setup != "-" && std::system(run.setup.c_str()) != 0)
        return emit(run, "fail", "setup failed: " + run.setup);

    ChildProcess player;
    const int64_t quietUpTo = capture.frames();
    if (!player.start(run.argv, logDir + "/" + run.player + ".log"))
        return emit(run, "fail", player.error());
    std::string why;
    const int64_t heard = waitForFirstSound(capture, player, quietUpTo, why);
    if (heard < 0) return emit(run, "fail", why);
    capture.waitForFrames(heard + kTailFrames, 3000);
    const long rssKb = player.peakRssKb();
    player.stop();
    capture.stop();

    // frameAt() is best once the whole recording has come in: it takes the earliest arrival.
    const int64_t spawnFrame = capture.frameAt(player.spawnedAt());
    emit(run, "first_audio_ms", fixed(framesToMs(heard - spawnFrame, kBenchRate), 1));
    if (rssKb > 0) emit(run, "rss_mib", fixed(rssKb / 1024.0, 1));
    if (run.reference == "-" || run.expectedMs == "-") return;

    const Pcm& reference = references.get(run.reference);
    if (reference.empty()) return emit(run, "fail", "cannot read " + run.reference);
    const double expectedMs = std::stod(run.expectedMs);
    const int64_t expected = msToFrames(expectedMs, kBenchRate);
    const Pcm recording = capture.samples();
    const Match m =
        alignOnReference(recording, reference, kBenchChannels, heard + kAlignAfterFrames,
                         expected + kAlignAfterFrames, kAlignSearchFrames, kAlignWindowFrames);
    if (!m.found || m.correlation < kMinCorrelation)
        return emit(run, "fail",
                    "what was heard is not the reference within 1 s of the asked place "
                    "(correlation " +
                        fixed(m.correlation, 3) + ")");
    const int64_t startFrame = m.referenceFrame - kAlignAfterFrames;
    emit(run, "start_error_ms", fixed(framesToMs(startFrame - expected, kBenchRate), 2));
    emit(run, "start_correlation", fixed(m.correlation, 4));
    const Difference head =
        compare(recording, heard, reference, startFrame, kHeadFrames, kBenchChannels);
    emit(run, "head_correlation", fixed(head.correlation, 4));
}

// False when the monitor cannot be recorded at all: the sound server is gone, and every run
// after this one would fail the same way.
bool measure(const Run& run, const std::string& logDir, References& references) {
    PulseCapture capture;
    if (!capture.start()) {
        emit(run, "fail", "capture: " + capture.error());
        return false;
    }
    measurePlayer(run, logDir, references, capture);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kelto-bench-start PLAN LOGDIR\n";
        return 2;
    }
    std::ifstream plan(argv[1]);
    if (!plan) {
        std::cerr << "kelto-bench-start: cannot read " << argv[1] << "\n";
        return 1;
    }
    References references;
    std::string line;
    while (std::getline(plan, line)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.empty() || f[0].empty() || f[0][0] == '#') continue;
        if (f.size() < 7) {
            std::cerr << "kelto-bench-start: short plan line: " << line << "\n";
            return 1;
        }
        Run run{f[0], f[1], f[2], f[3], f[4], f[5], {f.begin() + 6, f.end()}};
        if (!measure(run, argv[2], references)) {
            std::cerr << "kelto-bench-start: cannot record the monitor; stopping\n";
            return 3;
        }
    }
    return 0;
}
