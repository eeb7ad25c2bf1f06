/*
 * Turns a handler's exception into a message: runGuarded catches it, showErrorBox completes the
 * text and gives it to the installed presenter or, with none, to a message box that blocks until
 * answered.
 */
#include "app/ErrorBox.h"

#include <QMessageBox>
#include <exception>

#include "player/PlayerError.h"

namespace {
ErrorBoxPresenter& presenter() {
    static ErrorBoxPresenter current;
    return current;
}
}  // namespace

QString errorBoxText(const QString& message) {
    // "Open failed" gains a full stop but "Failed!" does not, as '!' (33) lies below '.' (46);
    // back() needs the empty check before it.
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
    return message;
}

void setErrorBoxPresenter(ErrorBoxPresenter replacement) { presenter() = std::move(replacement); }

void showErrorBox(QWidget* owner, const QString& message) {
    const QString text = errorBoxText(message);
    if (presenter()) {
        presenter()(owner, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), text,
                    QMessageBox::Ok, owner);
    box.exec();
}

bool runGuarded(QWidget* owner, const std::function<void()>& handler) noexcept {
    // Showing the box can itself fail (out of memory); nothing may escape either way.
    try {
        try {
            handler();
            return true;
        } catch (const PlayerError& e) {
            showErrorBox(owner, e.message());
        } catch (const std::exception& e) {
            showErrorBox(owner, QString::fromLocal8Bit(e.what()));
        }
    } catch (...) {
    }
    return false;
}
