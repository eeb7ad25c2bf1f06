#pragma once

// The resume store's folders (XDG_CONFIG_HOME, XDG_STATE_HOME) in a folder of the test's own,
// and one song there that the virtual-clock device plays for ten minutes.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "tests/kits/VirtualClockBackend.h"

struct PrivateResumeHome {
    // For the rest of the test; call from SetUp().
    void enter(VirtualClockBackend& backend) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));
        song = dir.filePath("song.mp3");
        QFile(song).open(QIODevice::WriteOnly);
        backend.addFile(song.toStdString(), 600000);
    }

    QTemporaryDir dir;
    QString song;
};
