// kelto-bench-stall PLAYER INI FILE OTHERFILE RUN: the longest stall of our player's GUI thread
// in a normal play, pause, change of file (MPRIS OpenUri) and close (Alt+F4 through the window
// manager: the real close and its save), timed from the session bus by GuiStallProbe. Run by
// bench/run in the player's environment (its own XDG folders, the benchmark's bus and
// display); prints one result line per step: gui_stall_ms <step> kelto <run> <ms>.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "tests/kits/GuiStallProbe.h"

namespace {
const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.kelto-mp3-player");
using Clock = GuiStallProbe::Clock;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool call(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kBusName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                       QStringLiteral("org.mpris.MediaPlayer2.Player"), method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().send(message);  // as a media key: no wait for a reply
}

// The window as the window manager shows it. A search walks every window on the display and
// fails when one goes away under it (a tooltip, a menu): asked again until it answers.
QString findWindow(qint64 pid) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {"search", "--onlyvisible", "--pid", QString::number(pid), "--name",
                      "^Kelto MP3 Player$"});
        search.waitForFinished(5000);
        const QString first = QString::fromLocal8Bit(search.readAllStandardOutput())
                                  .split('\n', Qt::SkipEmptyParts)
                                  .value(0);
        if (search.exitCode() == 0 && !first.isEmpty()) return first;
        sleepMs(100);
    }
    return {};
}

bool closeWindow(qint64 pid) {
    const QString window = findWindow(pid);
    return !window.isEmpty() &&
           QProcess::execute(QStringLiteral("xdotool"),
                             {"windowactivate", "--sync", window, "key", "alt+F4"}) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: kelto-bench-stall PLAYER INI FILE OTHERFILE RUN\n");
        return 2;
    }
    const QString player = QString::fromLocal8Bit(argv[1]);
    const QString run = QString::fromLocal8Bit(argv[5]);
    QFile ini(QString::fromLocal8Bit(argv[2]));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    ini.write("[General]\nLastFilePlayed=" + QByteArray(argv[3]) +
              "\nLastPosEnd=37250\nPlayingWhenClosed=0\n");
    ini.close();

    GuiStallProbe probe;
    if (!probe.start()) {
        std::fprintf(stderr, "kelto-bench-stall: %s\n", probe.error().c_str());
        return 1;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(player, {});
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!probe.answered() && Clock::now() < deadline) sleepMs(10);
    if (!probe.answered()) {
        std::printf("fail\tall\tkelto\t%s\tthe player never answered on the bus\n",
                    qPrintable(run));
        return 1;
    }
    sleepMs(500);
    struct Step {
        const char* name;
        std::function<bool()> act;
        int settleMs;
    };
    const QString other = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[4])).toString();
    const std::vector<Step> steps = {
        {"play", [] { return call(QStringLiteral("Play")); }, 2000},
        {"pause", [] { return call(QStringLiteral("Pause")); }, 1500},  // its checkpoint too
        {"open", [&] { return call(QStringLiteral("OpenUri"), {other}); }, 2000},
        {"close", [&] { return closeWindow(process.processId()); }, 0},
    };
    double worst = 0;
    for (const Step& step : steps) {
        const auto from = Clock::now();
        if (!step.act()) {
            std::printf("fail\t%s\tkelto\t%s\tthe command failed\n", step.name, qPrintable(run));
            continue;
        }
        if (step.settleMs > 0)
            sleepMs(step.settleMs);
        else
            process.waitForFinished(10000);
        const double ms = probe.longestSince(from).ms;
        worst = std::max(worst, ms);
        std::printf("gui_stall_ms\t%s\tkelto\t%s\t%.1f\n", step.name, qPrintable(run), ms);
    }
    std::printf("gui_stall_ms\tall\tkelto\t%s\t%.1f\n", qPrintable(run), worst);
    probe.stop();
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished(2000);
    }
    return 0;
}
