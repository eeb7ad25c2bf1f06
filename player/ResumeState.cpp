#include "player/ResumeState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <memory>

#include "generated/Identity.h"
#include "player/FileChecks.h"
#include "player/PlayerError.h"
#include "player/XdgHomes.h"

namespace {
const QString kLastFilePlayed = QStringLiteral("LastFilePlayed");
const QString kLastPosEnd = QStringLiteral("LastPosEnd");
const QString kPlayingWhenClosed = QStringLiteral("PlayingWhenClosed");

// Reading one key makes Qt decode every @Variant value of the file, recursing once per level
// of nesting, and a level costs as little as 8 bytes: a few hundred kB of nested lists
// overflow the stack. Our file holds a few hundred bytes; a much bigger one is not ours, and
// Qt never gets to parse it.
constexpr qint64 kMaxFileBytes = 32 * 1024;

bool tooBigToParse(const QString& path) {
    return isRegularFile(path) && QFileInfo(path).size() > kMaxFileBytes;
}

const QString& nameOf(SavedPlace::Value value) {
    switch (value) {
        case SavedPlace::Value::LastFilePlayed:
            return kLastFilePlayed;
        case SavedPlace::Value::LastPosEnd:
            return kLastPosEnd;
        case SavedPlace::Value::PlayingWhenClosed:
            break;
    }
    return kPlayingWhenClosed;
}

// Text only: an INI list or an @-encoded value is of another type.
std::optional<QString> readText(const QSettings& settings, const QString& name) {
    const QVariant value = settings.value(name);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

// A decimal integer in the signed 32-bit range.
// Read back from disk every value is text; one this process wrote itself may still be a
// number in QSettings' shared cache.
std::optional<int> readInt32(const QSettings& settings, const QString& name) {
    const QVariant value = settings.value(name);
    bool ok = false;
    int result = 0;
    switch (value.typeId()) {
        case QMetaType::QString:
            result = value.toString().trimmed().toInt(&ok, 10);
            break;
        case QMetaType::Int:
            result = value.toInt(&ok);
            break;
        default:
            break;
    }
    if (!ok) return std::nullopt;
    return result;
}

// Neither the file nor, for a new one, its folder can be opened for writing: a read-only
// file or folder, or something else in the file's place. QSettings also needs the folder for
// its lock file and the new copy it renames over the old one.
bool cannotOpenForWriting(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    struct stat st {};
    if (::stat(file.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return true;
        if (::faccessat(AT_FDCWD, file.constData(), W_OK, AT_EACCESS) != 0) return true;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0;
}

PlayerError failedToSet(const QString& name) {
    return PlayerError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

// The settings for a save. Old content Qt cannot parse is dropped first: its FormatError
// would stay in status() after the write, which then could not tell success from failure.
std::unique_ptr<QSettings> openForSave(const QString& path) {
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    (void)settings->allKeys();  // parses the whole file now
    if (settings->status() != QSettings::FormatError) return settings;
    settings.reset();
    QFile::remove(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}
}  // namespace

QString resumeStateFilePath() {
    return xdgConfigHome() + QStringLiteral("/" KELTO_WEB_ADDRESS ".ini");
}

void saveResumeState(const SavedPlace& place) {
    const QString path = resumeStateFilePath();
    // Nowhere to store anything: save nothing and let the close go on.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || cannotOpenForWriting(path)) return;
    const bool haveFile = isRegularFile(place.file);
    // All values go to disk in one sync (an atomic replace), so a kill during the save or a
    // second copy saving at the same moment leaves one whole state, never a mix of two. A
    // failure then stores nothing: the first value not stored is the first one written.
    const QString& first = haveFile ? kLastFilePlayed : kPlayingWhenClosed;
    if (tooBigToParse(path) && !QFile::remove(path)) throw failedToSet(first);
    const std::unique_ptr<QSettings> settings = openForSave(path);

    if (haveFile) {
        settings->setValue(kLastFilePlayed, place.file);
        settings->setValue(kLastPosEnd, place.positionMs.value_or(0));
    }
    settings->setValue(kPlayingWhenClosed, place.playing ? 1 : 0);
    settings->sync();
    if (settings->status() != QSettings::NoError) throw failedToSet(first);
}

std::optional<SavedPlace> loadResumeState() {
    const QString path = resumeStateFilePath();
    if (!isRegularFile(path) || tooBigToParse(path)) return std::nullopt;
    QSettings settings(path, QSettings::IniFormat);

    if (!settings.contains(kLastFilePlayed)) return std::nullopt;
    SavedPlace place;
    const std::optional<QString> fileName = readText(settings, kLastFilePlayed);
    if (!fileName) {
        place.malformed = SavedPlace::Value::LastFilePlayed;
        return place;
    }
    if (!isRegularFile(*fileName)) return std::nullopt;
    place.file = *fileName;

    if (settings.contains(kLastPosEnd)) {
        place.positionMs = readInt32(settings, kLastPosEnd);
        if (!place.positionMs) {
            place.malformed = SavedPlace::Value::LastPosEnd;
            return place;
        }
    }
    if (settings.contains(kPlayingWhenClosed)) {
        const std::optional<int> playing = readInt32(settings, kPlayingWhenClosed);
        if (!playing) {
            place.malformed = SavedPlace::Value::PlayingWhenClosed;
            return place;
        }
        place.playing = *playing != 0;
    }
    return place;
}

void raiseIfMalformed(const SavedPlace& place, SavedPlace::Value value) {
    if (place.malformed == value)
        throw PlayerError(QStringLiteral("Invalid data type for '%1'").arg(nameOf(value)));
}
