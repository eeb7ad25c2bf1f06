#pragma once

#include <QString>
#include <optional>

class QWidget;

// The file-open dialog, behind a seam so tests can script the choice.
class OpenDialog {
public:
    virtual ~OpenDialog() = default;
    // Shows the dialog modally, owned by `owner`. Returns the chosen full path, or nothing
    // when the user cancels.
    virtual std::optional<QString> execute(QWidget* owner) = 0;
};

// Qt's own open dialog with one filter entry; patterns match case-insensitively. Each call
// opens in the folder the last accepted one ended in.
class FileOpenDialog : public OpenDialog {
public:
    // `filter` in the form "Music Files|*.mp3; *.wav".
    explicit FileOpenDialog(QString filter) : m_filter(std::move(filter)) {}
    std::optional<QString> execute(QWidget* owner) override;
    // The filter in Qt's form, "Music Files (*.mp3 *.wav)".
    QString qtFilter() const;

private:
    std::optional<QString> ask(QWidget* owner);
    QString m_filter;
    QString m_lastFolder;  // empty until a file was chosen: then Qt's own start
};
