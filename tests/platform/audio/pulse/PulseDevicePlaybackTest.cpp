// The PulseAudio device against the suite's private sound server: what reaches the null
// sink (recorded from its monitor) is compared with the fixtures' reference decodes.
// The tests share the "test" monitor, so they run one after another in this one binary.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "platform/audio/pulse/PulseBackend.h"
#include "tests/kits/PulseCapture.h"
#include "tests/kits/PulseKit.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 2;

// What alignOnReference() correlates by default.
constexpr int64_t kAlignWindowFrames = 2048;

int64_t framesOf(int ms) { return msToFrames(ms, kRate); }

class PulseDevicePlayback : public PulseDeviceTest {
protected:
    void SetUp() override { ASSERT_TRUE(havePulseServer()); }

    // Starts the capture; returns false (with a failure) if parec does not run.
    bool record() {
        const bool ok = m_capture.start();
        EXPECT_TRUE(ok) << m_capture.error();
        return ok;
    }

    // Where recording frame `at` lies on the reference, expected near `expectedFrame`.
    static Match locate(const Pcm& rec, const Pcm& ref, int64_t at, int64_t expectedFrame,
                        int64_t searchFrames = kRate / 2) {
        return alignOnReference(rec, ref, kChannels, at, expectedFrame, searchFrames);
    }
    // ...and that it looks like the reference there: checked after a missed cycle (which
    // lowers the correlation when it falls in the window) is ruled out.
    static void expectAligned(const Match& m) {
        EXPECT_TRUE(m.found);
        EXPECT_GT(m.correlation, 0.99) << "the recording does not look like the reference";
    }
    Match align(const Pcm& rec, const Pcm& ref, int64_t at, int64_t expectedFrame,
                int64_t searchFrames = kRate / 2) {
        const Match m = locate(rec, ref, at, expectedFrame, searchFrames);
        expectAligned(m);
        return m;
    }

    PulseCapture m_capture;
};

struct StartCase {
    const char* file;
    int fromMs;
};

TEST_F(PulseDevicePlayback, StartsSampleExactlyAtTheRequestedPosition) {
    const StartCase cases[] = {{"cbr.mp3", 0},    {"cbr.mp3", 2345}, {"vbr.mp3", 0},
                               {"vbr.mp3", 2345}, {"pcm16.wav", 0},  {"pcm16.wav", 2345}};
    for (const StartCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " from " << c.fromMs << " ms");
        const Pcm ref = readReference(c.file);
        ASSERT_FALSE(ref.empty());
        for (MissedCycleReplay replay; replay.next();) {
            std::unique_ptr<AudioDevice> device = open(c.file);
            ASSERT_TRUE(device);
            ASSERT_TRUE(record());
            ASSERT_TRUE(device->play(c.fromMs));
            EXPECT_EQ(device->state(), DeviceState::Playing);
            processEventsFor(350);
            device.reset();
            m_capture.stop();

            const Pcm rec = m_capture.samples();
            const int64_t heard = firstSoundFrame(rec, kChannels);
            ASSERT_GE(heard, 0) << "nothing was played";
            const int64_t expected = framesOf(c.fromMs);
            const Match m = locate(rec, ref, heard, expected);
            EXPECT_LE(std::abs(framesToMs(m.referenceFrame - expected, kRate)), 1.0)
                << "started " << m.referenceFrame - expected << " frames off";
            if (replay.again(rec, heard, ref, m.referenceFrame, framesOf(200), kChannels)) continue;
            expectAligned(m);
            const Difference d =
                compare(rec, heard, ref, m.referenceFrame, framesOf(200), kChannels);
            EXPECT_EQ(d.maxAbs, 0) << "not bit-exact from frame " << d.firstMismatch;
        }
    }
}

