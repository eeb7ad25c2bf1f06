// The device on PipeWire as users' desktops run it: the graph at 48 kHz with its default
// quantum, so our 44.1 kHz streams are resampled on the way to the sink and again on the way
// to the recording. Checks that survive resampling: the start by correlation, the level, no
// block of digital silence, no underflow, and a stream that leaves the quantum alone.
// One private PipeWire for the binary; the suite's shared server is never touched.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/audio/Fades.h"
#include "platform/audio/pulse/PulseBackend.h"
#include "platform/audio/pulse/PulseDevice.h"
#include "tests/kits/PulseCapture.h"
#include "tests/kits/PulseKit.h"
#include "tests/kits/PulseTestServer.h"
#include "tests/kits/TransitionMeter.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kGraphRate = 48000;
constexpr int kDefaultQuantum = 1024;

int64_t framesOf(int ms) { return msToFrames(ms, kRate); }

// A run of this many all-zero frames inside the music is a dropout.
constexpr int64_t kDropoutFrames = 32;

struct Silence {
    int64_t frames = 0;  // a run of all-zero frames
    int64_t at = -1;     // where it starts
};
// Every dropout-long run of all-zero frames in [from, to), in order.
std::vector<Silence> silences(const Pcm& pcm, int64_t from, int64_t to) {
    std::vector<Silence> found;
    int64_t run = 0;
    for (int64_t f = from; f <= to; ++f) {
        bool zero = f < to;
        for (int c = 0; zero && c < kChannels; ++c) zero = pcm[f * kChannels + c] == 0;
        if (zero) {
            ++run;
            continue;
        }
        if (run >= kDropoutFrames) found.push_back({run, f - run});
        run = 0;
    }
    return found;
}

testing::AssertionResult noDropout(const Pcm& pcm, int64_t from, int64_t to) {
    const int64_t recorded = int64_t(pcm.size()) / kChannels;
    if (to > recorded)
        return testing::AssertionFailure()
               << "the recording ends " << framesToMs(to - recorded, kRate) << " ms too early";
    const std::vector<Silence> found = silences(pcm, from, to);
    if (found.empty()) return testing::AssertionSuccess();
    const Silence s =
        *std::max_element(found.begin(), found.end(),
                          [](const Silence& a, const Silence& b) { return a.frames < b.frames; });
    return testing::AssertionFailure() << s.frames << " frames of digital silence at "
                                       << framesToMs(s.at - from, kRate) << " ms";
}

// What the graph's own missed cycle leaves at the monitor: one stretch of silence no longer
// than a quantum (at our rate), and nothing else. The test's stream not underflowing tells
// that it is not ours.
bool onlyOneMissedCycle(const Pcm& pcm, int64_t from, int64_t to) {
    const int64_t quantumFrames = int64_t(kDefaultQuantum) * kRate / kGraphRate + 1;
    const std::vector<Silence> found = silences(pcm, from, to);
    return found.size() == 1 && found.front().frames <= quantumFrames;
}

class PipeWireDefaults : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new PulseTestServer(PulseTestServer::Kind::PipeWire, true);
        std::string error;
        s_started = s_server->start(error);
        s_error = error;
        if (s_started) setenv("PULSE_SERVER", s_server->server().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_started) << s_error; }

    std::unique_ptr<AudioDevice> open(const char* name) {
        std::string error;
        std::unique_ptr<AudioDevice> device = m_backend.open(fixture(name), &m_log, &m_log, error);
        EXPECT_TRUE(device) << name << ": " << error;
        return device;
    }
    PulseCapture::Options monitor() const {
        PulseCapture::Options options = s_server->monitor();
        options.latencyMs = 100;  // the recorder must not change the quantum it checks
        return options;
    }
    // A recorder of `latencyMs` that the graph runs at `quantum` frames (at its own rate) for.
    PulseCapture::Options monitorAt(int latencyMs, int quantum) const {
        PulseCapture::Options options = monitor();
        options.latencyMs = latencyMs;
        options.monitorDelayFrames = int64_t(quantum) * kRate / kGraphRate;
        return options;
    }

    static PulseTestServer* s_server;
    static bool s_started;
    static std::string s_error;
    static PulseBackend m_backend;
    ReportLog m_log;
};
PulseTestServer* PipeWireDefaults::s_server = nullptr;
bool PipeWireDefaults::s_started = false;
std::string PipeWireDefaults::s_error;
PulseBackend PipeWireDefaults::m_backend;

struct StartCase {
    const char* file;
    int fromMs;
};

TEST_F(PipeWireDefaults, StartsWhereAskedAtTheLevelOfTheFile) {
    const StartCase cases[] = {{"cbr.mp3", 0}, {"cbr.mp3", 2345}, {"pcm16.wav", 4000}};
    for (const StartCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " from " << c.fromMs << " ms");
        const Pcm ref = readReference(c.file);
        std::unique_ptr<AudioDevice> device = open(c.file);
        ASSERT_TRUE(device);
        PulseCapture capture(monitor());
        ASSERT_TRUE(capture.start()) << capture.error();
        ASSERT_TRUE(device->play(c.fromMs));
        // Long enough for the checks' 500 ms after the first sound, however late it comes.
        processEventsFor(1200);
        device.reset();
        capture.stop();

        const Pcm rec = capture.samples();
        // Resampling rings: the first frame above a small threshold is the start.
        const int64_t heard = firstSoundFrame(rec, kChannels, 0, 16);
        ASSERT_GE(heard, 0) << "nothing was played";
        const int64_t expected = framesOf(c.fromMs);
        const Match m = alignOnReference(rec, ref, kChannels, heard + framesOf(20),
                                         expected + framesOf(20), kRate / 4);
        EXPECT_GT(m.correlation, 0.95) << "heard from " << heard;
        EXPECT_LE(std::abs(framesToMs(m.referenceFrame - framesOf(20) - expected, kRate)), 5.0);
        const int64_t span = framesOf(300);
        EXPECT_NEAR(levelDb(rec, kChannels, heard + framesOf(50), span) -
                        levelDb(ref, kChannels, m.referenceFrame + framesOf(30), span),
                    0.0, 0.5);
        EXPECT_TRUE(noDropout(rec, heard, heard + framesOf(500)));
    }
}

