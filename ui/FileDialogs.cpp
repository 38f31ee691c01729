#include "ui/FileDialogs.h"

#include <QRegularExpression>

#include "ui/Artwork.h"

namespace qse::ui {

QStringList NameFilters(const FileDialogRequest& request) {
    QStringList filters;
    for (const FileFilter& filter : request.filters) {
        QStringList patterns;
        for (const QString& pattern : QString::fromStdString(filter.patterns).split(QLatin1Char(';')))
            if (!pattern.trimmed().isEmpty()) patterns << pattern.trimmed();
        // The label names the patterns Windows-style ("(*.pfx; *.p12)"); Qt reads
        // them from the parentheses, so they are written the way it splits them.
        QString label = QString::fromStdString(filter.label);
        label.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
        filters << QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
    }
    if (filters.isEmpty() && !request.filterText.empty()) filters << QString::fromStdString(request.filterText);
    return filters;
}

std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request, bool save, QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, QString::fromStdString(request.title),
                                                QString::fromStdString(request.initialDir));
    // The desktop's own chooser where the platform offers one (a portal, the
    // desktop's theme), Qt's dialog otherwise: Qt decides.
    dialog->setWindowIcon(QIcon(WindowIconPixmap(32)));
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QStringList filters = NameFilters(request);
    if (!filters.isEmpty()) dialog->setNameFilters(filters);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!request.defaultSuffix.empty()) dialog->setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    if (!request.defaultName.empty()) dialog->selectFile(QString::fromStdString(request.defaultName));
    return dialog;
}

}  // namespace qse::ui
