/*
 * Starts a private sound server for the whole test binary and supplies the steps the fault tests
 * share. The gtest environment fills g_server and g_serverProblem before the first test, and the
 * accessors only read them. ScopedEnv and EffectivelyNobody change process-wide state and put it
 * back in their destructors, so a player must be started while they live. The box helpers rest on
 * waitForErrorBox(), which polls the session.
 */
#include "tests/kits/FaultKit.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "tests/kits/Polling.h"
#include "tests/kits/PulseTestServer.h"

namespace {
constexpr uid_t kNobody = 65534;

// Not empty at first, so a check made before SetUp() has succeeded reports a problem.
std::string g_serverProblem = "the fault sound server was not set up";
std::string g_server;

class FaultSoundServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_server = std::make_unique<PulseTestServer>();
        std::string error;
        if (!m_server->start(error)) {
            g_serverProblem = "private sound server: " + error;
            FAIL() << g_serverProblem;
        }
        // Players run as nobody in some tests: they must reach the socket too.
        ::chmod(m_server->dir().c_str(), 0711);
        g_server = m_server->server();
        setenv("PULSE_SERVER", g_server.c_str(), 1);
        g_serverProblem.clear();
    }
    void TearDown() override { m_server.reset(); }

private:
    std::unique_ptr<PulseTestServer> m_server;
};

// Initialising this variable registers the environment before main runs; googletest owns the
// object and deletes it.
[[maybe_unused]] const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new FaultSoundServerEnvironment);
}  // namespace

std::string faultSoundServer() { return g_server; }

std::string faultEnvironmentProblem() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "DISPLAY must name the private test display: run this test under "
               "scripts/with-test-servers";
    return g_serverProblem;
}

// An empty m_old means the variable was unset, which differs from set but empty, so the destructor
// knows whether to restore or unset. Only the pointer is kept: the name must outlive this object,
// as a literal does.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : m_name(name) {
    if (qEnvironmentVariableIsSet(name)) m_old = qgetenv(name);
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        qputenv(m_name, *m_old);
    else
        qunsetenv(m_name);
}

EffectivelyNobody::EffectivelyNobody() {
    // An ordinary user is already bound by permission bits, so nothing changes and ok() stays
    // true.
    if (::geteuid() != 0) return;
    // With size 0 the call only counts the groups; the next one fetches them for the destructor.
    const int count = ::getgroups(0, nullptr);
    m_groups.resize(static_cast<size_t>(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, m_groups.data()) != count) m_groups.clear();
    // The real ids change too: Qt refuses to run where they differ from the effective ones
    // (it takes that for a setuid program). Only the saved ids stay root's, so that root can
    // be taken back; a player exec'd meanwhile gets nobody's for all three. Groups first: once
    // the user is nobody, they may not change any more.
    m_ok = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, 0) == 0 &&
           ::setresuid(kNobody, kNobody, 0) == 0;
    // Set even if a step failed, so the destructor takes back whatever part of the switch went
    // through.
    m_switched = true;
}

EffectivelyNobody::~EffectivelyNobody() {
    if (!m_switched) return;
    // The user comes back first, which the saved id 0 permits: setting the group ids and the group
    // list needs root's privileges again.
    const bool back = ::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0 &&
                      ::setgroups(m_groups.size(), m_groups.data()) == 0;
    if (!back) std::abort();  // a test process stuck as nobody would fail everything after
}

PlayerCopyForNobody::PlayerCopyForNobody() {
    // Mode 0755. QTemporaryDir creates its folder for the owner alone, so without this nobody
    // could not enter it.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther;
    const QString suppressions = m_dir.filePath(QStringLiteral("lsan.supp"));
    m_ok = m_dir.isValid() && QFile::setPermissions(m_dir.path(), open) &&
           QFile::copy(QStringLiteral(KELTO_PLAYER_BINARY), program()) &&
           QFile::setPermissions(program(), open) &&
           QFile::copy(QStringLiteral(KELTO_SOURCE_DIR "/tests/lsan.supp"), suppressions) &&
           QFile::setPermissions(suppressions, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                                   QFileDevice::ReadOther);
    // Replaces the whole value of LSAN_OPTIONS. m_lsan is declared after m_dir and so destroyed
    // before it: the variable is restored before the file it names is deleted.
    m_lsan.emplace("LSAN_OPTIONS", QFile::encodeName("suppressions=" + suppressions));
}

QString PlayerCopyForNobody::program() const {
    return m_dir.filePath(QStringLiteral("kelto-mp3-player"));
}

QString sessionDir(const PlayerSession& session) {
    // Two steps up from the settings file: /tmp/s/config/p.ini gives /tmp/s.
    return QFileInfo(QFileInfo(session.iniPath()).absolutePath()).absolutePath();
}

std::optional<xcb_window_t> waitForErrorBox(PlayerSession& session, int timeoutMs) {
    std::optional<xcb_window_t> box;
    waitUntil(
        [&] {
            const std::vector<xcb_window_t> boxes = session.otherTitledWindows();
            if (!boxes.empty()) box = boxes.front();
            // A player that has ended can show no box, so the wait stops early and the result is
            // empty.
            return box.has_value() || !session.running();
        },
        timeoutMs, 20);
    return box;
}

bool dismissBox(PlayerSession& session, xcb_window_t box) {
    // Activated first, so that Return goes to the box and not to another window.
    if (!session.activate(box) || !session.key(QStringLiteral("Return"))) return false;
    return waitUntil([&] { return !session.x().viewable(box); }, 3000) && session.mainViewable();
}

bool noErrorBoxFor(PlayerSession& session, int quietMs) {
    // Takes the full quietMs while the player runs without a box. It is also true if the player
    // ends meanwhile, so a test that needs it alive checks that separately.
    return !waitForErrorBox(session, quietMs).has_value();
}

bool turnsOff(PlayerSession& session) {
    if (!session.turnOffPlayer()) return false;
    return session.waitForExit(5000) == 0;
}

bool endsOnSigterm(PlayerSession& session) {
    session.sendSignal(SIGTERM);
    return session.waitForExit(5000) == 0;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    // A file that cannot be opened and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncating keeps the tail of a longer old file from surviving behind the new bytes.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray state(const QString& file, int positionMs, int playing) {
    return QStringLiteral("[General]\nLastFilePlayed=%1\nLastPosEnd=%2\nPlayingWhenClosed=%3\n")
        .arg(file)
        .arg(positionMs)
        .arg(playing)
        .toUtf8();
}
