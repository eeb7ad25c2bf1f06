// The PulseAudio device when its sound server dies, hangs or is missing. Each test runs its
// own server (PulseTestServer) and points the process at it through PULSE_SERVER, which
// libpulse reads for every new connection; the suite's shared server is never touched.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/audio/decode/Decoder.h"
#include "platform/audio/pulse/PulseBackend.h"
#include "platform/audio/pulse/PulseConnection.h"
#include "platform/audio/pulse/PulseHandles.h"
#include "tests/kits/PulseCapture.h"
#include "tests/kits/PulseKit.h"
#include "tests/kits/PulseTestServer.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 2;

class PulseDeviceFaults : public PulseDeviceTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_server.start(error)) << error;
        setenv("PULSE_SERVER", m_server.server().c_str(), 1);
    }

    // Plays from the device's position on a (re)started server and checks that what is heard
    // begins exactly there.
    void expectPlaysOnFrom(AudioDevice& device, const Pcm& ref) {
        PulseCapture capture(m_server.monitor());
        ASSERT_TRUE(capture.start()) << capture.error();
        const int64_t fromMs = device.positionMs();
        ASSERT_TRUE(device.play(std::nullopt)) << "no reconnection";
        EXPECT_EQ(device.state(), DeviceState::Playing);
        processEventsFor(300);
        device.stop();
        capture.stop();
        const Pcm rec = capture.samples();
        const int64_t heard = firstSoundFrame(rec, kChannels);
        ASSERT_GE(heard, 0) << "nothing played after reconnecting";
        const int64_t expected = msToFrames(static_cast<double>(fromMs), kRate);
        const Match m = alignOnReference(rec, ref, kChannels, heard, expected, kRate);
        EXPECT_GT(m.correlation, 0.99);
        EXPECT_LE(std::abs(framesToMs(m.referenceFrame - expected, kRate)), 1.0)
            << "did not continue from the position reached";
    }

    PulseTestServer m_server;
};

TEST_F(PulseDeviceFaults, ServerKilledWhilePlayingFailsAtThePositionReachedAndPlayReconnects) {
    const Pcm ref = readReference("cbr.mp3");
    std::unique_ptr<AudioDevice> device = open("cbr.mp3");
    ASSERT_TRUE(device);
    PulseCapture capture(m_server.monitor());
    ASSERT_TRUE(capture.start()) << capture.error();
    const int startMs = 1000;
    ASSERT_TRUE(device->play(startMs));
    processEventsFor(600);
    m_server.kill();
    ASSERT_TRUE(processEventsUntil([&] { return m_log.failed > 0; }, 2000))
        << "no failure reported";
    capture.stop();
    processEventsFor(100);
    EXPECT_EQ(m_log.failed, 1);
    EXPECT_EQ(m_log.ended, 0);
    EXPECT_TRUE(m_log.lastReason.contains("sound server")) << m_log.lastReason.toStdString();
    EXPECT_EQ(device->state(), DeviceState::Stopped);

    // Stopped where the sound stopped.
    const Pcm rec = capture.samples();
    const int64_t heard = firstSoundFrame(rec, kChannels);
    ASSERT_GE(heard, 0);
    const Match m =
        alignOnReference(rec, ref, kChannels, heard, msToFrames(startMs, kRate), kRate / 2);
    const double lastHeardMs =
        framesToMs(m.referenceFrame + lastSoundFrame(rec, kChannels) - heard, kRate);
    const int64_t reachedMs = device->positionMs();
    // On PipeWire the clock may also count the graph's block in flight, and the monitor's
    // last block (delivered a quantum late) dies with the server: two blocks more.
    EXPECT_NEAR(static_cast<double>(reachedMs), lastHeardMs,
                50.0 + 2 * PulseCapture::suiteGraphQuantumMs());

    // No server: refused at once, nothing changes.
    const Clock::time_point before = Clock::now();
    EXPECT_FALSE(device->play(std::nullopt));
    EXPECT_FALSE(device->play(100));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(device->state(), DeviceState::Stopped);
    EXPECT_EQ(device->positionMs(), reachedMs);

    std::string error;
    ASSERT_TRUE(m_server.start(error)) << error;
    expectPlaysOnFrom(*device, ref);
}

