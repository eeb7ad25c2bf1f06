// The desktop files pass the desktop's own validators, and the Debian package that CPack
// builds passes lintian, holds every file and its program plays from an unpacked root.
// Nothing is installed into the machine: the package is only unpacked into a temporary root.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

#include "generated/Identity.h"
#include "tests/kits/Commands.h"
#include "tests/kits/EndToEnd.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"

namespace {
const QString kDataDir = QStringLiteral(KELTO_DATA_DIR);
const QString kId = QStringLiteral(KELTO_APP_ID);
// MP3 and WAV under every name shared-mime-info knows them by.
const QStringList kMimeTypes = {"audio/mpeg", "audio/x-mp3", "audio/x-mpg", "audio/x-mpeg",
                                "audio/mp3",  "audio/x-wav", "audio/wav",   "audio/vnd.wave"};

// Lines of a validator's output that begin with one of these letters and a colon.
QStringList linesOf(const QString& output, const QString& letters) {
    // A line counts only when its tag is one letter, as in "W: some-tag": index 1 is the colon and
    // index 0 is looked up in letters. With "EW" that line is kept, while "I: note" and "Warning:
    // x" are dropped. The size check keeps t[1] in range for a line that trims down to one
    // character or none.
    QStringList found;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        const QString t = line.trimmed();
        if (t.size() > 1 && t[1] == ':' && letters.contains(t[0])) found << t;
    }
    return found;
}

// One package for the whole binary, built and unpacked on first use.
struct BuiltPackage {
    // Owns everything below it on disk: deb and root are paths inside this directory, and they
    // vanish when the object is destroyed at program exit.
    QTemporaryDir dir;
    QString deb;
    QString root;
    // Empty means the package was built and unpacked. Test it before using deb or root, which stay
    // empty when cpack fails.
    QString problem;
};

BuiltPackage& package() {
    // The lambda runs once, on the first call, and later tests share its result. A failure is kept
    // as well, so each test reports the same problem instead of building again.
    static BuiltPackage built = [] {
        BuiltPackage p;
        const CommandResult cpack = runCommand(
            QStringLiteral("cpack"),
            {"-G", "DEB", "-B", p.dir.path(), "--config", KELTO_BUILD_DIR "/CPackConfig.cmake"},
            120000);
        // Lists only the top level of the output directory, so files in cpack's working
        // subdirectories are not counted.
        const QStringList debs = QDir(p.dir.path()).entryList({"*.deb"}, QDir::Files);
        // Exactly one package must come out: none leaves nothing for debs.first() to return, and
        // two would make the choice arbitrary.
        if (!cpack.ok() || debs.size() != 1) {
            p.problem = "cpack: " + cpack.output + cpack.errors;
            return p;
        }
        p.deb = p.dir.filePath(debs.first());
        p.root = p.dir.filePath(QStringLiteral("root"));
        // Extracts the file tree only. No maintainer scripts run and the package database is
        // untouched, so this needs no root rights.
        const CommandResult unpack = runCommand(QStringLiteral("dpkg-deb"), {"-x", p.deb, p.root});
        if (!unpack.ok()) p.problem = "dpkg-deb -x: " + unpack.errors;
        return p;
    }();
    return built;
}
}  // namespace

TEST(DesktopFiles, DesktopEntryValidatesAndOffersToOpenMp3AndWav) {
    const QString path = kDataDir + '/' + kId + ".desktop";
    const CommandResult result = runCommand(QStringLiteral("desktop-file-validate"), {path});
    EXPECT_TRUE(result.ok()) << result.output << result.errors;
    // The validator can print warnings or hints and still exit with 0, so silence is required on
    // top of success.
    EXPECT_EQ(result.output + result.errors, "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // contains() on a list compares whole lines, so an Exec line with one extra argument would not
    // match.
    EXPECT_TRUE(lines.contains("Exec=kelto-mp3-player %U"));
    EXPECT_TRUE(lines.contains("Icon=" + kId));
    EXPECT_TRUE(lines.contains("Categories=AudioVideo;Audio;Player;"));
    // The list is joined in the order of kMimeTypes and closed with a semicolon, so a reordered
    // entry fails just like a missing one.
    EXPECT_TRUE(lines.contains("MimeType=" + kMimeTypes.join(';') + ';'));
    // A start without a file is a new copy, never an activation of the running one.
    EXPECT_TRUE(lines.filter(QRegularExpression("^DBusActivatable=")).isEmpty());
}

TEST(DesktopFiles, MetainfoValidatesWithoutErrorsOrWarnings) {
    const QString path = kDataDir + '/' + kId + ".metainfo.xml";
    const CommandResult result =
        runCommand(QStringLiteral("appstreamcli"), {"validate", "--no-net", path}, 30000);
    EXPECT_TRUE(result.ok()) << result.output << result.errors;
    // Warnings need not change the exit code, so the tagged lines are checked too. Informational
    // lines are only printed below and never fail the test.
    EXPECT_EQ(linesOf(result.output, "EW"), QStringList()) << result.output;
    for (const QString& info : linesOf(result.output, "I"))
        std::printf("appstreamcli: %s\n", qPrintable(info));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(file.readAll());
    QStringList mediaTypes;
    // The class [^<]* cannot run past the closing tag, so each match yields one media type even
    // when several share a line.
    const QRegularExpression mediaType(QStringLiteral("<mediatype>([^<]*)</mediatype>"));
    for (auto match = mediaType.globalMatch(xml); match.hasNext();)
        mediaTypes << match.next().captured(1);
    // List equality covers order and duplicates, which keeps the metainfo in step with the desktop
    // entry, checked against the same list.
    EXPECT_EQ(mediaTypes, kMimeTypes);
}

TEST(DesktopFiles, IconIsWellFormedAndReadableAt16Pixels) {
    const QString svg = kDataDir + '/' + kId + ".svg";
    // With --noout this is purely a parse check; whether the picture can be drawn is shown by the
    // conversion that follows.
    EXPECT_TRUE(runCommand(QStringLiteral("xmllint"), {"--noout", svg}).ok());
    QTemporaryDir dir;
    const QString png = dir.filePath("16.png");
    ASSERT_TRUE(
        runCommand(QStringLiteral("rsvg-convert"), {"-w", "16", "-h", "16", svg, "-o", png}).ok());
    const QImage small(png);
    // Must stop the test on failure, because the loops below read pixels up to (15, 15).
    ASSERT_EQ(small.size(), QSize(16, 16));
    // A light figure on a dark tile: both clearly present at the smallest size.
    int light = 0, dark = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int gray = qGray(small.pixel(x, y));
            // Mostly transparent pixels are left out. A fully clear one usually reads as black,
            // gray 0, and would otherwise count towards the dark tile.
            if (qAlpha(small.pixel(x, y)) < 200) continue;
            if (gray > 200) ++light;
            if (gray < 120) ++dark;
        }
    // Out of 256 pixels, about a tenth must be light and just under a third dark. Grays from 120
    // to 200, such as blended edges, count for neither.
    EXPECT_GE(light, 25);
    EXPECT_GE(dark, 80);
}

