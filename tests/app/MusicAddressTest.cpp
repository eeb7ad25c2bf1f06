// The command line's arguments as URIs, and the local file a handed URI names.

#include <gtest/gtest.h>

#include "app/MusicAddress.h"
#include "player/PlayerError.h"
#include "tests/kits/QtPrinters.h"

namespace {

// A relative name is joined to the folder, "." and ".." are resolved and special characters are
// escaped, so "#1.mp3" becomes "%231.mp3" and is not read as a fragment. Text that begins with a
// scheme passes through unchanged. Options and empty arguments are dropped, but after "--" a
// leading dash belongs to a file name.
TEST(MusicAddress, ArgumentsBecomeUrisOfTheStartsFolder) {
    const QString folder = QStringLiteral("/home/you/Music");
    // clang-format off
    const std::vector<std::pair<QStringList, QStringList>> cases = {
        {{}, {}},
        {{"song.mp3"}, {"file:///home/you/Music/song.mp3"}},
        {{"../Other/a b.wav"}, {"file:///home/you/Other/a%20b.wav"}},
        {{"/tmp/x.mp3"}, {"file:///tmp/x.mp3"}},
        {{"/tmp//./x.mp3"}, {"file:///tmp/x.mp3"}},
        {{"file:///tmp/x%20y.mp3"}, {"file:///tmp/x%20y.mp3"}},
        {{"http://example.com/a.mp3"}, {"http://example.com/a.mp3"}},
        {{"a:b.mp3"}, {"a:b.mp3"}},  // a scheme, as GIO reads it
        {{"./a:b.mp3"}, {"file:///home/you/Music/a:b.mp3"}},
        {{"--help", "-x", "song.mp3"}, {"file:///home/you/Music/song.mp3"}},
        {{"--", "-x.mp3"}, {"file:///home/you/Music/-x.mp3"}},
        {{"one.mp3", "two.wav"}, {"file:///home/you/Music/one.mp3", "file:///home/you/Music/two.wav"}},
        {{"", "#1.mp3"}, {"file:///home/you/Music/%231.mp3"}},
    };
    // clang-format on
    for (const auto& [arguments, uris] : cases)
        EXPECT_EQ(urisOfArguments(arguments, folder), uris) << arguments.join(u' ').toStdString();
}

// Two refusals are kept apart. A well-formed address that points elsewhere, by another scheme or a
// host other than localhost, is not local. One with no absolute path, a broken escape, an encoded
// null, a query or a fragment is not valid. A literal space is accepted, and the scheme may be in
// capitals.
TEST(MusicAddress, FileUrisAndAbsolutePathsNameLocalFilesAndNothingElseDoes) {
    const QString notLocal = QStringLiteral("This is not a file on this computer.");
    const QString garbled = QStringLiteral("This file address is not valid.");
    // The file, or the error.
    // clang-format off
    const std::vector<std::pair<QString, QString>> cases = {
        {"file:///music/a.mp3", "/music/a.mp3"},
        {"FILE:///music/a.mp3", "/music/a.mp3"},
        {"file://localhost/music/a.mp3", "/music/a.mp3"},
        {"file:///music/a%20b%23.wav", "/music/a b#.wav"},
        {"file:///music/%C3%A9t%C3%A9.mp3", "/music/été.mp3"},
        {"file:///music/a b.mp3", "/music/a b.mp3"},
        {"file:////music//./a.mp3", "/music/a.mp3"},
        {"/music/a.mp3", "/music/a.mp3"},
        {"http://example.com/a.mp3", notLocal},
        {"sftp://host/music/a.mp3", notLocal},
        {"file://elsewhere/music/a.mp3", notLocal},
        {"", garbled},
        {"a.mp3", garbled},
        {"file:", garbled},
        {"file://", garbled},
        {"file:a.mp3", garbled},
        {"file:///music/%ZZ.mp3", garbled},
        {"file:///music/a%2", garbled},
        {"file:///music/a%00.mp3", garbled},
        {"file:///music/a.mp3#part", garbled},
        {"file:///music/a.mp3?x=1", garbled},
    };
    // clang-format on
    for (const auto& [uri, expected] : cases) {
        // Receives either the path or the error's message, so one expected column covers both
        // outcomes. A PlayerError is an ordinary result here; another type of exception would fail
        // the test.
        QString got;
        try {
            got = localFileOf(uri);
        } catch (const PlayerError& e) {
            got = e.message();
        }
        EXPECT_EQ(got, expected) << uri.toStdString();
    }
}

}  // namespace
