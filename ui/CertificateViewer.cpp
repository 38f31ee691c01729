/*
 * Builds a read-only window from the ready-made strings of a CertView, one form row per value,
 * with a Close button below. All the work happens in the constructor: the strings are copied into
 * labels, so the view need not outlive the call. The window's size is worked out last, from the
 * finished layout.
 */
#include "ui/CertificateViewer.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Artwork.h"
#include "ui/DialogFrame.h"
#include "ui/UiText.h"

namespace qse::ui {

namespace {

// Makes a label that wraps and whose text can be selected by mouse or keyboard, for copying. The
// parent owns it. Fixed pitch is used for the serial number and the fingerprints, where digits are
// compared one by one.
QLabel* Value(QWidget* parent, const std::string& text, bool fixedPitch = false) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (fixedPitch) label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return label;
}

}  // namespace

CertificateViewer::CertificateViewer(const CertView& view, QWidget* parent) : QDialog(parent) {
    setWindowTitle(view.caption.empty() ? ResText(StringId::Certificate) : QString::fromStdString(view.caption));
    setWindowIcon(QIcon(WindowIconPixmap(32)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(ResText(StringId::IssuedTo), Value(this, view.subject));
    form->addRow(ResText(StringId::IssuedBy), Value(this, view.issuer));
    form->addRow(ResText(StringId::IssueDate), Value(this, view.validFrom));
    form->addRow(ResText(StringId::ExpirationDate), Value(this, view.validTo));
    form->addRow(LocalText(UiText::Serial), Value(this, view.serial, true));
    form->addRow(LocalText(UiText::Sha1), Value(this, view.sha1, true));
    form->addRow(LocalText(UiText::Sha256), Value(this, view.sha256, true));
    form->addRow(LocalText(UiText::KeyUsage), Value(this, view.keyUsage));
    form->addRow(LocalText(UiText::Qualified), Value(this, view.qualified));

    auto* close = new QPushButton(LocalText(UiText::Close), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);

    // The form and the button row have no parent until they are added here; this layout then owns
    // them.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // Only the width of the result is used. With an average character 7 pixels wide, 300 units
    // give 300 * 7 / 4 = 525 pixels.
    setMinimumWidth(DialogUnits(*this, 300, 8).width());
    // The wrapped labels get taller as the window gets narrower, so the height is asked for at the
    // minimum width, which must be set before this.
    resize(minimumWidth(), layout->heightForWidth(minimumWidth()));
}

}  // namespace qse::ui
