#pragma once

// The desktop's side of MPRIS for the end-to-end tests: playerctl as a user's desktop runs
// it, dbus-send for what playerctl has no command for, on the private session bus.

#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/kits/Commands.h"

inline const QString kPlayerName = QStringLiteral("kelto-mp3-player");
inline const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.kelto-mp3-player");

// playerctl -p <player> <arguments>.
CommandResult playerctl(const QStringList& arguments, const QString& player = kPlayerName);
// Its output without the line end, or "<failed: ...>".
QString playerctlText(const QStringList& arguments, const QString& player = kPlayerName);
// The players playerctl lists.
QStringList listedPlayers();
// Waits until `name` is listed.
bool waitForPlayer(const QString& name = kPlayerName, int timeoutMs = 5000);

// A method of /org/mpris/MediaPlayer2 on `busName`, e.g. "org.mpris.MediaPlayer2.Raise".
CommandResult mprisCall(const QString& busName, const QString& method);
// The same sent without waiting for the reply (dbus-send without --print-reply), as a media
// key's press is: `arguments` in dbus-send's form ("string:file:///...").
bool mprisSend(const QString& busName, const QString& method, const QStringList& arguments = {});
// A property as dbus-send prints its value ("string \"Playing\"", "boolean true" ...).
QString mprisProperty(const QString& busName, const QString& interface, const QString& name);

// `playerctl --follow <what>` running while the test acts; lines() is what it printed so far.
class FollowedProperty {
public:
    explicit FollowedProperty(const QString& what);
    ~FollowedProperty();
    bool waitForLine(const QString& line, int timeoutMs = 3000);
    QStringList lines();

private:
    QProcess m_process;
    QString m_output;
};
