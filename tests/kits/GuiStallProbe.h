#pragma once

// How long the player's GUI thread keeps a caller waiting: a thread of ours reads one MPRIS
// property of the player (PlaybackStatus by default) over its own connection to the session
// bus, one read every 10 ms, and keeps each read's round trip.
//
// QtDBus hands every incoming call to a registered object, Properties.Get included, to the
// thread the object lives in (the GUI thread: QDBusConnectionPrivate::handleObjectCall posts
// it there and does not wait), so a read waits exactly as long as that thread is busy.
// org.freedesktop.DBus.Peer.Ping would not: libdbus answers it on QtDBus's own thread.
// Position is read on the GUI thread too, and then also waits for whatever the device's
// position read waits on.
//
//   GuiStallProbe probe;                  // PlaybackStatus of
//   org.mpris.MediaPlayer2.kelto-mp3-player ASSERT_TRUE(probe.start()) << probe.error(); const auto
//   t = Clock::now();  ...a command... EXPECT_LT(probe.longestSince(t).ms, bound) <<
//   probe.longestSince(t).describe();
//
// Threads: one reader thread; every method is for one other thread (the test's).

#include <QString>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class GuiStallProbe {
public:
    using Clock = std::chrono::steady_clock;

    struct Read {
        Clock::time_point sent;
        Clock::time_point answered;  // == sent while still waiting (see longest*())
        bool ok = false;             // an answer, not an error
        bool noSuchName = false;     // the player not (yet, or no longer) on the bus: at once
        QString value;
    };
    struct Stall {
        double ms = 0;     // the longest round trip
        double atMs = -1;  // when that read was sent, from the probe's start
        int reads = 0;     // reads answered in the span
        QString value;     // what that read answered
        std::string describe() const;
    };

    explicit GuiStallProbe(const QString& property = QStringLiteral("PlaybackStatus"),
                           const QString& busName = QString());  // empty: the player's name
    ~GuiStallProbe();
    GuiStallProbe(const GuiStallProbe&) = delete;
    GuiStallProbe& operator=(const GuiStallProbe&) = delete;

    // Connects to DBUS_SESSION_BUS_ADDRESS and starts reading. False: see error().
    bool start();
    void stop();
    std::string error() const { return m_error; }

    // The longest read in flight at any moment from `from` to `to` (or to now); a read still
    // waiting counts with its wait so far, one cut short by the player's exit with its wait.
    Stall longestBetween(Clock::time_point from, Clock::time_point to) const;
    Stall longestSince(Clock::time_point from) const { return longestBetween(from, Clock::now()); }
    // When the player first answered, and its latest answer.
    bool answered() const;
    Clock::time_point firstAnswer() const;
    QString lastValue() const;
    // Waits until an answer sent after `after` says `value`.
    bool waitForValue(const QString& value, int timeoutMs, Clock::time_point after = Clock::now());

private:
    void readLoop();

    QString m_property;
    QString m_busName;
    QString m_connectionName;
    std::string m_error;
    std::thread m_reader;
    Clock::time_point m_started;

    mutable std::mutex m_mutex;  // guards the members below (shared with the reader)
    bool m_stopping = false;
    std::vector<Read> m_reads;
    bool m_waiting = false;  // the last entry of m_reads is still in flight
};