TEST_F(PulseDevicePlayback, SeekStopsAtTheClampedPositionAndPlayStartsThere) {
    const Pcm ref = readReference("pcm16.wav");
    for (MissedCycleReplay replay; replay.next();) {
        std::unique_ptr<AudioDevice> device = open("pcm16.wav");
        ASSERT_TRUE(device);
        device->seek(-5);
        EXPECT_EQ(device->positionMs(), 0);
        device->seek(device->lengthMs() + 100);
        EXPECT_EQ(device->positionMs(), device->lengthMs());
        EXPECT_EQ(device->state(), DeviceState::Stopped);

        ASSERT_TRUE(device->play(0));
        processEventsFor(200);
        device->seek(3001);
        EXPECT_EQ(device->state(), DeviceState::Stopped);
        EXPECT_EQ(device->positionMs(), 3001);
        // What the sink had already rendered is over before the recording starts.
        processEventsFor(50);
        ASSERT_TRUE(record());
        ASSERT_TRUE(device->play(std::nullopt));
        processEventsFor(300);
        device.reset();
        m_capture.stop();

        const Pcm rec = m_capture.samples();
        const int64_t heard = firstSoundFrame(rec, kChannels);
        ASSERT_GE(heard, 0) << "nothing played after the seek";
        const Match m = locate(rec, ref, heard, framesOf(3001));
        EXPECT_EQ(m.referenceFrame, framesOf(3001));
        if (replay.again(rec, heard, ref, m.referenceFrame, framesOf(200), kChannels)) continue;
        expectAligned(m);
        EXPECT_EQ(compare(rec, heard, ref, m.referenceFrame, framesOf(200), kChannels).maxAbs, 0);
    }
}

TEST_F(PulseDevicePlayback, PositionFollowsWhatIsHeard) {
    const Pcm ref = readReference("pcm16.wav");
    for (MissedCycleReplay replay; replay.next();) {
        std::unique_ptr<AudioDevice> device = open("pcm16.wav");
        ASSERT_TRUE(device);
        ASSERT_TRUE(record());
        const int startMs = 500;
        ASSERT_TRUE(device->play(startMs));
        std::vector<std::pair<Clock::time_point, int64_t>> samples;
        for (int i = 0; i < 12; ++i) {
            const Clock::time_point before = Clock::now();
            const int64_t positionMs = device->positionMs();
            const Clock::time_point after = Clock::now();
            // A sample whose call was preempted does not say when it was taken.
            if (after - before < std::chrono::milliseconds(2))
                samples.emplace_back(before + (after - before) / 2, positionMs);
            processEventsFor(120);
        }
        device->stop();
        m_capture.stop();

        const Pcm rec = m_capture.samples();
        const int64_t heard = firstSoundFrame(rec, kChannels);
        ASSERT_GE(heard, 0);
        const Match m = locate(rec, ref, heard, framesOf(startMs));
        if (replay.again(rec, heard, ref, m.referenceFrame, kAlignWindowFrames, kChannels))
            continue;
        expectAligned(m);
        std::vector<double> errorsMs;
        for (const auto& [when, positionMs] : samples) {
            // What the monitor had produced at that moment, as a position in the file.
            const int64_t heardFrames = std::max<int64_t>(m_capture.frameAt(when) - heard, 0);
            const double heardMs = framesToMs(m.referenceFrame + heardFrames, kRate);
            // Until the server says the stream started, the position stays at the start; on
            // PipeWire the monitor already counts the first block in flight by then.
            const double slackMs = positionMs == startMs ? PulseCapture::suiteGraphQuantumMs() : 0;
            EXPECT_NEAR(static_cast<double>(positionMs), heardMs, 20.0 + slackMs);
            errorsMs.push_back(static_cast<double>(positionMs) - heardMs);
        }
        ASSERT_GE(samples.size(), 8u);
        // The typical error: a whole quantum or sink latency left uncounted would be 20-25 ms.
        std::nth_element(errorsMs.begin(), errorsMs.begin() + errorsMs.size() / 2, errorsMs.end());
        EXPECT_LE(std::abs(errorsMs[errorsMs.size() / 2]), 12.0) << "the median error";
        EXPECT_GE(samples.back().second, startMs + 1000) << "the position did not move on";
    }
}

struct HoldCase {
    const char* name;
    DeviceState held;
    std::function<void(AudioDevice&)> hold;
    std::function<bool(AudioDevice&)> release;
};