TEST_F(PipeWireDefaults, ThirtySecondsWithoutADropoutAtTheDefaultQuantum) {
    // Played once more only when the first recording's one fault is a missed graph cycle.
    for (int recording = 1; recording <= 2; ++recording) {
        SCOPED_TRACE(recording);
        std::unique_ptr<AudioDevice> device = open("long.mp3");
        ASSERT_TRUE(device);
        PulseCapture capture(monitor());
        ASSERT_TRUE(capture.start()) << capture.error();
        ASSERT_TRUE(device->play(0));
        processEventsFor(500);
        const ServerStream stream = serverStream(s_server->server());
        ASSERT_TRUE(stream.found);
        EXPECT_GE(stream.latencyMs, 1000.0 * kDefaultQuantum / kGraphRate)
            << "the stream asks for a quantum below the default";
        processEventsFor(29500);
        EXPECT_EQ(device->state(), DeviceState::Playing);
        const int underflows = dynamic_cast<PulseDevice&>(*device).underflows();
        EXPECT_EQ(underflows, 0);
        device.reset();
        capture.stop();

        const Pcm rec = capture.samples();
        const int64_t heard = firstSoundFrame(rec, kChannels, 0, 16);
        const int64_t last = lastSoundFrame(rec, kChannels, -1, 16);
        ASSERT_GE(heard, 0);
        EXPECT_GE(last - heard, framesOf(29000)) << "less than 30 s were heard";
        // A block of digital zero inside the music is a dropout (the fixture has none).
        const testing::AssertionResult unbroken = noDropout(rec, heard, last);
        if (!unbroken && recording == 1 && underflows == 0 && !HasFailure() &&
            onlyOneMissedCycle(rec, heard, last)) {
            std::printf("missed graph cycle: %s, no underflow of ours; recording once more\n",
                        unbroken.message());
            continue;
        }
        EXPECT_TRUE(unbroken);
        break;
    }
}

struct QuantumCase {
    const char* name;
    int recorderLatencyMs;  // what the recorder asks for: above ours leaves the quantum to us
    int quantum;            // the graph's block then, at 48 kHz
};

// After the pause, the sound goes on either on the same device, or (a close and the next
// start) on a new one at the position the first reported.
struct GoOnCase {
    const char* name;
    bool reopen;
};

// A pause fades out at the read index: heard one graph block later, whatever set the block,
// and what follows it goes on from the first frame the fade did not play.
TEST_F(PipeWireDefaults, APauseIsHeardWithinABlockAndWhatFollowsSkipsNothing) {
    const QuantumCase quanta[] = {{"the quantum our stream asks for", 43, 2048},
                                  {"another client at 256 frames", 5, 256}};
    const GoOnCase goOns[] = {{"resume", false}, {"close, then start at the position", true}};
    const Pcm ref = readReference("cbr.mp3");
    for (const QuantumCase& q : quanta) {
        for (const GoOnCase& g : goOns) {
            SCOPED_TRACE(testing::Message() << q.name << "; " << g.name);
            std::unique_ptr<AudioDevice> device = open("cbr.mp3");
            ASSERT_TRUE(device);
            PulseCapture capture(monitorAt(q.recorderLatencyMs, q.quantum));
            ASSERT_TRUE(capture.start()) << capture.error();
            ASSERT_TRUE(device->play(1000));
            processEventsFor(800);
            const Clock::time_point paused = Clock::now();
            device->pause();
            processEventsFor(400);
            if (g.reopen) {
                const int64_t positionMs = device->positionMs();
                device.reset();
                device = open("cbr.mp3");
                ASSERT_TRUE(device);
                ASSERT_TRUE(device->play(positionMs));
            } else {
                ASSERT_TRUE(device->resume());
            }
            processEventsFor(600);
            device.reset();
            capture.stop();

            const Pcm rec = capture.samples();
            const int64_t heard = firstSoundFrame(rec, kChannels, 0, 16);
            ASSERT_GE(heard, 0) << "nothing was played";
            const Match start = alignOnReference(rec, ref, kChannels, heard + framesOf(20),
                                                 framesOf(1020), kRate / 4);
            ASSERT_GT(start.correlation, 0.95);
            const Gap gap =
                measureGap(rec, ref, kChannels, kRate, heard + framesOf(20), start.referenceFrame);
            ASSERT_TRUE(gap.found) << "no pause heard";
            const double silentMs = framesToMs(gap.lastBefore + 1 - capture.frameAt(paused), kRate);
            std::printf("%s; %s: silent %.1f ms after the pause; %s %.2f ms across it\n", q.name,
                        g.name, silentMs, gap.skipMs > 0 ? "skipped" : "repeated",
                        std::abs(gap.skipMs));
            EXPECT_LE(silentMs, 60.0);
            EXPECT_LE(silentMs - kFadeOutMs, 50.0) << "the fade began late";
            EXPECT_LE(gap.skipMs, 0.5) << "frames skipped";
            EXPECT_GE(gap.skipMs, -10.0) << "more than 10 ms repeated";
        }
    }
}

}  // namespace