TEST(Package, LintianReportsNoErrorOrWarning) {
    BuiltPackage& p = package();
    ASSERT_TRUE(p.problem.isEmpty()) << p.problem;
    const CommandResult lintian =
        runCommand(QStringLiteral("lintian"), {"--display-info", p.deb}, 240000);
    // Only -1 is refused here. Other exit codes are left to the tagged lines below, since lintian
    // also exits non-zero when it has findings.
    EXPECT_NE(lintian.exitCode, -1) << "lintian did not run: " << lintian.errors;
    EXPECT_EQ(linesOf(lintian.output, "EW"), QStringList()) << lintian.output;
    for (const QString& info : linesOf(lintian.output, "IPX"))
        std::printf("lintian: %s\n", qPrintable(info));
}

TEST(Package, HoldsEveryFile) {
    BuiltPackage& p = package();
    ASSERT_TRUE(p.problem.isEmpty()) << p.problem;
    // The paths start with a slash and are appended to the root, so they point into the unpacked
    // tree and not at the machine's own /usr. A missing file does not end the loop, so one run
    // names all that are absent.
    for (const QString& file :
         QStringList{"/usr/bin/kelto-mp3-player", "/usr/share/applications/" + kId + ".desktop",
                     "/usr/share/icons/hicolor/scalable/apps/" + kId + ".svg",
                     "/usr/share/icons/hicolor/16x16/apps/" + kId + ".png",
                     "/usr/share/metainfo/" + kId + ".metainfo.xml",
                     QStringLiteral("/usr/share/man/man1/kelto-mp3-player.1.gz"),
                     QStringLiteral("/usr/share/doc/kelto-mp3-player/copyright"),
                     QStringLiteral("/usr/share/doc/kelto-mp3-player/changelog.gz")})
        EXPECT_TRUE(QFile::exists(p.root + file)) << file;
    // Checks the metadata where the package puts it, whereas the desktop file tests read the
    // sources.
    const CommandResult tree =
        runCommand(QStringLiteral("appstreamcli"), {"validate-tree", "--no-net", p.root}, 30000);
    EXPECT_EQ(linesOf(tree.output, "EW"), QStringList()) << tree.output;
}

TEST_F(EndToEnd, TheUnpackedPackagePlays) {
    BuiltPackage& p = package();
    ASSERT_TRUE(p.problem.isEmpty()) << p.problem;
    const Pcm reference = readReference("pcm16.wav");
    ASSERT_FALSE(reference.empty());
    // Recording starts before the player does, so the first sound it makes is in the capture.
    PulseCapture capture;
    ASSERT_TRUE(capture.start()) << capture.error();
    PlayerSession player;
    player.setProgram(p.root + "/usr/bin/kelto-mp3-player");
    // These entries must be written before start(). They describe a player closed while playing at
    // 500 ms, so it resumes by itself and no click is needed.
    player.writeIni(
        {"LastFilePlayed=" + fixturePath("pcm16.wav"), "LastPosEnd=500", "PlayingWhenClosed=1"});
    ASSERT_TRUE(player.start()) << player.problem();
    // Counts from the frames already captured, so a full further second is recorded after the
    // player has started.
    ASSERT_TRUE(capture.waitForFrames(capture.frames() + msToFrames(1000, kRate), 3000));
    capture.stop();
    const HeardStretch heard = locateHeard(capture.samples(), reference, 500, 300);
    ASSERT_TRUE(heard.found) << "the packaged program played nothing";
    // The first sound must lie between 480 and 520 ms in the file, which shows that the saved
    // place was used and not the beginning.
    EXPECT_NEAR(heard.startMs, 500, 20) << heard.describe();
    EXPECT_GT(heard.startCorrelation, 0.99) << heard.describe();
}
