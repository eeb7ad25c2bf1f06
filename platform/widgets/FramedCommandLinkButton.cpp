/*
 * Lets the style draw the command link, then strokes a rounded outline over it.
 */
#include "platform/widgets/FramedCommandLinkButton.h"

#include <QPainter>

FramedCommandLinkButton::FramedCommandLinkButton(const QString& text, QWidget* parent)
    : QCommandLinkButton(text, parent) {}

void FramedCommandLinkButton::paintEvent(QPaintEvent* event) {
    QCommandLinkButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor edge =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel pen inside the widget: at width 100 the side lines
    // centre on 0.5 and 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}
