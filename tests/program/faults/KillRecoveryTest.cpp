// The player killed without a close (SIGKILL), and what the next start finds: a checkpoint
// of the place reached, never a torn settings file, and no start-up that plays the file the
// last start died playing. Heard at the monitor of the binary's own sound server.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "tests/kits/Commands.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"
#include "tests/program/faults/FaultTest.h"

namespace {
constexpr int kRounds = 200;
constexpr unsigned kSeed = 15;
// Kills land this long after the first sound of a round: enough to place the round's sound
// on the file's timeline, soon enough for 200 rounds in about two minutes.
constexpr int kMinKillDelayMs = 60;
constexpr int kMaxKillDelayMs = 360;
// Where a start is heard against the place it resumes.
constexpr double kStartToleranceMs = 20;
// The saved place may lie this far before the place reached, never after it.
constexpr double kMostLostMs = 30000;
// A pause's saved place against where the monitor heard the sound stop (the cork lets what the
// sink had rendered still play).
constexpr double kPausedToleranceMs = 20;
// What a start is given to show its window: what this test checks is not start-up time,
// and one start of hundreds may meet a very busy machine.
constexpr int kStartTimeoutMs = 15000;
constexpr int kRepeats = 8;  // of pcm16.wav's 6 s: 48 s of audio

PulseCapture::Options faultMonitor() {
    PulseCapture::Options options;
    options.server = faultSoundServer();
    return options;
}

// pcm16.wav's audio kRepeats times over: long enough for the half-minute checkpoints, and a
// start searched within a second of its place still finds the one right period.
struct LongFile {
    QString path;
    Pcm reference;
};

LongFile makeLongFile(const QString& path) {
    constexpr qint64 kHeaderBytes = 44;
    const QByteArray whole = readBytes(fixturePath("pcm16.wav"));
    const Pcm once = readReference("pcm16.wav");
    if (whole.size() <= kHeaderBytes || once.empty()) return {};
    const QByteArray data = whole.mid(kHeaderBytes).repeated(kRepeats);
    QByteArray header = whole.left(kHeaderBytes);
    auto putLe32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    putLe32(4, static_cast<quint32>(kHeaderBytes - 8 + data.size()));
    putLe32(40, static_cast<quint32>(data.size()));
    if (!writeBytes(path, header + data)) return {};
    LongFile file{path, {}};
    for (int i = 0; i < kRepeats; ++i)
        file.reference.insert(file.reference.end(), once.begin(), once.end());
    return file;
}

struct Saved {
    int positionMs = -1;
    int playing = -1;
};

// The settings file as one whole state of `file`, or nullopt (and `found` holds what is there).
std::optional<Saved> wholeState(const PlayerSession& player, const QString& file,
                                QByteArray& found) {
    found = readBytes(player.iniPath());
    const auto ini = player.readIni();
    const Saved saved{intEntry(ini, "LastPosEnd").value_or(-1),
                      intEntry(ini, "PlayingWhenClosed").value_or(-1)};
    if (found != state(file, saved.positionMs, saved.playing)) return std::nullopt;
    return saved;
}

// Play, clicked like the user would. xdotool's synchronous move to where the pointer already
// is (the last round's Play) waits for a motion that never comes: the pointer leaves first.
bool clickPlay(PlayerSession& player) {
    return xdotool({"mousemove", "0", "0"}).ok() && player.clickPlay();
}

bool markExists(const PlayerSession& player) { return QFile::exists(player.startMarkPath()); }

bool heardSince(const PulseCapture& capture, int64_t from) {
    return firstSoundFrame(capture.samplesFrom(from), kChannels) >= 0;
}

// Kills the player and waits until the monitor has recorded everything it could still hear.
void kill(PlayerSession& player, PulseCapture& capture) {
    const Clock::time_point killed = Clock::now();
    player.sendSignal(SIGKILL);
    player.waitForExit(5000);
    capture.waitForFrames(capture.frameAt(killed) + msToFrames(100, kRate), 3000);
}

// Context switches of all the process's threads so far.
long long contextSwitches(qint64 pid) {
    long long total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readBytes(tasks + '/' + task + QStringLiteral("/status"));
        for (const QByteArray& line : status.split('\n'))
            if (line.contains("ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

class KillRecovery : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        ASSERT_TRUE(m_media.isValid());
        m_file = makeLongFile(m_media.filePath("long.wav"));
        ASSERT_FALSE(m_file.reference.empty()) << "cannot make the long file";
    }
    // Starts the player from `positionMs` of the long file, with a monitor recording.
    void startPlayingFrom(int positionMs) {
        ASSERT_TRUE(writeBytes(player.iniPath(), state(m_file.path, positionMs, 1)));
        ASSERT_TRUE(capture.start()) << capture.error();
        ASSERT_TRUE(player.start(kStartTimeoutMs)) << player.problem();
        ASSERT_TRUE(waitUntil([&] { return heardSince(capture, 0); }, 5000)) << "not heard";
    }
    // After a start that must wait: nothing sounds, then Play starts at `positionMs`.
    void expectWaitingThenPlay(int positionMs) {
        const int64_t from = capture.frames();
        letTimePass(600);
        EXPECT_FALSE(heardSince(capture, from)) << "it played before Play was clicked";
        ASSERT_TRUE(clickPlay(player)) << player.problem();
        ASSERT_TRUE(capture.waitForFrames(capture.frames() + msToFrames(600, kRate), 3000));
        const HeardStretch heard =
            locateHeard(capture.samplesFrom(from), m_file.reference, positionMs, 300);
        ASSERT_TRUE(heard.found) << "Play played nothing";
        EXPECT_NEAR(heard.startMs, positionMs, kStartToleranceMs) << heard.describe();
    }

    QTemporaryDir m_media;
    LongFile m_file;
    PlayerSession player;
    PulseCapture capture{faultMonitor()};
};
}  // namespace

TEST_F(KillRecovery, KilledAtRandomMomentsWhilePlayingEveryNextStartResumesFromACheckpoint) {
    ASSERT_TRUE(writeBytes(player.iniPath(), state(m_file.path, 1000, 1)));
    ASSERT_TRUE(capture.start()) << capture.error();
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> killDelayMs(kMinKillDelayMs, kMaxKillDelayMs);

    int placeMs = 1000;
    bool playsByItself = true;
    int heldBack = 0;
    double mostLostMs = 0;
    const Clock::time_point began = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const int64_t from = capture.frames();
        const Clock::time_point started = Clock::now();
        ASSERT_TRUE(player.start(kStartTimeoutMs)) << player.problem();
        if (!playsByItself) {
            // The last start died starting its file: this one waits for Play.
            ++heldBack;
            letTimePass(150);
            ASSERT_FALSE(heardSince(capture, from)) << "it played the file the last start died on";
            EXPECT_FALSE(markExists(player));
            ASSERT_TRUE(clickPlay(player)) << player.problem();
        }
        ASSERT_TRUE(waitUntil([&] { return heardSince(capture, from); }, 5000)) << "not heard";
        letTimePass(killDelayMs(random));
        const double aliveMs = msSince(started);
        kill(player, capture);
        ASSERT_FALSE(player.running());

        const HeardStretch heard =
            locateHeard(capture.samplesFrom(from), m_file.reference, placeMs, 300);
        ASSERT_TRUE(heard.found) << "nothing of the file heard";
        EXPECT_NEAR(heard.startMs, placeMs, kStartToleranceMs) << heard.describe();
        QByteArray found;
        const std::optional<Saved> saved = wholeState(player, m_file.path, found);
        ASSERT_TRUE(saved) << "not one whole state:\n" << found.toStdString();
        EXPECT_EQ(saved->playing, 1);
        EXPECT_LE(saved->positionMs, heard.endMs + 5) << heard.describe();
        EXPECT_GE(saved->positionMs, heard.endMs - kMostLostMs) << heard.describe();
        mostLostMs = std::max(mostLostMs, heard.endMs - saved->positionMs);

        // A start that played its file by itself and died within seconds leaves the mark.
        const bool marked = markExists(player);
        if (playsByItself && aliveMs < 4000) {
            EXPECT_TRUE(marked) << "alive " << aliveMs << " ms";
        }
        if (!playsByItself) {
            EXPECT_FALSE(marked) << "a Play of the user's was marked";
        }
        playsByItself = !marked && saved->playing == 1;
        placeMs = saved->positionMs;
    }
    std::printf("%d rounds in %.0f s, %d of them held back; most lost %.0f ms\n", kRounds,
                msSince(began) / 1000, heldBack, mostLostMs);
    // Both kinds of start were met, or this proved half of it.
    EXPECT_GT(heldBack, kRounds / 4);
    EXPECT_LT(heldBack, kRounds * 3 / 4);
}

