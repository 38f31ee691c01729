/*
 * Builds the about dialog in its constructor: a picture on the left, and heading, text and OK
 * button stacked on the right. The widgets are children of the dialog, which deletes them.
 */
#include "ui/AboutDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/Artwork.h"
#include "ui/DialogFrame.h"
#include "ui/UiText.h"

namespace qse::ui {

CAboutDlg::CAboutDlg(const std::string& caption, const std::string& heading, const std::string& text, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromStdString(caption));
    setWindowIcon(QIcon(WindowIconPixmap(32)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    auto* picture = new QLabel(this);
    picture->setPixmap(AboutPicture(DialogUnits(*this, 73, 154)));
    picture->setAlignment(Qt::AlignTop);

    auto* title = new QLabel(QString::fromStdString(heading), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* body = new QLabel(QString::fromStdString(text), this);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A word-wrapped label has no natural width of its own; this minimum keeps the text from
    // becoming a narrow, tall column.
    body->setMinimumWidth(DialogUnits(*this, 184, 8).width());

    auto* ok = new QPushButton(ResText(StringId::Ok), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    // The picture spans all three rows, beside heading, text and button.
    grid->addWidget(picture, 0, 0, 3, 1);
    grid->addWidget(title, 0, 1);
    grid->addWidget(body, 1, 1);
    grid->addWidget(ok, 2, 1, Qt::AlignRight | Qt::AlignBottom);
    // Spare height goes to the text row, which keeps the heading at the top and the button at the
    // bottom.
    grid->setRowStretch(1, 1);
    grid->setHorizontalSpacing(DialogUnits(*this, 7, 8).width());
    // The dialog follows the size its contents need, and the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace qse::ui
