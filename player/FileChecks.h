#pragma once

#include <QString>

// True for a regular file, after following links: never a directory, FIFO or device,
// so nothing that could block the caller is ever taken for a media file.
bool isRegularFile(const QString& path);
