#pragma once

// A minimal X session manager (XSMP through libSM and libICE) for one client: it accepts the
// player's connection, registers it and sends it what a desktop's session manager sends
// (SaveYourself, ShutdownCancelled, Die), answering what the client asks on the way.
// Thread rules: one thread at a time; nothing happens but in the pumps. A client's start
// waits for its registration, so a test pumps on another thread meanwhile.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <QString>
#include <functional>
#include <vector>

class TestSessionManager {
public:
    TestSessionManager() = default;
    ~TestSessionManager();
    TestSessionManager(const TestSessionManager&) = delete;
    TestSessionManager& operator=(const TestSessionManager&) = delete;

    // Listens (on a local socket, among others libICE opens). False: see error().
    bool start();
    // What SESSION_MANAGER must hold for a client to find us.
    QString address() const { return m_address; }
    QString error() const { return m_error; }

    // Serves connections and messages until `done` or `timeoutMs`; true if `done`.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs);
    void pumpFor(int ms) {
        pumpUntil([] { return false; }, ms);
    }

    bool registered() const { return m_registered; }
    bool closed() const { return m_closed; }
    // SaveYourself of both the data and the state, as a desktop asks at a logout;
    // `shutdown`: the session is ending.
    void saveYourself(bool shutdown);
    // The client's SaveYourselfDone since the last saveYourself(), and its success flag.
    bool saveDone() const { return m_saveDone; }
    bool saveSucceeded() const { return m_saveSucceeded; }
    void shutdownCancelled();
    void die();

private:
    static Status newClient(SmsConn conn, SmPointer self, unsigned long* mask,
                            SmsCallbacks* callbacks, char** failure);
    void pumpOnce(int timeoutMs);

    std::vector<IceListenObj> m_listeners;
    IceListenObj* m_listenArray = nullptr;
    int m_listenCount = 0;
    std::vector<IceConn> m_connections;
    SmsConn m_client = nullptr;
    bool m_registered = false;
    bool m_saveDone = false;
    bool m_saveSucceeded = false;
    bool m_closed = false;
    QString m_address;
    QString m_error;
};
