// Checkpoints of the resume state while the program runs, and the start-up's crash mark, on
// the virtual clock: what is on disk after each command, with no close.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTimer>

#include "platform/widgets/FramedCommandLinkButton.h"
#include "player/CrashLoopGuard.h"
#include "player/MediaPlayer.h"
#include "player/ResumeState.h"
#include "tests/kits/FileSizeLimit.h"
#include "tests/kits/FormKit.h"

namespace {

// Joins the window and virtual backend of FormKit with two songs of 60000 ms and helpers that read
// and write the saved state. The tests act through the window's buttons and then compare saved(),
// the text on disk, with state(), the text expected.
class ResumeCheckpointsTest : public ::testing::Test, public FormKit {
public:
    void SetUp() override {
        for (const char* name : {"Morning Song.mp3", "Evening.wav"}) {
            const QString path = m_media.filePath(name);
            // An empty file is enough: the path has to exist on disk, while the length comes from
            // the backend.
            QFile(path).open(QIODevice::WriteOnly);
            backend.addFile(path.toStdString(), 60000);
            m_songs << path;
        }
    }
    // Lays down what an earlier run would have left, for the first song. It has to run before
    // create(), which reads the state.
    void writeIni(int positionMs, int playing) {
        QFile file(resumeStateFilePath());
        // The configuration folder may not exist yet, and opening a file does not create its
        // folders.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[General]\nLastFilePlayed=%1\nLastPosEnd=%2\n"
                                  "PlayingWhenClosed=%3\n")
                       .arg(m_songs[0])
                       .arg(positionMs)
                       .arg(playing)
                       .toUtf8());
    }
    // The three values as a close would leave them, read from disk.
    QString saved() const {
        // A missing key reads as an empty text, so it shows up as a gap in the comparison.
        const QSettings ini(resumeStateFilePath(), QSettings::IniFormat);
        return ini.value("LastFilePlayed").toString() + " " + ini.value("LastPosEnd").toString() +
               " " + ini.value("PlayingWhenClosed").toString();
    }
    // Builds the same layout as saved(): state(0, 1200, 0) is the path of the first song followed
    // by " 1200 0".
    QString state(int song, int positionMs, int playing) const {
        return QStringLiteral("%1 %2 %3").arg(m_songs[song]).arg(positionMs).arg(playing);
    }
    // Marks the first song as starting with no window there to clear it, which is how a start that
    // died looks to the next one.
    void writeMark() {
        markRestoredStartPlaying(m_songs[0]);
        ASSERT_TRUE(restoredStartDied());
    }
    // The window's running timers: each one wakes the program up.
    std::vector<QTimer*> runningTimers() const {
        std::vector<QTimer*> running;
        // findChildren() searches the whole tree below the window, so timers of nested widgets are
        // found as well.
        for (QTimer* timer : form->findChildren<QTimer*>())
            if (timer->isActive()) running.push_back(timer);
        return running;
    }
    TMediaPlayer& player() { return *form->MP3Player; }

    QTemporaryDir m_media;
    QStringList m_songs;
};

TEST_F(ResumeCheckpointsTest, PauseResumeAndChangeOfFileEachWriteWhatACloseWould) {
    create();
    choose(m_songs[0]);
    // Choosing a file plays it at once, hence the 1 with the position still 0.
    EXPECT_EQ(saved(), state(0, 0, 1));
    form->Button3->click();  // plays on; Stop is enabled
    backend.advance(1200);
    form->Button2->click();  // pause
    settle();
    EXPECT_EQ(saved(), state(0, 1200, 0));
    form->Button3->click();  // resume
    settle();
    // The clock has not moved since the pause, so only the playing flag differs from the
    // checkpoint before.
    EXPECT_EQ(saved(), state(0, 1200, 1));
    backend.advance(800);
    // The first song stands at 1200 + 800 = 2000 here, but the change of file replaces its place
    // with the second song at 0.
    choose(m_songs[1]);
    EXPECT_EQ(saved(), state(1, 0, 1));
    backend.advance(60000);  // the media ends by itself
    settle();
    EXPECT_EQ(saved(), state(1, 60000, 0));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ResumeCheckpointsTest, TheOnlyTimerRunsWhilePlayingAndAtMostEveryThirtySeconds) {
    create();
    EXPECT_TRUE(runningTimers().empty()) << "a timer with nothing open";
    choose(m_songs[0]);
    form->Button3->click();
    const std::vector<QTimer*> playing = runningTimers();
    ASSERT_EQ(playing.size(), 1u);
    // The upper bound limits how much of the place a crash can lose, the lower one how often the
    // timer wakes the program.
    EXPECT_LE(playing.front()->interval(), 30000);
    EXPECT_GE(playing.front()->interval(), 25000);
    form->Button2->click();
    settle();
    EXPECT_TRUE(runningTimers().empty()) << "a timer while paused";
    form->Button3->click();
    settle();
    EXPECT_EQ(runningTimers().size(), 1u);
    backend.advance(60000);
    settle();
    EXPECT_TRUE(runningTimers().empty()) << "a timer after the end";
}