TEST_F(KillRecovery, PlayingOnCheckpointsEveryHalfMinuteSoAKillLosesLessThanThat) {
    startPlayingFrom(1000);
    const Clock::time_point started = Clock::now();
    // Every new content of the settings file, and when the mark was last seen.
    std::vector<std::pair<double, int>> writes;
    QByteArray last = readBytes(player.iniPath());
    double markSeenMs = 0;
    while (msSince(started) < 31500) {
        letTimePass(20);
        const QByteArray now = readBytes(player.iniPath());
        if (!now.isEmpty() && now != last) {
            last = now;
            writes.emplace_back(msSince(started),
                                intEntry(player.readIni(), "LastPosEnd").value_or(-1));
        }
        if (markExists(player)) markSeenMs = msSince(started);
    }
    kill(player, capture);
    const HeardStretch heard = locateHeard(capture.samples(), m_file.reference, 1000, 300);
    ASSERT_TRUE(heard.found);
    QByteArray found;
    const std::optional<Saved> saved = wholeState(player, m_file.path, found);
    ASSERT_TRUE(saved) << found.toStdString();

    // After 5 s of the restored file the mark goes; the place is written every 29 s of play,
    // no more often.
    EXPECT_GT(markSeenMs, 4000);
    EXPECT_LT(markSeenMs, 7000);
    ASSERT_EQ(writes.size(), 1u) << "writes while playing: " << writes.size();
    EXPECT_NEAR(writes[0].first, 29000, 1000);
    // What a kill just before each write would have lost.
    double mostLostMs = 0;
    int before = 1000;
    for (const auto& [atMs, positionMs] : writes) {
        mostLostMs = std::max<double>(mostLostMs, positionMs - before);
        before = positionMs;
    }
    mostLostMs = std::max(mostLostMs, heard.endMs - saved->positionMs);
    std::printf(
        "checkpoint at %.0f ms (%d); killed at %.0f ms heard; a kill loses at most %.0f ms\n",
        writes[0].first, writes[0].second, heard.endMs, mostLostMs);
    EXPECT_LE(mostLostMs, kMostLostMs);
    EXPECT_EQ(saved->positionMs, writes[0].second);
    EXPECT_EQ(saved->playing, 1);

    // The mark was gone: the next start plays on by itself.
    const int64_t from = capture.frames();
    ASSERT_TRUE(player.start(kStartTimeoutMs)) << player.problem();
    ASSERT_TRUE(waitUntil([&] { return heardSince(capture, from); }, 5000))
        << "the start after a kill late in the file did not play";
    ASSERT_TRUE(capture.waitForFrames(capture.frames() + msToFrames(500, kRate), 3000));
    const HeardStretch resumed =
        locateHeard(capture.samplesFrom(from), m_file.reference, saved->positionMs, 300);
    ASSERT_TRUE(resumed.found);
    EXPECT_NEAR(resumed.startMs, saved->positionMs, kStartToleranceMs) << resumed.describe();
}

