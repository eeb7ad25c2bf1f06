#include "OpenDialog.h"

#include <QFileDialog>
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
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(qtFilter());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}
