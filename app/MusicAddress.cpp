/*
 * Nothing here touches the disk: urisOfArguments() turns arguments into encoded URIs by their text
 * alone, and localFileOf() turns one address back into a clean absolute path or throws
 * PlayerError. Both use the same scheme test, and the encoding done by the first is undone by the
 * second.
 */
#include "app/MusicAddress.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include "player/PlayerError.h"

namespace {
const char* const kNotLocal = "This is not a file on this computer.";
const char* const kGarbled = "This file address is not valid.";

// As GIO reads a command line: a scheme is letters, digits, '+', '-' and '.' before a ':'.
bool hasScheme(const QString& text) {
    // The match must start at the first character and '/' is not in the class, so "a:b.mp3" has a
    // scheme and "./a:b.mp3" has none.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(text).hasMatch();
}
}  // namespace

QStringList urisOfArguments(const QStringList& arguments, const QString& folder) {
    QStringList uris;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && argument.startsWith(u'-')) continue;
        if (argument.isEmpty()) continue;
        if (!argument.startsWith(u'/') && hasScheme(argument)) {
            uris << argument;
            continue;
        }
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(argument));
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }
    return uris;
}

QString localFileOf(const QString& uri) {
    // A plain path is taken literally, so a "%20" in it stays three characters.
    if (uri.startsWith(u'/')) return QDir::cleanPath(uri);
    if (!hasScheme(uri)) throw PlayerError(QString::fromUtf8(kGarbled));
    // A '%' that does not begin two hex digits, or a NUL, cannot name a file.
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})|%00"));
    const QUrl url(uri, QUrl::TolerantMode);
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        throw PlayerError(QString::fromUtf8(kNotLocal));
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        throw PlayerError(QString::fromUtf8(kNotLocal));
    if (!url.isValid() || badEscape.match(uri).hasMatch() || !url.path().startsWith(u'/') ||
        url.hasQuery() || url.hasFragment())
        throw PlayerError(QString::fromUtf8(kGarbled));
    return QDir::cleanPath(url.path(QUrl::FullyDecoded));
}