TEST_F(PulseDevicePlayback, HoldSilencesAndPlayingOnContinuesAtTheNextSample) {
    const HoldCase cases[] = {
        {"pause, resume", DeviceState::Paused, [](AudioDevice& d) { d.pause(); },
         [](AudioDevice& d) { return d.resume(); }},
        {"stop, play from the position", DeviceState::Stopped, [](AudioDevice& d) { d.stop(); },
         [](AudioDevice& d) { return d.play(std::nullopt); }},
    };
    const Pcm ref = readReference("cbr.mp3");
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (MissedCycleReplay replay; replay.next();) {
            std::unique_ptr<AudioDevice> device = open("cbr.mp3");
            ASSERT_TRUE(device);
            ASSERT_TRUE(record());
            const int startMs = 1000;
            ASSERT_TRUE(device->play(startMs));
            processEventsFor(400);
            const Clock::time_point heldAt = Clock::now();
            c.hold(*device);
            EXPECT_EQ(device->state(), c.held);
            const int64_t heldMs = device->positionMs();
            processEventsFor(300);
            EXPECT_EQ(device->positionMs(), heldMs) << "the position moved while held";
            ASSERT_TRUE(c.release(*device));
            EXPECT_EQ(device->state(), DeviceState::Playing);
            processEventsFor(400);
            device.reset();
            m_capture.stop();

            const Pcm rec = m_capture.samples();
            const int64_t heard = firstSoundFrame(rec, kChannels);
            ASSERT_GE(heard, 0);
            const Match first = locate(rec, ref, heard, framesOf(startMs));
            const int64_t gap = silentRunStart(rec, kChannels, heard, framesOf(100));
            ASSERT_GT(gap, heard) << "no silence while held";
            const int64_t resumed = firstSoundFrame(rec, kChannels, gap);
            ASSERT_GT(resumed, gap) << "nothing played afterwards";

            EXPECT_LE(framesToMs(gap - m_capture.frameAt(heldAt), kRate), 50.0)
                << "still playing long after the command";
            // The first frame not played.
            const int64_t next = first.referenceFrame + (gap - heard);
            // On PipeWire the clock read at the hold may also count the graph's block in flight.
            EXPECT_NEAR(static_cast<double>(heldMs), framesToMs(next, kRate),
                        20.0 + PulseCapture::suiteGraphQuantumMs());
            const Match after = locate(rec, ref, resumed, next, framesOf(100));
            EXPECT_EQ(after.referenceFrame, next) << "skipped (> 0) or repeated (< 0) frames";
            if (replay.again(rec, heard, ref, first.referenceFrame, gap - heard, kChannels) ||
                replay.again(rec, resumed, ref, next, framesOf(200), kChannels))
                continue;
            expectAligned(first);
            expectAligned(after);
            const Difference d = compare(rec, resumed, ref, next, framesOf(200), kChannels);
            EXPECT_EQ(d.maxAbs, 0) << "not bit-exact from frame " << d.firstMismatch;
        }
    }
}

// lead-junk.mp3 is short.mp3 after 20 kB of junk: it plays from its first real frame.
TEST_F(PulseDevicePlayback, ReportsTheEndOnceAfterTheLastFrameWasHeard) {
    for (const char* file : {"short.wav", "short.mp3", "lead-junk.mp3"}) {
        SCOPED_TRACE(file);
        const Pcm ref = readReference(file);
        const int64_t refFrames = static_cast<int64_t>(ref.size()) / kChannels;
        for (MissedCycleReplay replay; replay.next();) {
            std::unique_ptr<AudioDevice> device = open(file);
            ASSERT_TRUE(device);
            m_log.clear();
            ASSERT_TRUE(record());
            ASSERT_TRUE(device->play(0));
            ASSERT_TRUE(processEventsUntil([&] { return m_log.ended > 0; }, 3000))
                << "no end reported";
            const Clock::time_point endedAt = m_log.lastReportAt;
            processEventsFor(200);
            m_capture.stop();
            EXPECT_EQ(m_log.ended, 1);
            EXPECT_EQ(m_log.failed, 0);
            EXPECT_EQ(m_log.deviceIds.front(), device->id());
            EXPECT_EQ(device->state(), DeviceState::Stopped);
            EXPECT_EQ(device->positionMs(), device->lengthMs());

            const Pcm rec = m_capture.samples();
            const int64_t heard = firstSoundFrame(rec, kChannels);
            ASSERT_GE(heard, 0);
            const Difference d = compare(rec, heard, ref, 0, refFrames, kChannels);
            EXPECT_EQ(d.frames, refFrames) << "the recording ends early";
            EXPECT_EQ(lastSoundFrame(rec, kChannels), lastSoundFrame(ref, kChannels) + heard)
                << "something played after the end";
            EXPECT_GE(m_capture.frameAt(endedAt) + framesOf(5), heard + refFrames)
                << "the end was reported before the last frame was heard";
            if (replay.again(rec, heard, ref, 0, refFrames, kChannels)) continue;
            EXPECT_EQ(d.maxAbs, 0)
                << "not the whole file, bit-exact, from frame " << d.firstMismatch;

            // From the very end there is nothing to play: it ends again at once. Beyond: refused.
            EXPECT_FALSE(device->play(device->lengthMs() + 1));
            ASSERT_TRUE(device->play(device->lengthMs()));
            EXPECT_TRUE(processEventsUntil([&] { return m_log.ended == 2; }, 2000));
            EXPECT_EQ(device->positionMs(), device->lengthMs());
        }
    }
}

