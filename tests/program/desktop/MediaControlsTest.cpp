// The desktop's media controls drive the real player over MPRIS on the private session bus,
// checked by what the test sink's monitor heard and by what the window shows.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "generated/Identity.h"
#include "tests/kits/Commands.h"
#include "tests/kits/EndToEnd.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/MediaControls.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"

namespace {
// Runs the real player as a separate process, steers it from outside with playerctl, raw D-Bus
// calls and clicks, and compares what the bus reports with what the sink's monitor recorded. Where
// sound is checked, the capture starts before the player, and clock times taken during the run are
// turned into recording frames with frameAt. Aligning the recording with the fixture's reference
// PCM gives a shift (reference frame minus recording frame), which the later comparisons of
// position and level reuse. The tests that move the volume end with leaveFullVolume, because the
// sound server carries a stream's volume over to the next player.
constexpr double kStartToleranceMs = 20;
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The desktop entry's StartupWMClass, as built.
QString startupWmClass() {
    QFile file(QStringLiteral(KELTO_DATA_DIR "/" KELTO_APP_ID ".desktop"));
    // The marker text is returned in place of a class so that the caller's comparison fails with a
    // readable reason.
    if (!file.open(QIODevice::ReadOnly)) return "<no desktop entry>";
    // MultilineOption lets ^ and $ match at line ends inside the file; without it the pattern
    // would have to match the whole text. With no such line captured(1) is empty, which fails the
    // comparison too.
    const QRegularExpression line(QStringLiteral("^StartupWMClass=(.*)$"),
                                  QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(file.readAll())).captured(1);
}

// The window id as decimal text, the form that QString::number gives for the player's own window.
QString activeWindow() { return xdotool({"getactivewindow"}).output.trimmed(); }

// The first recording frame from which the recording equals the reference shifted by
// `shift` frames, walking back from `at`.
int64_t matchingSince(const Pcm& rec, const Pcm& ref, int64_t at, int64_t shift) {
    // `at` must already lie in matching sound, since only the frames before it are compared. With
    // at = 1000 and shift = 500 the first pair is recording frame 999 and reference frame 1499; if
    // those differ, the result is 1000 itself.
    int64_t k = at;
    while (k > 0) {
        const int64_t r = k - 1 + shift;
        // Both channels of frame r must lie inside the reference: r = -1 is before its start, and
        // 2 * r + 1 is the index of the right sample. Leaving the reference ends the walk just as
        // a mismatch does.
        if (r < 0 || 2 * r + 1 >= int64_t(ref.size())) break;
        // A difference of 1 in a sample value is let through as rounding; more than that in either
        // channel ends the stretch.
        if (std::abs(rec[2 * (k - 1)] - ref[2 * r]) > 1 ||
            std::abs(rec[2 * (k - 1) + 1] - ref[2 * r + 1]) > 1)
            break;
        // Frame k - 1 matched, so it becomes the earliest matching frame so far.
        --k;
    }
    return k;
}

// The steps shared by the tests. The helpers use ASSERT macros, which return only from the helper
// itself, so a caller that cannot go on without them wraps the call in ASSERT_NO_FATAL_FAILURE.
class MediaControls : public EndToEnd {
protected:
    // A player that resumed `fixture` at `fromMs`, playing or not, and is on the bus.
    void startResumed(PlayerSession& player, const char* fixture, int fromMs, bool playing) {
        // Written before start(), as the player restores its last file, place and playing state
        // while starting.
        player.writeIni({"LastFilePlayed=" + fixturePath(fixture),
                         "LastPosEnd=" + QString::number(fromMs),
                         QStringLiteral("PlayingWhenClosed=") + (playing ? "1" : "0")});
        ASSERT_TRUE(player.start()) << player.problem();
        // A started process is not yet reachable: playerctl calls made before its name is on the
        // bus would fail.
        ASSERT_TRUE(waitForPlayer()) << "not on the bus: " << listedPlayers().join(' ');
    }

