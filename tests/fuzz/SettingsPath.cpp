#include "tests/fuzz/SettingsPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "player/MediaPlayer.h"
#include "player/PlayerError.h"
#include "player/ResumeCheckpoints.h"
#include "player/ResumeState.h"
#include "tests/kits/CommandError.h"

namespace {
const char* const kMediaNames[] = {"song.mp3", "tune.wav"};
constexpr int64_t kMediaLengthMs = 60000;

// QSettings keeps parsed files in a process-wide cache and rereads one only when its size or
// time stamp changed: give every run's file a time stamp of its own.
bool stampRun(const QString& path, int run) {
    const struct timespec times[2] = {{1000000 + run, 0}, {1000000 + run, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

SettingsPath::SettingsPath() {
    if (!m_config.isValid() || !m_media.isValid()) return;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_config.filePath("state")));
    for (const char* name : kMediaNames) {
        QFile file(m_media.filePath(QString::fromUtf8(name)));
        if (!file.open(QIODevice::WriteOnly)) return;
        m_backend.addFile(name, kMediaLengthMs);
        m_backend.addFile(file.fileName().toStdString(), kMediaLengthMs);
    }
    m_ready = QDir::setCurrent(m_media.path());
}

std::string SettingsPath::run(const QByteArray& content) {
    const QString path = resumeStateFilePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            return "cannot write the settings file";
    }
    if (!stampRun(path, ++m_runs)) return "cannot stamp the settings file";

    std::string saveError;
    {
        TMediaPlayer player(m_backend);
        ResumeCheckpoints start(player);
        try {
            start.restore();
        } catch (const PlayerError&) {
            // A malformed value or a file that cannot be opened: the error box's business.
        }
        start.end();
        m_backend.advance(250);
        saveError = errorOf([&] { saveResumeState(placeOf(player)); });
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    // Whatever the old content, a save to this writable place succeeds and leaves a file
    // holding what it wrote.
    if (!saveError.empty()) return "the save failed: " + saveError;
    const QByteArray after = readAll(path);
    if (!after.contains("\nPlayingWhenClosed=0\n") && !after.contains("\nPlayingWhenClosed=1\n"))
        return "the save left no PlayingWhenClosed in the file";
    return {};
}