TEST_F(PulseDevicePlayback, AWavWithoutFramesEndsAtOnce) {
    std::unique_ptr<AudioDevice> device = open("no-frames.wav");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->lengthMs(), 0);
    m_log.clear();
    ASSERT_TRUE(device->play(0));
    ASSERT_TRUE(processEventsUntil([&] { return m_log.ended > 0; }, 2000)) << "no end reported";
    processEventsFor(100);
    EXPECT_EQ(m_log.ended, 1);
    EXPECT_EQ(m_log.failed, 0);
    EXPECT_EQ(device->state(), DeviceState::Stopped);
    EXPECT_EQ(device->positionMs(), 0);
}

TEST_F(PulseDevicePlayback, PausedWhileDrainingEndsOnlyAfterResume) {
    const Pcm ref = readReference("short.wav");
    const int64_t refFrames = static_cast<int64_t>(ref.size()) / kChannels;
    for (MissedCycleReplay replay; replay.next();) {
        std::unique_ptr<AudioDevice> device = open("short.wav");
        ASSERT_TRUE(device);
        m_log.clear();
        ASSERT_TRUE(record());
        ASSERT_TRUE(device->play(0));
        // Past the decoder's end (the whole 300 ms file is written within ~130 ms), before the
        // last frame is heard.
        processEventsFor(200);
        device->pause();
        processEventsFor(400);
        EXPECT_EQ(m_log.ended, 0) << "ended while paused";
        EXPECT_EQ(device->state(), DeviceState::Paused);
        ASSERT_TRUE(device->resume());
        EXPECT_TRUE(processEventsUntil([&] { return m_log.ended == 1; }, 2000)) << "the drain hung";
        processEventsFor(100);
        m_capture.stop();
        EXPECT_EQ(m_log.ended, 1);
        EXPECT_EQ(device->positionMs(), device->lengthMs());

        // Everything was heard once, in order, with the pause's silence in between.
        const Pcm rec = m_capture.samples();
        const int64_t heard = firstSoundFrame(rec, kChannels);
        const int64_t gap = silentRunStart(rec, kChannels, heard, framesOf(100));
        const int64_t resumed = firstSoundFrame(rec, kChannels, gap);
        ASSERT_TRUE(heard >= 0 && gap > heard && resumed > gap);
        const int64_t tailFrames = refFrames - (gap - heard);
        const Difference tail = compare(rec, resumed, ref, gap - heard, refFrames, kChannels);
        EXPECT_EQ(tail.frames, tailFrames);
        if (replay.again(rec, heard, ref, 0, gap - heard, kChannels) ||
            replay.again(rec, resumed, ref, gap - heard, tailFrames, kChannels))
            continue;
        EXPECT_EQ(compare(rec, heard, ref, 0, gap - heard, kChannels).maxAbs, 0);
        EXPECT_EQ(tail.maxAbs, 0);
    }
}

