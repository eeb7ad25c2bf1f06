// kelto-bench-device: plays one file through our PulseAudio device, driven by commands on
// standard input, so that bench/run can measure it from outside (/proc) like any other player.
// (Also bench/run's helper --ipc: BenchTools.h.)
//
//   kelto-bench-device FILE
//   stdin, one command per line:  play [MS] | pause | resume | stop | seek MS | volume V |
//                                 position | quit
//   stdout: "ready <lengthMs>" after the open, "ended" / "failed <reason>" as reported,
//           "position <ms>" when asked, "ok" / "refused" after each command.
//
// Idle except for what the device does: the main thread sleeps in the event loop and wakes
// only for a command or a report.

#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/BenchTools.h"
#include "platform/audio/AudioDevice.h"
#include "platform/audio/pulse/PulseBackend.h"

namespace {
class Listener : public QObject, public AudioDeviceListener {
public:
    void deviceEnded(int) override { say("ended"); }
    void deviceVolumeChanged(int) override {}
    void deviceFailed(int, const std::string& reason) override { say("failed " + reason); }
    static void say(const std::string& line) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
};

bool run(AudioDevice& device, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    long long value = 0;
    const bool hasValue = static_cast<bool>(in >> value);
    bool ok = true;
    if (command == "play") {
        ok = device.play(hasValue ? std::optional<int64_t>(value) : std::nullopt);
    } else if (command == "pause") {
        device.pause();
    } else if (command == "resume") {
        ok = device.resume();
    } else if (command == "stop") {
        device.stop();
    } else if (command == "seek") {
        device.seek(value);
    } else if (command == "volume") {
        device.setVolume(static_cast<int>(value));
    } else if (command == "position") {
        Listener::say("position " + std::to_string(device.positionMs()));
    } else if (command == "quit") {
        QCoreApplication::quit();
    } else if (!command.empty()) {
        ok = false;
    }
    Listener::say(ok ? "ok" : "refused");
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--ipc") return ipcCommand(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: kelto-bench-device FILE  (commands on stdin)\n";
        return 2;
    }
    Listener listener;
    PulseBackend backend;
    std::string error;
    std::unique_ptr<AudioDevice> device = backend.open(argv[1], &listener, &listener, error);
    if (!device) {
        std::cerr << "kelto-bench-device: " << error << "\n";
        return 1;
    }
    Listener::say("ready " + std::to_string(device->lengthMs()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            run(*device, pending.substr(0, eol));
            pending.erase(0, eol + 1);
        }
    });
    const int rc = app.exec();
    device.reset();
    return rc;
}
