#pragma once

// Where music handed to the player from outside its own dialog lies: the command line's
// arguments become URIs, and a URI (or an absolute path) becomes the local file it names.
// Only files on this computer are played.

#include <QString>
#include <QStringList>

// The files named on the command line, as URIs: an absolute path, or one relative to
// `folder` (the folder the start was made in), becomes a file URI; an argument with a URI
// scheme stays as it is, whatever its scheme (the receiver says what it cannot play).
// Arguments starting with '-' are options, none of them a file, until a "--".
QStringList urisOfArguments(const QStringList& arguments, const QString& folder);

// The local file a file URI or an absolute path names. Raises PlayerError for anything else
// (another scheme, a file URI of another host, a garbled address).
QString localFileOf(const QString& uri);
