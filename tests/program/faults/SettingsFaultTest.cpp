// Settings files the player cannot use: whatever is in the way, the start shows a clear error
// box or restores nothing, the window stays usable, and a close either saves or says why it
// could not -- without ever destroying a good file it could not replace.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <functional>

#include "tests/kits/FileSizeLimit.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/Polling.h"
#include "tests/program/faults/FaultTest.h"

namespace {

enum class AtClose {
    Saves,          // the close ends the player and a valid file holds PlayingWhenClosed=0
    SavesNothing,   // the close ends the player silently; what was there is as it was
    RefusesToSave,  // the close shows "Failed to set data for '<first>'" and the window stays
};

struct SettingsCase {
    const char* label;
    std::function<bool(PlayerSession&)> prepare;  // makes the settings file unusable
    const char* startBox;                         // error text at the start (unread); nullptr: none
    AtClose atClose;
    bool asNobody = false;  // the player runs as nobody (when the test runs as root)
    bool diskFull = false;  // the player's writes fail once a file holds a few bytes
};

QByteArray nestedVariantLists(qsizetype bytes) {
    // Qt's own encoding (stream version 4.0) of a list holding a list holding ...
    const QByteArray level("\0\0\0\x09\0\0\0\x01", 8);
    QByteArray value = "[General]\nLastFilePlayed=@Variant(";
    value += level.repeated(bytes / level.size());
    value += QByteArray("\0\0\0\x09\0\0\0\0)\n", 10);
    return value;
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

QByteArray goodState() {
    return ("[General]\nLastFilePlayed=" + fixturePath("cbr.mp3") +
            "\nLastPosEnd=1500\nPlayingWhenClosed=0\n")
        .toUtf8();
}

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The session's directory and log open to nobody, who starts the player in those cases.
bool openToNobody(PlayerSession& session) {
    const QString log = sessionDir(session) + QStringLiteral("/player.log");
    return writeBytes(log, {}) && setMode(log, 0666) && setMode(sessionDir(session), 0777);
}

const SettingsCase kCases[] = {
    {"garbage text",
     [](PlayerSession& s) {
         return writeBytes(s.iniPath(), "garbage [[[ ===\n[General\nLastPosEnd==7\n;;;\n\\x\n");
     },
     nullptr, AtClose::Saves},
    // Found by the settings fuzzer: Qt's format error made the close fail after the save.
    {"a broken section header",
     [](PlayerSession& s) {
         return writeBytes(s.iniPath(),
                           readBytes(QStringLiteral(KELTO_SOURCE_DIR
                                                    "/tests/fuzz/regressions/"
                                                    "settings/unterminated-section-header.ini")));
     },
     nullptr, AtClose::Saves},
    {"binary", [](PlayerSession& s) { return writeBytes(s.iniPath(), randomBytes(4096, 7)); },
     nullptr, AtClose::Saves},
    {"empty", [](PlayerSession& s) { return writeBytes(s.iniPath(), {}); }, nullptr,
     AtClose::Saves},
    {"10 MB of text",
     [](PlayerSession& s) {
         return writeBytes(s.iniPath(),
                           goodState() + QByteArray("LastPosEnd=12\n").repeated(750000));
     },
     nullptr, AtClose::Saves},
    {"nested @Variant lists, 1 MB",
     [](PlayerSession& s) { return writeBytes(s.iniPath(), nestedVariantLists(1 << 20)); }, nullptr,
     AtClose::Saves},
    {"wrong types",
     [](PlayerSession& s) {
         return writeBytes(s.iniPath(), ("[General]\nLastFilePlayed=" + fixturePath("short.wav") +
                                         "\nLastPosEnd=abc\nPlayingWhenClosed=1\n")
                                            .toUtf8());
     },
     "Invalid data type for 'LastPosEnd'", AtClose::Saves},
    {"a directory in its place", [](PlayerSession& s) { return QDir().mkpath(s.iniPath()); },
     nullptr, AtClose::SavesNothing},
    {"its location below a regular file",
     [](PlayerSession& s) {
         const QString config = QFileInfo(s.iniPath()).absolutePath();
         return QDir(config).removeRecursively() && writeBytes(config, "not a folder\n");
     },
     nullptr, AtClose::SavesNothing},
    {"unwritable",
     [](PlayerSession& s) {
         return openToNobody(s) && writeBytes(s.iniPath(), goodState()) &&
                setMode(s.iniPath(), 0444) && setMode(QFileInfo(s.iniPath()).absolutePath(), 0777);
     },
     nullptr, AtClose::SavesNothing, true},
    {"its folder unwritable",
     [](PlayerSession& s) {
         return openToNobody(s) && writeBytes(s.iniPath(), goodState()) &&
                setMode(s.iniPath(), 0666) && setMode(QFileInfo(s.iniPath()).absolutePath(), 0555);
     },
     nullptr, AtClose::SavesNothing, true},
    {"no settings yet and the folder unwritable",
     [](PlayerSession& s) {
         return openToNobody(s) && setMode(QFileInfo(s.iniPath()).absolutePath(), 0555);
     },
     nullptr, AtClose::SavesNothing, true},
    {"the disk full during the save",
     [](PlayerSession& s) { return writeBytes(s.iniPath(), goodState()); }, nullptr,
     AtClose::RefusesToSave, false, true},
};

}  // namespace

TEST_F(FaultTest, SettingsFilesThePlayerCannotUseNeverCrashOrHangIt) {
    for (const SettingsCase& c : kCases) {
        SCOPED_TRACE(c.label);
        PlayerSession player;
        std::optional<PlayerCopyForNobody> copy;
        if (c.asNobody) {
            copy.emplace();
            ASSERT_TRUE(copy->ok()) << "cannot copy the player for nobody";
            player.setProgram(copy->program());
        }
        ASSERT_TRUE(c.prepare(player)) << "cannot prepare the settings file";
        const QByteArray before = readBytes(player.iniPath());
        bool started = false;
        {
            std::optional<EffectivelyNobody> nobody;
            if (c.asNobody) {
                nobody.emplace();
                ASSERT_TRUE(nobody->ok()) << "cannot become nobody";
            }
            // Inherited by the player: its settings file cannot grow past 16 bytes.
            std::optional<FileSizeLimit> diskFull;
            if (c.diskFull) {
                diskFull.emplace(16);
                ASSERT_TRUE(diskFull->ok()) << "cannot limit the file size";
            }
            started = player.start();
        }
        ASSERT_TRUE(started) << player.problem();

        if (c.startBox) {
            const std::optional<xcb_window_t> box = waitForErrorBox(player);
            ASSERT_TRUE(box) << "no error box for: " << c.startBox;
            ASSERT_TRUE(dismissBox(player, *box)) << player.problem();
        } else {
            EXPECT_TRUE(noErrorBoxFor(player, 300)) << "an error box at the start";
        }

        switch (c.atClose) {
            case AtClose::Saves: {
                EXPECT_TRUE(turnsOff(player)) << player.problem();
                const auto ini = player.readIni();
                EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "0");
                break;
            }
            case AtClose::SavesNothing: {
                const bool wasFile = QFileInfo(player.iniPath()).isFile();
                EXPECT_TRUE(turnsOff(player)) << player.problem();
                EXPECT_EQ(QFileInfo(player.iniPath()).isFile(), wasFile);
                EXPECT_EQ(readBytes(player.iniPath()), before);
                break;
            }
            case AtClose::RefusesToSave: {
                ASSERT_TRUE(player.turnOffPlayer()) << player.problem();
                const std::optional<xcb_window_t> box = waitForErrorBox(player);
                ASSERT_TRUE(box) << "a close that could not save said nothing";
                ASSERT_TRUE(dismissBox(player, *box)) << player.problem();
                EXPECT_TRUE(player.running()) << "the refused close ended the player";
                // The window still works; a session end does not ask and goes.
                ASSERT_TRUE(player.activateMain()) << player.problem();
                EXPECT_TRUE(endsOnSigterm(player));
                EXPECT_EQ(readBytes(player.iniPath()), before)
                    << "the file it could not replace changed";
                break;
            }
        }
    }
}
