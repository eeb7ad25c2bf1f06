#pragma once

// One run of the real player binary as a user meets it: its own settings directory, its
// window on the test display (found by _NET_WM_PID), mouse and keys through xdotool, its
// settings file read back after it ends.
// Thread rules: one thread. The player is ended by its PID when the session goes.

#include <xcb/xcb.h>

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <vector>

#include "tests/kits/XServer.h"

// The window's designed places, in client coordinates (below the menu bar).
namespace client {
const QPoint kPlay(8 + 175 / 2, 8 + 41 / 2);
const QPoint kStop(244 + 175 / 2, 8 + 41 / 2);
const QSize kSize(427, 220);
}  // namespace client

inline const QString kWindowTitle = QStringLiteral("Kelto MP3 Player");

class PlayerSession {
public:
    PlayerSession();
    // A player still running gets SIGTERM, then SIGKILL; if the test failed, its output is
    // printed.
    ~PlayerSession();
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    // The settings file, $XDG_CONFIG_HOME/www.kelto.example.ini.
    QString iniPath() const;
    bool iniExists() const;
    // Writes the file with these lines under [General].
    void writeIni(const QStringList& generalLines);
    // Its [General] entries as written (raw text); empty when there is no file.
    std::map<QString, QString> readIni() const;
    // The mark of a start playing its restored file, $XDG_STATE_HOME/www.kelto.example.starting.
    QString startMarkPath() const;

    // Another build of the player (an unpacked package), and changes to its environment
    // (an empty value removes the variable); both for the next start().
    void setProgram(const QString& path) { m_program = path; }
    void setEnvironment(const QString& name, const QString& value) { m_environment[name] = value; }

    // The environment a player of this session gets: its settings, state and runtime folders,
    // Qt's own dialogs, no session manager.
    QProcessEnvironment environment() const;
    // Where the player's output goes (log() reads it).
    QString logPath() const;

    // Starts the player (again, after it ended: the same settings) and waits until its main
    // window is viewable. False: see problem().
    bool start(int timeoutMs = 8000);
    // Takes a player of this session that something else started (a launcher run with
    // environment(): gio, xdg-open) as this session's own once its main window is viewable;
    // then it is driven and ended by its PID as one start() made. False: see problem().
    bool adoptStartedElsewhere(int timeoutMs = 8000);
    // The PIDs of this session's players that run now, however they were started: the
    // program's processes whose environment holds this session's settings folder.
    std::vector<qint64> runningPlayers() const;
    bool running();
    qint64 pid() const;
    // The exit status once it ended normally within `timeoutMs`; nullopt if it still runs or
    // died of a signal.
    std::optional<int> waitForExit(int timeoutMs);
    void sendSignal(int signalNumber);
    // What the player printed, and the last thing that went wrong in this session.
    QString log() const;
    QString problem() const { return m_problem; }

    XServer& x() { return m_x; }
    xcb_window_t mainWindow() const { return m_mainWindow; }
    bool mainViewable() { return m_x.viewable(m_mainWindow); }
    // Its client area (below the menu bar) in root coordinates.
    QRect clientAreaOnRoot();
    // The player's viewable windows: top levels and popups.
    std::vector<xcb_window_t> visibleWindows();
    // Viewable top levels titled "Kelto MP3 Player" other than the main window (error boxes).
    std::vector<xcb_window_t> otherTitledWindows();

    // Input, as a user gives it.
    bool activate(xcb_window_t window);
    bool activateMain() { return activate(m_mainWindow); }
    bool key(const QString& chord);  // to the window that has the focus
    bool typeText(const QString& text);
    bool clickClient(QPoint clientPos);  // on the main window
    bool clickIn(xcb_window_t window, QPoint pos);
    bool clickPlay() { return clickClient(client::kPlay); }
    bool clickStop() { return clickClient(client::kStop); }

    // Menu commands through the keyboard (menu mnemonics and arrow keys).
    bool chooseFile(const QString& path);          // File > Change MP3 Music, then the open dialog
    std::optional<xcb_window_t> showOpenDialog();  // File > Change MP3 Music, the dialog left up
    bool turnOffPlayer();                          // File > Turn Off Player
    bool backgroundModeOn() { return settingsItem(0); }
    bool backgroundModeOff() { return settingsItem(1); }
    // Alt+F4 through the window manager.
    bool closeByWindowManager();

    // A popup (open menu) of the player, once one is viewable.
    std::optional<xcb_window_t> waitForPopup(int timeoutMs = 2000);

    // The text of the player's message box as a screen reader reads it (tests/kits/box-text,
    // AT-SPI), a line for each label; empty when none came. The player must have been started
    // with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 while an AccessibleSessionBus lived.
    QString boxText();

    // Whether `pid` is a player this process started or adopted (PlayerSession's own).
    static bool isSessionsOwn(qint64 pid);

private:
    bool fail(const QString& what);
    bool findMainWindow(int timeoutMs);
    void endAdopted();
    bool openFileMenu();
    bool settingsItem(int index);

    QTemporaryDir m_dir;
    QString m_program = QStringLiteral(KELTO_PLAYER_BINARY);
    std::map<QString, QString> m_environment;
    QProcess m_process;
    qint64 m_started = 0;  // its PID at the last start()
    // A player started elsewhere and adopted: its PID, and its exit status once it ended as this
    // process's child (a launcher that ended leaves it to this process, a child subreaper).
    qint64 m_adopted = 0;
    bool m_adoptedEnded = false;
    std::optional<int> m_adoptedExit;
    XServer m_x;
    xcb_window_t m_mainWindow = 0;
    QString m_problem;
};
