/*
 * Runs the manager's side of XSMP on libICE's sockets. start() registers newClient() with libSM
 * and opens the listening sockets; from then on pumpOnce() polls them, accepts connections and
 * hands incoming data to IceProcessMessages, which calls the callbacks newClient() filled in.
 * Those callbacks answer the client or set the flags that a pumpUntil() condition can read.
 * saveYourself(), shutdownCancelled() and die() only send, so the client's reaction shows once
 * pumping goes on.
 */
#include "tests/program/e2e/TestSessionManager.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
using Clock = std::chrono::steady_clock;

// The player runs as we do, on this machine: no ICE or XSMP authentication.
Bool anyHost(char*) { return True; }

// libSM leaves both the properties and the array holding them to the callback, so each is freed
// here.
void freeProperties(int count, SmProp** properties) {
    for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
    std::free(properties);
}
}  // namespace

// The order matters: SmsCleanUp still uses the ICE connection beneath the session, so it runs
// before that connection is closed.
TestSessionManager::~TestSessionManager() {
    if (m_client) SmsCleanUp(m_client);
    for (IceConn connection : m_connections) IceCloseConnection(connection);
    if (m_listenArray) IceFreeListenObjs(m_listenCount, m_listenArray);
}

bool TestSessionManager::start() {
    char error[256] = {};
    // `this` comes back as `self` in newClient(), so the object must stay at its address while
    // clients can connect.
    if (!SmsInitialize("kelto-test", "1", &TestSessionManager::newClient, this, anyHost,
                       sizeof error, error)) {
        m_error = QStringLiteral("SmsInitialize: ") + QString::fromLocal8Bit(error);
        return false;
    }
    if (!IceListenForConnections(&m_listenCount, &m_listenArray, sizeof error, error)) {
        m_error = QStringLiteral("IceListenForConnections: ") + QString::fromLocal8Bit(error);
        return false;
    }
    // m_listeners only borrows these pointers; m_listenArray keeps ownership until the destructor
    // frees it.
    for (int i = 0; i < m_listenCount; ++i) {
        IceSetHostBasedAuthProc(m_listenArray[i], anyHost);
        m_listeners.push_back(m_listenArray[i]);
    }
    char* ids = IceComposeNetworkIdList(m_listenCount, m_listenArray);
    m_address = QString::fromLocal8Bit(ids);
    std::free(ids);
    return true;
}

Status TestSessionManager::newClient(SmsConn conn, SmPointer self, unsigned long* mask,
                                     SmsCallbacks* callbacks, char** failure) {
    auto* manager = static_cast<TestSessionManager*>(self);
    // A second client is turned away while the first is connected. libICE frees the reason, hence
    // malloc and not a literal.
    if (manager->m_client) {
        *failure = static_cast<char*>(std::malloc(32));
        std::snprintf(*failure, 32, "one client only");
        return 0;
    }
    // Each bit in the mask promises a callback, so a bit added here needs its callback set below.
    manager->m_client = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    callbacks->register_client.manager_data = self;
    callbacks->register_client.callback = [](SmsConn c, SmPointer data,
                                             char* previousId) -> Status {
        // The previous ID is dropped: a client that brings one still gets a fresh ID.
        std::free(previousId);
        char* id = SmsGenerateClientID(c);
        const Status replied = SmsRegisterClientReply(c, id);
        std::free(id);
        static_cast<TestSessionManager*>(data)->m_registered = replied != 0;
        return replied;
    };
    callbacks->interact_request.manager_data = self;
    // With a single client there is no one to queue behind, so permission to interact comes at
    // once.
    callbacks->interact_request.callback = [](SmsConn c, SmPointer, int) { SmsInteract(c); };
    callbacks->interact_done.manager_data = self;
    callbacks->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
    callbacks->save_yourself_request.manager_data = self;
    callbacks->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {
    };
    callbacks->save_yourself_phase2_request.manager_data = self;
    // Phase 2 normally waits until the other clients have finished phase 1; here there are none.
    callbacks->save_yourself_phase2_request.callback = [](SmsConn c, SmPointer) {
        SmsSaveYourselfPhase2(c);
    };
    callbacks->save_yourself_done.manager_data = self;
    callbacks->save_yourself_done.callback = [](SmsConn, SmPointer data, Bool success) {
        auto* m = static_cast<TestSessionManager*>(data);
        m->m_saveDone = true;
        m->m_saveSucceeded = success;
    };
    callbacks->close_connection.manager_data = self;
    callbacks->close_connection.callback = [](SmsConn c, SmPointer data, int count,
                                              char** reasons) {
        SmFreeReasons(count, reasons);
        auto* m = static_cast<TestSessionManager*>(data);
        m->m_closed = true;
        // Fetched first, because SmsCleanUp frees `c`.
        IceConn ice = SmsGetIceConnection(c);
        SmsCleanUp(c);
        m->m_client = nullptr;
        m->m_registered = false;
        // Taken off the list so that neither a later poll nor the destructor touches the closed
        // connection.
        std::erase(m->m_connections, ice);
        // Without negotiation the close does not wait for the peer's consent.
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
    };
    callbacks->set_properties.manager_data = self;
    callbacks->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp** props) {
        freeProperties(count, props);
    };
    callbacks->delete_properties.manager_data = self;
    callbacks->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
        for (int i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    };
    callbacks->get_properties.manager_data = self;
    callbacks->get_properties.callback = [](SmsConn c, SmPointer) {
        SmsReturnProperties(c, 0, nullptr);
    };
    return 1;
}

