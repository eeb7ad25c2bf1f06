// A sound server that hangs (SIGSTOP) under the player: the window keeps answering at once,
// the audio layer's watchdog gives a hung play up without a box, and once the server runs
// again a later Play is heard. GuiStallProbe times the GUI thread from the session bus.

#include <cstdio>

#include "tests/kits/Fixtures.h"
#include "tests/kits/GuiStallProbe.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/MediaControls.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"
#include "tests/kits/PulseTestServer.h"
#include "tests/program/faults/FaultTest.h"

namespace {
const char* const kFixture = "long.wav";
// The device waits at most 100 ms for the server in anything the GUI thread asks of it. A
// bus round trip with the player on a loaded 2-core machine adds tens of ms (the probe's
// reads queue behind the command and the window's repaint after it): 300 ms still tells a
// bounded wait from the seconds of a wait for a hung server.
constexpr double kAnswerBoundMs = 300;
// The watchdog gives a hung server up after ~3 s of silence while playing; its tick is 1 s.
constexpr int kWatchdogMs = 8000;
// Where the play after the hang starts against where the sound stopped: a hung server is
// known to have played until at most one 150 ms request after it last spoke.
constexpr double kResumeToleranceMs = 250;

bool pressPlayPause() {
    return mprisSend(kBusName, QStringLiteral("org.mpris.MediaPlayer2.Player.PlayPause"));
}

bool notPlaying(const GuiStallProbe& probe) {
    const QString status = probe.lastValue();
    return !status.isEmpty() && status != QStringLiteral("Playing");
}
}  // namespace

TEST_F(FaultTest, ServerHungWhilePlayingTheWindowAnswersEveryPressAndALaterPlayIsHeard) {
    const Pcm reference = readReference(kFixture);
    ASSERT_FALSE(reference.empty());
    PulseTestServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    ScopedEnv pulse("PULSE_SERVER", QByteArray::fromStdString(server.server()));

    PlayerSession player;
    player.writeIni(
        {"LastFilePlayed=" + fixturePath(kFixture), "LastPosEnd=1000", "PlayingWhenClosed=1"});
    PulseCapture before(server.monitor());
    ASSERT_TRUE(before.start()) << before.error();
    ASSERT_TRUE(player.start()) << player.problem();
    GuiStallProbe probe;
    ASSERT_TRUE(probe.start()) << probe.error();
    ASSERT_TRUE(probe.waitForValue("Playing", 3000));
    ASSERT_TRUE(before.waitForFrames(before.frames() + msToFrames(800, kRate), 4000));

    server.suspend();
    const auto hung = Clock::now();
    before.stop();
    const HeardStretch played = locateHeard(before.samples(), reference, 1000, 500);
    ASSERT_TRUE(played.found) << "nothing played before the hang";
    // The watchdog ends the play; the window answers meanwhile.
    EXPECT_TRUE(waitUntil([&] { return notPlaying(probe); }, kWatchdogMs))
        << "still " << probe.lastValue().toStdString() << " on a hung server";
    EXPECT_LT(probe.longestSince(hung).ms, kAnswerBoundMs) << probe.longestSince(hung).describe();

    // Three presses in a row, each sent as a media key sends it (no wait for the reply): a
    // Play that reconnects to the hung server, a Pause, a Play again. Each must be done, and
    // a read queued behind it answered, within the bound.
    const std::vector<QString> statuses = {"Playing", "Paused", "Playing"};
    for (size_t press = 0; press < statuses.size(); ++press) {
        SCOPED_TRACE(press);
        const auto sent = Clock::now();
        ASSERT_TRUE(pressPlayPause());
        EXPECT_TRUE(probe.waitForValue(statuses[press], 3000, sent))
            << "the press did not make it " << statuses[press].toStdString() << "; it is "
            << probe.lastValue().toStdString();
        letTimePass(200);  // reads after the press too: the work it left queued
        const GuiStallProbe::Stall stall = probe.longestSince(sent);
        std::printf("press %zu on the hung server: %s\n", press + 1, stall.describe().c_str());
        EXPECT_LT(stall.ms, kAnswerBoundMs) << stall.describe();
    }
    // That last Play is on a stream the server never made: the watchdog gives it up, silently.
    EXPECT_TRUE(waitUntil([&] { return notPlaying(probe); }, kWatchdogMs));
    EXPECT_TRUE(noErrorBoxFor(player, 500));
    const GuiStallProbe::Stall whole = probe.longestSince(hung);
    std::printf("the whole hang: %s\n", whole.describe().c_str());
    EXPECT_LT(whole.ms, kAnswerBoundMs) << whole.describe();
    ASSERT_TRUE(player.running()) << "the player died on a hung server";

    server.resume();
    PulseCapture after(server.monitor());
    ASSERT_TRUE(after.start()) << after.error();
    const auto resumed = Clock::now();
    ASSERT_TRUE(pressPlayPause());
    EXPECT_TRUE(probe.waitForValue("Playing", 3000, resumed));
    ASSERT_TRUE(after.waitForFrames(after.frames() + msToFrames(1500, kRate), 5000));
    after.stop();
    const HeardStretch again = locateHeard(after.samples(), reference, played.endMs, 1000);
    ASSERT_TRUE(again.found) << "Play played nothing once the server ran again";
    EXPECT_NEAR(again.startMs, played.endMs,
                kResumeToleranceMs + 2 * PulseCapture::suiteGraphQuantumMs())
        << "before: " << played.describe() << "; after: " << again.describe();
    EXPECT_GT(again.startCorrelation, 0.99) << again.describe();
    EXPECT_LT(probe.longestSince(resumed).ms, kAnswerBoundMs);
    EXPECT_TRUE(endsOnSigterm(player));
}