    // WirePlumber gives a new stream of ours the volume our last one had: a test that moved it
    // puts it back, so that the next test's player starts at full volume on PipeWire too.
    void leaveFullVolume() {
        ASSERT_TRUE(playerctl({"volume", "1.0"}).ok());
        // An accepted playerctl call does not prove that the stream has changed, so this waits
        // until the server itself lists 65536, its value for full volume.
        EXPECT_TRUE(waitUntil(
            [] {
                return runCommand("pactl", {"list", "sink-inputs"}).output.contains(" 65536 /");
            },
            2000));
    }
};
}  // namespace

TEST_F(MediaControls, NothingOpenIsStoppedAndPlayDoesNothing) {
    PulseCapture capture;
    // Recording before the player starts, so that even a short sound at startup would be caught.
    ASSERT_TRUE(capture.start()) << capture.error();
    PlayerSession player;
    ASSERT_TRUE(player.start()) << player.problem();
    ASSERT_TRUE(waitForPlayer()) << "playerctl -l: " << listedPlayers().join(' ');

    EXPECT_EQ(mprisProperty(kBusName, kRoot, "Identity"), "string \"Kelto MP3 Player\"");
    EXPECT_EQ(mprisProperty(kBusName, kRoot, "DesktopEntry"), "string \"" KELTO_APP_ID "\"");
    EXPECT_EQ(mprisProperty(kBusName, kRoot, "CanRaise"), "boolean true");
    // With no file open there is nothing to play, and playerctl checks this property before it
    // sends Play.
    EXPECT_EQ(mprisProperty(kBusName, kPlayer, "CanPlay"), "boolean false");
    EXPECT_EQ(playerctlText({"status"}), "Stopped");

    // The dock and task switcher find the desktop entry by the window's class.
    const CommandResult wmClass = runCommand(
        QStringLiteral("xprop"), {"-id", QString::number(player.mainWindow()), "WM_CLASS"});
    const QString wanted = startupWmClass();
    // WM_CLASS holds two strings, the instance and the class; both have to equal the desktop
    // entry's value.
    EXPECT_EQ(wmClass.output.trimmed(),
              QStringLiteral("WM_CLASS(STRING) = \"%1\", \"%1\"").arg(wanted));
    EXPECT_EQ(wanted, kPlayerName);
    // Its own icon (the built-in copy: the machine's icon theme does not have it).
    const CommandResult icon = runCommand(
        QStringLiteral("xprop"), {"-id", QString::number(player.mainWindow()), "_NET_WM_ICON"});
    EXPECT_TRUE(icon.output.contains("Icon (16 x 16)")) << icon.output.left(200).toStdString();

    // The result is not checked: playerctl may refuse by itself because CanPlay is false. The
    // direct calls below reach the player regardless.
    playerctl({"play"});
    mprisCall(kBusName, kPlayer + ".Play");  // also past playerctl's own CanPlay check
    mprisCall(kBusName, kPlayer + ".PlayPause");
    // A fixed wait, because the expected result is that nothing happens and there is no event to
    // wait for.
    letTimePass(600);
    EXPECT_TRUE(player.otherTitledWindows().empty()) << "a box appeared";
    EXPECT_EQ(playerctlText({"status"}), "Stopped");
    capture.stop();
    // A negative frame means that no sound was found in the whole recording.
    EXPECT_LT(firstSoundFrame(capture.samples(), kChannels), 0) << "something played";
}

