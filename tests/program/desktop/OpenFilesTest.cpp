// Music handed to the real player by the desktop, on the private bus, display and sound
// server: the built desktop entry in a private data home (DesktopLaunch), gio and xdg-open
// as a file manager runs them, a second start from a terminal, playerctl open, and a real
// drag from another client. What is heard is checked at the test sink's monitor.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include "generated/Identity.h"
#include "tests/kits/AccessibleSessionBus.h"
#include "tests/kits/Commands.h"
#include "tests/kits/DesktopLaunch.h"
#include "tests/kits/EndToEnd.h"
#include "tests/kits/EventLoopWait.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/MediaControls.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"

namespace {
// Hands files to the player the way a desktop does and checks which process takes them, what the
// bus says is playing and what the sink's monitor heard. A handover usually runs through a
// short-lived second start that passes the file to the copy owning the application id on the bus
// and then ends, so the tests look at its exit status as well as at the processes left over. Most
// of them begin with startPlayingLastFile, so that a lost or mixed-up handover shows as the wrong
// music. One test takes the owner's place on the bus itself and reads the message that a start
// sends.
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The files the restore would reopen: pink noise, unlike every handed fixture.
const char* const kLastFile = "long.wav";

// Fully encoded, as the player's metadata carries it: a space in a path becomes %20. Comparing
// against the plain path would fail for such names.
QString uriOf(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString urlOf(const QString& busName = kBusName) {
    // This is the whole Metadata property as printed text, not the address alone; callers search
    // it for a URI or for the id that stands for no track.
    return mprisProperty(busName, kPlayer, QStringLiteral("Metadata"));
}

bool playing(const QString& path, const QString& busName = kBusName) {
    // The quotes around the URI keep a longer address that merely contains it from matching. The
    // status is asked for separately, since a paused or stopped track keeps its metadata.
    return urlOf(busName).contains('"' + uriOf(path) + '"') &&
           mprisProperty(busName, kPlayer, QStringLiteral("PlaybackStatus")) ==
               "string \"Playing\"";
}

int sinkInputs() {
    // Counts the streams of the whole test server, one line each, so a second player's stream
    // would count too. Empty lines are skipped, which makes no streams 0 and not 1.
    return int(runCommand(QStringLiteral("pactl"), {"list", "short", "sink-inputs"})
                   .output.split('\n', Qt::SkipEmptyParts)
                   .size());
}

// Text that is not a number, such as an empty reply, becomes 0, which is no window's id.
xcb_window_t activeWindow() { return xdotool({"getactivewindow"}).output.trimmed().toUInt(); }

// The process that owns `name` on the session bus; 0 when none does.
qint64 ownerPid(const QString& name) {
    const CommandResult owner =
        runCommand(QStringLiteral("dbus-send"),
                   {"--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                    "string:" + name});
    // The literal reply is a type and a value, such as "uint32 4242" after some spaces; the last
    // word is the process id.
    return owner.ok() ? owner.output.simplified().section(' ', -1).toLongLong() : 0;
}

// The ended starts of other processes that this one has reaped, once `count` of them came.
std::vector<int> waitForEndedStarts(size_t count, int timeoutMs = 5000) {
    // Kept outside the polled lambda, so that statuses collected in an earlier round are not lost
    // when the next one comes later. On a timeout the list is short, and the caller's comparison
    // fails and shows what did arrive.
    std::vector<int> statuses;
    waitUntil(
        [&] {
            for (int status : DesktopLaunch::endedStarts()) statuses.push_back(status);
            return statuses.size() >= count;
        },
        timeoutMs, 20);
    return statuses;
}

// The ways a file is handed over. They differ in what the launching command waits for, and so in
// where the second start's exit status can be read.
enum class Launcher { Gio, XdgOpen, Terminal };

// One row of a table of cases; the name labels the failures of its case.
struct Handing {
    const char* name;
    Launcher launcher;
    const char* fixture;
};

class OpenFiles : public EndToEnd {
protected:
    // An assertion here keeps the test body from running when the private data home could not be
    // set up.
    void SetUp() override {
        EndToEnd::SetUp();
        ASSERT_TRUE(desktop.problem().isEmpty()) << desktop.problem();
    }

    // A player that resumed the last file playing, and is on the bus.
    void startPlayingLastFile(PlayerSession& player) {
        player.writeIni(
            {"LastFilePlayed=" + fixturePath(kLastFile), "LastPosEnd=1000", "PlayingWhenClosed=1"});
        ASSERT_TRUE(player.start()) << player.problem();
        ASSERT_TRUE(waitForPlayer()) << "not on the bus: " << listedPlayers().join(' ');
        // Being on the bus is not enough: the tests that follow need the old file to be really
        // playing when the new one arrives.
        ASSERT_TRUE(waitUntil([] { return playing(fixturePath(kLastFile)); }, 3000));
    }

    // What plays at the end of the recording is `fixture`, heard unbroken from its first frame
    // on, which came after `since` (or, with `since` -1, before anything else was heard):
    // nothing of it lost, nothing else in between.
    static void expectHeardFromItsStart(const Pcm& rec, const char* fixture, int64_t since) {
        const Pcm reference = readReference(fixture);
        ASSERT_FALSE(reference.empty());
        // A place near the end of the recording that still leaves a full comparison window after
        // it, plus 300 ms to spare.
        const int64_t at =
            int64_t(rec.size()) / kChannels - msToFrames(300, kRate) - kHeardWindowFrames;
        // Centred on 1500 ms and reaching 1500 ms either way, the search covers the first three
        // seconds of the fixture. The callers record 1200 ms after playback was seen, which keeps
        // the place within that range.
        const Match now = alignOnReference(rec, reference, kChannels, at, msToFrames(1500, kRate),
                                           msToFrames(1500, kRate));
        ASSERT_TRUE(now.found && now.correlation > 0.99) << fixture << " is not what plays";
        // Counting back from the match gives the recording frame of the file's first frame: a
        // match of recording frame 90000 with reference frame 40000 puts the start at 50000.
        const int64_t start = at - now.referenceFrame;
        if (since < 0) {
            // The first sound of the recording has to be the file's own first frame, so even a
            // moment of the last file would fail here. This needs a fixture that does not begin
            // with silence.
            EXPECT_EQ(firstSoundFrame(rec, kChannels), start) << "something played before it";
        } else {
            // Music of the old file may come before this frame, so only the order is checked: the
            // new file starts after the handover.
            EXPECT_GE(start, since) << "it began before it was handed over";
        }
        // Its first 200 ms as they are; then the same music on to the end, which a missed
        // cycle of PipeWire's graph (a short block of silence) does not change.
        EXPECT_EQ(unbrokenMismatch(rec, start, reference, 0, msToFrames(200, kRate)), "")
            << fixture << " from recording frame " << start;
        // Covers the stretch from the start up to the matched place. A skipped or repeated piece
        // would shift the rest and pull the correlation down, while a short gap with the music
        // still in step hardly does.
        EXPECT_GT(compare(rec, start, reference, 0, at - start, kChannels).correlation, 0.98)
            << fixture << " from recording frame " << start;
    }

    // The box the player shows for `message`; dismissed, the player still there.
    static void expectBox(PlayerSession& player, const QString& message) {
        std::vector<xcb_window_t> boxes;
        // The lambda stores the list it tested, so after the wait `boxes` holds the very windows
        // that ended it.
        ASSERT_TRUE(waitUntil([&] { return !(boxes = player.otherTitledWindows()).empty(); }, 3000))
            << "no box for " << message;
        ASSERT_EQ(boxes.size(), 1u);
        // Compared with whole lines of the box's text, so a message that is only part of a longer
        // line does not pass. The text is read through accessibility, which is why the callers set
        // up an accessible bus and switch it on in the player.
        EXPECT_TRUE(player.boxText().split('\n').contains(message)) << player.boxText();
        // Activated first, because the key goes to the window that has the focus.
        ASSERT_TRUE(player.activate(boxes.front()) && player.key(QStringLiteral("Return")))
            << player.problem();
        EXPECT_TRUE(waitUntil([&] { return !player.x().viewable(boxes.front()); }, 3000));
        EXPECT_TRUE(player.running());
    }

    // A member of the fixture, so it is built anew for each test and is there before SetUp asks it
    // for problems.
    DesktopLaunch desktop;
};

TEST_F(OpenFiles, TheBuiltEntryIsTheDesktopsDefaultForMp3AndWav) {
    for (const char* type :
         {"audio/mpeg", "audio/mp3", "audio/x-mp3", "audio/x-wav", "audio/wav", "audio/vnd.wave"})
        EXPECT_EQ(desktop.defaultApplication(QString::fromLatin1(type)), KELTO_APP_ID ".desktop")
            << type;
    // What the desktop takes the fixtures for.
    for (const auto& [fixture, type] :
         {std::pair{"tagged.mp3", "audio/mpeg"}, std::pair{"pcm16.wav", "audio/x-wav"}}) {
        const CommandResult found =
            runCommand(QStringLiteral("xdg-mime"), {"query", "filetype", fixturePath(fixture)});
        EXPECT_EQ(found.output.trimmed(), type) << fixture;
    }
}

// The last place names another file, playing: a start with a file plays only that one.
TEST_F(OpenFiles, WithNoPlayerRunningTheDesktopStartsOneThatPlaysTheFile) {
    const std::vector<Handing> cases = {
        {"gio open, MP3", Launcher::Gio, "tagged.mp3"},
        {"gio open, WAV", Launcher::Gio, "pcm16.wav"},
        {"xdg-open, MP3", Launcher::XdgOpen, "cbr.mp3"},
        {"xdg-open, WAV", Launcher::XdgOpen, "pcm16.wav"},
    };
    for (const Handing& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT returns only from this lambda, so a failed case does not keep the later ones
        // from running. Each case also gets its own capture and player.
        [&] {
            PulseCapture capture;
            ASSERT_TRUE(capture.start()) << capture.error();
            PlayerSession player;
            // A last file marked as playing, so that a start which restores it as usual would be
            // heard before or instead of the handed one.
            player.writeIni({"LastFilePlayed=" + fixturePath(kLastFile), "LastPosEnd=5000",
                             "PlayingWhenClosed=1"});
            const QString file = fixturePath(c.fixture);
            if (c.launcher == Launcher::Gio) {
                // gio hands the file over and returns, so its status can be checked at once;
                // xdg-open stays until the player ends, and waiting for it here would block the
                // test.
                ASSERT_EQ(desktop.run(player, {"gio", "open", file}), 0);
            } else {
                // It waits for the player it started.
                ASSERT_TRUE(desktop.start(player, {"xdg-open", file}));
            }
            // The player was started by the desktop and not by this session object, which has to
            // find the process before it can name its id.
            ASSERT_TRUE(player.adoptStartedElsewhere()) << player.problem();
            EXPECT_TRUE(waitUntil([&] { return playing(file); }, 3000)) << urlOf();
            ASSERT_TRUE(capture.waitForFrames(capture.frames() + msToFrames(1200, kRate), 4000));
            // A second stream would mean that the last file was opened as well.
            EXPECT_EQ(sinkInputs(), 1);
            capture.stop();
            // With -1 the file must be the very first thing heard in the recording.
            expectHeardFromItsStart(capture.samples(), c.fixture, -1);
            EXPECT_EQ(player.runningPlayers(), std::vector<qint64>{player.pid()});
        }();
    }
}

// The running player stops its file and plays the handed one; the second start ends with 0.
TEST_F(OpenFiles, WithAPlayerRunningThatOnePlaysTheFileAndTheSecondStartEnds) {
    const std::vector<Handing> cases = {
        {"gio open, MP3", Launcher::Gio, "tagged.mp3"},
        {"gio open, WAV", Launcher::Gio, "pcm16.wav"},
        {"xdg-open, WAV", Launcher::XdgOpen, "pcm16.wav"},
        {"a second start in the fixtures' folder, a relative path", Launcher::Terminal, "cbr.mp3"},
    };
    for (const Handing& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            PulseCapture capture;
            ASSERT_TRUE(capture.start()) << capture.error();
            PlayerSession player;
            ASSERT_NO_FATAL_FAILURE(startPlayingLastFile(player));
            // Lets some of the last file be heard, so that the recording really contains a change
            // from one file to the other.
            letTimePass(300);
            const QString file = fixturePath(c.fixture);
            // Taken right before the handover; the new file must not start earlier in the
            // recording than this.
            const int64_t before = capture.frameAt(Clock::now());
            switch (c.launcher) {
                case Launcher::Gio:
                    ASSERT_EQ(desktop.run(player, {"gio", "open", file}), 0);
                    // gio does not wait for the process it launches, so that start's own exit
                    // status has to be collected separately.
                    EXPECT_EQ(waitForEndedStarts(1), std::vector<int>{0});
                    break;
                case Launcher::XdgOpen:
                    // Its status is that of the start it made.
                    EXPECT_EQ(desktop.run(player, {"xdg-open", file}), 0);
                    break;
                case Launcher::Terminal:
                    // The name has no directory, and the working directory is that of the second
                    // start. The running player has another one, so this works only if the path is
                    // made absolute before it is passed on.
                    EXPECT_EQ(
                        desktop.run(player, {KELTO_PLAYER_BINARY, QString::fromLatin1(c.fixture)},
                                    QStringLiteral(KELTO_FIXTURES_DIR)),
                        0);
                    break;
            }
            EXPECT_TRUE(waitUntil([&] { return playing(file); }, 3000)) << urlOf();
            // Polled, because the second start may still be ending when the file already plays.
            EXPECT_TRUE(waitUntil(
                [&] { return player.runningPlayers() == std::vector<qint64>{player.pid()}; }, 3000))
                << "a second player stayed";
            ASSERT_TRUE(capture.waitForFrames(capture.frames() + msToFrames(1200, kRate), 4000));
            EXPECT_EQ(sinkInputs(), 1);
            capture.stop();
            // Passing `before` allows the old file at the beginning of the recording but not a
            // start of the new one ahead of the handover.
            expectHeardFromItsStart(capture.samples(), c.fixture, before);
            EXPECT_TRUE(player.running());
        }();
    }
}

// A start without a file is a copy of its own; files go to the copy that owns the name, and
// to the next one once it ends.
TEST_F(OpenFiles, AStartWithoutAFileIsASecondCopyAndTakesFilesOnceTheFirstEnds) {
    PlayerSession first;
    ASSERT_TRUE(first.start()) << first.problem();
    ASSERT_TRUE(waitForPlayer()) << listedPlayers().join(' ');
    // What it serves: the application id's name, and local files through the media controls.
    EXPECT_EQ(ownerPid(QStringLiteral(KELTO_APP_ID)), first.pid());
    const QString root = QStringLiteral("org.mpris.MediaPlayer2");
    // Printed by type and order, so adding, dropping or reordering an entry changes the text
    // compared here.
    EXPECT_EQ(mprisProperty(kBusName, root, "SupportedUriSchemes"), "array [ string \"file\" ]");
    EXPECT_EQ(mprisProperty(kBusName, root, "SupportedMimeTypes"),
              "array [ string \"audio/mpeg\" string \"audio/x-mp3\" string \"audio/x-mpg\" "
              "string \"audio/x-mpeg\" string \"audio/mp3\" string \"audio/x-wav\" "
              "string \"audio/wav\" string \"audio/vnd.wave\" ]");
    PlayerSession second;
    // Launches the entry with no file, which must give a new copy instead of waking the first one.
    ASSERT_EQ(desktop.run(second, {"gio", "launch", desktop.desktopEntry()}), 0);
    ASSERT_TRUE(second.adoptStartedElsewhere()) << second.problem();
    const QString instance = kBusName + ".instance" + QString::number(second.pid());
    EXPECT_TRUE(waitForPlayer(kPlayerName + ".instance" + QString::number(second.pid())))
        << listedPlayers().join(' ');
    // Time in which a copy that wrongly handed itself over would have ended.
    letTimePass(500);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());

    // The one that takes the file comes to the front.
    ASSERT_TRUE(second.activateMain()) << second.problem();
    const QString wav = fixturePath("pcm16.wav");
    // Started through the second session, yet the file has to reach the first copy, since that one
    // owns the application id.
    ASSERT_EQ(desktop.run(second, {"gio", "open", wav}), 0);
    EXPECT_TRUE(waitUntil([&] { return playing(wav); }, 3000)) << urlOf();
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == first.mainWindow(); }, 3000))
        << "active: " << activeWindow();
    // The second copy did not take the file as well.
    EXPECT_EQ(mprisProperty(instance, kPlayer, "PlaybackStatus"), "string \"Stopped\"");

    ASSERT_TRUE(first.turnOffPlayer()) << first.problem();
    EXPECT_EQ(first.waitForExit(5000), 0);
    // Name ownership passes on after the first process is gone, so this waits for it; a file
    // opened earlier might find no owner and start a third copy.
    EXPECT_TRUE(
        waitUntil([&] { return ownerPid(QStringLiteral(KELTO_APP_ID)) == second.pid(); }, 3000));
    const QString mp3 = fixturePath("tagged.mp3");
    ASSERT_EQ(desktop.run(second, {"gio", "open", mp3}), 0);
    // The second copy now takes the files but is still asked under its instance name, the one it
    // registered for its media controls at the start.
    EXPECT_TRUE(waitUntil([&] { return playing(mp3, instance); }, 3000)) << urlOf(instance);
    // One ended start for each of the two gio open calls. The copy made by gio launch is still
    // running and does not count.
    EXPECT_EQ(waitForEndedStarts(2), (std::vector<int>{0, 0}));
    EXPECT_EQ(second.runningPlayers(), std::vector<qint64>{second.pid()});
}

