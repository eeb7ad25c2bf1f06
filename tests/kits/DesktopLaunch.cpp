/*
 * Builds a private data home in which the player is a registered application, and runs launcher
 * commands against it. The constructor records its first failure in problem(), to be read before
 * launching. run() and start() both go through launcher(), which lays this data home over the
 * session's environment; run() waits for the end, while start() leaves the process in m_running
 * for the destructor to end. endedStarts() finds the orphaned players by scanning /proc.
 */
#include "tests/kits/DesktopLaunch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "generated/Identity.h"
#include "tests/kits/Commands.h"
#include "tests/kits/PlayerSession.h"

namespace {
const QString kEntry = QStringLiteral(KELTO_APP_ID ".desktop");

// The first 15 bytes of the program's name, as /proc/<pid>/stat gives it.
const QByteArray kComm = QByteArrayLiteral("kelto-mp3-player").left(15);
}  // namespace

DesktopLaunch::DesktopLaunch() {
    // Set before anything is launched, since an orphan goes to whichever subreaper exists when its
    // parent ends. The setting belongs to the process and outlasts this object.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        m_problem = QStringLiteral("PR_SET_CHILD_SUBREAPER failed");
        return;
    }
    const QString applications = m_dir.filePath(QStringLiteral("data/applications"));
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    if (!QDir().mkpath(applications) || !QDir().mkpath(bin) ||
        !QFile::copy(QStringLiteral(KELTO_DATA_DIR "/") + kEntry, desktopEntry()) ||
        !QFile::link(QStringLiteral(KELTO_PLAYER_BINARY),
                     bin + QStringLiteral("/kelto-mp3-player"))) {
        m_problem = QStringLiteral("cannot make the data home in ") + m_dir.path();
        return;
    }
    const CommandResult cache =
        runCommand(QStringLiteral("update-desktop-database"), {applications}, 10000);
    if (!cache.ok()) m_problem = QStringLiteral("update-desktop-database: ") + cache.errors;
}

DesktopLaunch::~DesktopLaunch() {
    for (const auto& process : m_running) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();  // by its PID
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    // Reaps the players that have ended by now and drops their statuses, so a later test's
    // endedStarts() does not report them.
    endedStarts();
}

QString DesktopLaunch::desktopEntry() const {
    return m_dir.filePath(QStringLiteral("data/applications/") + kEntry);
}

QString DesktopLaunch::defaultApplication(const QString& mimeType) {
    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    // A user's own choice of default applications lives in the config home and would override the
    // cache, so that is moved too, to a folder the constructor leaves uncreated.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    query.setProcessEnvironment(env);
    query.start(QStringLiteral("xdg-mime"), {"query", "default", mimeType});
    if (!query.waitForFinished(10000)) {
        query.kill();
        query.waitForFinished(2000);
        return QStringLiteral("<xdg-mime did not answer>");
    }
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

std::unique_ptr<QProcess> DesktopLaunch::launcher(PlayerSession& session,
                                                  const QStringList& command,
                                                  const QString& folder) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = session.environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    // Put in front, so the linked build wins over an installed player while the system's tools are
    // still found.
    env.insert(QStringLiteral("PATH"),
               m_dir.filePath(QStringLiteral("bin")) + u':' + env.value(QStringLiteral("PATH")));
    // xdg-open's own way, not a desktop's tool (gio, kde-open, exo-open) it would pick.
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        env.remove(QString::fromLatin1(name));
    process->setProcessEnvironment(env);
    // Relative file names in the command resolve against this folder.
    process->setWorkingDirectory(folder.isEmpty() ? QFileInfo(session.iniPath()).absolutePath()
                                                  : folder);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Merged channels send standard error here too; appending keeps what the session's log already
    // holds.
    process->setStandardOutputFile(session.logPath(), QIODevice::Append);
    process->setStandardInputFile(QProcess::nullDevice());
    // The command must not be empty: first() needs an element.
    process->start(command.first(), command.mid(1));
    return process;
}

int DesktopLaunch::run(PlayerSession& session, const QStringList& command, const QString& folder,
                       int timeoutMs) {
    std::unique_ptr<QProcess> process = launcher(session, command, folder);
    if (!process->waitForStarted(5000)) return -1;
    if (!process->waitForFinished(timeoutMs)) {
        process->kill();
        process->waitForFinished(2000);
        return -1;
    }
    // Real exit statuses are 0 to 255, so -1 cannot be mistaken for one; a launcher that crashed
    // gives -1 as well.
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

bool DesktopLaunch::start(PlayerSession& session, const QStringList& command) {
    // Stored before the wait, so the destructor also ends a launcher that was slow to start; one
    // that failed to start is NotRunning and skipped there.
    m_running.push_back(launcher(session, command, QString()));
    return m_running.back()->waitForStarted(5000);
}

std::vector<int> DesktopLaunch::endedStarts() {
    std::vector<int> statuses;
    const pid_t self = ::getpid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        // Reaping a child consumes its status, so the sessions' own players are left alone here.
        if (!number || PlayerSession::isSessionsOwn(pid)) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        // The name stands in parentheses and may itself contain spaces or parentheses, so the last
        // one closes it. From "812 (kelto-mp3-playe) Z 640 ..." the fields after it begin with the
        // state "Z" and the parent's PID "640".
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // Only a zombie child of this process still has a status to collect; running players stay
        // for a later call.
        if (line.mid(open + 1, close - open - 1) != kComm || fields.size() < 2 ||
            fields[0] != "Z" || fields[1].toInt() != self)
            continue;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) continue;
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return statuses;
}
