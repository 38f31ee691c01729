/*
 * Builds the window that asks for consent to a scan and reports the scanner picked. The
 * constructor copies the request's labels into the combo box in their given order, and
 * chosenDevice() later returns the position in that same order. It gives a device only after the
 * dialog has run and was accepted.
 */
#include "ui/ScanDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include "ui/Artwork.h"
#include "ui/DialogFrame.h"
#include "ui/UiText.h"

namespace qse::ui {

CScanDlg::CScanDlg(const ScanDialogRequest& request, QWidget* parent)
    : QDialog(parent),
      text_(new QLabel(ResFormat(StringId::ScanRequestedBy, {request.requester}), this)),
      devices_(new QComboBox(this)),
      scan_(new QPushButton(ResText(StringId::Scan), this)),
      cancel_(new QPushButton(ResText(StringId::Cancel), this)) {
    setWindowTitle(TaskCaption(StringId::Attachment));
    setWindowIcon(QIcon(WindowIconPixmap(32)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // The requester's name comes from outside: never read as markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    // Keep the order: the combo index is handed back as the index into request.devices. The first
    // entry added becomes the current one.
    for (const std::string& label : request.devices) devices_->addItem(QString::fromStdString(label));
    devices_->setMinimumWidth(DialogUnits(*this, 160, 14).width());
    auto* deviceLabel = new QLabel(ResText(StringId::ScannerLabel), this);
    deviceLabel->setBuddy(devices_);

    scan_->setDefault(true);
    // Without a device there is nothing to accept, so only Cancel is left.
    scan_->setEnabled(!request.devices.empty());
    // Buttons in a dialog are auto-default and take over Enter when focused; this leaves that role
    // to Scan.
    cancel_->setAutoDefault(false);
    connect(scan_, &QPushButton::clicked, this, &CScanDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CScanDlg::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(text_, 0, 0, 1, 2);
    grid->addWidget(deviceLabel, 1, 0);
    grid->addWidget(devices_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(scan_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    // Wide enough for the caption, which carries the product's name and version.
    grid->addItem(new QSpacerItem(CaptionWidth(*this) - 2 * grid->contentsMargins().left(), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  3, 0, 1, 2);
    devices_->setFocus();
}

std::optional<std::size_t> CScanDlg::chosenDevice() const {
    // An empty combo box has index -1, which must not reach the unsigned cast. Picking the third
    // label gives 2.
    if (result() != QDialog::Accepted || devices_->currentIndex() < 0) return std::nullopt;
    return static_cast<std::size_t>(devices_->currentIndex());
}

}  // namespace qse::ui