TEST_F(MediaControls, PlayPauseTwicePausesAndResumesAtTheSamePlace) {
    const char* const fixture = "tagged.mp3";
    const Pcm reference = readReference(fixture);
    ASSERT_FALSE(reference.empty());
    PulseCapture capture;
    ASSERT_TRUE(capture.start()) << capture.error();
    PlayerSession player;
    ASSERT_NO_FATAL_FAILURE(startResumed(player, fixture, 1000, true));

    EXPECT_EQ(playerctlText({"status"}), "Playing");
    const QString url = QUrl::fromLocalFile(fixturePath(fixture)).toString(QUrl::FullyEncoded);
    EXPECT_EQ(playerctlText({"metadata", "--format",
                             "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{xesam:url}}"}),
              "Tagged fixture|Kelto tests|Fixtures|" + url);
    // MPRIS gives the length in microseconds. The reference holds interleaved samples, so its size
    // is divided by the channels to get frames, then turned into milliseconds and multiplied by
    // 1000; the tolerance of 1000 is one millisecond.
    const double lengthUs = playerctlText({"metadata", "mpris:length"}).toDouble();
    EXPECT_NEAR(lengthUs, framesToMs(int64_t(reference.size()) / kChannels, kRate) * 1000, 1000);
    // MPRIS wants the track id typed as an object path, and a plain string with the same text
    // would look alike through playerctl. The raw property shows the type.
    EXPECT_TRUE(mprisProperty(kBusName, kPlayer, "Metadata").contains("object path"))
        << "mpris:trackid is not an object path";

    FollowedProperty status(QStringLiteral("status"));
    // The first line proves that the follower is attached. Toggling before that could lose a
    // change and make the exact list below fail.
    ASSERT_TRUE(status.waitForLine("Playing"));
    letTimePass(700);
    ASSERT_TRUE(playerctl({"play-pause"}).ok());
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Paused"; }, 2000));
    // Well over the 200 ms of silence that the search for the pause asks for below.
    letTimePass(600);
    ASSERT_TRUE(playerctl({"play-pause"}).ok());
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Playing"; }, 2000));
    // Waits for at least three lines, then compares the whole list, so an extra or repeated status
    // change is noticed as well.
    EXPECT_TRUE(waitUntil([&] { return status.lines().size() >= 3; }, 2000));
    EXPECT_EQ(status.lines(), (QStringList{"Playing", "Paused", "Playing"}));
    // Leaves enough sound after the resume for the alignment at resumedAt.
    ASSERT_TRUE(capture.waitForFrames(capture.frames() + msToFrames(800, kRate), 3000));
    capture.stop();

    const Pcm rec = capture.samples();
    const HeardStretch heard = locateHeard(rec, reference, 1000, 300);
    ASSERT_TRUE(heard.found) << "the resumed file did not play";
    // Looks for a silence of at least 200 ms, so that a short dropout is not taken for the pause.
    const int64_t pausedAt =
        silentRunStart(rec, kChannels, heard.firstFrame, msToFrames(200, kRate));
    ASSERT_GT(pausedAt, heard.firstFrame) << "no pause heard: " << heard.describe();
    // The place in the file at which the sound stopped. If the recording was heard from 1000 ms on
    // and fell silent 700 ms later, this is the reference frame at 1700 ms.
    const int64_t pausedRef = msToFrames(heard.startMs, kRate) + (pausedAt - heard.firstFrame);
    const int64_t resumedAt = firstSoundFrame(rec, kChannels, pausedAt);
    ASSERT_GT(resumedAt, pausedAt) << "nothing after the pause";
    // The search reaches 300 ms around the paused place, much further than the 20 ms allowed
    // below, so a resume that skips or repeats a little is still found and reported as a distance.
    const Match resumed =
        alignOnReference(rec, reference, kChannels, resumedAt, pausedRef, msToFrames(300, kRate));
    ASSERT_TRUE(resumed.found);
    EXPECT_GT(resumed.correlation, 0.99);
    EXPECT_NEAR(framesToMs(resumed.referenceFrame - pausedRef, kRate), 0, kStartToleranceMs);
}

