// What the player remembers at a real close and picks up at the next start, checked by what
// the test sink's monitor heard.

#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "tests/kits/EndToEnd.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"

namespace {
constexpr double kStartToleranceMs = 20;
// The saved place against where the monitor heard the sound stop: a cork lets the few
// milliseconds the sink had already rendered still play.
constexpr double kSavedToleranceMs = 20;
// A close while playing reads the position as its save begins; the sound runs on until the
// device closes, after the settings reached the disk, and then the sink still plays what it
// had rendered ahead (its latency: 25 ms on PipeWire, the test sink's 50 ms on PulseAudio,
// which takes nothing back): the saved place may lie that much before the last sound heard,
// never after it. 70 ms were seen on an idle machine.
constexpr double kSavedWhilePlayingToleranceMs = 100;
// What the sink renders of the device the close resumes before the disconnect reaches it
// (5 ms when it came at all).
constexpr double kCloseBlockMs = 30;
// On PipeWire the position at a pause or a close may also count the graph's block in flight.
const double kGraphBlockMs = PulseCapture::suiteGraphQuantumMs();

const char* const kFixture = "pcm16.wav";

bool silentSoFar(const PulseCapture& capture) {
    return firstSoundFrame(capture.samples(), kChannels) < 0;
}
}  // namespace

TEST_F(EndToEnd, FirstRunPlaysTheChosenFileAndTheNextStartPlaysOnFromThere) {
    const QString file = fixturePath(kFixture);
    const Pcm reference = readReference(kFixture);
    ASSERT_FALSE(reference.empty()) << "no reference decode of " << kFixture;

    for (MissedCycleReplay replay; replay.next();) {
        PlayerSession player;
        ASSERT_FALSE(player.iniExists());
        PulseCapture capture;
        ASSERT_TRUE(capture.start()) << capture.error();
        ASSERT_TRUE(player.start()) << player.problem();
        letTimePass(300);
        EXPECT_TRUE(silentSoFar(capture)) << "something played before a file was chosen";

        const Clock::time_point choosing = Clock::now();
        ASSERT_TRUE(player.chooseFile(file)) << player.problem();
        letTimePass(1500);
        ASSERT_TRUE(player.closeByWindowManager()) << player.problem();
        EXPECT_EQ(player.waitForExit(5000), 0) << "Alt+F4 did not end the player cleanly";
        const double choosingToEndMs = msSince(choosing);
        letTimePass(150);
        capture.stop();

        const Pcm recording = capture.samples();
        const HeardStretch heard = locateHeard(recording, reference, 0, 100);
        ASSERT_TRUE(heard.found) << "the monitor heard nothing";
        EXPECT_NEAR(heard.startMs, 0, 1.0) << heard.describe();
        if (replay.again(recording, heard.firstFrame, reference, heard.startFrame,
                         heard.lastFrame - heard.firstFrame, kChannels))
            continue;
        EXPECT_GT(heard.startCorrelation, 0.99) << heard.describe();
        EXPECT_EQ(
            unbrokenMismatch(recording, heard.firstFrame, reference,
                             msToFrames(heard.startMs, kRate), heard.lastFrame - heard.firstFrame),
            "");

        const auto ini = player.readIni();
        EXPECT_EQ(entry(ini, "LastFilePlayed"), file);
        EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "1");
        const std::optional<int> savedMs = intEntry(ini, "LastPosEnd");
        ASSERT_TRUE(savedMs) << "LastPosEnd: " << entry(ini, "LastPosEnd").toStdString();
        EXPECT_LE(*savedMs, heard.endMs + 5 + kGraphBlockMs) << heard.describe();
        EXPECT_GE(*savedMs, heard.endMs - kSavedWhilePlayingToleranceMs) << heard.describe();
        EXPECT_LT(*savedMs, choosingToEndMs);

        // The next start plays on from the saved place by itself.
        PulseCapture again;
        ASSERT_TRUE(again.start()) << again.error();
        ASSERT_TRUE(player.start()) << player.problem();
        ASSERT_TRUE(again.waitForFrames(again.frames() + msToFrames(1000, kRate), 3000));
        again.stop();
        const Pcm resumedRecording = again.samples();
        const HeardStretch resumed = locateHeard(resumedRecording, reference, *savedMs, 300);
        ASSERT_TRUE(resumed.found) << "nothing played after the restart";
        EXPECT_NEAR(resumed.startMs, *savedMs, kStartToleranceMs) << resumed.describe();
        if (replay.again(resumedRecording, resumed.firstFrame, reference, resumed.startFrame,
                         kHeardWindowFrames, kChannels))
            continue;
        EXPECT_GT(resumed.startCorrelation, 0.99) << resumed.describe();
    }
}

