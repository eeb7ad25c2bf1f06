#pragma once

// What a start and a close do with the settings file, driven over any file content: the file
// is written where the player looks for it, then a restore (TMediaPlayer on the virtual
// clock), a little playing and a save run over it. Shared by the settings fuzzer and the test
// that replays its regression inputs.
//
// The constructor points XDG_CONFIG_HOME at a directory of its own and makes the process's
// working directory one holding two media files, song.mp3 and tune.wav, which the virtual
// backend plays by those (relative) names and by their full paths. One instance per process;
// GUI thread only.

#include <QByteArray>
#include <QTemporaryDir>
#include <string>

#include "tests/kits/VirtualClockBackend.h"

class SettingsPath {
public:
    SettingsPath();
    SettingsPath(const SettingsPath&) = delete;
    SettingsPath& operator=(const SettingsPath&) = delete;

    // False when the directories could not be made.
    bool ready() const { return m_ready; }

    // Empty when the store kept its contract over `content`; else what it broke. A crash or
    // a hang is the caller's to notice.
    std::string run(const QByteArray& content);

private:
    QTemporaryDir m_config;
    QTemporaryDir m_media;
    VirtualClockBackend m_backend;
    bool m_ready = false;
    int m_runs = 0;
};
