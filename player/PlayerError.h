#pragma once

#include <QString>
#include <stdexcept>

// The one error type the program raises on the GUI thread. Handlers never catch it
// themselves: the guard around every handler shows it in the error box.
class PlayerError : public std::runtime_error {
public:
    explicit PlayerError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
