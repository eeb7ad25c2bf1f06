#pragma once

// Music handed to the window from outside its own dialog: the file of a start, one that a
// later start hands over (org.freedesktop.Application Open, with the launcher's activation
// token), the media controls' OpenUri, a drop on the window. Each is opened by the window as
// Change MP3 Music opens a chosen file (TForm1::openHandedFile), its errors in the window's
// error box.
//
// Nothing is opened while a modal box or the open dialog is up: the request waits, and is
// taken up once the window is no longer blocked (QEvent::WindowUnblocked), after the handler
// that showed the box has returned. One request waits at most: a newer file replaces an older
// one that still waits, so nothing is opened twice. Requests made before the window exists
// wait for attach().
// GUI thread only.

#include <QObject>
#include <QString>
#include <optional>

class TForm1;

class OpenRequests : public QObject {
    Q_OBJECT

public:
    explicit OpenRequests(QObject* parent = nullptr);

    // The window that takes the requests, from now on (a drop on it is one).
    void attach(TForm1& form);

    // `uri`: a file URI or an absolute path; anything else gets the error box.
    void open(const QString& uri);
    // As open(), and the window comes to the front: with the asker's activation token, or,
    // while a box is up, the box does.
    void openInFront(const QString& uri, const QString& activationToken);
    // Only the window to the front.
    void bringToFront(const QString& activationToken);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Request {
        std::optional<QString> uri;
        bool toFront = false;
        QString activationToken;
    };
    void add(Request request);
    void takeUpSoon();
    void takeUp();
    static bool blocked();

    TForm1* m_form = nullptr;
    std::optional<Request> m_waiting;
    bool m_takeUpPosted = false;
};
