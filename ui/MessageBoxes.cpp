/*
 * Builds message boxes without running them and translates the way a box was closed into a
 * BoxAnswer. MakeCertificateProblemBox goes through MakeMessageBox and then changes the default
 * button. AnswerOf must be given the same BoxButtons the box was made with.
 */
#include "ui/MessageBoxes.h"

#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include "ui/Artwork.h"
#include "ui/DialogFrame.h"
#include "ui/UiText.h"

namespace qse::ui {

namespace {

// The switch has no default, so a value outside the listed ones falls through to a box without an
// icon.
QMessageBox::Icon ToQt(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Error: return QMessageBox::Critical;
        case BoxIcon::Warning: return QMessageBox::Warning;
        case BoxIcon::Information: return QMessageBox::Information;
        case BoxIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A message box is as wide as its text asks; the caption, which carries
// the product's name and version, is often longer.
void FitCaption(QMessageBox& box) {
    // Relies on QMessageBox laying itself out in a grid; with another layout the box keeps its own
    // width. The spacer has no height and spans all columns in a new last row. CaptionWidth reads
    // the window title, so that must be set first.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(CaptionWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(BoxIcon icon, BoxButtons buttons, const std::string& title,
                                            const std::string& text, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(ToQt(icon));
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(QString::fromStdString(text));
    // Markup in the text is shown literally instead of being rendered.
    box->setTextFormat(Qt::PlainText);
    box->setWindowIcon(QIcon(WindowIconPixmap(32)));
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    FitCaption(*box);
    if (buttons == BoxButtons::YesNo) {
        // The buttons exist only after this call; before it, button() would return null.
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->button(QMessageBox::Yes)->setText(LocalText(UiText::Yes));
        box->button(QMessageBox::No)->setText(LocalText(UiText::No));
        box->setDefaultButton(QMessageBox::Yes);
        // Escape or closing the window counts as No.
        box->setEscapeButton(QMessageBox::No);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(ResText(StringId::Ok));
    }
    return box;
}

std::unique_ptr<QMessageBox> MakeCertificateProblemBox(const std::string& host, const std::string& problem,
                                                       QWidget* parent) {
    // Both values go in with one arg call, so a "%2" inside the host is not replaced by the
    // problem text.
    QString text =
        LocalText(UiText::CertificateProblem).arg(QString::fromStdString(host), QString::fromStdString(problem));
    auto box = MakeMessageBox(BoxIcon::Warning, BoxButtons::YesNo, ToUtf8(TaskCaption(StringId::Warning)), ToUtf8(text),
                              parent);
    // Replaces the Yes default set by MakeMessageBox, so pressing Enter declines.
    box->setDefaultButton(QMessageBox::No);
    return box;
}

// An OK box gives Ok however it was closed. For Yes/No, a box without a clicked button gives No.
BoxAnswer AnswerOf(const QMessageBox& box, BoxButtons buttons) {
    QAbstractButton* clicked = box.clickedButton();
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    return clicked && clicked == box.button(QMessageBox::Yes) ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace qse::ui
