// The sound server knows who plays and what: the application on the client and on every
// stream, the role and the file on every stream, as `pactl` shows them.

#include <QProcess>
#include <QRegularExpression>
#include <memory>

#include "generated/Identity.h"
#include "platform/audio/pulse/PulseBackend.h"
#include "tests/kits/PulseKit.h"

namespace {
// Gives an empty string when the tool cannot start or is not done within 5 seconds. The exit code
// and standard error are not looked at, so callers notice a failure by not finding their block.
QString pactl(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("pactl"), arguments);
    if (!p.waitForFinished(5000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The properties of the one block of `pactl list <what>` that holds `marker`.
QString blockWith(const QString& listing, const QString& marker) {
    // The lookahead cuts only before an unindented line and leaves its first character in place,
    // so a header such as "Sink Input #8" starts a block and its indented properties stay with it.
    for (const QString& block : listing.split(QRegularExpression("\n(?=\\S)")))
        if (block.contains(marker)) return block;
    return {};
}

// Multiline mode ties the pattern to one line, and the greedy group runs to the last quote there,
// so quotes inside a value are kept. No match gives an empty string, which fails the comparisons
// below.
QString property(const QString& block, const char* name) {
    const QRegularExpression line(QStringLiteral("^\\s*%1 = \"(.*)\"$").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption);
    return line.match(block).captured(1);
}
}  // namespace

TEST(StreamProperties, StreamAndClientNameTheApplicationAndEachFileInTurn) {
    ASSERT_TRUE(havePulseServer());
    PulseBackend backend;
    ReportLog log;
    struct Case {
        const char* fixture;
        const char* title;
    };
    for (const Case& c : {Case{"tagged.mp3", "Tagged fixture"}, Case{"pcm16.wav", "pcm16.wav"}}) {
        std::string error;
        // Declared inside the loop, so each device is destroyed before the next file is opened,
        // while the backend and the log outlive them all.
        const std::unique_ptr<AudioDevice> device =
            backend.open(fixture(c.fixture), &log, &log, error);
        ASSERT_TRUE(device) << error;
        const QString path = QString::fromStdString(fixture(c.fixture));
        // The full path with both quotes picks out this test's stream among others on the server.
        const QString stream =
            blockWith(pactl({"list", "sink-inputs"}), "media.filename = \"" + path + "\"");
        ASSERT_FALSE(stream.isEmpty()) << "no stream plays " << c.fixture << ":\n"
                                       << pactl({"list", "sink-inputs"}).toStdString();
        EXPECT_EQ(property(stream, "media.title"), c.title);
        EXPECT_EQ(property(stream, "media.role"), "music");
        EXPECT_EQ(property(stream, "application.name"), "Kelto MP3 Player");
        EXPECT_EQ(property(stream, "application.id"), KELTO_APP_ID);
        EXPECT_EQ(property(stream, "application.icon_name"), KELTO_APP_ID);

        // The client block is sought by application id, as the file belongs to the stream. An
        // empty result fails both checks after it.
        const QString client =
            blockWith(pactl({"list", "clients"}), "application.id = \"" KELTO_APP_ID "\"");
        EXPECT_EQ(property(client, "application.name"), "Kelto MP3 Player");
        EXPECT_EQ(property(client, "application.icon_name"), KELTO_APP_ID);
    }
}
