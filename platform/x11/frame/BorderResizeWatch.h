#pragma once

// Whether the window manager would let the border of a window be dragged although its Motif
// hints ask for none (allowMaximiseWithoutResize). Yes under a manager without EWMH (twm,
// say), which cannot tell us, and once an EWMH manager has listed _NET_WM_ACTION_RESIZE
// among the window's allowed actions. Then only a maximum size equal to the minimum holds the
// window's size, at the cost of the maximise box such managers rarely offer anyway. The yes
// stays: a fixed size makes the manager drop the action.
// Thread rules: the GUI thread. Without X11 the answer is always no.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

class QWidget;

class BorderResizeWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Asks the window manager, and watches `window`'s allowed actions; the window outlives it.
    explicit BorderResizeWatch(QWidget* window);
    ~BorderResizeWatch() override;

    bool borderResizes() const { return m_silentManager || m_resizeSeen; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void borderResizesChanged();  // it became yes

private:
    QWidget* m_window;
    bool m_silentManager = false;  // a manager without EWMH had the screen as we started
    bool m_resizeSeen = false;
    bool m_filtering = false;
    uint32_t m_allowedActions = 0;  // atoms; 0 without X11
    uint32_t m_resizeAction = 0;
};