TEST_F(MediaControls, VolumeIsTheBarBothWays) {
    const char* const fixture = "long.wav";
    const Pcm reference = readReference(fixture);
    ASSERT_FALSE(reference.empty());
    PulseCapture capture;
    ASSERT_TRUE(capture.start()) << capture.error();
    PlayerSession player;
    ASSERT_NO_FATAL_FAILURE(startResumed(player, fixture, 1000, true));
    EXPECT_EQ(playerctlText({"volume"}).toDouble(), 1.0);

    letTimePass(700);
    // Taken before the command is sent, so the change cannot lie earlier in the recording than
    // this moment.
    const Clock::time_point set = Clock::now();
    ASSERT_TRUE(playerctl({"volume", "0.5"}).ok());
    // The bar at 500 sets the stream to half the server's scale.
    EXPECT_TRUE(waitUntil(
        [] {
            return runCommand("pactl", {"list", "sink-inputs"}).output.contains(" 32768 /");
        },
        2000))
        << runCommand("pactl", {"list", "sink-inputs"}).output;
    EXPECT_EQ(playerctlText({"volume"}).toDouble(), 0.5);
    // The level after the change is measured from 400 to 600 ms past `set`; 700 ms of recording
    // covers that window.
    ASSERT_TRUE(capture.waitForFrames(capture.frameAt(set) + msToFrames(700, kRate), 3000));
    capture.stop();

    // The level drops as the server's cubic scale says for half of it: 0.5^3.
    const Pcm rec = capture.samples();
    const HeardStretch heard = locateHeard(rec, reference, 1000, 300);
    ASSERT_TRUE(heard.found);
    // Added to a recording frame, this gives the reference frame heard there. Playback goes on
    // unbroken while the volume changes, so one shift serves both measurements.
    const int64_t shift = msToFrames(heard.startMs, kRate) - heard.firstFrame;
    const int64_t window = msToFrames(200, kRate);
    const int64_t before = heard.firstFrame + msToFrames(100, kRate);
    const int64_t after = capture.frameAt(set) + msToFrames(400, kRate);
    // Subtracting the reference's level over the same passage takes out the loudness of the music
    // itself and leaves the gain, which should be 0 dB at full volume.
    const double gainBefore = levelDb(rec, kChannels, before, window) -
                              levelDb(reference, kChannels, before + shift, window);
    const double gainAfter = levelDb(rec, kChannels, after, window) -
                             levelDb(reference, kChannels, after + shift, window);
    EXPECT_NEAR(gainBefore, 0, 0.05);
    // 0.5 cubed is 0.125, and 20 * log10(0.125) equals 60 * log10(0.5), about -18.06 dB.
    EXPECT_NEAR(gainAfter - gainBefore, 60 * std::log10(0.5), 0.1);

    // The bar moved by hand: its left arrow takes one step off.
    FollowedProperty volume(QStringLiteral("volume"));
    // The follower has to have reported the old value before the click, or the change could pass
    // unseen.
    ASSERT_TRUE(volume.waitForLine("0.500000"));
    ASSERT_TRUE(player.clickClient(QPoint(68 + 8, 72 + 8))) << player.problem();
    EXPECT_TRUE(volume.waitForLine("0.499000")) << volume.lines().join(' ');
    // Exact comparison works because playerctl prints a short decimal, and parsing it gives the
    // same double as the literal.
    EXPECT_EQ(playerctlText({"volume"}).toDouble(), 0.499);
    leaveFullVolume();
}

