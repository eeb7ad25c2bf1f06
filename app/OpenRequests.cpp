/*
 * Every request is merged into m_waiting, and a queued call to takeUp() carries it out from the
 * event loop. If the window is missing or blocked by then, the request stays where it is, and
 * attach() or the event filter posts the call again. m_takeUpPosted keeps at most one such call in
 * the queue.
 */
#include "app/OpenRequests.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/MusicAddress.h"
#include "platform/widgets/WindowActivation.h"

OpenRequests::OpenRequests(QObject* parent) : QObject(parent) {}

void OpenRequests::attach(TForm1& form) {
    m_form = &form;
    form.installEventFilter(this);
    connect(&form, &TForm1::musicDropped, this, &OpenRequests::open);
    if (m_waiting) takeUpSoon();
}

void OpenRequests::open(const QString& uri) { add({uri, false, QString()}); }

void OpenRequests::openInFront(const QString& uri, const QString& activationToken) {
    add({uri, true, activationToken});
}

void OpenRequests::bringToFront(const QString& activationToken) {
    add({std::nullopt, true, activationToken});
}

// A modal box or the open dialog blocks the window.
bool OpenRequests::blocked() { return QApplication::activeModalWidget() != nullptr; }

void OpenRequests::add(Request request) {
    // What the user must answer first comes to the front now, while the token is fresh.
    if (request.toFront && m_form && blocked()) {
        bringWindowBack(*QApplication::activeModalWidget(), request.activationToken);
        // The box has used up the token and the wish to come to the front, so the window does not
        // come forward again when the box closes. A URI in the request still waits.
        request.toFront = false;
        request.activationToken.clear();
    }
    // Merging keeps what the newer request leaves out: open(a), then bringToFront(t), gives one
    // request with file a, the front and token t.
    if (!m_waiting) m_waiting = Request{};
    if (request.uri) m_waiting->uri = request.uri;
    m_waiting->toFront = m_waiting->toFront || request.toFront;
    if (!request.activationToken.isEmpty()) m_waiting->activationToken = request.activationToken;
    takeUpSoon();
}

bool OpenRequests::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_form && event->type() == QEvent::WindowUnblocked && m_waiting) takeUpSoon();
    return QObject::eventFilter(watched, event);
}

// Never inside another handler: the box that was closed may belong to one still running.
void OpenRequests::takeUpSoon() {
    if (m_takeUpPosted) return;
    m_takeUpPosted = true;
    QMetaObject::invokeMethod(this, &OpenRequests::takeUp, Qt::QueuedConnection);
}

void OpenRequests::takeUp() {
    // Cleared before the early return, or a blocked attempt would stop later ones from being
    // posted.
    m_takeUpPosted = false;
    if (!m_form || !m_waiting || blocked()) return;
    const Request request = *m_waiting;
    // Emptied before the file is opened, so a request that arrives during the opening is kept for
    // the next turn.
    m_waiting.reset();
    if (request.toFront) bringWindowBack(*m_form, request.activationToken);
    if (request.uri) {
        TForm1& form = *m_form;
        // The address is decoded inside the guard, so its PlayerError is handled like an error of
        // the opening itself.
        runGuarded(&form, [&] { form.openHandedFile(localFileOf(*request.uri)); });
    }
}
