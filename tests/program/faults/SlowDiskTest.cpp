// A slow disk under a playing player (SlowDiskShim in the player): each read of the media file
// takes 0.7 s once the player has opened it, and each sync 1 s. The window keeps answering,
// the music plays on without a gap, and a pause then the real close save the place whole.

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "tests/kits/Fixtures.h"
#include "tests/kits/GuiStallProbe.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/MediaControls.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"
#include "tests/kits/SlowSyncs.h"
#include "tests/program/faults/FaultTest.h"

namespace {
// 320 kb/s: the decoder's one read of 256 KiB holds 6.5 s, far more than a read's 0.7 s.
const char* const kFixture = "long-320k.mp3";
constexpr int kReadDelayMs = 700;
constexpr int kSyncDelayMs = 1000;
constexpr int kStartMs = 3000;
// Played long enough for the read at the Play and the next one, 6.5 s of audio later.
constexpr int kPlayMs = 8000;
// As in HungServerTest: the bound of a GUI-thread wait with a loaded 2-core machine's slack.
constexpr double kAnswerBoundMs = 300;
// A silence inside the music longer than this is a gap (the sound server's missed cycles on
// PipeWire are at most 2048 frames, 46 ms).
constexpr double kGapMs = 50;
// The saved place against where the monitor heard the sound stop at the pause.
constexpr double kPlaceToleranceMs = 150;

bool pressPlayPause() {
    return mprisSend(kBusName, QStringLiteral("org.mpris.MediaPlayer2.Player.PlayPause"));
}
}  // namespace

TEST_F(FaultTest, SlowReadsAndSyncsLeaveTheWindowFreeTheMusicUnbrokenAndThePlaceSaved) {
    const Pcm reference = readReference(kFixture);
    ASSERT_FALSE(reference.empty());
    const QString file = fixturePath(kFixture);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString slowNow = dir.filePath("reads-are-slow");

    PlayerSession player;
    player.setEnvironment("LD_PRELOAD", slowDiskPreload());
    player.setEnvironment("KELTO_TEST_SLOW_READ_FILE", file);
    player.setEnvironment("KELTO_TEST_SLOW_READ_FLAG", slowNow);
    player.setEnvironment("KELTO_TEST_READ_DELAY_MS", QString::number(kReadDelayMs));
    player.setEnvironment("KELTO_TEST_SYNC_DELAY_MS", QString::number(kSyncDelayMs));
    // Paused at the place: the start's Open scans the file at full speed.
    player.writeIni({"LastFilePlayed=" + file, "LastPosEnd=" + QString::number(kStartMs),
                     "PlayingWhenClosed=0"});
    ASSERT_TRUE(player.start()) << player.problem();
    GuiStallProbe status;
    GuiStallProbe position(QStringLiteral("Position"));
    ASSERT_TRUE(status.start()) << status.error();
    ASSERT_TRUE(position.start()) << position.error();
    ASSERT_TRUE(waitUntil([&] { return status.answered() && position.answered(); }, 3000));
    ASSERT_NE(status.lastValue(), "Playing");

    PulseCapture capture;
    ASSERT_TRUE(capture.start()) << capture.error();
    ASSERT_TRUE(writeBytes(slowNow, "1"));
    const auto played = Clock::now();
    ASSERT_TRUE(pressPlayPause());
    EXPECT_TRUE(status.waitForValue("Playing", 3000, played));
    ASSERT_TRUE(capture.waitForFrames(capture.frameAt(played) + msToFrames(kPlayMs, kRate),
                                      kPlayMs + 4000));
    const auto paused = Clock::now();
    ASSERT_TRUE(pressPlayPause());
    EXPECT_TRUE(status.waitForValue("Paused", 3000, paused));
    // The pause's checkpoint syncs for a second, off the GUI thread.
    letTimePass(kSyncDelayMs + 500);
    capture.stop();
    for (const GuiStallProbe* probe : {&status, &position}) {
        const GuiStallProbe::Stall stall = probe->longestSince(played);
        std::printf("on the slow disk, playing and pausing: %s\n", stall.describe().c_str());
        EXPECT_LT(stall.ms, kAnswerBoundMs) << stall.describe();
    }

    // What was heard is one unbroken run of the file from the place.
    const Pcm heard = capture.samples();
    const HeardStretch run = locateHeard(heard, reference, kStartMs, 1500);
    ASSERT_TRUE(run.found) << "nothing recognisable played";
    EXPECT_NEAR(run.startMs, kStartMs, 50) << run.describe();
    const double heardMs = framesToMs(run.lastFrame + 1 - run.firstFrame, kRate);
    EXPECT_GT(heardMs, kPlayMs - 1000) << run.describe();
    EXPECT_NEAR(heardMs, run.endMs - run.startMs, kGapMs)
        << "the sound lasted longer or shorter than the music it played: " << run.describe();
    const int64_t silence =
        silentRunStart(heard, kChannels, run.firstFrame, msToFrames(kGapMs, kRate));
    EXPECT_TRUE(silence < 0 || silence >= run.lastFrame)
        << "a gap at " << framesToMs(silence - run.firstFrame, kRate) << " ms into the music; "
        << run.describe();

    // The real close saves synchronously (its sync takes its second) and the file is whole.
    EXPECT_TRUE(turnsOff(player)) << player.problem();
    const auto ini = player.readIni();
    EXPECT_EQ(entry(ini, "LastFilePlayed"), file);
    EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "0");
    const std::optional<int> placeMs = intEntry(ini, "LastPosEnd");
    ASSERT_TRUE(placeMs) << readBytes(player.iniPath()).toStdString();
    EXPECT_NEAR(*placeMs, run.endMs, kPlaceToleranceMs + 2 * PulseCapture::suiteGraphQuantumMs())
        << run.describe();
}
