/*
 * Gives the tests a private D-Bus session bus with the accessibility service on it, and takes it
 * down on destruction. The constructor makes this process adopt orphans, writes a configuration,
 * starts the bus, points DBUS_SESSION_BUS_ADDRESS at it and waits for the registry to answer; a
 * step that fails leaves its reason in m_problem. The destructor puts the variable back, ends the
 * bus by its PID and then collects the helpers, which it finds through /proc.
 */
#include "tests/kits/AccessibleSessionBus.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <set>

#include "tests/kits/Commands.h"
#include "tests/kits/Polling.h"

namespace {
// What the bus starts, and the accessibility bus its launcher starts: their /proc names.
const std::set<QByteArray> kStarted = {"at-spi-bus-laun", "at-spi2-registr", "dbus-daemon"};

// This process's children with one of those names, ended ones too.
std::vector<pid_t> startedChildren() {
    std::vector<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // Skips entries that are not processes, and processes that went away after the listing.
        if (!number || !stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The name stands in parentheses and may itself hold spaces or parentheses, hence the
        // first '(' and the last ')'.
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        // Starts after ") ", so fields[0] is the state and fields[1] the parent's PID: "42
        // (dbus-daemon) S 17 ..." gives "S" and "17". The kernel cuts the name to 15 characters,
        // which is why kStarted holds shortened ones.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (kStarted.count(line.mid(open + 1, close - open - 1)) && fields.size() > 1 &&
            fields[1].toInt() == ::getpid())
            found.push_back(pid);
    }
    return found;
}

// Ends a child of this process by its PID, and reaps it.
void endChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    // waitpid returns 0 only while the child still runs. Its PID (now reaped) and -1 (no such
    // child) both end the wait.
    if (!waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 3000)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}
}  // namespace

AccessibleSessionBus::AccessibleSessionBus() {
    // Must come before the bus starts: with --fork the daemon loses its parent, and an orphan goes
    // to the nearest subreaper. Otherwise it would go to init, and waitpid here could not reach
    // it.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        m_problem = QStringLiteral("PR_SET_CHILD_SUBREAPER failed");
        return;
    }
    const QString services = m_dir.filePath(QStringLiteral("services"));
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile conf(config);
    // The bus looks for services only in this directory, so the accessibility bus is the one thing
    // it can start on request.
    if (!QDir().mkpath(services) || !QDir().mkpath(runtime) ||
        !QFile::copy(QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service"),
                     services + QStringLiteral("/org.a11y.Bus.service")) ||
        !conf.open(QIODevice::WriteOnly)) {
        m_problem = QStringLiteral("cannot write the bus's configuration in ") + m_dir.path();
        return;
    }
    conf.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                       "Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                       "<servicedir>%2</servicedir><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
            .arg(socket, services)
            .toUtf8());
    // Writes out the buffered text before dbus-daemon reads the file.
    conf.close();
    // What the bus starts inherits this: no display, private folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        env.insert(QString::fromLatin1(name), runtime);
    QProcess bus;
    bus.setProcessEnvironment(env);
    bus.start(QStringLiteral("dbus-daemon"),
              {"--config-file=" + config, "--fork", "--print-pid=1", "--nopidfile"});
    bool number = false;
    // With --fork the started process exits once the daemon is in the background, so the daemon's
    // PID is the printed one and not that of the QProcess. On a timeout number stays false and
    // counts as a failed start.
    if (bus.waitForFinished(5000)) m_pid = bus.readAllStandardOutput().trimmed().toInt(&number);
    if (!number || !waitUntil([&] { return QFile::exists(socket); }, 3000)) {
        m_problem = QStringLiteral("the bus did not start: ") + bus.readAllStandardError();
        return;
    }
    // Saved only once the bus is up, so after an earlier failure the destructor leaves the
    // variable alone.
    m_suiteBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + socket));
    // Up, with its registry, before any player starts: Qt looks for a running accessibility bus
    // once, and a player the registry did not see is never listed.
    const bool ready = waitUntil(
        [] {
            // This call makes the session bus start the accessibility launcher, which replies with
            // the address of its own bus.
            const CommandResult address =
                runCommand(QStringLiteral("dbus-send"),
                           {"--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                            "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
            // The second call goes to that other bus and reads a property from the registry, so
            // success shows that both are running.
            return address.ok() &&
                   runCommand(QStringLiteral("dbus-send"),
                              {"--bus=" + address.output.trimmed(), "--print-reply",
                               "--dest=org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                               "org.freedesktop.DBus.Properties.Get",
                               "string:org.a11y.atspi.Accessible", "string:ChildCount"})
                       .ok();
        },
        10000, 100);
    if (!ready) m_problem = QStringLiteral("the accessibility bus and its registry did not start");
}

AccessibleSessionBus::~AccessibleSessionBus() {
    if (m_suiteBus) qputenv("DBUS_SESSION_BUS_ADDRESS", *m_suiteBus);
    // Output that is not a number gives a PID of 0, and kill() with 0 would signal this process's
    // whole group.
    if (m_pid <= 0) return;
    endChild(m_pid);
    // The launcher and the registry go with their session bus, the accessibility bus with its
    // launcher: each is reaped, or ended should it stay.
    waitUntil(
        [] {
            // A child that has ended is reaped by this very call and is missing from the next
            // listing; the first one still running sends the wait into another round.
            for (pid_t child : startedChildren())
                if (::waitpid(child, nullptr, WNOHANG) == 0) return false;
            return true;
        },
        3000);
    // Lists the children afresh, so only those that outlasted the 3 s are ended by signal.
    for (pid_t child : startedChildren()) endChild(child);
}