TEST_F(FaultTest, StartRestoringAPlayOnAHungServerShowsTheWindowAtOnceAndGivesThePlayUp) {
    PulseTestServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    ScopedEnv pulse("PULSE_SERVER", QByteArray::fromStdString(server.server()));
    PlayerSession player;
    const QString file = fixturePath(kFixture);
    player.writeIni({"LastFilePlayed=" + file, "LastPosEnd=2000", "PlayingWhenClosed=1"});
    server.suspend();

    // Reads fail at once until the player's name is on the bus; they count from its first
    // answer.
    GuiStallProbe probe;
    ASSERT_TRUE(probe.start()) << probe.error();
    const auto started = Clock::now();
    ASSERT_TRUE(player.start()) << player.problem();
    const double shownMs = msSince(started);
    ASSERT_TRUE(waitUntil([&] { return probe.answered(); }, 5000));
    const double onTheBusMs =
        std::chrono::duration<double, std::milli>(probe.firstAnswer() - started).count();
    std::printf("window shown after %.0f ms, on the bus after %.0f ms\n", shownMs, onTheBusMs);
    // Open waits at most 100 ms for the server; a start takes some 200-400 ms of its own on a
    // loaded 2-core machine.
    EXPECT_LT(shownMs, 1000);
    EXPECT_LT(onTheBusMs, 1000);

    // The restore plays at once on the pending stream; the watchdog gives it up, silently.
    EXPECT_TRUE(probe.waitForValue("Playing", 3000, started));
    EXPECT_TRUE(waitUntil([&] { return notPlaying(probe); },
                          kWatchdogMs - static_cast<int>(msSince(started))))
        << "still " << probe.lastValue().toStdString() << " " << msSince(started)
        << " ms after the start on a hung server";
    EXPECT_TRUE(noErrorBoxFor(player, 500));
    const GuiStallProbe::Stall stall = probe.longestSince(started);
    std::printf("start on a hung server: %s\n", stall.describe().c_str());
    EXPECT_LT(stall.ms, kAnswerBoundMs) << stall.describe();
    EXPECT_TRUE(endsOnSigterm(player));
    EXPECT_EQ(entry(player.readIni(), "LastFilePlayed"), file);
    server.resume();
}
