/*
 * Follows links through stat; a failed stat, as for a missing path, gives false.
 */
#include "player/FileChecks.h"

#include <sys/stat.h>

#include <QFile>

bool isRegularFile(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}
