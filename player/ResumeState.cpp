#include "ResumeState.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "FileChecks.h"
#include "MediaPlayer.h"
#include "PlayerError.h"

namespace {
const QString kLastFilePlayed = QStringLiteral("LastFilePlayed");
const QString kLastPosEnd = QStringLiteral("LastPosEnd");
const QString kPlayingWhenClosed = QStringLiteral("PlayingWhenClosed");

PlayerError invalidDataType(const QString& name) {
    return PlayerError(QStringLiteral("Invalid data type for '%1'").arg(name));
}

// Text only: an INI list or an @-encoded value is of another type.
QString readText(const QSettings& settings, const QString& name) {
    const QVariant value = settings.value(name);
    if (value.typeId() != QMetaType::QString) throw invalidDataType(name);
    return value.toString();
}

// A decimal integer in the signed 32-bit range.
// Read back from disk every value is text; one this process wrote itself may still be a
// number in QSettings' shared cache.
int readInt32(const QSettings& settings, const QString& name) {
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
    if (!ok) throw invalidDataType(name);
    return result;
}

// Each value is stored on its own, so a failure names exactly the first one not stored.
void write(QSettings& settings, const QString& name, const QVariant& value) {
    settings.setValue(name, value);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw PlayerError(QStringLiteral("Failed to set data for '%1'").arg(name));
    }
}
}  // namespace

QString resumeStateFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/" KELTO_WEB_ADDRESS ".ini");
}

void saveResumeState(const TMediaPlayer& player) {
    const QString path = resumeStateFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
    QSettings settings(path, QSettings::IniFormat);

    if (isRegularFile(player.FileName())) {
        write(settings, kLastFilePlayed, player.FileName());
        // A restored place that no Play has used yet is still the listener's place.
        write(settings, kLastPosEnd, player.pendingStartPos().value_or(player.Position()));
    }
    write(settings, kPlayingWhenClosed, player.Mode() == mpPlaying ? 1 : 0);
}

bool restoreResumeState(TMediaPlayer& player) {
    const QString path = resumeStateFilePath();
    if (!isRegularFile(path)) return false;
    QSettings settings(path, QSettings::IniFormat);

    if (!settings.contains(kLastFilePlayed)) return false;
    const QString fileName = readText(settings, kLastFilePlayed);
    if (!isRegularFile(fileName)) return false;

    player.setFileName(fileName);
    if (settings.contains(kLastPosEnd)) player.setStartPos(readInt32(settings, kLastPosEnd));
    player.Open();
    if (settings.contains(kPlayingWhenClosed) && readInt32(settings, kPlayingWhenClosed) != 0) {
        player.Play();
        return true;
    }
    return false;
}