TEST_F(ResumeCheckpointsTest, AFailedCheckpointIsSilentAndTheNextOneTriesAgain) {
    create();
    choose(m_songs[0]);
    form->Button3->click();
    ASSERT_TRUE(QFile::remove(resumeStateFilePath()));
    ASSERT_TRUE(QDir().mkpath(resumeStateFilePath()));  // a directory in the file's place
    backend.advance(700);
    // Two checkpoints fail in a row here, at the pause and at the resume; neither may raise a
    // message or disturb playback.
    form->Button2->click();
    settle();
    form->Button3->click();
    settle();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(player().Mode(), mpPlaying);

    // rmdir() succeeds only on an empty folder, so this also shows that the failed checkpoints
    // left nothing inside it.
    ASSERT_TRUE(QDir().rmdir(resumeStateFilePath()));
    form->Button2->click();
    settle();
    EXPECT_EQ(saved(), state(0, 700, 0));

    // The close still reports its own failure: a write that fails once the file is open.
    form->Button3->click();
    settle();
    {
        const FileSizeLimit diskFull(16);
        ASSERT_TRUE(diskFull.ok());
        // A save that fails holds the close back: the window stays open and the song plays on.
        EXPECT_FALSE(form->close());
    }
    EXPECT_EQ(errors, QStringList{"Failed to set data for 'LastFilePlayed'"});
    EXPECT_EQ(player().Mode(), mpPlaying);
}

TEST_F(ResumeCheckpointsTest, AStartPlayingItsRestoredFileIsMarkedUntilACloseOrAnotherFile) {
    struct Case {
        const char* label;
        void (*after)(ResumeCheckpointsTest&);
    };
    // Each row settles the start in its own way. Choosing the same file again counts as a new
    // choice, and reaching the end clears the mark too.
    const Case cases[] = {
        {"a real close", [](ResumeCheckpointsTest& t) { EXPECT_TRUE(t.form->close()); }},
        {"the session's end", [](ResumeCheckpointsTest& t) { t.form->endSession(); }},
        {"another file", [](ResumeCheckpointsTest& t) { t.choose(t.m_songs[1]); }},
        {"the same file chosen again", [](ResumeCheckpointsTest& t) { t.choose(t.m_songs[0]); }},
        {"the end of the media",
         [](ResumeCheckpointsTest& t) {
             t.backend.advance(60000);
             t.settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew for each row, since the row before has changed the saved state.
        writeIni(2500, 1);
        create();
        EXPECT_EQ(player().Mode(), mpPlaying);
        EXPECT_TRUE(restoredStartDied()) << "no mark while the restored file starts";
        form->Button2->click();  // paused, it is still starting
        settle();
        EXPECT_TRUE(restoredStartDied());
        form->Button3->click();
        settle();
        // Up to here a pause and a resume have both left the mark standing; only the row's own
        // step may clear it.
        c.after(*this);
        EXPECT_FALSE(restoredStartDied());
        // The window has to be gone before the next row creates its own.
        form.reset();
    }
}

TEST_F(ResumeCheckpointsTest, AStartAfterOneThatDiedStartingItsFileRestoresItWithoutPlaying) {
    writeIni(2500, 1);
    // The saved state asks for playing, and the mark overrules it: the file is opened at its place
    // but left stopped.
    writeMark();
    create();
    EXPECT_EQ(player().Mode(), mpStopped);
    EXPECT_TRUE(playEnabled());
    EXPECT_FALSE(stopEnabled());
    EXPECT_FALSE(restoredStartDied()) << "the mark outlived the start it held back";
    // As if it had been closed while paused.
    EXPECT_EQ(saved(), state(0, 2500, 0));
    form->Button3->click();
    settle();
    EXPECT_EQ(player().Mode(), mpPlaying);
    // Play uses the restored place, so holding the start back has not lost the 2500.
    EXPECT_EQ(player().Position(), 2500);
    EXPECT_FALSE(restoredStartDied()) << "a Play of the user's is not the start's own";
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ResumeCheckpointsTest, StartsThatDoNotPlayLeaveNoMark) {
    writeIni(2500, 0);
    create();
    EXPECT_EQ(player().Mode(), mpStopped);
    EXPECT_FALSE(restoredStartDied());
    form.reset();
    // Beyond the end: the device refuses the play.
    writeIni(90000, 1);
    create();
    // 90000 lies past the 60000 ms of the song. The saved state asked for playing, yet a start
    // that never got going must not leave a mark.
    EXPECT_NE(player().Mode(), mpPlaying);
    EXPECT_FALSE(restoredStartDied());
}

}  // namespace