// The copy that owns the name, played by the test: records what a start hands it.
class RunningCopyStandIn : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        // Kept before the reply goes out, so the call is on record by the time the start can go on
        // and end.
        calls << message;
        // An empty reply tells the start that its files were accepted; without one it would wait
        // for an answer until a timeout.
        bus.send(message.createReply());
        // Tells Qt that the message is dealt with, so that it sends no error reply of its own.
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }
    QList<QDBusMessage> calls;
};

TEST_F(OpenFiles, ASecondStartHandsOverTheWholePathAndTheLaunchersTokens) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    RunningCopyStandIn standIn;
    // The object path is the application id with slashes for dots, as the desktop's application
    // interface lays down: an id a.b.C gives /a/b/C.
    const QString path = QStringLiteral("/" KELTO_APP_ID).replace('.', '/');
    // The object is registered before the name, so that no call can arrive while there is nothing
    // to answer it.
    ASSERT_TRUE(bus.registerVirtualObject(path, &standIn));
    ASSERT_TRUE(bus.registerService(QStringLiteral(KELTO_APP_ID)))
        << "a player of another test owns the name";
    // Each environment is paired with the platform data expected from it: the two tokens arrive
    // under different keys, and without a token the map is empty.
    const std::vector<std::pair<QProcessEnvironment, QVariantMap>> launches = [] {
        QProcessEnvironment wayland, x11, none;
        wayland.insert("XDG_ACTIVATION_TOKEN", "wayland-token-1");
        x11.insert("DESKTOP_STARTUP_ID", "kelto-test-2_TIME123");
        return std::vector<std::pair<QProcessEnvironment, QVariantMap>>{
            {wayland, {{"activation-token", "wayland-token-1"}}},
            {x11, {{"desktop-startup-id", "kelto-test-2_TIME123"}}},
            {none, {}}};
    }();
    for (const auto& [tokens, platformData] : launches) {
        // Emptied for each launch, as the number of calls is checked below.
        standIn.calls.clear();
        QProcess start;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The test may itself have been started by a desktop and have inherited tokens; left in
        // place they would turn up in the cases that expect others or none.
        env.remove("XDG_ACTIVATION_TOKEN");
        env.remove("DESKTOP_STARTUP_ID");
        env.insert(tokens);
        env.insert("QT_QPA_PLATFORM", "xcb");
        start.setProcessEnvironment(env);
        start.setWorkingDirectory(QStringLiteral(KELTO_FIXTURES_DIR));
        // One plain relative name and one that goes up and back into the folder: both must arrive
        // as clean absolute addresses.
        start.start(QStringLiteral(KELTO_PLAYER_BINARY), {"pcm16.wav", "../fixtures/cbr.mp3"});
        ASSERT_TRUE(
            processEventsUntil([&] { return start.state() == QProcess::NotRunning; }, 8000));
        EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(start.exitCode(), 0) << start.readAll().toStdString();
        // Both files must come in a single call, in the order given, not in one call each.
        ASSERT_EQ(standIn.calls.size(), 1);
        const QDBusMessage& call = standIn.calls.front();
        EXPECT_EQ(call.interface(), "org.freedesktop.Application");
        EXPECT_EQ(call.member(), "Open");
        // Asserted, because the lines below index the arguments.
        ASSERT_EQ(call.arguments().size(), 2);
        EXPECT_EQ(call.arguments()[0].toStringList(),
                  (QStringList{uriOf(fixturePath("pcm16.wav")), uriOf(fixturePath("cbr.mp3"))}));
        // A map inside a D-Bus message arrives in marshalled form and has to be cast before it can
        // be compared.
        EXPECT_EQ(qdbus_cast<QVariantMap>(call.arguments()[1]), platformData);
    }
    // The session connection belongs to the whole test process, so the name is given back here for
    // the players of later tests.
    bus.unregisterService(QStringLiteral(KELTO_APP_ID));
    bus.unregisterObject(path);
}

