/*
 * Runs the real player program in a temporary directory of its own and operates it from outside,
 * as a user would. start() launches it with a private environment and finds its main window; the
 * input methods then send keys and clicks through xdotool, while m_x answers questions about
 * windows. A session can also adopt a player that something else launched, after which pid(),
 * running() and waitForExit() refer to that one. Helpers that fail leave their reason in m_problem
 * through fail(). The destructor ends both players and prints their log if the test failed.
 */
#include "tests/kits/PlayerSession.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTextStream>
#include <cstdio>
#include <set>

#include "generated/Identity.h"
#include "tests/kits/Commands.h"
#include "tests/kits/Polling.h"

namespace {
// Every player a session started or adopted: the others that end as this process's children
// are for DesktopLaunch to reap.
std::set<qint64>& ownPids() {
    static std::set<qint64> pids;
    return pids;
}

// The state letter of /proc/<pid>/stat; nothing when there is no such process.
std::optional<char> processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is sought: in "12 (a) b) S 1" the state is the S, two characters after it.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0 || end + 2 >= line.size()) return std::nullopt;
    return line.at(end + 2);
}

std::vector<xcb_window_t> windowIds(const QString& xdotoolOutput) {
    std::vector<xcb_window_t> ids;
    for (const QString& line : xdotoolOutput.split('\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        // Lines that are not a decimal number are skipped, so stray output yields no window.
        const uint id = line.trimmed().toUInt(&ok);
        if (ok) ids.push_back(id);
    }
    return ids;
}
}  // namespace

PlayerSession::PlayerSession() {
    m_dir.setAutoRemove(true);
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    // A runtime directory must be accessible to its owner alone, as the XDG rules demand.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

PlayerSession::~PlayerSession() {
    // Comes first, while the bookkeeping still says which player was adopted; the process started
    // here is ended below.
    endAdopted();
    ownPids().erase(m_started);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();  // SIGTERM to its PID: the player's own orderly close
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    // The log lies in m_dir, which is removed only after this body, when the members are
    // destroyed.
    if (::testing::Test::HasFailure() && !log().isEmpty())
        std::fprintf(stderr, "--- the player's output ---\n%s--- end ---\n", qPrintable(log()));
}

// Returns false so that callers can write `return fail(...)` or `ok || fail(...)`.
bool PlayerSession::fail(const QString& what) {
    m_problem = what;
    return false;
}

QString PlayerSession::iniPath() const {
    return m_dir.filePath(QStringLiteral("config/" KELTO_WEB_ADDRESS ".ini"));
}

bool PlayerSession::iniExists() const { return QFile::exists(iniPath()); }

QString PlayerSession::startMarkPath() const {
    return m_dir.filePath(QStringLiteral("state/" KELTO_WEB_ADDRESS ".starting"));
}

void PlayerSession::writeIni(const QStringList& generalLines) {
    // Replaces the whole file: entries missing from `generalLines` are gone afterwards.
    QFile file(iniPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(("[General]\n" + generalLines.join('\n') + '\n').toUtf8());
}

std::map<QString, QString> PlayerSession::readIni() const {
    std::map<QString, QString> entries;
    QFile file(iniPath());
    if (!file.open(QIODevice::ReadOnly)) return entries;
    QString section;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            // Entries of other sections are passed over, so an equal name there cannot overwrite
            // one from [General].
            section = line;
        } else if (const qsizetype eq = line.indexOf('='); eq > 0) {
            // Splits at the first '=', so "a=b=c" gives "b=c" for "a". The value stays as written
            // in the file, with no unescaping, and the last of several equal names wins.
            if (section == QStringLiteral("[General]"))
                entries[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
        }
    }
    return entries;
}

QString PlayerSession::logPath() const { return m_dir.filePath(QStringLiteral("player.log")); }

QProcessEnvironment PlayerSession::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    // Qt's own widget dialogs, and no session manager of the machine.
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    // A sanitised build reports libdbus' one process-wide allocation at exit.
    if (!env.contains(QStringLiteral("LSAN_OPTIONS")))
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" KELTO_SOURCE_DIR "/tests/lsan.supp"));
    // Applied last, so a test's own variables override everything above; an empty value removes
    // the variable.
    for (const auto& [name, value] : m_environment) {
        if (value.isEmpty()) {
            env.remove(name);
        } else {
            env.insert(name, value);
        }
    }
    return env;
}

