// The sound server goes away: killed while the player plays and started again, or not there
// at all when the player starts with a playing state to restore.

#include <QTemporaryDir>

#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"
#include "tests/kits/PulseTestServer.h"
#include "tests/program/faults/FaultTest.h"

namespace {
const char* const kFixture = "pcm16.wav";
// Where the next Play starts against where the dead server's monitor heard the sound stop:
// the position reached is the stream's clock when the connection dropped.
constexpr double kResumeToleranceMs = 20;
// On PipeWire the clock may also count the graph's block in flight, and the monitor's last
// block (delivered a quantum late) dies with the server: two blocks.
const double kResumeOnPipeWireMs = 2 * PulseCapture::suiteGraphQuantumMs();
}  // namespace

TEST_F(FaultTest, ServerKilledWhilePlayingThenRestartedPlayContinuesFromThePlaceReached) {
    const Pcm reference = readReference(kFixture);
    ASSERT_FALSE(reference.empty());
    PulseTestServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    ScopedEnv pulse("PULSE_SERVER", QByteArray::fromStdString(server.server()));

    PlayerSession player;
    player.writeIni(
        {"LastFilePlayed=" + fixturePath(kFixture), "LastPosEnd=500", "PlayingWhenClosed=1"});
    PulseCapture before(server.monitor());
    ASSERT_TRUE(before.start()) << before.error();
    ASSERT_TRUE(player.start()) << player.problem();
    letTimePass(1200);
    server.kill();
    before.stop();
    const HeardStretch played = locateHeard(before.samples(), reference, 500, 300);
    ASSERT_TRUE(played.found) << "nothing played before the kill";

    // The player stays up and quiet about it: the failed play only ends.
    EXPECT_TRUE(noErrorBoxFor(player, 500));
    ASSERT_TRUE(player.running()) << "the player died with its sound server";
    EXPECT_TRUE(player.mainViewable());

    ASSERT_TRUE(server.start(error)) << error;
    PulseCapture after(server.monitor());
    ASSERT_TRUE(after.start()) << after.error();
    // The buttons still show the play the server cut short: Stop first, then Play.
    ASSERT_TRUE(player.clickStop()) << player.problem();
    ASSERT_TRUE(player.clickPlay()) << player.problem();
    ASSERT_TRUE(after.waitForFrames(after.frames() + msToFrames(1000, kRate), 4000));
    after.stop();
    const HeardStretch resumed = locateHeard(after.samples(), reference, played.endMs, 500);
    ASSERT_TRUE(resumed.found) << "Play played nothing on the restarted server";
    EXPECT_NEAR(resumed.startMs, played.endMs, kResumeToleranceMs + kResumeOnPipeWireMs)
        << "before: " << played.describe() << "; after: " << resumed.describe();
    EXPECT_GT(resumed.startCorrelation, 0.99) << resumed.describe();
    EXPECT_TRUE(endsOnSigterm(player));
}

TEST_F(FaultTest, NoServerAtStartWithAPlayingStateShowsTheBoxThenAUsableWindow) {
    QTemporaryDir nowhere;  // a socket path no server listens on
    ASSERT_TRUE(nowhere.isValid());
    ScopedEnv pulse("PULSE_SERVER", "unix:" + QFile::encodeName(nowhere.filePath("native")));

    PlayerSession player;
    const QString file = fixturePath(kFixture);
    player.writeIni({"LastFilePlayed=" + file, "LastPosEnd=2500", "PlayingWhenClosed=1"});
    ASSERT_TRUE(player.start()) << player.problem();
    const std::optional<xcb_window_t> box = waitForErrorBox(player);
    ASSERT_TRUE(box) << "no error box without a sound server";
    ASSERT_TRUE(dismissBox(player, *box)) << player.problem();
    EXPECT_TRUE(turnsOff(player)) << player.problem();

    // The place not played survives; only the playing flag follows what happened.
    const auto ini = player.readIni();
    EXPECT_EQ(entry(ini, "LastFilePlayed"), file);
    EXPECT_EQ(entry(ini, "LastPosEnd"), "2500");
    EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "0");
}
