/*
 * Keeps a mark file on disk while a restored file is starting to play, so the next start can tell
 * that the last one died. holdBackRestoredPlay() comes first and consumes an old mark;
 * markRestoredPlay() writes a new one; follow() then adds up play time and removes the mark once
 * enough has played or something else has happened.
 */
#include "player/CrashLoopGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "generated/Identity.h"
#include "player/MediaPlayer.h"
#include "player/XdgHomes.h"

QString restoredStartMarkPath() {
    return xdgStateHome() + QStringLiteral("/" KELTO_WEB_ADDRESS ".starting");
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
    // A short write counts as a failure: the partial file is removed instead of being renamed onto
    // the mark.
    const bool whole = mark.write(text) == text.size();
    mark.close();
    if (!whole ||
        ::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()) != 0)
        QFile::remove(written);
}

void clearRestoredStartMark() { QFile::remove(restoredStartMarkPath()); }

bool CrashLoopGuard::holdBackRestoredPlay() {
    const bool died = restoredStartDied();
    if (died) clearRestoredStartMark();
    return died;
}

void CrashLoopGuard::markRestoredPlay(const TMediaPlayer& player) {
    markRestoredStartPlaying(player.FileName());
    m_markedDevice = player.DeviceID();
    m_playedMs = 0;
    m_playingSinceMs.reset();
}

void CrashLoopGuard::follow(const TMediaPlayer& player, qint64 nowMs) {
    if (m_markedDevice == 0) return;
    // Closes the stretch since the last call, whatever the mode is now. With 2000 ms played and a
    // stretch from 10000 to 13000, the sum reaches 5000 and the mark goes.
    if (m_playingSinceMs) {
        m_playedMs += nowMs - *m_playingSinceMs;
        m_playingSinceMs.reset();
    }
    const TMPModes mode = player.Mode();
    const bool stillStarting = player.DeviceID() == m_markedDevice &&
                               (mode == mpPlaying || mode == mpPaused) && m_playedMs < kMarkHeldMs;
    if (!stillStarting) {
        takeMarkAway();
        return;
    }
    // While paused no stretch is opened, so that time is not counted.
    if (mode == mpPlaying) m_playingSinceMs = nowMs;
}

std::optional<qint64> CrashLoopGuard::dueInMs() const {
    if (m_markedDevice == 0) return std::nullopt;
    // Measured at the last follow(), so play since then is not yet taken off.
    return kMarkHeldMs - m_playedMs;
}

void CrashLoopGuard::end() {
    if (m_markedDevice != 0) takeMarkAway();
}

void CrashLoopGuard::takeMarkAway() {
    clearRestoredStartMark();
    m_markedDevice = 0;
}