TEST_F(KillRecovery, KilledWhilePausedTheNextStartWaitsAtThePausedPlace) {
    startPlayingFrom(1000);
    letTimePass(1000);
    ASSERT_TRUE(player.clickStop()) << player.problem();
    ASSERT_TRUE(
        waitUntil([&] { return entry(player.readIni(), "PlayingWhenClosed") == "0"; }, 3000))
        << "no checkpoint at the pause";
    // Paused, nothing wakes the player: no checkpoint timer, no audio.
    letTimePass(500);
    const long long switchesBefore = contextSwitches(player.pid());
    letTimePass(3000);
    const long long pausedSwitches = contextSwitches(player.pid()) - switchesBefore;
    std::printf("context switches in 3 s paused: %lld\n", pausedSwitches);
    EXPECT_EQ(pausedSwitches, 0);
    kill(player, capture);

    const Pcm recording = capture.samples();
    const HeardStretch heard = locateHeard(recording, m_file.reference, 1000, 300);
    ASSERT_TRUE(heard.found);
    QByteArray found;
    const std::optional<Saved> saved = wholeState(player, m_file.path, found);
    ASSERT_TRUE(saved) << found.toStdString();
    EXPECT_EQ(saved->playing, 0);
    EXPECT_NEAR(saved->positionMs, heard.endMs, kPausedToleranceMs) << heard.describe();

    ASSERT_TRUE(player.start(kStartTimeoutMs)) << player.problem();
    expectWaitingThenPlay(saved->positionMs);
}

TEST_F(KillRecovery, AStartKilledBeforeItsFileHadPlayedFiveSecondsIsNotRepeated) {
    startPlayingFrom(1000);
    letTimePass(1500);
    EXPECT_TRUE(markExists(player));
    kill(player, capture);

    // Held back: the file and its place, waiting as if closed while paused.
    ASSERT_TRUE(player.start(kStartTimeoutMs)) << player.problem();
    expectWaitingThenPlay(1000);
    EXPECT_FALSE(markExists(player));

    // A normal close after it: no mark, and the next start plays on by itself.
    letTimePass(800);
    ASSERT_TRUE(endsOnSigterm(player)) << player.problem();
    EXPECT_FALSE(markExists(player));
    QByteArray found;
    const std::optional<Saved> saved = wholeState(player, m_file.path, found);
    ASSERT_TRUE(saved) << found.toStdString();
    ASSERT_EQ(saved->playing, 1);
    const int64_t from = capture.frames();
    ASSERT_TRUE(player.start(kStartTimeoutMs)) << player.problem();
    ASSERT_TRUE(waitUntil([&] { return heardSince(capture, from); }, 5000))
        << "the start after a normal close did not play";
    ASSERT_TRUE(capture.waitForFrames(capture.frames() + msToFrames(500, kRate), 3000));
    const HeardStretch resumed =
        locateHeard(capture.samplesFrom(from), m_file.reference, saved->positionMs, 300);
    ASSERT_TRUE(resumed.found);
    EXPECT_NEAR(resumed.startMs, saved->positionMs, kStartToleranceMs) << resumed.describe();
}

