/*
 * Gives device tests their devices, a log of what those report, and the server's own view of the
 * stream. Devices come from two static backends, one without ramps and one that fades, and report
 * into the test's m_log, where ends and failures share one id list and one timestamp. The server
 * side is read and changed by running pactl, with volumes converted to and from the player's 0 to
 * 1000 scale. A failed query returns default values instead of failing the test.
 */
#include "tests/kits/PulseKit.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>
#include <cstdlib>

void ReportLog::deviceEnded(int deviceId) {
    ++ended;
    deviceIds.push_back(deviceId);
    lastReportAt = Clock::now();
}

void ReportLog::deviceFailed(int deviceId, const std::string& reason) {
    ++failed;
    deviceIds.push_back(deviceId);
    lastReason = QString::fromStdString(reason);
    lastReportAt = Clock::now();
}

void ReportLog::deviceVolumeChanged(int) { ++volumeChanges; }

// lastReportAt keeps its old value, so after a clear it means nothing until a new end or failure
// arrives.
void ReportLog::clear() {
    ended = failed = volumeChanges = 0;
    deviceIds.clear();
    lastReason.clear();
}

testing::AssertionResult havePulseServer() {
    if (std::getenv("PULSE_SERVER")) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "PULSE_SERVER is not set: run the tests under scripts/with-test-servers "
              "(make test), which starts the private sound server";
}

PulseBackend PulseDeviceTest::m_backend{PulseBackend::Ramps::None};
PulseBackend PulseDeviceTest::m_fadedBackend{PulseBackend::Ramps::Faded};

namespace {
// EXPECT_TRUE records a failed open but lets the test run on, so callers must check for null
// before using the device.
std::unique_ptr<AudioDevice> openOn(PulseBackend& backend, const char* name, ReportLog& log) {
    std::string error;
    std::unique_ptr<AudioDevice> device = backend.open(fixture(name), &log, &log, error);
    EXPECT_TRUE(device) << name << ": " << error;
    return device;
}
}  // namespace

std::unique_ptr<AudioDevice> PulseDeviceTest::open(const char* name) {
    return openOn(m_backend, name, m_log);
}

std::unique_ptr<AudioDevice> PulseDeviceTest::openFaded(const char* name) {
    return openOn(m_fadedBackend, name, m_log);
}

bool suiteOnPipeWire() {
    const char* kind = std::getenv("KELTO_TEST_SOUND_SERVER");
    return kind && std::string(kind) == "pipewire";
}

namespace {
QByteArray pactl(QStringList args, const std::string& server, bool& ok) {
    if (!server.empty()) args.prepend(QString::fromStdString("--server=" + server));
    QProcess process;
    process.start("pactl", args);
    // A pactl that is missing, crashes, exits non-zero or takes over five seconds leaves `ok`
    // false.
    ok = process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
    return process.readAllStandardOutput();
}
}  // namespace

ServerStream serverStream(const std::string& server) {
    bool ok = false;
    const QByteArray json = pactl({"-f", "json", "list", "sink-inputs"}, server, ok);
    ServerStream found;
    if (!ok) return found;
    for (const QJsonValue& entry : QJsonDocument::fromJson(json).array()) {
        const QJsonObject input = entry.toObject();
        const QJsonObject props = input["properties"].toObject();
        if (props["application.name"].toString() != "Kelto MP3 Player") continue;
        found.found = true;
        found.index = input["index"].toInt();
        double sum = 0;
        int channels = 0;
        for (const QJsonValue& channel : input["volume"].toObject()) {
            sum += channel.toObject()["value"].toDouble();
            ++channels;
        }
        // 65536 is the server's normal volume: two channels at 32768 average to 500 on the
        // player's scale.
        if (channels > 0)
            found.volume = static_cast<int>(std::lround(sum / channels * 1000 / 65536));
        const QStringList latency = props["node.latency"].toString().split('/');
        // The property is read as frames/rate, so 1024/44100 gives about 23.2 ms; a zero rate is
        // ignored to avoid dividing by it.
        if (latency.size() == 2 && latency[1].toDouble() > 0)
            found.latencyMs = latency[0].toDouble() * 1000 / latency[1].toDouble();
        found.sink = input["sink"].toInt(-1);
    }
    return found;
}

double sinkConfiguredLatencyMs(int sink, const std::string& server) {
    bool ok = false;
    const QByteArray json = pactl({"-f", "json", "list", "sinks"}, server, ok);
    if (!ok) return -1;
    for (const QJsonValue& entry : QJsonDocument::fromJson(json).array()) {
        const QJsonObject info = entry.toObject();
        // pactl reports microseconds, so 25000 becomes 25 ms.
        if (info["index"].toInt(-1) == sink)
            return info["latency"].toObject()["configured"].toDouble() / 1000;
    }
    return -1;
}

bool setServerVolume(int index, int volume, const std::string& server) {
    bool ok = false;
    // The integer division drops the fraction: 333 becomes 21823, which serverStream() rounds back
    // to 333.
    pactl({"set-sink-input-volume", QString::number(index), QString::number(volume * 65536 / 1000)},
          server, ok);
    return ok;
}
