/*
 * Checks how a player's file, position and playing flag are written to an INI file and taken up
 * again at the next start. Saving goes from placeOf(player) to saveResumeState(); restoring goes
 * through ResumeCheckpoints, wrapped by the fixture's restoreResumeState(). The file paths follow
 * the XDG variables, so SetUp must redirect them before a path is asked for, and it does so again
 * for each test, which undoes what a test changed. One test runs this same program as child
 * processes to have two saves meet.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "generated/Identity.h"
#include "player/CrashLoopGuard.h"
#include "player/MediaPlayer.h"
#include "player/ResumeCheckpoints.h"
#include "player/ResumeState.h"
#include "tests/kits/CommandError.h"
#include "tests/kits/FileSizeLimit.h"
#include "tests/kits/VirtualClockBackend.h"

namespace {

// A private XDG_CONFIG_HOME, real media files on disk (the virtual device plays them).
class ResumeStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A child process saving beside its parent shares the parent's settings.
        const QByteArray shared = qgetenv("KELTO_SHARED_CONFIG");
        qputenv("XDG_CONFIG_HOME", shared.isEmpty() ? QFile::encodeName(m_config.path()) : shared);
        // Stays private even in a child process; only the configuration folder is shared.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_config.filePath("state")));
        m_song = makeFile("song.mp3");
    }

    // Creates an empty file and makes the same path known to the backend, which supplies the
    // length. Restoring needs the first, opening the second.
    QString makeFile(const QString& name, int64_t lengthMs = 60000) {
        const QString path = m_media.filePath(name);
        QFile file(path);
        // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns the
        // path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        backend.addFile(path.toStdString(), lengthMs);
        return path;
    }

    // Replaces the whole file with raw bytes, so a test can store values that a save would not
    // write; the text has to bring its own section line.
    void writeIni(const QByteArray& text) {
        QFile file(resumeStateFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QString iniValue(const QString& name) {
        // A missing key gives an empty text, the same as an empty value; iniKeys() tells the two
        // apart.
        return QSettings(resumeStateFilePath(), QSettings::IniFormat).value(name).toString();
    }
    QStringList iniKeys() {
        // Keys of the [General] section come back without a section prefix.
        return QSettings(resumeStateFilePath(), QSettings::IniFormat).allKeys();
    }

    // The start-up's restore, as the window runs it; no mark outlives it.
    static bool restoreResumeState(TMediaPlayer& player) {
        ResumeCheckpoints start(player);
        const bool playing = start.restore();
        // Takes away the mark that restore() may have set. Left in place, the next restore in the
        // same test would look like one after a crash and would not play.
        start.end();
        return playing;
    }

    // Drops the playing result and keeps the error text; callers look at the player itself for the
    // rest.
    std::string restoreError(TMediaPlayer& player) {
        return errorOf([&] { restoreResumeState(player); });
    }

    QTemporaryDir m_config;
    QTemporaryDir m_media;
    QString m_song;
    // The players are locals of the tests, so they are gone before the backend they were built on.
    VirtualClockBackend backend;
};

TEST_F(ResumeStateTest, TheFileLivesUnderTheConfigHomeNamedAfterTheMaker) {
    // The macro is a string literal that the compiler joins with its neighbours, so the name is
    // the bare macro text plus ".ini".
    EXPECT_EQ(resumeStateFilePath(), m_config.path() + "/" KELTO_WEB_ADDRESS ".ini");
}

// A relative or empty XDG value is ignored: the files go below the home folder, never below
// the folder the player was started from.
TEST_F(ResumeStateTest, ARelativeXdgHomeIsIgnored) {
    // HOME belongs to the whole process and SetUp does not set it again, so the test has to put it
    // back itself.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_config.filePath("home")));
    for (const char* value : {"relative/config", "", "."}) {
        SCOPED_TRACE(value);
        qputenv("XDG_CONFIG_HOME", value);
        qputenv("XDG_STATE_HOME", value);
        EXPECT_EQ(resumeStateFilePath(),
                  m_config.filePath("home") + "/.config/" KELTO_WEB_ADDRESS ".ini");
        EXPECT_EQ(restoredStartMarkPath(),
                  m_config.filePath("home") + "/.local/state/" KELTO_WEB_ADDRESS ".starting");
    }
    qputenv("HOME", home);
}

TEST_F(ResumeStateTest, APlayingTrackIsSavedAndPlaysOnFromItsPlaceAtTheNextStart) {
    {
        // The scope ends this player before the next one starts, as when the program is closed and
        // run again.
        TMediaPlayer player(backend);
        player.setFileName(m_song);
        player.Open();
        player.Play();
        backend.advance(37250);
        saveResumeState(placeOf(player));
    }
    EXPECT_EQ(iniValue("LastFilePlayed"), m_song);
    EXPECT_EQ(iniValue("LastPosEnd"), "37250");
    EXPECT_EQ(iniValue("PlayingWhenClosed"), "1");

    TMediaPlayer player(backend);
    // The saved 1 makes the restore play by itself, and that play starts at 37250 without the
    // clock having moved.
    EXPECT_TRUE(restoreResumeState(player));
    EXPECT_EQ(player.FileName(), m_song);
    EXPECT_EQ(player.Mode(), mpPlaying);
    EXPECT_EQ(player.Position(), 37250);
}

TEST_F(ResumeStateTest, SaveWritesOnlyWhatItHasAndKeepsTheRest) {
    {
        TMediaPlayer player(backend);  // nothing ever chosen
        saveResumeState(placeOf(player));
        // With no file chosen there is neither a name nor a position to store, so the flag is the
        // only key.
        EXPECT_EQ(iniKeys(), QStringList{"PlayingWhenClosed"});
        EXPECT_EQ(iniValue("PlayingWhenClosed"), "0");
    }
    {
        TMediaPlayer player(backend);  // paused: not playing, its position kept
        player.setFileName(m_song);
        player.Open();
        player.Play();
        backend.advance(4000);
        player.Pause();
        saveResumeState(placeOf(player));
        EXPECT_EQ(iniValue("LastPosEnd"), "4000");
        EXPECT_EQ(iniValue("PlayingWhenClosed"), "0");
    }
    {
        const QString gone = makeFile("gone.wav");
        TMediaPlayer player(backend);
        player.setFileName(gone);
        player.Open();
        player.Play();
        // Deleted while it plays. Name and position are then both left as they were, so 4000 still
        // belongs to the earlier song; the flag alone is taken from this player.
        QFile::remove(gone);
        saveResumeState(placeOf(player));
        EXPECT_EQ(iniValue("LastFilePlayed"), m_song);
        EXPECT_EQ(iniValue("LastPosEnd"), "4000");
        EXPECT_EQ(iniValue("PlayingWhenClosed"), "1");
    }
}

TEST_F(ResumeStateTest, RestoreTakesWhatIsThereAndNothingElse) {
    // A FIFO exists but is no regular file. Opening one to read would wait for a writer and could
    // hang the start.
    const QString fifo = m_media.filePath("fifo.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        QByteArray ini;  // empty: no file at all
        bool opened;
        bool playing;
        // What is still pending after the restore: empty if nothing was stored or opened. A stored
        // -20 is passed on as it is, not clamped.
        std::optional<int> startPos;
    };
    // In the rows below, the missing file comes with LastPosEnd=oops and still raises nothing:
    // once the file is turned down, its position is not judged.
    const QByteArray song = m_song.toUtf8();
    // clang-format off
    const std::vector<Case> cases = {
        {"no settings file", "", false, false, {}},
        {"no LastFilePlayed", "[General]\nLastPosEnd=5\nPlayingWhenClosed=1\n", false, false, {}},
        {"empty LastFilePlayed", "[General]\nLastFilePlayed=\nPlayingWhenClosed=1\n", false, false, {}},
        {"missing file", "[General]\nLastFilePlayed=/nowhere/x.mp3\nLastPosEnd=oops\n", false, false, {}},
        {"a FIFO", "[General]\nLastFilePlayed=" + fifo.toUtf8() + "\nPlayingWhenClosed=1\n", false, false, {}},
        {"a directory", "[General]\nLastFilePlayed=" + m_media.path().toUtf8() + "\n", false, false, {}},
        {"no position", "[General]\nLastFilePlayed=" + song + "\nPlayingWhenClosed=1\n", true, true, {}},
        {"paused", "[General]\nLastFilePlayed=" + song + "\nLastPosEnd=1500\nPlayingWhenClosed=0\n", true, false, 1500},
        {"no playing flag", "[General]\nLastFilePlayed=" + song + "\nLastPosEnd=-20\n", true, false, -20},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before wrote, so a row without text really runs with no settings
        // file.
        QFile::remove(resumeStateFilePath());
        if (!c.ini.isEmpty()) writeIni(c.ini);
        TMediaPlayer player(backend);
        EXPECT_EQ(restoreError(player), "");
        EXPECT_EQ(player.DeviceID() != 0, c.opened);
        EXPECT_EQ(player.Mode() == mpPlaying, c.playing);
        EXPECT_EQ(player.pendingStartPos(), c.startPos);
        if (c.playing) {
            EXPECT_EQ(player.Position(), 0);
        }
    }
}

TEST_F(ResumeStateTest, MalformedValuesAreRefusedByName) {
    // A valid file line lets the checks get as far as the later keys. 2147483648 is one more than
    // an int can hold, while -2147483648 just fits, so in the last row the error names
    // PlayingWhenClosed instead. An unquoted comma turns a value into a list.
    const QByteArray file = "LastFilePlayed=" + m_song.toUtf8() + "\n";
    // clang-format off
    const std::vector<std::pair<QByteArray, std::string>> cases = {
        {"LastFilePlayed=a, b\n", "Invalid data type for 'LastFilePlayed'"},
        {"LastFilePlayed=@ByteArray(abc)\n", "Invalid data type for 'LastFilePlayed'"},
        {"LastFilePlayed=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", "Invalid data type for 'LastFilePlayed'"},
        {file + "LastPosEnd=abc\n", "Invalid data type for 'LastPosEnd'"},
        {file + "LastPosEnd=1.5\n", "Invalid data type for 'LastPosEnd'"},
        {file + "LastPosEnd=2147483648\n", "Invalid data type for 'LastPosEnd'"},
        {file + "LastPosEnd=0x10\n", "Invalid data type for 'LastPosEnd'"},
        {file + "LastPosEnd=\n", "Invalid data type for 'LastPosEnd'"},
        {file + "LastPosEnd=1, 2\n", "Invalid data type for 'LastPosEnd'"},
        {file + "PlayingWhenClosed=true\n", "Invalid data type for 'PlayingWhenClosed'"},
        {file + "LastPosEnd=-2147483648\nPlayingWhenClosed=x\n", "Invalid data type for 'PlayingWhenClosed'"},
    };
    // clang-format on
    for (const auto& [values, error] : cases) {
        SCOPED_TRACE(values.toStdString());
        writeIni("[General]\n" + values);
        TMediaPlayer player(backend);
        EXPECT_EQ(restoreError(player), error);
    }
}

TEST_F(ResumeStateTest, AFileThatCannotBeOpenedRaisesThePlayersError) {
    const QString noise = m_media.filePath("noise.mp3");
    // The file exists but was not added to the backend: it passes the restore's own checks and is
    // then refused by the device.
    QFile(noise).open(QIODevice::WriteOnly);
    writeIni("[General]\nLastFilePlayed=" + noise.toUtf8() + "\nPlayingWhenClosed=1\n");
    TMediaPlayer player(backend);
    EXPECT_EQ(restoreError(player), "This file is neither MP3 nor WAV audio.");
    // The name stays set although the open failed.
    EXPECT_EQ(player.FileName(), noise);
}

TEST_F(ResumeStateTest, PathsWithAwkwardCharactersRoundTrip) {
    // These names hold characters with a meaning in an INI file, such as =, ;, #, quotes,
    // backslashes and commas, as well as leading spaces and text outside ASCII.
    for (const char* name : {"Ünïcødé ♫ song.mp3", "a = b; c # d.mp3", "  leading spaces.wav",
                             "AC\\DC: \"Live\".mp3", "comma, and more.mp3"}) {
        SCOPED_TRACE(name);
        const QString path = makeFile(QString::fromUtf8(name));
        TMediaPlayer saving(backend);
        saving.setFileName(path);
        saving.Open();
        // Nothing was played, so the flag is saved as 0 and the restore only opens the file.
        saveResumeState(placeOf(saving));
        TMediaPlayer restoring(backend);
        restoreResumeState(restoring);
        EXPECT_EQ(restoring.FileName(), path);
    }
}

TEST_F(ResumeStateTest, ARestoredPlaceNotYetPlayedSurvivesTheNextClose) {
    writeIni("[General]\nLastFilePlayed=" + m_song.toUtf8() +
             "\nLastPosEnd=42000\nPlayingWhenClosed=0\n");
    TMediaPlayer player(backend);
    EXPECT_FALSE(restoreResumeState(player));
    // The device stands at 0 while 42000 is still waiting as the start position. The save must
    // take the waiting value, or closing without a Play would lose the place.
    EXPECT_EQ(player.Position(), 0);
    saveResumeState(placeOf(player));
    EXPECT_EQ(iniValue("LastPosEnd"), "42000");
}

TEST_F(ResumeStateTest, AWriteThatFailsAfterOpeningNamesTheFirstValueNotStored) {
    TMediaPlayer player(backend);
    player.setFileName(m_song);
    player.Open();
    auto saveError = [&] {
        // The limit lives only inside the lambda, so it is lifted before the checks and the file
        // removal that follow.
        const FileSizeLimit diskFull(16);
        EXPECT_TRUE(diskFull.ok());
        return errorOf([&] { saveResumeState(placeOf(player)); });
    };
    EXPECT_EQ(saveError(), "Failed to set data for 'LastFilePlayed'");
    // Without the song, name and position are skipped, which makes the flag the first value that
    // cannot be stored.
    QFile::remove(m_song);
    EXPECT_EQ(saveError(), "Failed to set data for 'PlayingWhenClosed'");
    // A write that failed midway must not leave a partial file for the next start to read.
    EXPECT_FALSE(QFileInfo::exists(resumeStateFilePath()));
}

TEST_F(ResumeStateTest, AFileThatCannotBeOpenedForWritingSavesNothingSilently) {
    ASSERT_TRUE(QDir().mkpath(resumeStateFilePath()));  // a directory where the file should be
    TMediaPlayer player(backend);
    player.setFileName(m_song);
    player.Open();
    // Unlike a write that fails after opening, a file that cannot be opened at all is passed over
    // without an error.
    EXPECT_NO_THROW(saveResumeState(placeOf(player)));
    EXPECT_TRUE(QFileInfo(resumeStateFilePath()).isDir());
    // No temporary file may be left behind in the folder either.
    EXPECT_TRUE(QDir(resumeStateFilePath()).isEmpty());
    // A directory is not a settings file: nothing to restore.
    TMediaPlayer restoring(backend);
    EXPECT_FALSE(restoreResumeState(restoring));
}

TEST_F(ResumeStateTest, ALocationThatCannotExistSavesNothingSilently) {
    const QString blocker = m_config.filePath("plain-file");
    // A plain file stands where a folder would be needed, so the configuration path below it
    // cannot be created.
    QFile(blocker).open(QIODevice::WriteOnly);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker + "/config"));
    TMediaPlayer player(backend);
    player.setFileName(m_song);
    player.Open();
    EXPECT_NO_THROW(saveResumeState(placeOf(player)));
    EXPECT_FALSE(QFile::exists(resumeStateFilePath()));
}

// Two programs closing at the same moment: the file afterwards holds one whole state.
TEST_F(ResumeStateTest, TwoProcessesSavingAtOnceLeaveOneWholeState) {
    // The children run this same test; the variable sends them into this branch, where they save
    // once and return without starting children of their own.
    if (qEnvironmentVariableIsSet("KELTO_SAVE_AS")) {
        TMediaPlayer player(backend);
        player.setFileName(m_song);
        // The number is never played, so it is saved as the position and identifies the process
        // that wrote the file.
        player.setStartPos(qEnvironmentVariableIntValue("KELTO_SAVE_AS"));
        player.Open();
        saveResumeState(placeOf(player));
        return;
    }
    const QString self = QCoreApplication::applicationFilePath();
    for (int round = 0; round < 10; ++round) {
        // Without this a file from the round before could pass the checks even if neither child
        // had saved.
        QFile::remove(resumeStateFilePath());
        std::vector<std::unique_ptr<QProcess>> children;
        for (int who : {111, 222}) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("KELTO_SAVE_AS", QString::number(who));
            env.insert("KELTO_SHARED_CONFIG", m_config.path());
            child->setProcessEnvironment(env);
            // Limits the child to this one test; without the filter it would run the whole suite.
            child->start(self, {"--gtest_filter=*TwoProcessesSavingAtOnce*"});
            children.push_back(std::move(child));
        }
        for (auto& child : children) ASSERT_TRUE(child->waitForFinished(30000));
        // Each child wrote its own song file in its own media dir; the position tells who won.
        const QString pos = iniValue("LastPosEnd");
        // Either process may win. A mixture such as 112, or an empty value, would mean that the
        // two writes had run into each other.
        EXPECT_TRUE(pos == "111" || pos == "222") << pos.toStdString();
        // Neither child calls Play, so the flag is 0 whoever wrote last.
        EXPECT_EQ(iniValue("PlayingWhenClosed"), "0");
        EXPECT_FALSE(iniValue("LastFilePlayed").isEmpty());
    }
}

}  // namespace
