#pragma once

#include <QColor>
#include <QWidget>

// A background that paints a vertical gradient in a fixed number of flat colour bands,
// top (start colour) to bottom (end colour), over its whole area at any size.
class GradientWidget : public QWidget {
    Q_OBJECT

public:
    explicit GradientWidget(QWidget* parent = nullptr);

    void setColors(const QColor& start, const QColor& end);
    void setSteps(int steps);
    QColor startColor() const { return m_start; }
    QColor endColor() const { return m_end; }
    int steps() const { return m_steps; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_start{Qt::white};
    QColor m_end{Qt::black};
    int m_steps = 100;
};