void TestSessionManager::pumpOnce(int timeoutMs) {
    // Listeners come first, then connections: with 2 listeners, connection 0 is at fds[2]. The
    // loops below rely on this layout.
    std::vector<pollfd> fds;
    for (IceListenObj listener : m_listeners)
        fds.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
    for (IceConn connection : m_connections)
        fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
    // A timeout and a failed poll both end the round with nothing served. timeoutMs bounds this
    // wait only, not the connection set-up below.
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
    // The connections polled: one accepted below has no entry, and a message may close one.
    const std::vector<IceConn> connections = m_connections;
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        IceAcceptStatus status;
        IceConn connection = IceAcceptConnection(m_listeners[i], &status);
        if (!connection || status != IceAcceptSuccess) continue;
        // The connection's own set-up, up to its acceptance.
        while (IceConnectionStatus(connection) == IceConnectPending)
            if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError)
                break;
        if (IceConnectionStatus(connection) == IceConnectAccepted) {
            m_connections.push_back(connection);
        } else {
            IceCloseConnection(connection);
        }
    }
    for (size_t i = 0; i < connections.size(); ++i) {
        // POLLHUP and POLLERR count too: reading is what turns a vanished peer into the IOError
        // handled below.
        if (!(fds[m_listeners.size() + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (IceProcessMessages(connections[i], nullptr, nullptr) == IceProcessMessagesIOError) {
            std::erase(m_connections, connections[i]);
            // The client went without a ConnectionClosed message, so the state is reset as
            // close_connection would have done. After that callback IceProcessMessages does not
            // report an IOError, so nothing is closed twice.
            if (m_client && SmsGetIceConnection(m_client) == connections[i]) {
                SmsCleanUp(m_client);
                m_client = nullptr;
                m_registered = false;
                m_closed = true;
            }
            IceSetShutdownNegotiation(connections[i], False);
            IceCloseConnection(connections[i]);
        }
    }
}

// `done` is tested before the clock, so a condition already true succeeds even with a timeout of
// 0, and the last round's messages still count.
bool TestSessionManager::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        // Slices of at most 20 ms, because `done` may wait for something no socket announces, such
        // as a process's exit. An idle 50 ms wait polls for about 20, 20 and 10 ms.
        pumpOnce(static_cast<int>(std::min<long long>(left, 20)));
    }
    return true;
}

void TestSessionManager::saveYourself(bool shutdown) {
    // Cleared so that an earlier answer cannot pass for this one. m_saveSucceeded keeps its old
    // value until the new answer arrives, so read it only after saveDone(). With no client nothing
    // is sent and saveDone() stays false.
    m_saveDone = false;
    if (m_client) SmsSaveYourself(m_client, SmSaveBoth, shutdown, SmInteractStyleNone, False);
}

void TestSessionManager::shutdownCancelled() {
    if (m_client) SmsShutdownCancelled(m_client);
}

// The connection is left open here; the client's own close, seen while pumping, clears m_client.
void TestSessionManager::die() {
    if (m_client) SmsDie(m_client);
}
