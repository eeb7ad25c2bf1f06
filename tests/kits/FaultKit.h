#pragma once

// Shared by the fault tests: a sound server of the binary's own, the player's error boxes,
// and the ways a test makes files unusable. The player itself is the kits' PlayerSession.
// Thread rules: one thread (the test's).

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "tests/kits/PlayerSession.h"

// The private sound server every player of this binary plays to (never the suite's shared
// one, so no recording elsewhere hears these players). Started by a gtest environment;
// PULSE_SERVER names it for the whole binary.
std::string faultSoundServer();
// Empty when DISPLAY and the private sound server are in place; else what is missing.
std::string faultEnvironmentProblem();

// A settings file holding these three values, as the player writes it.
QByteArray state(const QString& file, int positionMs, int playing);

// Sets an environment variable for its lifetime (players started meanwhile inherit it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

// While alive, and when this process runs as root, its user and group are nobody's with no
// supplementary groups, as `setpriv --reuid=65534 --regid=65534 --clear-groups` would make
// them: a player started meanwhile runs as nobody, for whom permission bits count.
class EffectivelyNobody {
public:
    EffectivelyNobody();
    ~EffectivelyNobody();
    EffectivelyNobody(const EffectivelyNobody&) = delete;
    EffectivelyNobody& operator=(const EffectivelyNobody&) = delete;
    // False when it could not switch (then the process kept its own identity).
    bool ok() const { return m_ok; }

private:
    std::vector<gid_t> m_groups;
    bool m_switched = false;
    bool m_ok = true;
};

// What a player run as nobody needs from the build and source trees, copied into a folder of
// its own that anybody may enter: the checkout itself may lie where nobody can (a mode-700
// home or temporary folder). While alive, LSAN_OPTIONS names the copied suppressions.
class PlayerCopyForNobody {
public:
    PlayerCopyForNobody();
    bool ok() const { return m_ok; }
    QString program() const;

private:
    QTemporaryDir m_dir;
    std::optional<ScopedEnv> m_lsan;
    bool m_ok = false;
};

// The session's own directory (config/ and the player's log live in it).
QString sessionDir(const PlayerSession& session);

// The player's error box, once one is viewable within `timeoutMs`.
std::optional<xcb_window_t> waitForErrorBox(PlayerSession& session, int timeoutMs = 3000);
// Dismisses the box as a user would (Return on it); true once it is gone and the main window
// is still there.
bool dismissBox(PlayerSession& session, xcb_window_t box);
// True when no error box shows within `quietMs`.
bool noErrorBoxFor(PlayerSession& session, int quietMs);
// File > Turn Off Player ends the player with status 0 within a few seconds: the window took
// keys and menus and the close went through. Else false, with session.problem() set.
bool turnsOff(PlayerSession& session);
// SIGTERM (a session end) ends it with status 0 within a few seconds.
bool endsOnSigterm(PlayerSession& session);

QByteArray readBytes(const QString& path);
bool writeBytes(const QString& path, const QByteArray& bytes);
