// Choosing music twice in one run: the open dialog comes back in the folder of the last choice.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/kits/EndToEnd.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"

TEST_F(EndToEnd, TheOpenDialogComesBackInTheFolderOfTheLastChoice) {
    QTemporaryDir music;
    ASSERT_TRUE(music.isValid());
    const QString first = music.filePath("first.wav");
    const QString second = music.filePath("second.mp3");
    ASSERT_TRUE(QFile::copy(fixturePath("pcm16.wav"), first));
    ASSERT_TRUE(QFile::copy(fixturePath("cbr.mp3"), second));

    PlayerSession player;
    ASSERT_TRUE(player.start()) << player.problem();
    ASSERT_TRUE(player.chooseFile(first)) << player.problem();
    // A bare name: found only where the dialog now starts.
    ASSERT_TRUE(player.chooseFile("second.mp3")) << player.problem();
    letTimePass(300);
    ASSERT_TRUE(player.turnOffPlayer()) << player.problem();
    EXPECT_EQ(player.waitForExit(5000), 0);
    EXPECT_EQ(entry(player.readIni(), "LastFilePlayed"), second);
}