TEST_F(MediaControls, PositionJumpsExactlyAndTheEndIsStopped) {
    const char* const fixture = "long.wav";
    const Pcm reference = readReference(fixture);
    ASSERT_FALSE(reference.empty());
    PulseCapture capture;
    ASSERT_TRUE(capture.start()) << capture.error();
    PlayerSession player;
    ASSERT_NO_FATAL_FAILURE(startResumed(player, fixture, 1000, true));
    EXPECT_EQ(playerctlText({"metadata", "xesam:title"}), "long.wav");  // untagged: its name

    // Seeked tells the desktop of each jump.
    FollowedProperty seeked(QStringLiteral("position"));
    letTimePass(500);
    // Noted before the request, so that frames counted from here include the delay of the jump.
    const Clock::time_point jump = Clock::now();
    ASSERT_TRUE(playerctl({"position", "60"}).ok());
    // Looks through the collected lines, since positions from before the jump come first. The
    // upper bound of 60.5 rejects a jump that landed too far on.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QStringList lines = seeked.lines();
            return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
                return line.toDouble() >= 60.0 && line.toDouble() < 60.5;
            });
        },
        2000))
        << seeked.lines().join(' ');
    const double positionS = playerctlText({"position"}).toDouble();
    EXPECT_GE(positionS, 60.0);
    EXPECT_LT(positionS, 61.0);
    // 600 ms after the request the music should be near 60600 ms, which is the centre of the
    // search below; its 400 ms either way absorb the delay of the jump.
    const int64_t probe = capture.frameAt(jump) + msToFrames(600, kRate);
    ASSERT_TRUE(capture.waitForFrames(probe + msToFrames(100, kRate), 3000));

    const Pcm rec = capture.samples();
    const Match m = alignOnReference(rec, reference, kChannels, probe, msToFrames(60600, kRate),
                                     msToFrames(400, kRate));
    ASSERT_TRUE(m.found);
    ASSERT_GT(m.correlation, 0.99);
    const int64_t shift = m.referenceFrame - probe;
    // The probe lies inside the new passage. Walking back from it finds the first frame that still
    // continues the same music, which is where the jump became audible.
    const int64_t since = matchingSince(rec, reference, probe, shift);
    // Turned back into a place in the file: a probe matching at 60590 ms with 590 ms of matching
    // sound before it gives 60000 ms.
    EXPECT_NEAR(framesToMs(since + shift, kRate), 60000, kStartToleranceMs)
        << "the new place begins at recording frame " << since;
    // The new passage cannot be heard before it was asked for; 20 ms are allowed for the mapping
    // of clock time to frames.
    EXPECT_GE(since, capture.frameAt(jump) - msToFrames(20, kRate));

    // The end of the track.
    FollowedProperty status(QStringLiteral("status"));
    ASSERT_TRUE(status.waitForLine("Playing"));
    // Leaves a short tail, so the track runs out by itself within the four seconds waited for
    // below.
    ASSERT_TRUE(playerctl({"position", "69"}).ok());
    EXPECT_TRUE(status.waitForLine("Stopped", 4000)) << status.lines().join(' ');
    EXPECT_EQ(playerctlText({"status"}), "Stopped");
    capture.stop();
}

// The keys follow what is playing, not the buttons: a change of file plays with Play still
// enabled, and a track that ended is stopped with Play disabled.
TEST_F(MediaControls, AfterAChangeOfFileAndAtTheEndTheKeysPauseAndPlay) {
    PlayerSession player;
    ASSERT_TRUE(player.start()) << player.problem();
    ASSERT_TRUE(waitForPlayer()) << "not on the bus: " << listedPlayers().join(' ');
    ASSERT_TRUE(player.chooseFile(fixturePath("long.wav"))) << player.problem();
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Playing"; }, 3000));
    letTimePass(500);
    ASSERT_TRUE(playerctl({"play-pause"}).ok());
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Paused"; }, 2000))
        << "play-pause after a change of file did not pause";
    const double pausedS = playerctlText({"position"}).toDouble();
    // Half a second has played by now, so a position near 0 would mean that the key restarted the
    // track instead of pausing it.
    EXPECT_GT(pausedS, 0.3) << "the track started again";
    ASSERT_TRUE(playerctl({"play"}).ok());
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Playing"; }, 2000));
    ASSERT_TRUE(playerctl({"pause"}).ok());
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Paused"; }, 2000));
    ASSERT_TRUE(playerctl({"play"}).ok());
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Playing"; }, 2000));

    // The largest offset lands at the end, which stops the track.
    const CommandResult seek =
        runCommand(QStringLiteral("dbus-send"),
                   {"--session", "--print-reply", "--dest=" + kBusName, "/org/mpris/MediaPlayer2",
                    "org.mpris.MediaPlayer2.Player.Seek", "int64:9223372036854775807"});
    // The track is past its start, so the sum of position and offset does not fit in 64 bits: this
    // case holds only if the player limits the offset rather than simply adding it.
    ASSERT_TRUE(seek.ok()) << seek.errors.toStdString();
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Stopped"; }, 3000));
    // playerctl shows 0 for any stopped player: the property itself.
    EXPECT_EQ(mprisProperty(kBusName, kPlayer, "Position"),
              "int64 " + playerctlText({"metadata", "mpris:length"}));
    ASSERT_TRUE(playerctl({"play"}).ok());
    EXPECT_TRUE(waitUntil([] { return playerctlText({"status"}) == "Playing"; }, 2000))
        << "play after the end did nothing";
    EXPECT_LT(playerctlText({"position"}).toDouble(), 2.0) << "not from the start";
}