bool PlayerSession::start(int timeoutMs) {
    if (!m_x.connected()) return fail(m_x.error());
    m_process.setProcessEnvironment(environment());
    m_process.setWorkingDirectory(m_dir.path());  // where the open dialog starts: small
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier starts, so log() covers every run of this session.
    m_process.setStandardOutputFile(logPath(), QIODevice::Append);
    m_process.start(m_program, {});
    if (!m_process.waitForStarted(timeoutMs))
        return fail(QStringLiteral("cannot start the player: ") + m_process.errorString());
    // A session may start its player again; the earlier PID is no longer its own and may be reused
    // by the system.
    ownPids().erase(m_started);
    m_started = m_process.processId();
    ownPids().insert(m_started);
    // The window search gets the full timeout again, so start() may take up to twice `timeoutMs`.
    return findMainWindow(timeoutMs);
}

bool PlayerSession::findMainWindow(int timeoutMs) {
    m_mainWindow = 0;
    const bool shown = waitUntil(
        [&] {
            // Ends the wait at once when the player has died; m_mainWindow is then still 0, which
            // the check below turns into a failure.
            if (!running()) return true;
            // `--all` requires both the PID and the name to match, where xdotool would otherwise
            // accept either.
            const CommandResult found =
                xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(pid()),
                         "--name", '^' + kWindowTitle + '$'});
            for (xcb_window_t id : windowIds(found.output)) {
                // xdotool treats the name as a pattern, so the title is compared again exactly.
                // Transient windows are dialogs, which may bear the same title.
                if (!m_x.isTransient(id) && m_x.title(id) == kWindowTitle) m_mainWindow = id;
            }
            return m_mainWindow != 0;
        },
        timeoutMs, 20);
    if (!shown || m_mainWindow == 0)
        return fail(QStringLiteral("the player showed no window; its output:\n") + log());
    return true;
}

bool PlayerSession::adoptStartedElsewhere(int timeoutMs) {
    if (!m_x.connected()) return fail(m_x.error());
    // 0 stands for no process of our own and matches no PID found in /proc.
    const qint64 own = m_process.state() == QProcess::NotRunning ? 0 : m_process.processId();
    std::vector<qint64> others;
    waitUntil(
        [&] {
            others.clear();
            for (qint64 found : runningPlayers())
                if (found != own && found != m_adopted) others.push_back(found);
            return !others.empty();
        },
        timeoutMs, 20);
    // The wait's result is not needed: none in time and more than one both end here. An earlier
    // adoption is still in place in that case.
    if (others.size() != 1)
        return fail(QStringLiteral("%1 players of this session were started elsewhere; output:\n")
                        .arg(others.size()) +
                    log());
    endAdopted();
    // From here on pid() and running() speak of the adopted player, which findMainWindow() relies
    // on.
    m_adopted = others.front();
    m_adoptedEnded = false;
    m_adoptedExit.reset();
    ownPids().insert(m_adopted);
    return findMainWindow(timeoutMs);
}

std::vector<qint64> PlayerSession::runningPlayers() const {
    const QString program = QFileInfo(m_program).canonicalFilePath();
    // A player counts as this session's if its environment names this session's config directory.
    // The same program run by another session has a different one.
    const QByteArray mark =
        "XDG_CONFIG_HOME=" + QFile::encodeName(m_dir.filePath(QStringLiteral("config")));
    std::vector<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number) continue;
        const QString base = QStringLiteral("/proc/") + entry;
        // A process that ended (a zombie) has neither.
        if (QFileInfo(base + QStringLiteral("/exe")).canonicalFilePath() != program) continue;
        QFile variables(base + QStringLiteral("/environ"));
        if (!variables.open(QIODevice::ReadOnly)) continue;
        // The entries are separated by NUL bytes and compared whole, so a longer path that merely
        // begins the same does not match.
        if (variables.readAll().split('\0').contains(mark)) found.push_back(candidate);
    }
    return found;
}

bool PlayerSession::running() {
    if (m_adopted) {
        // Remembered, because a child can be reaped only once and its PID may then belong to
        // another process.
        if (m_adoptedEnded) return false;
        int status = 0;
        const pid_t reaped = ::waitpid(static_cast<pid_t>(m_adopted), &status, WNOHANG);
        if (reaped == m_adopted) {
            m_adoptedEnded = true;
            // A player ended by a signal has no exit code, so m_adoptedExit stays empty.
            if (WIFEXITED(status)) m_adoptedExit = WEXITSTATUS(status);
            return false;
        }
        // Not this process's child (its launcher still waits for it): its state says.
        if (reaped < 0) {
            // A process that has vanished from /proc counts as ended, like a zombie. Its exit code
            // goes to its real parent, so none is recorded here.
            m_adoptedEnded = processState(m_adopted).value_or('Z') == 'Z';
            return !m_adoptedEnded;
        }
        return true;
    }
    if (m_process.state() == QProcess::NotRunning) return false;
    // Lets QProcess notice an exit without an event loop: it returns true only if the process has
    // just finished.
    return !m_process.waitForFinished(0);
}

