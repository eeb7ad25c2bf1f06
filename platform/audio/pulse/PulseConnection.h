#pragma once

// The process's one link to the sound server: one pa_threaded_mainloop (started on first use)
// and one pa_context, replaced by a fresh one when the server failed.
//
// Threads and locks:
// - The mainloop thread runs every libpulse callback, with the mainloop lock held.
// - Everything here, and every libpulse call of the devices, happens with that lock held:
//   GUI-thread code takes it with lock(); callbacks already hold it and must never take it.
// - Connecting never waits: the connection, the server's kind and the subscription happen in
//   callbacks, and an attempt that gets no answer ends at a deadline of its own.
// - Only the GUI thread waits (wait(), only where a command waits by contract), and every wait
//   ends on its condition, on a fault of the context, or on a deadline; nothing waits on the
//   mainloop thread.
// - A wait needs the lock held exactly once (one PulseLock): it releases one level only, so
//   under a nested lock the mainloop thread could never run and the wait would never end.
//   wait() refuses (returns false at once) when nested; never wait from a nested call.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/pulse/PulseHandles.h"

// Told when the context is lost (server died, hung and abandoned, or a connection attempt
// failed before it was ready), and when a context became usable. Called on the mainloop
// thread or, for abandon() from a command, on the GUI thread; always with the lock held.
class PulseConnectionClient {
public:
    virtual void connectionLost(const std::string& reason, bool serverHung) = 0;
    // readyContext() is now usable. Mainloop thread, lock held.
    virtual void connectionReady() = 0;
    // Something of sink input `index` changed on the server (its volume, say, from the
    // desktop's mixer). Mainloop thread, lock held.
    virtual void sinkInputChanged(uint32_t index) = 0;

protected:
    ~PulseConnectionClient() = default;
};

class PulseConnection {
public:
    // The shared instance, created on first use; lives while someone holds it. GUI thread.
    static std::shared_ptr<PulseConnection> instance();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Null when the mainloop could not start (then connect() fails with a reason).
    pa_threaded_mainloop* mainloop() const { return m_mainloop.get(); }
    pa_mainloop_api* api() const;

    // Locked. Never waits: starts connecting unless a context is usable or on its way (a failed
    // one is replaced, so that a server restarted since, or a new PULSE_SERVER, is found).
    // The clients hear connectionReady() or connectionLost() later. False when the attempt
    // failed at once; lastFailure() says why ("Cannot connect to the sound server: ...").
    bool connect();
    // Locked. The usable context: ready, and the server's kind learnt. Else null.
    pa_context* readyContext() const;
    // Locked. The current context, in any state; null once abandoned. Read it again after a
    // wait: abandon() may have freed the one read before.
    pa_context* context() const { return m_context.get(); }
    // Locked. Why the last connection attempt failed before it was ready.
    const std::string& lastFailure() const { return m_lastFailure; }
    // Locked. Whether the server takes back what its sink has mixed ahead when a stream is
    // corked or its volume changes (PulseAudio rewinds; PipeWire's graph cannot, so there a
    // pause is heard only after the quantum the stream's latency sets). Known once
    // readyContext() is not null; false before.
    bool serverRewinds() const { return m_serverRewinds; }

    // Locked once (not nested), GUI thread. Sleeps until done() is true, the context failed,
    // or `timeoutMs` passed. Returns done(); under a nested lock, done() at once.
    bool wait(const std::function<bool()>& done, int timeoutMs);
    // Locked. Wakes the waiting GUI thread; callbacks call it after changing what it waits on.
    void wake();

    // Locked. Registration of the devices that must hear of a lost context.
    void addClient(PulseConnectionClient* client);
    void removeClient(PulseConnectionClient* client);

    // Locked. Gives up the current context (the server stopped answering): every client is
    // told, and the next connect() starts afresh.
    void abandon(const std::string& reason);

private:
    PulseConnection();
    static void onContextState(pa_context* c, void* self);
    static void onSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                               void* self);
    static void onServerInfo(pa_context* c, const pa_server_info* info, void* self);
    static void onConnectDeadline(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                                  void* self);
    void loseContext(const std::string& reason, bool serverHung);

    PulseMainloopPtr m_mainloop;
    PulseContextPtr m_context;
    std::vector<PulseConnectionClient*> m_clients;
    PulseTimeEventPtr m_connectDeadline;  // while an attempt is under way
    bool m_contextWasReady = false;       // of m_context: it reached READY once
    bool m_serverKnown = false;           // of m_context: usable
    bool m_serverRewinds = false;
    std::string m_lastFailure;
};