// The desktop's mixer moves our stream: the bar and the bus follow, once, and nothing goes back
// to the server.
TEST_F(MediaControls, TheMixersVolumeReachesTheBusOnceAndIsNotSentBack) {
    PlayerSession player;
    ASSERT_NO_FATAL_FAILURE(startResumed(player, "long.wav", 1000, true));
    // The text before the first tab of the first line is the index of the stream, which the pactl
    // calls and events below use.
    const QString input =
        runCommand("pactl", {"list", "short", "sink-inputs"}).output.section('\t', 0, 0).trimmed();
    ASSERT_FALSE(input.isEmpty()) << "no stream at the server";
    FollowedProperty volume(QStringLiteral("volume"));
    ASSERT_TRUE(volume.waitForLine("1.000000")) << volume.lines().join(' ');
    QProcess events;
    events.start(QStringLiteral("pactl"), {"subscribe"});
    ASSERT_TRUE(events.waitForStarted(3000));
    // waitForStarted covers the process, not its subscription at the server; without the pause the
    // change could come before pactl listens.
    letTimePass(300);
    // 0.3 * 65536 is 19660.8, rounded to 19661.
    ASSERT_TRUE(runCommand("pactl", {"set-sink-input-volume", input, "19661"}).ok());
    EXPECT_TRUE(volume.waitForLine("0.300000")) << volume.lines().join(' ');
    // Time for a volume sent back by the player to show up as a second event.
    letTimePass(1000);
    events.terminate();
    events.waitForFinished(3000);
    EXPECT_EQ(volume.lines(), (QStringList{"1.000000", "0.300000"}));
    const QString changes = QString::fromUtf8(events.readAllStandardOutput());
    // One event is the change made above; the player writing the volume to the server would add
    // another.
    EXPECT_EQ(changes.count("'change' on sink-input #" + input), 1) << changes.toStdString();
    // 19661 / 65536 is about 0.300003, so a plain 0.3 shows that the value on the bus is the bar's
    // step and not the raw quotient.
    EXPECT_EQ(mprisProperty(kBusName, kPlayer, "Volume"), "double 0.3");
    leaveFullVolume();
}

TEST_F(MediaControls, RaiseBringsTheHiddenWindowBackAndQuitEndsForReal) {
    PlayerSession player;
    ASSERT_NO_FATAL_FAILURE(startResumed(player, "long.wav", 500, true));
    // With background mode on, closing the window hides it and the music goes on, which the next
    // checks rely on.
    ASSERT_TRUE(player.backgroundModeOn()) << player.problem();
    ASSERT_TRUE(player.closeByWindowManager()) << player.problem();
    ASSERT_TRUE(waitUntil([&] { return !player.mainViewable(); }, 3000));
    EXPECT_EQ(playerctlText({"status"}), "Playing");

    ASSERT_TRUE(mprisCall(kBusName, kRoot + ".Raise").ok());
    EXPECT_TRUE(waitUntil([&] { return player.mainViewable(); }, 3000)) << "still hidden";
    EXPECT_TRUE(
        waitUntil([&] { return activeWindow() == QString::number(player.mainWindow()); }, 3000))
        << "active: " << activeWindow();

    // Hidden again, so that Quit is tested in the state where closing does not end the player.
    ASSERT_TRUE(player.closeByWindowManager()) << player.problem();
    ASSERT_TRUE(waitUntil([&] { return !player.mainViewable(); }, 3000));
    letTimePass(300);
    ASSERT_TRUE(mprisCall(kBusName, kRoot + ".Quit").ok());
    EXPECT_EQ(player.waitForExit(5000), 0) << "Quit did not end the player";
    const auto ini = player.readIni();
    EXPECT_EQ(entry(ini, "LastFilePlayed"), fixturePath("long.wav"));
    EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "1");
    // Playback began at 500 ms, so a value above 1000 can only be a place saved later on. A
    // lacking entry counts as 0 and fails.
    EXPECT_GT(intEntry(ini, "LastPosEnd").value_or(0), 1000);
}

