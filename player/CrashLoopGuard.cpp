#include "player/CrashLoopGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "generated/Identity.h"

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
    // Whole or absent: a start killed while writing it leaves no half mark. Written just
    // before the first audio, so without an fsync (what a kill or a crash leaves does not
    // need it; a power cut is no crash loop).
    const QString written = path + QStringLiteral(".new");
    QFile mark(written);
    if (!mark.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const QByteArray text = fileName.toUtf8() + '\n';
    const bool whole = mark.write(text) == text.size();
    mark.close();
    if (!whole ||
        ::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(written);
}

void clearRestoredStartMark() { QFile::remove(restoredStartMarkPath()); }