TEST_F(OpenFiles, PlayerctlOpenPlaysALocalFileAndBoxesWhatItCannot) {
    AccessibleSessionBus bus;  // the boxes are read out there
    ASSERT_TRUE(bus.problem().isEmpty()) << bus.problem();
    QTemporaryDir music;
    // Spaces in the folder and in the file name, so that the address holds %20 and the player has
    // to decode it.
    const QString spaced = music.filePath(QStringLiteral("My Music/song one.wav"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(spaced).absolutePath()));
    ASSERT_TRUE(QFile::copy(fixturePath("pcm16.wav"), spaced));
    // What the player must be doing afterwards: playing the handed file, still playing the last
    // one, or having nothing open.
    enum class After { Plays, PlaysOn, Closed };
    struct Case {
        const char* name;
        QString uri;
        QString message;
        After after;
    };
    // An empty message means that no box is expected. The garbled address has %ZZ, which is not a
    // valid escape because Z is no hexadecimal digit.
    const std::vector<Case> cases = {
        {"a file URI", uriOf(spaced), QString(), After::Plays},
        // Refused before anything is touched: the last file plays on.
        {"an http URI", QStringLiteral("http://example.com/song.mp3"),
         QStringLiteral("This is not a file on this computer."), After::PlaysOn},
        {"a garbled URI", QStringLiteral("file:///music/%ZZ.mp3"),
         QStringLiteral("This file address is not valid."), After::PlaysOn},
        // What Change MP3 Music leaves for a file it cannot open: nothing open.
        {"a folder", uriOf(music.path()), QStringLiteral("This is a folder, not a file."),
         After::Closed},
        {"a missing file", uriOf(music.filePath(QStringLiteral("missing.mp3"))),
         QStringLiteral("The file does not exist."), After::Closed},
        {"a text file named .mp3", uriOf(fixturePath("text.mp3")),
         QStringLiteral("This file is neither MP3 nor WAV audio."), After::Closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            PulseCapture capture;
            ASSERT_TRUE(capture.start()) << capture.error();
            PlayerSession player;
            player.setEnvironment("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            ASSERT_NO_FATAL_FAILURE(startPlayingLastFile(player));
            const int64_t before = capture.frameAt(Clock::now());
            // This only shows that the request was delivered; whether the file could be opened is
            // seen from the box and the state afterwards.
            ASSERT_TRUE(playerctl({"open", c.uri}).ok());
            if (!c.message.isEmpty()) {
                // The box is closed before the state is checked, so the checks see what remains
                // after the user has answered it.
                ASSERT_NO_FATAL_FAILURE(expectBox(player, c.message));
            }
            switch (c.after) {
                case After::Plays:
                    EXPECT_TRUE(waitUntil([&] { return playing(spaced); }, 3000)) << urlOf();
                    ASSERT_TRUE(
                        capture.waitForFrames(capture.frames() + msToFrames(1200, kRate), 4000));
                    capture.stop();
                    expectHeardFromItsStart(capture.samples(), "pcm16.wav", before);
                    break;
                case After::PlaysOn:
                    EXPECT_TRUE(playing(fixturePath(kLastFile))) << urlOf();
                    break;
                case After::Closed:
                    // NoTrack ends the object path that MPRIS reserves for having no current
                    // track.
                    EXPECT_TRUE(urlOf().contains("NoTrack")) << urlOf();
                    EXPECT_EQ(playerctlText({"status"}), "Stopped");
                    // Stopping must also give up the stream at the server, not just silence it.
                    EXPECT_EQ(sinkInputs(), 0);
                    break;
            }
            EXPECT_TRUE(player.running());
        }();
    }
}

// The file waits while a box or the open dialog is up, and plays once it is closed.
TEST_F(OpenFiles, AFileHandedOverWhileABoxOrTheOpenDialogIsUpWaitsUntilItCloses) {
    for (const bool dialog : {false, true}) {
        SCOPED_TRACE(dialog ? "the open dialog" : "an error box");
        [&] {
            PlayerSession player;
            ASSERT_NO_FATAL_FAILURE(startPlayingLastFile(player));
            // Stays empty if neither window appears, which the assertion after the branches turns
            // into a failure.
            std::optional<xcb_window_t> up;
            if (dialog) {
                up = player.showOpenDialog();
            } else {
                // An address that is refused is the quickest way to a box, and it leaves the last
                // file playing behind it.
                ASSERT_TRUE(playerctl({"open", "http://example.com/song.mp3"}).ok());
                waitUntil(
                    [&] {
                        const auto boxes = player.otherTitledWindows();
                        if (!boxes.empty()) up = boxes.front();
                        return up.has_value();
                    },
                    3000);
            }
            ASSERT_TRUE(up.has_value()) << player.problem();
            const QString file = fixturePath("pcm16.wav");
            ASSERT_EQ(desktop.run(player, {"gio", "open", file}), 0);
            // The second start ends with success although the file is still waiting: delivering it
            // does not depend on the box being closed.
            EXPECT_EQ(waitForEndedStarts(1), std::vector<int>{0});
            // Long enough for a file opened too early to show in the metadata.
            letTimePass(800);
            EXPECT_FALSE(urlOf().contains(uriOf(file))) << "opened under the box";
            // Escape leaves the dialog without choosing a file, so what plays next can only be the
            // one that waited.
            ASSERT_TRUE(player.activate(*up) &&
                        player.key(dialog ? QStringLiteral("Escape") : QStringLiteral("Return")))
                << player.problem();
            EXPECT_TRUE(waitUntil([&] { return playing(file); }, 3000)) << urlOf();
            // The waiting file must open without raising a further box.
            EXPECT_TRUE(player.otherTitledWindows().empty());
            EXPECT_EQ(sinkInputs(), 1);
        }();
    }
}

// A real drag: a client of the test display offers the URI, the pointer (xdotool) carries it
// onto the window, onto the gradient or onto the Music Playing field.
TEST_F(OpenFiles, AFileDraggedOntoTheWindowPlays) {
    AccessibleSessionBus bus;  // the box is read out there
    ASSERT_TRUE(bus.problem().isEmpty()) << bus.problem();
    // clientPos counts from the top left of the client area, below the menu bar, and is turned
    // into a screen position further down.
    struct Case {
        const char* name;
        QString uri;
        QPoint clientPos;
        QString message;
    };
    const QString file = fixturePath("pcm16.wav");
    const std::vector<Case> cases = {
        {"onto the gradient", uriOf(file), QPoint(300, 80), QString()},
        {"onto the Music Playing field", uriOf(file), QPoint(200, 130), QString()},
        {"an http URI", QStringLiteral("http://example.com/song.mp3"), QPoint(300, 80),
         QStringLiteral("This is not a file on this computer.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            PlayerSession player;
            player.setEnvironment("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
            ASSERT_TRUE(player.start()) << player.problem();
            ASSERT_TRUE(waitForPlayer()) << listedPlayers().join(' ');
            QProcess source;
            source.start(QStringLiteral(KELTO_DRAG_SOURCE), {c.uri});
            ASSERT_TRUE(source.waitForStarted(3000));
            QString sourceWindow;
            ASSERT_TRUE(waitUntil(
                [&] {
                    // Searched by process id and exact title, so that a window left by another
                    // case cannot be picked.
                    sourceWindow = xdotool({"search", "--onlyvisible", "--pid",
                                            QString::number(source.processId()), "--name",
                                            "^Kelto drag source$"})
                                       .output.trimmed();
                    return !sourceWindow.isEmpty();
                },
                5000));
            const QRect client = player.clientAreaOnRoot();
            const QPoint target = client.topLeft() + c.clientPos;
            // With --sync xdotool returns only after the pointer has moved, so the steps of the
            // drag keep their order.
            const auto move = [](QPoint to) {
                return xdotool({"mousemove", "--sync", QString::number(to.x()),
                                QString::number(to.y())})
                    .ok();
            };
            // Presses in the middle of the source's window of 120 by 80; the source starts its
            // drag on the press itself, without waiting for a movement.
            ASSERT_TRUE(xdotool({"mousemove", "--sync", "--window", sourceWindow, "60", "40",
                                 "mousedown", "1"})
                            .ok());
            // The drag follows the pointer on its way, as a hand moves it.
            ASSERT_TRUE(move(target / 2) && move(target - QPoint(10, 5)) && move(target));
            // The target answers the pointer's position with messages of its own. Releasing before
            // the answer is in could count as a drop that nobody accepted.
            letTimePass(200);
            ASSERT_TRUE(xdotool({"mouseup", "1"}).ok());
            EXPECT_TRUE(waitUntil(
                [&] {
                    // No event loop runs here, so this call, which does not wait, is what fetches
                    // new output from the process.
                    source.waitForReadyRead(0);
                    // peek leaves the bytes in place, so each round looks at the output from its
                    // beginning even if it came in pieces.
                    return source.peek(64).startsWith("copy");
                },
                3000))
                << "the window did not take the drop";
            if (c.message.isEmpty()) {
                EXPECT_TRUE(waitUntil([&] { return playing(file); }, 3000)) << urlOf();
            } else {
                ASSERT_NO_FATAL_FAILURE(expectBox(player, c.message));
                // The player took the drop, as the source was told, but refused the address
                // afterwards; nothing was open before and nothing is now.
                EXPECT_TRUE(urlOf().contains("NoTrack")) << urlOf();
            }
            // Ended only after the checks, because the target reads the addresses from the source
            // after the drop.
            source.terminate();  // by its PID
            source.waitForFinished(3000);
        }();
    }
}

}  // namespace