qint64 PlayerSession::pid() const { return m_adopted ? m_adopted : m_process.processId(); }

std::optional<int> PlayerSession::waitForExit(int timeoutMs) {
    if (m_adopted) {
        if (!waitUntil([&] { return !running(); }, timeoutMs)) return std::nullopt;
        // May be empty although the player has ended: after a signal, or when another process was
        // its parent.
        return m_adoptedExit;
    }
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return std::nullopt;
    // A crash gives no code, so to the caller it looks the same as a timeout.
    if (m_process.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return m_process.exitCode();
}

void PlayerSession::endAdopted() {
    if (!m_adopted) return;
    // running() also reaps a child that has already ended, so no signal goes to a PID that is free
    // again.
    if (running()) {
        ::kill(static_cast<pid_t>(m_adopted), SIGTERM);  // the player's own orderly close
        if (!waitUntil([&] { return !running(); }, 3000)) {
            ::kill(static_cast<pid_t>(m_adopted), SIGKILL);
            waitUntil([&] { return !running(); }, 2000);
        }
    }
    ownPids().erase(m_adopted);
    m_adopted = 0;
}

bool PlayerSession::isSessionsOwn(qint64 pid) { return ownPids().count(pid) > 0; }

void PlayerSession::sendSignal(int signalNumber) {
    // Without this check pid() could be 0, and kill() with 0 signals this process's whole group.
    if (running()) ::kill(static_cast<pid_t>(pid()), signalNumber);
}

QString PlayerSession::log() const {
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QRect PlayerSession::clientAreaOnRoot() {
    const QRect window = m_x.geometryOnRoot(m_mainWindow);
    // The menu bar takes what the window has above the designed client area.
    return QRect(window.left(), window.bottom() + 1 - client::kSize.height(), window.width(),
                 client::kSize.height());
}

std::vector<xcb_window_t> PlayerSession::visibleWindows() {
    if (!running()) return {};
    return windowIds(xdotool({"search", "--onlyvisible", "--pid", QString::number(pid())}).output);
}

std::vector<xcb_window_t> PlayerSession::otherTitledWindows() {
    std::vector<xcb_window_t> others;
    // Popups are left out because an open menu is a window of the player as well.
    for (xcb_window_t id : visibleWindows())
        if (id != m_mainWindow && !m_x.isPopup(id) && m_x.title(id) == kWindowTitle)
            others.push_back(id);
    return others;
}

bool PlayerSession::activate(xcb_window_t window) {
    const CommandResult r = xdotool({"windowactivate", "--sync", QString::number(window)}, 3000);
    return r.ok() ||
           fail(QStringLiteral("cannot activate window %1: %2").arg(window).arg(r.errors));
}

bool PlayerSession::key(const QString& chord) {
    const CommandResult r = xdotool({"key", chord});
    return r.ok() || fail(QStringLiteral("xdotool key %1: %2").arg(chord, r.errors));
}

bool PlayerSession::typeText(const QString& text) {
    const CommandResult r = xdotool({"type", "--delay", "4", text}, 10000);
    return r.ok() || fail(QStringLiteral("xdotool type: ") + r.errors);
}

bool PlayerSession::clickIn(xcb_window_t window, QPoint pos) {
    // The position is relative to the window, but the click goes to whatever lies under the
    // pointer, so the window must not be covered there.
    const CommandResult r =
        xdotool({"mousemove", "--sync", "--window", QString::number(window),
                 QString::number(pos.x()), QString::number(pos.y()), "click", "1"});
    return r.ok() || fail(QStringLiteral("xdotool click: ") + r.errors);
}

bool PlayerSession::clickClient(QPoint clientPos) {
    const QRect window = m_x.geometryOnRoot(m_mainWindow);
    // Client positions start below the menu bar, while clickIn() counts from the top of the
    // window, so the bar's height is added.
    const int menuBarHeight = window.height() - client::kSize.height();
    return clickIn(m_mainWindow, clientPos + QPoint(0, menuBarHeight));
}

std::optional<xcb_window_t> PlayerSession::waitForPopup(int timeoutMs) {
    std::optional<xcb_window_t> popup;
    waitUntil(
        [&] {
            for (xcb_window_t id : visibleWindows())
                if (m_x.isPopup(id)) popup = id;
            return popup.has_value();
        },
        timeoutMs, 20);
    return popup;
}

bool PlayerSession::openFileMenu() {
    // Right after a dialog closes, openbox may still be handing the focus back when the key
    // arrives, and it then goes nowhere: a second try, only once no menu came of the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A failed activation or key press ends the attempts at once; only a menu that does not
        // appear leads to the second try.
        if (!activateMain() || !key(QStringLiteral("alt+f"))) return false;
        if (waitForPopup(attempt == 0 ? 1500 : 2000)) return true;
    }
    return fail(QStringLiteral("Alt+F opened no menu"));
}

std::optional<xcb_window_t> PlayerSession::showOpenDialog() {
    if (!openFileMenu() || !key(QStringLiteral("c"))) return std::nullopt;
    std::optional<xcb_window_t> dialog;
    waitUntil(
        [&] {
            // Any visible window that is neither the main one nor a popup is taken for the dialog,
            // so no other box may be open when this is called.
            for (xcb_window_t id : visibleWindows())
                if (id != m_mainWindow && !m_x.isPopup(id)) dialog = id;
            return dialog.has_value();
        },
        5000, 20);
    if (!dialog) fail(QStringLiteral("Change MP3 Music showed no dialog"));
    return dialog;
}

bool PlayerSession::chooseFile(const QString& path) {
    const std::optional<xcb_window_t> dialog = showOpenDialog();
    if (!dialog) return false;
    // The dialog's file name field has the focus; a full path needs no browsing. Keys that
    // arrive while the window manager is still handing the new dialog the focus go nowhere,
    // and a name with letters missing gets Qt's "file not found" box: close that box and
    // type the whole name again, once.
    QStringList seen;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // On the second try Ctrl+A selects what is left in the field, so the typing replaces it
        // instead of adding to it.
        if (!activate(*dialog) || (attempt > 0 && !key(QStringLiteral("ctrl+a"))) ||
            !typeText(path) || !key(QStringLiteral("Return")))
            return false;
        // Success means that the dialog has closed; whether the player could open the file is for
        // the caller to check.
        if (waitUntil([&] { return !m_x.viewable(*dialog); }, attempt == 0 ? 3000 : 5000))
            return true;
        for (xcb_window_t id : visibleWindows()) {
            if (id == m_mainWindow || id == *dialog || m_x.isPopup(id)) continue;
            // The titles are kept for the failure message, since the boxes themselves are closed
            // here.
            seen << QStringLiteral("\"%1\"").arg(m_x.title(id));
            if (!activate(id) || !key(QStringLiteral("Escape"))) return false;
            // Waits for the box to go, so that the next attempt's keys are not typed while it is
            // still up.
            waitUntil([&] { return !m_x.viewable(id); }, 2000);
        }
    }
    return fail(QStringLiteral("the open dialog stayed after Return (twice; other windows: %1)")
                    .arg(seen.isEmpty() ? QStringLiteral("none") : seen.join(", ")));
}

