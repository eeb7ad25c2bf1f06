#include "CrashLoopGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString restoredStartMarkPath() {
    // Qt 6.4 has no standard location for state; relative values are to be ignored.
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(stateHome))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/" KELTO_WEB_ADDRESS ".starting");
}

bool restoredStartDied() { return QFileInfo::exists(restoredStartMarkPath()); }

void markRestoredStartPlaying(const QString& fileName) {
    const QString path = restoredStartMarkPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
    // Whole or absent: a start killed while writing it leaves no half mark.
    QSaveFile mark(path);
    if (!mark.open(QIODevice::WriteOnly)) return;
    mark.write(fileName.toUtf8() + '\n');
    mark.commit();
}

void clearRestoredStartMark() { QFile::remove(restoredStartMarkPath()); }