TEST_F(PulseDeviceFaults, HungServerIsCaughtByTheWatchdogAndPlayReconnects) {
    const Pcm ref = readReference("pcm16.wav");
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    ASSERT_TRUE(device);
    const Clock::time_point playedAt = Clock::now();
    ASSERT_TRUE(device->play(0));
    processEventsFor(500);
    const Clock::time_point hungAt = Clock::now();
    m_server.suspend();
    ASSERT_TRUE(processEventsUntil([&] { return m_log.failed > 0; }, 8000))
        << "the hang went unnoticed";
    const auto noticedAfter = m_log.lastReportAt - hungAt;
    EXPECT_GE(noticedAfter, std::chrono::milliseconds(2500));
    EXPECT_LE(noticedAfter, std::chrono::milliseconds(5000));
    EXPECT_EQ(m_log.failed, 1);
    EXPECT_TRUE(m_log.lastReason.contains("sound server")) << m_log.lastReason.toStdString();
    EXPECT_EQ(device->state(), DeviceState::Stopped);
    // Near where the server stopped, not where libpulse's free-running clock got to: within a
    // 150 ms request of it, and behind the wall clock by the stream's start (on PulseAudio
    // 30 ms of silence lead the music).
    const auto playedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(hungAt - playedAt).count();
    EXPECT_NEAR(static_cast<double>(device->positionMs()), static_cast<double>(playedMs), 250.0);

    m_server.resume();
    m_server.kill();
    std::string error;
    ASSERT_TRUE(m_server.start(error)) << error;
    expectPlaysOnFrom(*device, ref);
}

// A play returns at once whatever the server does; a new stream that a hung server never
// makes ready is the watchdog's, and the play fails at its start.
TEST_F(PulseDeviceFaults, HungServerAtPlayTimeFailsThePlayLaterWithoutWaiting) {
    const Pcm ref = readReference("pcm16.wav");
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    ASSERT_TRUE(device);
    m_server.suspend();
    const Clock::time_point before = Clock::now();
    EXPECT_TRUE(device->play(2000)) << "a play is not refused for a server that may answer";
    // The command itself asks the server nothing it waits for (generous for a loaded machine).
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_EQ(device->state(), DeviceState::Playing);
    ASSERT_TRUE(processEventsUntil([&] { return m_log.failed > 0; }, 8000))
        << "the hang went unnoticed";
    EXPECT_GE(m_log.lastReportAt - before, std::chrono::milliseconds(2500));
    EXPECT_EQ(m_log.failed, 1);
    EXPECT_TRUE(m_log.lastReason.contains("sound server")) << m_log.lastReason.toStdString();
    EXPECT_EQ(device->state(), DeviceState::Stopped);
    EXPECT_EQ(device->positionMs(), 2000) << "nothing was heard";

    m_server.resume();
    m_server.kill();
    std::string error;
    ASSERT_TRUE(m_server.start(error)) << error;
    expectPlaysOnFrom(*device, ref);
    processEventsFor(50);
    EXPECT_EQ(m_log.failed + m_log.ended, 1);
}

// An open waits for its stream only briefly: on a server that has not answered by then the
// stream stays on its way, and plays once the server is back.
TEST_F(PulseDeviceFaults, OpenOnAHungServerReturnsSoonAndPlaysOnceTheServerAnswers) {
    const Pcm ref = readReference("pcm16.wav");
    ASSERT_TRUE(open("pcm16.wav")) << "connected before the hang";
    m_server.suspend();
    const Clock::time_point before = Clock::now();
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    const auto waited = Clock::now() - before;
    ASSERT_TRUE(device) << "the open gave up on a server that may answer";
    EXPECT_GE(waited, std::chrono::milliseconds(90)) << "did not wait for the stream at all";
    EXPECT_LT(waited, std::chrono::milliseconds(300));
    m_server.resume();
    expectPlaysOnFrom(*device, ref);
    EXPECT_EQ(m_log.failed + m_log.ended, 0);
}

