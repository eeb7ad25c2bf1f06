#include "platform/widgets/OpenDialog.h"

#include <malloc.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

QString FileOpenDialog::qtFilter() const {
    const QStringList parts = m_filter.split('|');
    if (parts.size() != 2) return m_filter;
    QStringList patterns;
    for (const QString& pattern : parts[1].split(';', Qt::SkipEmptyParts)) {
        patterns << pattern.trimmed();
    }
    return QStringLiteral("%1 (%2)").arg(parts[0], patterns.join(' '));
}

std::optional<QString> FileOpenDialog::execute(QWidget* owner) {
    std::optional<QString> chosen = ask(owner);
    // The dialog's thousands of small allocations, freed, leave the heap full of holes that
    // the allocator keeps: hand them back, or every Change MP3 Music adds to what we hold.
    malloc_trim(0);
    return chosen;
}

std::optional<QString> FileOpenDialog::ask(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(qtFilter());
    // A new dialog each time: one kept hidden between calls holds Qt's keyboard focus on
    // X11 after it closes, and the main window's keys go nowhere.
    if (!m_lastFolder.isEmpty()) dialog.setDirectory(m_lastFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString chosen = dialog.selectedFiles().first();
    // The chosen file's folder: a full path typed into the name field never moves the
    // dialog's own directory.
    m_lastFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}
