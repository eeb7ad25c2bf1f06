/*
 * Measures how long a D-Bus property read takes by sending one after another from a thread of its
 * own. start() opens a private connection and launches readLoop(), which appends an entry to
 * m_reads before each call and completes it when the reply comes. The query methods scan that list
 * under m_mutex, so they can be called while a read is still hanging. stop() ends the loop and
 * joins the thread, and the destructor does so before it drops the connection.
 */
#include "tests/kits/GuiStallProbe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <atomic>
#include <sstream>

namespace {
const QString kDefaultBusName = QStringLiteral("org.mpris.MediaPlayer2.kelto-mp3-player");
constexpr int kPauseMs = 10;
// A read that waits this long is a hang; it is still recorded (a failed read) and the next
// one goes out.
constexpr int kCallTimeoutMs = 60000;

double msBetween(GuiStallProbe::Clock::time_point a, GuiStallProbe::Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
}  // namespace

std::string GuiStallProbe::Stall::describe() const {
    std::ostringstream out;
    out << "longest read " << ms << " ms, sent " << atMs << " ms after the probe started (" << reads
        << " reads answered; that one said \"" << value.toStdString() << "\")";
    return out.str();
}

GuiStallProbe::GuiStallProbe(const QString& property, const QString& busName)
    : m_property(property), m_busName(busName.isEmpty() ? kDefaultBusName : busName) {
    static std::atomic<int> count{0};
    // Qt keeps its bus connections by name, so each probe needs its own: with a shared name, one
    // probe's destructor would disconnect the other's.
    m_connectionName = QStringLiteral("kelto-gui-stall-probe-%1").arg(count++);
}

GuiStallProbe::~GuiStallProbe() {
    stop();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// One start per probe: stop() leaves m_stopping set, and assigning over a thread that still runs
// would terminate the process.
bool GuiStallProbe::start() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        m_error = "DBUS_SESSION_BUS_ADDRESS is not set: run under scripts/with-test-servers";
        return false;
    }
    const QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected()) {
        m_error = "cannot reach the session bus: " + bus.lastError().message().toStdString();
        return false;
    }
    // Set before the thread exists, so m_started needs no lock.
    m_started = Clock::now();
    m_reader = std::thread([this] { readLoop(); });
    return true;
}

void GuiStallProbe::stop() {
    {
        // The lock is released before the join, because the reader needs it to see the flag. The
        // join lasts until the read in flight returns, at worst kCallTimeoutMs.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_reader.joinable()) m_reader.join();
}

void GuiStallProbe::readLoop() {
    QDBusConnection bus(m_connectionName);
    QDBusMessage get = QDBusMessage::createMethodCall(
        m_busName, QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.mpris.MediaPlayer2.Player") << m_property;
    // A missing player must answer with an error; the bus must not launch one for the read.
    get.setAutoStartService(false);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return;
            const Clock::time_point now = Clock::now();
            // Entered before the call, with answered equal to sent, so that longestBetween() can
            // see a read that has not returned yet.
            m_reads.push_back(Read{now, now, false, false, {}});
            m_waiting = true;
        }
        // Called without the lock; otherwise the queries would block for as long as the stall they
        // are to report.
        const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
        const Clock::time_point answered = Clock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Only this thread appends, so the last entry is still the one pushed above.
            Read& read = m_reads.back();
            read.answered = answered;
            read.ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
            read.noSuchName =
                reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
            // Properties.Get wraps its result in a variant, which has to be unpacked before it can
            // become text.
            if (read.ok)
                read.value = reply.arguments().first().value<QDBusVariant>().variant().toString();
            m_waiting = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
}

GuiStallProbe::Stall GuiStallProbe::longestBetween(Clock::time_point from,
                                                   Clock::time_point to) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Stall stall;
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < m_reads.size(); ++i) {
        const Read& read = m_reads[i];
        const bool waiting = m_waiting && i + 1 == m_reads.size();
        const Clock::time_point end = waiting ? now : read.answered;
        // Overlap is enough, and the whole round trip counts: with `from` at 1000 ms, a read sent
        // at 700 and answered at 1050 counts as 350 ms, not 50.
        if (read.sent > to || end < from) continue;
        // No such name answers at once and says nothing of the GUI.
        if (!waiting && read.noSuchName) continue;
        if (!waiting && read.ok) ++stall.reads;
        const double ms = msBetween(read.sent, end);
        // Failed reads can be the longest too, though they are not in `reads`. If no read
        // qualifies, ms stays 0 and atMs -1.
        if (ms > stall.ms) {
            stall.ms = ms;
            stall.atMs = msBetween(m_started, read.sent);
            stall.value = waiting   ? QStringLiteral("<still waiting>")
                          : read.ok ? read.value
                                    : QStringLiteral("<no answer: the player went away>");
        }
    }
    return stall;
}

bool GuiStallProbe::answered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Read& read : m_reads)
        if (read.ok) return true;
    return false;
}

GuiStallProbe::Clock::time_point GuiStallProbe::firstAnswer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Read& read : m_reads)
        if (read.ok) return read.answered;
    // Later than any real time, so a comparison such as "answered before t" is false when no
    // answer came.
    return Clock::time_point::max();
}

QString GuiStallProbe::lastValue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_reads.rbegin(); it != m_reads.rend(); ++it)
        if (it->ok && it->answered != it->sent) return it->value;
    return {};
}

bool GuiStallProbe::waitForValue(const QString& value, int timeoutMs, Clock::time_point after) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Entries are in order of sending, so the scan from the newest can stop at the first
            // one sent before `after`. A value that showed only briefly in between is found as
            // well.
            for (auto it = m_reads.rbegin(); it != m_reads.rend() && it->sent >= after; ++it)
                if (it->ok && it->value == value) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
}
