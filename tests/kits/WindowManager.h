#pragma once

// openbox on the test display, as a child of the test: without a window manager there is no
// Alt+F4, no activation by request and no minimised (iconic) state.

#include <QProcess>
#include <QString>

class WindowManager {
public:
    WindowManager() = default;
    ~WindowManager();  // stops it, by its PID
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Starts openbox and waits until it manages the screen; false (see error()) otherwise.
    bool start(int timeoutMs = 5000);
    void stop();
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QString m_error;
};
