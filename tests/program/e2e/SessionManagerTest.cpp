// The desktop's session manager, as the player meets it over XSMP: a logout that saves and
// is then cancelled, and the session's real end.

#include <thread>

#include "tests/kits/EndToEnd.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"
#include "tests/program/e2e/TestSessionManager.h"

TEST_F(EndToEnd, ALogoutThatIsCancelledSavesThePlaceAndTheMusicPlaysOnUntilTheSessionEnds) {
    TestSessionManager manager;
    ASSERT_TRUE(manager.start()) << manager.error().toStdString();
    PlayerSession player;
    player.setEnvironment(QStringLiteral("SESSION_MANAGER"), manager.address());
    player.writeIni(
        {"LastFilePlayed=" + fixturePath("cbr.mp3"), "LastPosEnd=0", "PlayingWhenClosed=1"});
    // The player waits for its registration before it shows its window.
    bool registered = false;
    std::thread serving(
        [&] { registered = manager.pumpUntil([&] { return manager.registered(); }, 8000); });
    const bool started = player.start();
    serving.join();
    ASSERT_TRUE(registered) << "the player never registered with the session manager";
    ASSERT_TRUE(started) << player.problem();
    manager.pumpFor(1000);

    // The logout asks every client to save; the player keeps its place, and plays on.
    manager.saveYourself(true);
    ASSERT_TRUE(manager.pumpUntil([&] { return manager.saveDone(); }, 5000))
        << "no SaveYourselfDone";
    EXPECT_TRUE(manager.saveSucceeded());
    std::map<QString, QString> saved = player.readIni();
    EXPECT_EQ(entry(saved, "PlayingWhenClosed"), "1");
    const int committedMs = entry(saved, "LastPosEnd").toInt();
    EXPECT_GE(committedMs, 900);
    EXPECT_LE(committedMs, 3000);

    // Another application refused the logout: the session goes on, and so does the music.
    manager.shutdownCancelled();
    PulseCapture capture;
    ASSERT_TRUE(capture.start()) << capture.error();
    manager.pumpFor(600);
    ASSERT_TRUE(capture.waitForFrames(msToFrames(400, kRate), 2000));
    EXPECT_TRUE(player.running()) << "the commit ended the player";
    EXPECT_TRUE(player.mainViewable());
    EXPECT_GT(levelDb(capture.samples(), kChannels, 0, msToFrames(400, kRate)), -30)
        << "the music stopped at the commit";
    capture.stop();

    // The session's end: the player saves the later place and ends.
    manager.die();
    std::optional<int> status;
    manager.pumpUntil(
        [&] {
            status = player.waitForExit(0);
            return status.has_value();
        },
        5000);
    EXPECT_EQ(status, 0) << "Die did not end the player cleanly";
    saved = player.readIni();
    EXPECT_EQ(entry(saved, "PlayingWhenClosed"), "1");
    EXPECT_GT(entry(saved, "LastPosEnd").toInt(), committedMs + 400);
}