// The server dies while the device waits for its new stream: the play fails as soon as the
// connection breaks (not after the hung-server limit), where it was to start.
TEST_F(PulseDeviceFaults, ServerDyingWhileAStreamIsCreatedFailsThePlayAndPlayReconnects) {
    const Pcm ref = readReference("pcm16.wav");
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    ASSERT_TRUE(device);
    const int serverPid = m_server.pid();
    ASSERT_GT(serverPid, 0);
    m_server.suspend();
    const Clock::time_point before = Clock::now();
    EXPECT_TRUE(device->play(2000));
    processEventsFor(400);
    EXPECT_EQ(m_log.failed, 0);
    ::kill(serverPid, SIGKILL);
    const Clock::time_point killedAt = Clock::now();
    ASSERT_TRUE(processEventsUntil([&] { return m_log.failed > 0; }, 5000))
        << "the death went unnoticed";
    EXPECT_LT(m_log.lastReportAt - killedAt, std::chrono::milliseconds(1000))
        << "waited for the hung-server limit";
    EXPECT_LT(m_log.lastReportAt - before, std::chrono::milliseconds(2500));
    EXPECT_EQ(device->state(), DeviceState::Stopped);
    EXPECT_EQ(device->positionMs(), 2000);

    m_server.kill();
    std::string error;
    ASSERT_TRUE(m_server.start(error)) << error;
    expectPlaysOnFrom(*device, ref);
}

TEST_F(PulseDeviceFaults, ServerGoneWhilePausedResumesOnTheNextServer) {
    const Pcm ref = readReference("pcm16.wav");
    std::unique_ptr<AudioDevice> device = open("pcm16.wav");
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->play(1500));
    processEventsFor(300);
    device->pause();
    const int64_t pausedMs = device->positionMs();
    m_server.kill();
    processEventsFor(200);
    EXPECT_EQ(m_log.failed, 0) << "nothing was playing";
    EXPECT_EQ(device->state(), DeviceState::Paused);
    EXPECT_FALSE(device->resume()) << "resumed without a server";
    EXPECT_EQ(device->state(), DeviceState::Paused);

    std::string error;
    ASSERT_TRUE(m_server.start(error)) << error;
    PulseCapture capture(m_server.monitor());
    ASSERT_TRUE(capture.start()) << capture.error();
    ASSERT_TRUE(device->resume());
    processEventsFor(300);
    device->stop();
    capture.stop();
    const Pcm rec = capture.samples();
    const int64_t heard = firstSoundFrame(rec, kChannels);
    ASSERT_GE(heard, 0);
    const int64_t expected = msToFrames(static_cast<double>(pausedMs), kRate);
    const Match m = alignOnReference(rec, ref, kChannels, heard, expected, kRate / 2);
    EXPECT_LE(std::abs(framesToMs(m.referenceFrame - expected, kRate)), 1.0);
}

TEST_F(PulseDeviceFaults, OpenFailsWithAClearReason) {
    // A file that is not audio: the decoder's own reason, before any server is asked.
    std::string error;
    EXPECT_FALSE(m_backend.open(fixture("text.mp3"), &m_log, &m_log, error));
    EXPECT_EQ(error, openDecoder(fixture("text.mp3")).error);
    EXPECT_FALSE(error.empty());

    // No server at all.
    m_server.kill();
    setenv("PULSE_SERVER", ("unix:" + m_server.dir() + "/nothing-here").c_str(), 1);
    error.clear();
    EXPECT_FALSE(m_backend.open(fixture("cbr.mp3"), &m_log, &m_log, error));
    EXPECT_EQ(error, "Cannot connect to the sound server: Connection refused");
    processEventsFor(50);
    EXPECT_EQ(m_log.failed + m_log.ended, 0);
}

// A wait releases one level of the recursive lock: under a nested lock it could never end.
// It is refused instead (an assertion where they are on), and returns at once.
TEST(PulseLockRules, AWaitUnderANestedLockNeverSleeps) {
    const std::shared_ptr<PulseConnection> connection = PulseConnection::instance();
    ASSERT_TRUE(connection->mainloop());
    auto waitNested = [&] {
        PulseLock outer(connection->mainloop());
        PulseLock inner(connection->mainloop());
        const auto start = std::chrono::steady_clock::now();
        const bool done = connection->wait([] { return false; }, 3000);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!done && took < std::chrono::milliseconds(500)) std::exit(0);
        std::exit(1);
    };
#ifdef NDEBUG
    EXPECT_EXIT(waitNested(), ::testing::ExitedWithCode(0), "");
#else
    EXPECT_DEATH(waitNested(), "nested mainloop lock");
#endif
}

}  // namespace