TEST_F(EndToEnd, ClosedWhilePausedSavesThePauseSilentlyAndWaitsForPlayAfterTheRestart) {
    const QString file = fixturePath(kFixture);
    const Pcm reference = readReference(kFixture);
    ASSERT_FALSE(reference.empty());

    for (MissedCycleReplay replay; replay.next();) {
        PlayerSession player;
        player.writeIni({"LastFilePlayed=" + file, "LastPosEnd=1000", "PlayingWhenClosed=1"});
        PulseCapture capture;
        ASSERT_TRUE(capture.start()) << capture.error();
        ASSERT_TRUE(player.start()) << player.problem();
        letTimePass(800);
        ASSERT_TRUE(player.clickStop()) << player.problem();
        const Clock::time_point stopped = Clock::now();
        letTimePass(400);
        const Clock::time_point closing = Clock::now();
        ASSERT_TRUE(player.closeByWindowManager()) << player.problem();
        EXPECT_EQ(player.waitForExit(5000), 0);
        letTimePass(200);
        capture.stop();

        const Pcm recording = capture.samples();
        const HeardStretch heard = locateHeard(recording, reference, 1000, 300);
        ASSERT_TRUE(heard.found) << "the restored file did not play";
        EXPECT_NEAR(heard.startMs, 1000, kStartToleranceMs) << heard.describe();
        // The sound stops at the pause, unbroken until then.
        const int64_t pausedAt =
            silentRunStart(recording, kChannels, heard.firstFrame, msToFrames(200, kRate));
        ASSERT_GT(pausedAt, heard.firstFrame) << "no pause heard: " << heard.describe();
        EXPECT_LE(pausedAt, capture.frameAt(stopped) + msToFrames(150, kRate))
            << "still playing long after the click";
        const int64_t pausedReferenceFrame =
            msToFrames(heard.startMs, kRate) + (pausedAt - heard.firstFrame);
        if (replay.again(recording, heard.firstFrame, reference, heard.startFrame,
                         pausedAt - heard.firstFrame, kChannels))
            continue;
        EXPECT_EQ(unbrokenMismatch(recording, heard.firstFrame, reference,
                                   msToFrames(heard.startMs, kRate), pausedAt - heard.firstFrame),
                  "");

        const auto ini = player.readIni();
        EXPECT_EQ(entry(ini, "LastFilePlayed"), file);
        EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "0");
        const std::optional<int> savedMs = intEntry(ini, "LastPosEnd");
        ASSERT_TRUE(savedMs) << "LastPosEnd: " << entry(ini, "LastPosEnd").toStdString();
        EXPECT_NEAR(*savedMs, framesToMs(pausedReferenceFrame, kRate),
                    kSavedToleranceMs + kGraphBlockMs);

        // The close resumes the paused device just before closing it: the sink may render a
        // block of it. Nothing else sounds after the pause, and that block goes on from the
        // paused place.
        const int64_t afterPause = firstSoundFrame(recording, kChannels, pausedAt);
        if (afterPause >= 0) {
            const int64_t lastSound = lastSoundFrame(recording, kChannels);
            std::printf("the close rendered %.1f ms of the resumed device\n",
                        framesToMs(lastSound + 1 - afterPause, kRate));
            EXPECT_GE(afterPause, capture.frameAt(closing)) << "sound during the pause";
            EXPECT_LE(framesToMs(lastSound + 1 - afterPause, kRate), kCloseBlockMs)
                << "the close played on from frame " << afterPause << " to " << lastSound;
            EXPECT_EQ(unbrokenMismatch(recording, afterPause, reference, pausedReferenceFrame,
                                       std::min<int64_t>(lastSound + 1 - afterPause,
                                                         msToFrames(kCloseBlockMs, kRate))),
                      "");
        }

        // Restarted: quiet until Play, which starts at the saved place.
        PulseCapture again;
        ASSERT_TRUE(again.start()) << again.error();
        ASSERT_TRUE(player.start()) << player.problem();
        letTimePass(600);
        EXPECT_TRUE(silentSoFar(again)) << "it played before Play was clicked";
        const Clock::time_point play = Clock::now();
        ASSERT_TRUE(player.clickPlay()) << player.problem();
        letTimePass(800);
        again.stop();
        const HeardStretch resumed = locateHeard(again.samples(), reference, *savedMs, 300);
        ASSERT_TRUE(resumed.found) << "Play played nothing";
        // frameAt() is good to a few milliseconds.
        EXPECT_GE(resumed.firstFrame, again.frameAt(play) - msToFrames(20, kRate))
            << resumed.describe();
        EXPECT_NEAR(resumed.startMs, *savedMs, kStartToleranceMs) << resumed.describe();
    }
}

TEST_F(EndToEnd, TerminationSignalInBackgroundModeSavesThePlaceAndExitsCleanly) {
    const QString file = fixturePath(kFixture);
    const Pcm reference = readReference(kFixture);
    ASSERT_FALSE(reference.empty());

    PlayerSession player;
    player.writeIni({"LastFilePlayed=" + file, "LastPosEnd=500", "PlayingWhenClosed=1"});
    PulseCapture capture;
    ASSERT_TRUE(capture.start()) << capture.error();
    ASSERT_TRUE(player.start()) << player.problem();
    ASSERT_TRUE(player.backgroundModeOn()) << player.problem();
    ASSERT_TRUE(player.closeByWindowManager()) << player.problem();
    ASSERT_TRUE(waitUntil([&] { return !player.mainViewable(); }, 3000))
        << "the background-mode close did not hide the window";
    letTimePass(400);
    player.sendSignal(SIGTERM);
    EXPECT_EQ(player.waitForExit(5000), 0);
    letTimePass(150);
    capture.stop();

    const HeardStretch heard = locateHeard(capture.samples(), reference, 500, 300);
    ASSERT_TRUE(heard.found) << "the restored file did not play";
    const auto ini = player.readIni();
    EXPECT_EQ(entry(ini, "LastFilePlayed"), file);
    EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "1");
    const std::optional<int> savedMs = intEntry(ini, "LastPosEnd");
    ASSERT_TRUE(savedMs) << "LastPosEnd: " << entry(ini, "LastPosEnd").toStdString();
    EXPECT_LE(*savedMs, heard.endMs + 5 + kGraphBlockMs) << heard.describe();
    EXPECT_GE(*savedMs, heard.endMs - kSavedWhilePlayingToleranceMs) << heard.describe();
}