TEST_F(PulseDevicePlayback, ReportsAreDroppedWhenTheirRunIsOver) {
    // Each time, the end is reached on the audio thread and posted while the event loop is
    // not running; what happens before the loop runs again decides whether it is delivered.
    const auto endPosted = [](AudioDevice& device) {
        ASSERT_TRUE(device.play(device.lengthMs()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };

    std::unique_ptr<AudioDevice> device = open("short.wav");
    ASSERT_TRUE(device);
    endPosted(*device);
    device.reset();  // closed
    processEventsFor(100);
    EXPECT_EQ(m_log.ended, 0) << "a closed device reported";

    device = open("short.wav");
    ASSERT_TRUE(device);
    endPosted(*device);
    const Clock::time_point playedAt = Clock::now();
    ASSERT_TRUE(device->play(0));  // a new run: the old end is stale
    ASSERT_TRUE(processEventsUntil([&] { return m_log.ended > 0; }, 2000));
    EXPECT_GE(m_log.lastReportAt - playedAt, std::chrono::milliseconds(250))
        << "the stale end of the earlier run was delivered";
    processEventsFor(100);
    EXPECT_EQ(m_log.ended, 1);

    // The report context goes away first: nothing is delivered to it, nothing crashes.
    auto context = std::make_unique<ReportLog>();
    std::string error;
    device = m_backend.open(fixture("short.wav"), context.get(), context.get(), error);
    ASSERT_TRUE(device) << error;
    endPosted(*device);
    context.reset();
    processEventsFor(100);
    device->stop();
}

struct VolumeCase {
    int volume;
    double gainDb;  // NAN: silent
};

TEST_F(PulseDevicePlayback, VolumeIsTheServersStreamVolume) {
    const Pcm ref = readReference("pcm16.wav");
    const VolumeCase cases[] = {{0, NAN}, {500, -18.06}, {1000, 0.0}};
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume);
        for (MissedCycleReplay replay; replay.next();) {
            std::unique_ptr<AudioDevice> device = open("pcm16.wav");
            ASSERT_TRUE(device);
            // PipeWire restores the volume of the last case; our PulseAudio restores nothing.
            EXPECT_TRUE(
                processEventsUntil([&] { return device->volume() == serverStream().volume; }, 1000))
                << "the device shows " << device->volume() << ", the server applies "
                << serverStream().volume;
            if (!suiteOnPipeWire()) {
                EXPECT_EQ(device->volume(), 1000);
            }
            // Set before the stream that plays exists: play() from elsewhere makes a new one.
            device->setVolume(c.volume);
            EXPECT_EQ(device->volume(), c.volume);
            ASSERT_TRUE(record());
            ASSERT_TRUE(device->play(2345));
            processEventsFor(350);
            device.reset();
            m_capture.stop();

            const Pcm rec = m_capture.samples();
            const int64_t heard = firstSoundFrame(rec, kChannels);
            if (std::isnan(c.gainDb)) {
                EXPECT_EQ(heard, -1) << "not silent";
                continue;
            }
            ASSERT_GE(heard, 0);
            const Match m = locate(rec, ref, heard, framesOf(2345));
            const int64_t span = framesOf(200);
            // Bit-exact at the normal volume only: there a missed cycle shows as one.
            if (c.volume == 1000 &&
                replay.again(rec, heard, ref, m.referenceFrame, span, kChannels))
                continue;
            expectAligned(m);
            EXPECT_NEAR(levelDb(rec, kChannels, heard, span) -
                            levelDb(ref, kChannels, m.referenceFrame, span),
                        c.gainDb, 0.1);
            if (c.volume == 1000) {
                EXPECT_EQ(compare(rec, heard, ref, m.referenceFrame, span, kChannels).maxAbs, 0);
            }
        }
    }
}

TEST_F(PulseDevicePlayback, VolumeChangesWhilePlaying) {
    const Pcm ref = readReference("pcm16.wav");
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    ASSERT_TRUE(device);
    ASSERT_TRUE(record());
    ASSERT_TRUE(device->play(0));
    processEventsFor(250);
    device->setVolume(500);
    EXPECT_EQ(device->volume(), 500);
    processEventsFor(300);
    device.reset();
    m_capture.stop();

    const Pcm rec = m_capture.samples();
    const int64_t heard = firstSoundFrame(rec, kChannels);
    ASSERT_GE(heard, 0);
    const Match m = align(rec, ref, heard, 0);
    const int64_t end = lastSoundFrame(rec, kChannels);
    const int64_t span = framesOf(100);
    // The last 100 ms, long after the change: the server applied it to the live stream.
    const int64_t at = end - span;
    EXPECT_NEAR(levelDb(rec, kChannels, at, span) -
                    levelDb(ref, kChannels, m.referenceFrame + (at - heard), span),
                -18.06, 0.1);
}