TEST_F(KillRecovery, ASettingsFolderTurnedReadOnlyWhilePlayingFailsCheckpointsAndTheCloseSilently) {
    // The player runs as nobody, for whom permission bits count: its session folder, log,
    // settings folder and media are open to it, and it runs from a copy outside the checkout.
    PlayerCopyForNobody copy;
    ASSERT_TRUE(copy.ok()) << "cannot copy the player for nobody";
    player.setProgram(copy.program());
    const QString session = sessionDir(player);
    const QString config = QFileInfo(player.iniPath()).absolutePath();
    const QString log = session + QStringLiteral("/player.log");
    auto setMode = [](const QString& path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    const QByteArray runtime = QFile::encodeName(session + QStringLiteral("/runtime"));
    ASSERT_EQ(::chown(runtime.constData(), 65534, 65534), 0);
    ASSERT_TRUE(writeBytes(log, {}) && setMode(log, 0666) && setMode(session, 0777) &&
                setMode(config, 0777) && setMode(m_media.path(), 0755) &&
                setMode(m_file.path, 0644));
    ASSERT_TRUE(writeBytes(player.iniPath(), state(m_file.path, 1000, 1)));
    ASSERT_TRUE(setMode(player.iniPath(), 0666));
    ASSERT_TRUE(capture.start()) << capture.error();
    {
        EffectivelyNobody nobody;
        ASSERT_TRUE(nobody.ok()) << "cannot become nobody";
        ASSERT_TRUE(player.start(kStartTimeoutMs)) << player.problem();
    }
    ASSERT_TRUE(waitUntil([&] { return heardSince(capture, 0); }, 5000)) << "not heard";
    letTimePass(500);
    const QByteArray before = readBytes(player.iniPath());
    ASSERT_TRUE(setMode(config, 0555));

    // The mark goes after 5 s of play; the checkpoints of a pause and a resume fail: no box,
    // and the music goes on.
    EXPECT_TRUE(waitUntil([&] { return !markExists(player); }, 7000)) << "the mark stayed past 5 s";
    EXPECT_TRUE(noErrorBoxFor(player, 300));
    const Clock::time_point pausing = Clock::now();
    ASSERT_TRUE(player.clickStop()) << player.problem();
    EXPECT_TRUE(noErrorBoxFor(player, 300));
    ASSERT_TRUE(clickPlay(player)) << player.problem();
    EXPECT_TRUE(noErrorBoxFor(player, 300));
    EXPECT_EQ(readBytes(player.iniPath()), before);
    EXPECT_EQ(player.log(), "") << "the failed checkpoints were reported";
    const Pcm recording = capture.samples();
    const HeardStretch heard = locateHeard(recording, m_file.reference, 1000, 300);
    ASSERT_TRUE(heard.found);
    const int64_t untilPause = capture.frameAt(pausing) - heard.firstFrame;
    EXPECT_GT(framesToMs(untilPause, kRate), 5000);
    EXPECT_EQ(unbrokenMismatch(recording, heard.firstFrame, m_file.reference,
                               msToFrames(heard.startMs, kRate), untilPause),
              "");

    // Writable again, the next checkpoint stores the place.
    ASSERT_TRUE(setMode(config, 0777));
    ASSERT_TRUE(player.clickStop()) << player.problem();
    EXPECT_TRUE(
        waitUntil([&] { return entry(player.readIni(), "PlayingWhenClosed") == "0"; }, 3000))
        << "the checkpoint after the failed ones was not tried";
    ASSERT_TRUE(clickPlay(player)) << player.problem();
    ASSERT_TRUE(
        waitUntil([&] { return entry(player.readIni(), "PlayingWhenClosed") == "1"; }, 3000))
        << "the resume's checkpoint was not written";

    // Read-only again, the close has nowhere to save: it saves nothing and the program ends,
    // with no box.
    const QByteArray lastCheckpoint = readBytes(player.iniPath());
    ASSERT_TRUE(setMode(config, 0555));
    ASSERT_TRUE(player.turnOffPlayer()) << player.problem();
    EXPECT_EQ(player.waitForExit(5000), std::optional<int>(0)) << "the close did not end it";
    EXPECT_EQ(readBytes(player.iniPath()), lastCheckpoint);
    EXPECT_EQ(player.log(), "");
    ASSERT_TRUE(setMode(config, 0777));
}
