#pragma once

#include <QCommandLinkButton>

// A command-link button that reads as a button at rest: Qt's styles draw command links
// flat until the pointer is over them, so this one keeps a light frame around itself.
class FramedCommandLinkButton : public QCommandLinkButton {
    Q_OBJECT

public:
    explicit FramedCommandLinkButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