// A pause is written at the server's read index and heard once what the server already took has
// played out: on PulseAudio the sink's latency, on PipeWire the graph's block. So the stream
// keeps the sink at a short latency on PulseAudio, and on PipeWire asks for a quantum of 2048
// frames: heard within 50 ms, at half the wakeups of 1024.
TEST_F(PulseDevicePlayback, AsksForTheLatencyThatHearsAPauseAtOnce) {
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->play(0));
    processEventsFor(300);
    const ServerStream stream = serverStream();
    ASSERT_TRUE(stream.found);
    if (suiteOnPipeWire()) {
        EXPECT_GE(stream.latencyMs, 1000.0 * 2048 / kRate) << "a quantum below 2048 frames";
        EXPECT_LT(stream.latencyMs, 1000.0 * 4096 / kRate) << "a quantum of 4096 frames or more";
    } else {
        EXPECT_LE(sinkConfiguredLatencyMs(stream.sink), 30.0) << "a pause would be heard late";
    }
}

// The desktop's mixer changes our stream: the device follows the server's change events at
// once; the player's own change still wins afterwards; the next stream starts at whatever the
// server restores (PipeWire: the last volume; our PulseAudio: the normal one).
TEST_F(PulseDevicePlayback, FollowsTheDesktopMixer) {
    const Pcm ref = readReference("pcm16.wav");
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->play(0));
    processEventsFor(200);
    const ServerStream stream = serverStream();
    ASSERT_TRUE(stream.found);
    m_log.clear();
    const Clock::time_point changedAt = Clock::now();
    ASSERT_TRUE(setServerVolume(stream.index, 250));
    ASSERT_TRUE(processEventsUntil([&] { return device->volume() == 250; }, 1000))
        << "the device still shows " << device->volume();
    EXPECT_LT(Clock::now() - changedAt, std::chrono::milliseconds(300));
    processEventsFor(100);
    EXPECT_EQ(m_log.volumeChanges, 1) << "one change, one report";
    EXPECT_EQ(serverStream().volume, 250) << "the value went back to the server changed";

    ASSERT_TRUE(record());
    device->setVolume(500);
    EXPECT_EQ(device->volume(), 500);
    processEventsFor(300);
    EXPECT_EQ(serverStream().volume, 500);
    EXPECT_EQ(device->volume(), 500) << "the server's echo of our change moved the device";
    EXPECT_EQ(m_log.volumeChanges, 1) << "our own change was reported as the server's";
    m_capture.stop();
    const Pcm rec = m_capture.samples();
    const int64_t end = lastSoundFrame(rec, kChannels);
    const int64_t span = framesOf(100);
    ASSERT_GT(end, span);
    const Match m = align(rec, ref, end - span, device->positionMs() * kRate / 1000, kRate);
    EXPECT_NEAR(
        levelDb(rec, kChannels, end - span, span) - levelDb(ref, kChannels, m.referenceFrame, span),
        -18.06, 0.1);

    setServerVolume(serverStream().index, 320);
    ASSERT_TRUE(processEventsUntil([&] { return device->volume() == 320; }, 1000));
    device.reset();
    device = open("pcm16.wav");
    ASSERT_TRUE(device);
    const int restored = suiteOnPipeWire() ? 320 : 1000;
    EXPECT_TRUE(processEventsUntil([&] { return device->volume() == restored; }, 1000))
        << "a new stream shows " << device->volume();
    ASSERT_TRUE(device->play(0));
    processEventsFor(200);
    EXPECT_EQ(serverStream().volume, device->volume());
    device->setVolume(1000);
    processEventsFor(100);
    EXPECT_EQ(serverStream().volume, 1000);
}

}  // namespace
