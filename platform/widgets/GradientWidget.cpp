/*
 * Fills the widget with horizontal bands, mixing red, green and blue separately between two stored
 * colours.
 */
#include "platform/widgets/GradientWidget.h"

#include <QPaintEvent>
#include <QPainter>

GradientWidget::GradientWidget(QWidget* parent) : QWidget(parent) {
    // Qt then erases no background, so the bands must cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GradientWidget::setColors(const QColor& start, const QColor& end) {
    m_start = start;
    m_end = end;
    update();
}

void GradientWidget::setSteps(int steps) {
    m_steps = qMax(1, steps);
    update();
}

void GradientWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const int h = height();
    // Keeps a single step from dividing by zero.
    const int last = qMax(1, m_steps - 1);
    for (int band = 0; band < m_steps; ++band) {
        // Neighbouring bands share an edge, so rounding leaves no gap: height 10 in 4 steps gives
        // edges 0, 2, 5, 7, 10.
        const int top = h * band / m_steps;
        const int bottom = h * (band + 1) / m_steps;
        if (bottom <= top) continue;
        QRect rect(0, top, width(), bottom - top);
        if (!rect.intersects(event->rect())) continue;
        auto mix = [&](int a, int b) { return a + (b - a) * band / last; };
        painter.fillRect(
            rect, QColor(mix(m_start.red(), m_end.red()), mix(m_start.green(), m_end.green()),
                         mix(m_start.blue(), m_end.blue())));
    }
}
