/*
 * Checks that the form's scroll bar and the volume of the open playback device stay in step in
 * both directions. SetUp() registers two files with a virtual backend; a test then creates the
 * form and, unless it is about having no device, chooses a file to open one. The backend's default
 * volume has to be set before the file is chosen, because the new device starts from it.
 * Server-side changes arrive as posted reports, so they show on the bar only after settle().
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>

#include "player/MediaPlayer.h"
#include "player/Volume.h"
#include "tests/kits/FormKit.h"

namespace {

const QString kSong = QStringLiteral("/music/song.mp3");
const QString kOther = QStringLiteral("/music/other.mp3");

class VolumeTest : public ::testing::Test, public FormKit {
protected:
    void SetUp() override {
        backend.addFile(kSong.toStdString(), 10000);
        backend.addFile(kOther.toStdString(), 10000);
    }
};

TEST_F(VolumeTest, WithoutADeviceTheBarMovesAndNothingElseHappens) {
    create();
    EXPECT_EQ(form->ScrollBar1->maximum(), 1000);
    EXPECT_EQ(form->ScrollBar1->value(), 0);  // nothing open: the device volume reads as 0
    form->ScrollBar1->setValue(400);
    settle();
    EXPECT_EQ(form->GetVolume(), 0);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(deviceVolume(12345), 0);
    setDeviceVolume(12345, 10);  // no such device: silently nothing
}

TEST_F(VolumeTest, TheBarSetsTheOpenDevicesVolumeUnscaled) {
    create();
    choose(kSong);
    // Both ends of the range and their neighbours are tried, where a scaled or rounded conversion
    // would show: 999 must arrive as 999.
    for (int volume : {0, 1, 500, 999, 1000}) {
        form->ScrollBar1->setValue(volume);
        EXPECT_EQ(backend.current()->volume(), volume);
    }
}

TEST_F(VolumeTest, SynchronisingFiresTheChangeEventOnlyOnAChange) {
    backend.setDefaultVolume(700);
    create();
    choose(kSong);
    QSignalSpy changes(form->ScrollBar1, &QScrollBar::valueChanged);
    form->synchronizeVolumeBar();
    // Choosing the file already put the bar at 700, and QScrollBar emits valueChanged only when
    // the value differs.
    EXPECT_EQ(changes.count(), 0);
    backend.current()->setVolume(650);
    form->synchronizeVolumeBar();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(form->ScrollBar1->value(), 650);
}

TEST_F(VolumeTest, TheBarFollowsEachNewlyOpenedFile) {
    backend.setDefaultVolume(800);
    create();
    EXPECT_EQ(form->ScrollBar1->value(), 0);
    choose(kSong);
    EXPECT_EQ(form->ScrollBar1->value(), 800);
    // Moves the bar away from 800, so that the 900 expected below cannot be a position carried
    // over from the first file.
    form->ScrollBar1->setValue(300);
    backend.setDefaultVolume(900);
    choose(kOther);
    EXPECT_EQ(form->ScrollBar1->value(), 900);
    EXPECT_EQ(backend.current()->volume(), 900);
}

TEST_F(VolumeTest, TheBarFollowsTheServersChangesWithoutSendingThemBack) {
    create();
    choose(kSong);
    VirtualClockDevice* device = backend.current();
    // Opening a file may set a volume itself, so the count is compared with this baseline and not
    // with zero.
    const int setsBefore = device->setVolumeCalls();
    device->injectServerVolume(320);
    EXPECT_EQ(form->ScrollBar1->value(), 1000) << "the change is a posted report, not inline";
    settle();
    EXPECT_EQ(form->ScrollBar1->value(), 320);
    EXPECT_EQ(device->setVolumeCalls(), setsBefore) << "the server's value was sent back";
    // The user's own change still reaches the device.
    form->ScrollBar1->setValue(600);
    EXPECT_EQ(device->volume(), 600);
    // A report from a file closed before it is delivered changes nothing.
    device->injectServerVolume(100);
    choose(kOther);
    EXPECT_EQ(form->ScrollBar1->value(), backend.current()->volume());
    EXPECT_EQ(form->ScrollBar1->value(), 1000);
}

}  // namespace