TEST_F(MediaControls, SecondCopyIsAnInstanceAndTheFirstKeepsWorking) {
    PlayerSession first;
    ASSERT_NO_FATAL_FAILURE(startResumed(first, "pcm16.wav", 0, false));
    PlayerSession second;
    ASSERT_TRUE(second.start()) << second.problem();
    // The plain name belongs to the first copy, so the second adds its process id to stay unique
    // on the bus.
    const QString instance = kPlayerName + ".instance" + QString::number(second.pid());
    EXPECT_TRUE(waitForPlayer(instance)) << listedPlayers().join(' ');
    EXPECT_TRUE(listedPlayers().contains(kPlayerName));

    ASSERT_TRUE(mprisCall(kBusName, kPlayer + ".Play").ok());
    EXPECT_TRUE(waitUntil(
        [] { return mprisProperty(kBusName, kPlayer, "PlaybackStatus") == "string \"Playing\""; },
        2000));
    // Play was addressed to the first copy; the second must not react to it.
    EXPECT_EQ(mprisProperty("org.mpris.MediaPlayer2." + instance, kPlayer, "PlaybackStatus"),
              "string \"Stopped\"");
}

TEST_F(MediaControls, WithoutASessionBusThePlayerRunsAsBeforeAndSaysNothing) {
    QTemporaryDir nowhere;
    PlayerSession player;
    // The directory exists but holds no socket, so connecting to the bus fails.
    player.setEnvironment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.filePath("no-bus"));
    player.writeIni(
        {"LastFilePlayed=" + fixturePath("pcm16.wav"), "LastPosEnd=0", "PlayingWhenClosed=0"});
    ASSERT_TRUE(player.start()) << player.problem();
    // A fixed wait, as there is no bus name whose arrival could show that the player is ready.
    letTimePass(800);
    EXPECT_FALSE(listedPlayers().contains(kPlayerName));
    ASSERT_TRUE(player.clickPlay()) << player.problem();
    letTimePass(300);
    ASSERT_TRUE(player.turnOffPlayer()) << player.problem();
    EXPECT_EQ(player.waitForExit(5000), 0);
    EXPECT_EQ(entry(player.readIni(), "PlayingWhenClosed"), "1");
    // Having no bus must leave no warning in the player's output.
    EXPECT_EQ(player.log(), "");
}

// The README's picture of the window, taken as the tests see it: written to the build tree.
TEST_F(MediaControls, ScreenshotOfAPlayingWindow) {
    PlayerSession player;
    ASSERT_NO_FATAL_FAILURE(startResumed(player, "tagged.mp3", 1000, true));
    // Parks the pointer in the screen's corner, so that its place does not depend on an earlier
    // test.
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}).ok());
    const QRect window = player.x().geometryOnRoot(player.mainWindow());
    QImage shot;
    // Until the first paint reached the screen: the gradient's top colour below the menu bar.
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = player.x().grab(window);
            // The window is the menu bar with the client area below it, so the difference of the
            // heights is the first row of the client area, where the gradient begins.
            const int menuBar = window.height() - client::kSize.height();
            return !shot.isNull() && QColor(shot.pixel(200, menuBar)) == QColor(199, 222, 252);
        },
        3000, 50));
    ASSERT_FALSE(shot.isNull());
    // QImage::save does not create directories, so the folder has to be there first.
    QDir().mkpath(QStringLiteral(KELTO_BUILD_DIR "/screenshots"));
    EXPECT_TRUE(shot.save(QStringLiteral(KELTO_BUILD_DIR "/screenshots/window.png")));
}
