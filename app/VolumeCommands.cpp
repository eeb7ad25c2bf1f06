// The volume bar and its two commands on the open device.
#include <QScrollBar>
#include <QSignalBlocker>

#include "app/Main.h"
#include "player/MediaPlayer.h"
#include "player/Volume.h"

void TForm1::ScrollBar1Change() { SetVolume(ScrollBar1->value()); }

void TForm1::SetVolume(int volume) { setDeviceVolume(MP3Player->DeviceID(), volume); }

int TForm1::GetVolume() { return deviceVolume(MP3Player->DeviceID()); }

// The bar takes the device's scale and shows its volume; the change event fires only when
// the position really changes, and then sends the same value back.
void TForm1::synchronizeVolumeBar() {
    ScrollBar1->setMinimum(0);
    ScrollBar1->setMaximum(1000);
    ScrollBar1->setValue(GetVolume());
}

// The server changed the volume (the desktop's mixer): the bar follows without sending the
// value back.
void TForm1::showServerVolume() {
    const QSignalBlocker quiet(ScrollBar1);
    ScrollBar1->setValue(GetVolume());
}