QString PlayerSession::boxText() {
    const CommandResult read = runCommand(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(KELTO_SOURCE_DIR "/tests/kits/box-text"), QString::number(pid())}, 20000);
    // A failed script and a box without text both come back as an empty string.
    return read.ok() ? read.output : QString();
}

// Only sends the keys: true does not mean that the player has ended, which waitForExit() tells.
bool PlayerSession::turnOffPlayer() { return openFileMenu() && key(QStringLiteral("t")); }

// Settings has no mnemonic: reach it from File with the arrow keys.
bool PlayerSession::settingsItem(int index) {
    if (!openFileMenu() || !key(QStringLiteral("Right"))) return false;
    // `index` is the number of Down presses after the menu opens: 0 takes the item already
    // highlighted, 2 the second one below it.
    for (int i = 0; i < index; ++i)
        if (!key(QStringLiteral("Down"))) return false;
    if (!key(QStringLiteral("Return"))) return false;
    // Waits for the menu to close, because keys sent while it is open would go to it.
    return waitUntil([&] { return !waitForPopup(0).has_value(); }, 2000) ||
           fail(QStringLiteral("the Settings menu stayed open"));
}

bool PlayerSession::closeByWindowManager() {
    // The window manager acts on the active window, so the main one is activated first. As with
    // turnOffPlayer(), the exit is not awaited.
    return activateMain() && key(QStringLiteral("alt+F4"));
}
