// The display goes away under a playing player (the X server or the Wayland compositor
// killed, as a crashed session leaves it): Qt ends the program, and the place reached is kept
// first, as at a session's end.

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/kits/Fixtures.h"
#include "tests/kits/HeardAudio.h"
#include "tests/kits/Polling.h"
#include "tests/kits/PulseCapture.h"
#include "tests/program/faults/FaultTest.h"

namespace {
constexpr int kStartMs = 2000;
// The saved place against where the monitor heard the sound stop.
constexpr double kMostOffMs = 1000;

enum class Display { X11, Wayland };

// A display server of the test's own, killed by its PID.
class PrivateDisplay {
public:
    explicit PrivateDisplay(Display kind) : m_kind(kind) {
        QDir(m_dir.path()).mkdir(QStringLiteral("run"));
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        if (kind == Display::X11) {
            // The server picks a free display and says which once it takes clients.
            m_server.start(QStringLiteral("Xvfb"),
                           {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        } else {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            m_server.setProcessEnvironment(env);
            m_server.start(QStringLiteral("weston"),
                           {"--backend=headless-backend.so", "--use-pixman", "--socket=" + kSocket,
                            "--idle-time=0"});
        }
    }

    bool ready() {
        if (!m_server.waitForStarted(5000)) return false;
        if (m_kind == Display::X11) {
            while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
            }
            m_name = QStringLiteral(":") + QString::fromUtf8(m_server.readLine().trimmed());
            return running() && m_name.size() > 1;
        }
        m_name = kSocket;
        return waitUntil([&] { return QFile::exists(runtimeDir() + '/' + kSocket); }, 10000) &&
               running();
    }

    // What a client of this display needs in its environment.
    void enter(QProcessEnvironment& env) const {
        if (m_kind == Display::X11) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), m_name);
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_name);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
            env.remove(QStringLiteral("DISPLAY"));
        }
    }

    void kill() {
        ::kill(static_cast<pid_t>(m_server.processId()), SIGKILL);
        m_server.waitForFinished(5000);
        // A killed X server leaves its socket and lock behind for the next one to find.
        if (m_kind == Display::X11) {
            const QString number = m_name.mid(1);
            QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
            QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(number));
        }
    }

    QString log() { return QString::fromUtf8(m_server.readAllStandardError()); }

private:
    bool running() const { return m_server.state() == QProcess::Running; }
    QString runtimeDir() const { return m_dir.filePath(QStringLiteral("run")); }

    const QString kSocket = QStringLiteral("kelto-display-loss");
    Display m_kind;
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_name;
};
}  // namespace

TEST_F(FaultTest, TheDisplayGoneWhilePlayingKeepsThePlaceReached) {
    const Pcm reference = readReference("long.wav");
    ASSERT_FALSE(reference.empty());
    for (const Display kind : {Display::X11, Display::Wayland}) {
        SCOPED_TRACE(kind == Display::X11 ? "the X server killed" : "the compositor killed");
        PrivateDisplay display(kind);
        ASSERT_TRUE(display.ready()) << display.log().toStdString();
        PlayerSession player;
        player.writeIni({"LastFilePlayed=" + fixturePath("long.wav"),
                         "LastPosEnd=" + QString::number(kStartMs), "PlayingWhenClosed=1"});
        PulseCapture::Options options;
        options.server = faultSoundServer();
        PulseCapture capture(options);
        ASSERT_TRUE(capture.start()) << capture.error();

        QProcess process;
        QProcessEnvironment env = player.environment();
        display.enter(env);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(KELTO_PLAYER_BINARY), {});
        ASSERT_TRUE(process.waitForStarted(5000));
        ASSERT_TRUE(
            waitUntil([&] { return firstSoundFrame(capture.samples(), kChannels) >= 0; }, 10000))
            << "not heard: " << process.readAll().toStdString();
        // Long enough that the place has moved well past the start's checkpoint.
        letTimePass(1500);
        const Clock::time_point killed = Clock::now();
        display.kill();
        ASSERT_TRUE(process.waitForFinished(10000)) << "the player outlived its display";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "it crashed";
        const QString output = QString::fromUtf8(process.readAll());
        capture.waitForFrames(capture.frameAt(killed) + msToFrames(300, kRate), 3000);
        capture.stop();

        const HeardStretch heard = locateHeard(capture.samples(), reference, kStartMs, 300);
        ASSERT_TRUE(heard.found) << heard.describe();
        const auto ini = player.readIni();
        EXPECT_EQ(entry(ini, "LastFilePlayed"), fixturePath("long.wav"));
        EXPECT_EQ(intEntry(ini, "PlayingWhenClosed"), 1);
        const std::optional<int> saved = intEntry(ini, "LastPosEnd");
        ASSERT_TRUE(saved) << output.toStdString();
        EXPECT_GT(*saved, kStartMs + 1000) << "only the start's checkpoint";
        EXPECT_NEAR(*saved, heard.endMs, kMostOffMs) << heard.describe() << output.toStdString();
    }
}
