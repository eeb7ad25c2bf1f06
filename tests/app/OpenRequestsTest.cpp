// Files handed to the window from outside its dialog, over the virtual clock: each opens as
// Change MP3 Music opens a chosen file, an address it cannot open gets the error box and
// leaves the window as that path does, and nothing is opened while a modal box is up.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <map>

#include "app/OpenRequests.h"
#include "player/MediaPlayer.h"
#include "player/ResumeState.h"
#include "tests/kits/FormKit.h"

namespace {

const QString kSong = QStringLiteral("/music/First Song.mp3");
const QString kOther = QStringLiteral("/music/Other Song.wav");
const QString kOtherUri = QStringLiteral("file:///music/Other%20Song.wav");

class OpenRequestsTest : public ::testing::Test, public FormKit {
protected:
    void SetUp() override {
        backend.addFile(kSong.toStdString(), 10000);
        backend.addFile(kOther.toStdString(), 4000);
        backend.setOpenError("The file does not exist.");
        create();
        requests.attach(*form);
    }
    TMediaPlayer& player() { return *form->MP3Player; }
    // The player's file and mode, the name shown and the buttons, as
    // "Other Song.wav playing | Other Song.wav P-" (P: Play enabled, S: Stop enabled).
    std::string window() {
        static const std::map<TMPModes, const char*> modes = {{mpNotReady, "closed"},
                                                              {mpStopped, "stopped"},
                                                              {mpPlaying, "playing"},
                                                              {mpPaused, "paused"}};
        const auto mode = modes.find(player().Mode());
        return TForm1::fileNamePart(player().FileName()).toStdString() + " " +
               (mode == modes.end() ? "?" : mode->second) + " | " +
               form->MusicEdit->text().toStdString() + " " + (playEnabled() ? "P" : "-") +
               (stopEnabled() ? "S" : "-");
    }
    bool drop(const QList<QUrl>& urls, const QString& text = QString()) {
        QMimeData data;
        if (!urls.isEmpty()) data.setUrls(urls);
        if (!text.isEmpty()) data.setText(text);
        const QPoint at(200, 150);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &dropped);
        settle();
        return dropped.isAccepted();
    }

    OpenRequests requests;
};

// Playing kSong, then a file is handed over: the same outcome by every way in.
TEST_F(OpenRequestsTest, EveryAddressEndsAsChangeMp3MusicWouldLeaveIt) {
    const std::string playingOther = "Other Song.wav playing | Other Song.wav P-";
    const std::string untouched = "First Song.mp3 playing | First Song.mp3 P-";
    struct Case {
        QString uri;
        std::string window;
        QString error;  // empty: none
        bool dropped;   // a drop carries it too (a drag's URIs are whole URIs)
    };
    // clang-format off
    const std::vector<Case> cases = {
        {kOtherUri, playingOther, "", true},
        {kOther, playingOther, "", false},
        {"file://localhost/music/Other%20Song.wav", playingOther, "", true},
        // Refused before anything is touched: the music plays on.
        {"http://example.com/Other%20Song.wav", untouched, "This is not a file on this computer.", true},
        {"file://elsewhere/music/Other%20Song.wav", untouched, "This is not a file on this computer.", true},
        {"file:///music/%ZZ.wav", untouched, "This file address is not valid.", false},
        {"Other Song.wav", untouched, "This file address is not valid.", false},
        // The open fails as a chosen file's does: stopped first, then nothing is open.
        {"file:///music/missing.mp3", "missing.mp3 closed | First Song.mp3 P-",
         "The file does not exist.", true},
    };
    // clang-format on
    enum class Way { CommandOrBus, Drop };
    for (const Way way : {Way::CommandOrBus, Way::Drop}) {
        for (const Case& c : cases) {
            if (way == Way::Drop && !c.dropped) continue;
            const std::string what = (way == Way::Drop ? "drop " : "open ") + c.uri.toStdString();
            choose(kSong);
            ASSERT_EQ(window(), untouched);
            errors.clear();
            const int opens = backend.openCount();
            if (way == Way::Drop) {
                EXPECT_TRUE(drop({QUrl(c.uri)})) << what;
            } else {
                requests.open(c.uri);
                settle();
            }
            EXPECT_EQ(window(), c.window) << what;
            EXPECT_EQ(errors, c.error.isEmpty() ? QStringList() : QStringList{c.error}) << what;
            // A device opened for the good file only (a failed open leaves none).
            EXPECT_EQ(backend.openCount() - opens, c.error.isEmpty() ? 1 : 0) << what;
        }
    }
}

TEST_F(OpenRequestsTest, ADropWithoutUrisIsRefusedAndTheFieldTakesNoDrop) {
    choose(kSong);
    EXPECT_FALSE(drop({}, QStringLiteral("file:///music/Other%20Song.wav")));
    EXPECT_EQ(player().FileName(), kSong);
    EXPECT_FALSE(form->MusicEdit->acceptDrops());
    EXPECT_TRUE(form->acceptDrops());
}

// A modal box or the open dialog is up: the newest file waits until it closes, then opens once.
TEST_F(OpenRequestsTest, AFileHandedWhileABoxIsUpWaitsAndOnlyTheNewestOpens) {
    choose(kSong);
    QDialog box(form.get());
    box.setModal(true);
    box.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &box);
    const int opens = backend.openCount();
    requests.open(QStringLiteral("http://example.com/a.mp3"));
    requests.open(kSong);
    requests.open(kOtherUri);
    settle();
    EXPECT_EQ(backend.openCount(), opens);
    EXPECT_EQ(window(), "First Song.mp3 playing | First Song.mp3 P-");
    box.hide();
    settle();
    EXPECT_EQ(window(), "Other Song.wav playing | Other Song.wav P-");
    EXPECT_EQ(backend.openCount(), opens + 1);
    EXPECT_EQ(errors, QStringList());
    settle();
    EXPECT_EQ(backend.openCount(), opens + 1);
}

// The start's own file, and one handed over while the window is still being made; the last
// place (a real file, playing when closed) is not reopened first.
TEST(OpenRequestsBeforeTheWindow, WaitUntilItIsAttachedAndTheLastPlaceStaysClosed) {
    FormKit kit;
    QTemporaryDir media;
    const QString last = media.filePath(QStringLiteral("Last Song.mp3"));
    ASSERT_TRUE(QFile(last).open(QIODevice::WriteOnly));
    kit.backend.addFile(last.toStdString(), 10000);
    kit.backend.addFile(kOther.toStdString(), 4000);
    QFile ini(resumeStateFilePath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(
        ("[General]\nLastFilePlayed=" + last + "\nLastPosEnd=500\nPlayingWhenClosed=1\n").toUtf8());
    ini.close();
    for (const TForm1::Start start : {TForm1::Start::AtLastPlace, TForm1::Start::WithHandedFile}) {
        OpenRequests requests;
        requests.open(QStringLiteral("http://example.com/a.mp3"));
        requests.open(kOtherUri);
        FormKit::settle();
        kit.create(start);
        const int opens = kit.backend.openCount();
        EXPECT_EQ(kit.form->MP3Player->FileName(),
                  start == TForm1::Start::AtLastPlace ? last : QString());
        requests.attach(*kit.form);
        FormKit::settle();
        EXPECT_EQ(kit.form->MP3Player->FileName(), kOther);
        EXPECT_EQ(kit.form->MP3Player->Mode(), mpPlaying);
        EXPECT_EQ(kit.backend.openCount(), opens + 1);
        EXPECT_EQ(kit.errors, QStringList());
        kit.form.reset();
    }
}

}  // namespace
