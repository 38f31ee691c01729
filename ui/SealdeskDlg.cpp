/*
 * Runs the window in which a certificate is picked, with an optional page that previews the data.
 * The list is filled through the request's listCertificates callback, once during construction and
 * again whenever the show-all box is clicked. The selected row drives the Confirm and View
 * buttons, and its hidden identifier column is what ends up in the result. The request is held by
 * reference, so it must outlive the dialog. Callers read signerResult() after the dialog has
 * closed.
 */
#include "ui/SealdeskDlg.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/DiagnosticLog.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "ui/Artwork.h"
#include "ui/DialogFrame.h"
#include "ui/UiText.h"

namespace qse::ui {

namespace {

// Position of the hidden identifier column. The header labels, the texts in fillList() and
// selectedId() all rely on it being the last of six.
constexpr int kIdColumn = 5;

// Column widths in pixels of the classic 8-point dialog font, scaled to the user's font.
int ScaledWidth(const QWidget& widget, int pixels) {
    // Multiplies before dividing, so the integer division loses less than one pixel. When
    // DialogUnits() gives 6 the width stays as it is; when it gives 7, 120 becomes 840 / 6 = 140.
    return pixels * DialogUnits(widget, 4, 8).width() / 6;
}

}  // namespace

CTabSign::CTabSign(QWidget* parent) : QWidget(parent), list_(new QTableWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    // fillList() sorts the rows itself. With sorting on, the table could move a row while its
    // cells are still being set.
    list_->setSortingEnabled(false);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setSectionsClickable(false);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->setColumnCount(6);
    list_->setHorizontalHeaderLabels({ResText(StringId::IssuedTo), ResText(StringId::IssuedBy),
                                      ResText(StringId::IssueDate), ResText(StringId::ExpirationDate),
                                      ResText(StringId::FriendlyName), QStringLiteral("Hash SHA1")});
    // Never narrower than the header's text, which is longer in some languages
    // than the classic widths allow.
    const int widths[] = {120, 120, 80, 80, 200};
    const QFontMetrics header(list_->horizontalHeader()->font());
    const int padding = 2 * list_->style()->pixelMetric(QStyle::PM_HeaderMargin) + 8;
    for (int column = 0; column < 5; ++column) {
        int text = header.horizontalAdvance(list_->horizontalHeaderItem(column)->text()) + padding;
        // Takes the larger of the two widths. If DialogUnits() gives 7, a classic 80 scales to 93;
        // a header text of 100 with a padding of 12 then wins with 112.
        list_->setColumnWidth(column, std::max(ScaledWidth(*list_, widths[column]), text));
    }
    list_->setColumnHidden(kIdColumn, true);
    // The last column reaches the right edge, so the rows end where the header does.
    list_->horizontalHeader()->setStretchLastSection(true);
}

CTabDocument::CTabDocument(QWidget* parent) : QWidget(parent), text_(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    text_->setReadOnly(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

CSealdeskDlg::CSealdeskDlg(const SignerDialogRequest& request, QWidget* parent)
    : QDialog(parent),
      request_(request),
      showAllState_(request.showAll),
      tabs_(new QTabWidget(this)),
      signPage_(new CTabSign),
      documentPage_(new CTabDocument),
      confirm_(new QPushButton(this)),
      cancel_(new QPushButton(ResText(StringId::Cancel), this)),
      view_(new QPushButton(ResText(StringId::View), this)),
      showAll_(new QCheckBox(ResText(StringId::ShowAllCertificates), this)) {
    // Set up front, so every way of closing the window reports that it was shown.
    result_.shown = true;
    setWindowIcon(QIcon(WindowIconPixmap(32)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setSizeGripEnabled(true);

    auto* logo = new QLabel(this);
    logo->setPixmap(ProductLogo(DialogUnits(*this, 162, 15)));
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(logo);

    tabs_->addTab(signPage_, ResText(StringId::CertificateList));
    // The data page becomes a tab only when there is a URL to preview. addTab() makes the tab
    // widget the page's parent; the other branch has to set one itself.
    if (!request_.previewUrl.empty()) {
        tabs_->addTab(documentPage_, ResText(StringId::DataBeingSigned));
    } else {
        documentPage_->setParent(this);
        documentPage_->hide();  // owned by the dialog, never shown
    }
    tabs_->setCurrentIndex(0);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(view_);
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tabs_, 1);
    layout->addWidget(showAll_);
    layout->addLayout(buttons);

    // Picks the title and the text of the Confirm button. Kind 7 appends the login target to the
    // title, so it uses the TaskCaption() overload that takes finished text instead of an id.
    switch (request_.taskKind) {
        case 4:
            setWindowTitle(TaskCaption(StringId::ChooseCertificate));
            confirm_->setText(ResText(StringId::Ok));
            break;
        case 5:
            setWindowTitle(TaskCaption(StringId::SignData));
            confirm_->setText(ResText(StringId::Sign));
            break;
        case 7:
            setWindowTitle(TaskCaption(LoadResStringOrMissing(StringId::LogInTo) + " " + request_.loginTarget));
            confirm_->setText(ResText(StringId::Ok));
            break;
        default:
            setWindowTitle(QStringLiteral("Sealdesk"));
            confirm_->setText(QStringLiteral("OK"));
            break;
    }
    confirm_->setDefault(true);
    // Both buttons act on a row, so they stay off until selectionChanged() sees one.
    confirm_->setEnabled(false);
    view_->setEnabled(false);
    cancel_->setAutoDefault(false);
    view_->setAutoDefault(false);
    showAll_->setChecked(showAllState_);

    connect(confirm_, &QPushButton::clicked, this, &CSealdeskDlg::confirm);
    connect(cancel_, &QPushButton::clicked, this, &CSealdeskDlg::reject);
    connect(view_, &QPushButton::clicked, this, &CSealdeskDlg::viewClicked);
    // clicked is emitted for the user's clicks and not for setChecked(), so setting the box from
    // code does not reload the list.
    connect(showAll_, &QCheckBox::clicked, this, &CSealdeskDlg::showAllClicked);
    connect(list(), &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    connect(list(), &QTableWidget::cellDoubleClicked, this, [this] { rowActivated(); });
    connect(tabs_, &QTabWidget::currentChanged, this, &CSealdeskDlg::tabChanged);

    // Comes after the connections and the creation of all widgets, because it already switches the
    // buttons.
    fillList();
    resize(DialogUnits(*this, 421, 234));
    // The minimum must not exceed the starting size. A hint of 700 x 300 with a start of 640 x 380
    // gives 640 x 300.
    setMinimumSize(sizeHint().boundedTo(size()));
    list()->setFocus();
}

// Rebuilds the list from scratch. A row the user had selected is not carried over; the selection
// starts again from the remembered identifier.
void CSealdeskDlg::fillList() {
    QTableWidget* table = list();
    table->clearSelection();
    table->setRowCount(0);
    std::vector<CertRow> rows;
    // Without the callback the list stays empty and nothing can be confirmed.
    if (request_.listCertificates) rows = request_.listCertificates(showAllState_);
    // Sorted by the display name in lower case, character by character.
    std::stable_sort(rows.begin(), rows.end(), [](const CertRow& a, const CertRow& b) {
        return QString::fromStdString(a.displayName).toLower() < QString::fromStdString(b.displayName).toLower();
    });
    table->setRowCount(static_cast<int>(rows.size()));
    int remembered = -1;
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const CertRow& cert = rows[static_cast<std::size_t>(row)];
        // Same order as the header labels, with the identifier last to match kIdColumn.
        const std::string* texts[] = {&cert.displayName, &cert.issuerName,   &cert.validFrom,
                                      &cert.validTo,     &cert.friendlyName, &cert.id};
        for (int column = 0; column < 6; ++column)
            table->setItem(row, column, new QTableWidgetItem(QString::fromStdString(*texts[column])));
        // The first match wins if an identifier occurs twice. A remembered identifier that is not
        // in the list selects nothing, even when only one certificate is left, so the user has to
        // choose knowingly.
        if (remembered < 0 && !request_.rememberedId.empty() && cert.id == request_.rememberedId) remembered = row;
    }
    // A single certificate with nothing remembered is the obvious choice.
    if (remembered < 0 && rows.size() == 1 && request_.rememberedId.empty()) remembered = 0;
    if (remembered >= 0) {
        table->setCurrentCell(remembered, 0);
        table->selectRow(remembered);
        table->scrollToItem(table->item(remembered, 0));
    }
    // Called directly because an empty list may cause no selection signal, and the buttons must
    // still be switched off.
    selectionChanged();
}

void CSealdeskDlg::selectionChanged() {
    bool selected = !list()->selectionModel()->selectedRows().isEmpty();
    confirm_->setEnabled(selected);
    view_->setEnabled(selected);
}

std::string CSealdeskDlg::selectedId() const {
    const auto rows = list()->selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    // The identifier is read from the table, not from a separate list, so it belongs to the row on
    // screen.
    QTableWidgetItem* item = list()->item(rows.first().row(), kIdColumn);
    return item ? ToUtf8(item->text()) : std::string();
}

void CSealdeskDlg::confirm() {
    if (list()->selectionModel()->hasSelection()) result_.chosenId = selectedId();
    result_.showAllToStore = showAllState_;
    result_.cancelled = false;
    accept();
}

// Cancel, Escape and closing the window all end here, so the result is marked in one place.
void CSealdeskDlg::reject() {
    result_.cancelled = true;
    QDialog::reject();
}

void CSealdeskDlg::rowActivated() {
    if (!list()->selectionModel()->hasSelection()) return;
    result_.chosenId = selectedId();
    result_.cancelled = false;
    accept();
}

void CSealdeskDlg::showAllClicked() {
    showAllState_ = showAll_->isChecked();
    fillList();
}

void CSealdeskDlg::viewClicked() {
    std::string id = selectedId();
    // The callback is optional, and without a selected row there is no identifier to pass.
    if (!id.empty() && request_.viewCertificate) request_.viewCertificate(id);
}

// View applies to a certificate, so it shows only on that page. The preview is fetched when its
// page is first opened, which spares the fetch for users who never look.
void CSealdeskDlg::tabChanged(int index) {
    bool certificatePage = tabs_->widget(index) == signPage_;
    view_->setVisible(certificatePage);
    if (!certificatePage && tabs_->widget(index) == documentPage_ && !previewLoaded_) loadPreview();
}

void CSealdeskDlg::loadPreview() {
    // The URL is redacted before it goes to the log. Keep the raw one out of this call.
    Log(LogBox::None, nullptr, "Preview URL: %s", RedactUrl(request_.previewUrl).c_str());
    if (!request_.fetchPreview) return;
    std::optional<std::string> preview = request_.fetchPreview(request_.previewUrl);
    if (!preview || preview->empty()) return;  // tried again on the next selection
    // The size is passed along, so the text does not end at a zero byte. Set as plain text, it is
    // not read as markup.
    documentText()->setPlainText(QString::fromUtf8(preview->data(), static_cast<qsizetype>(preview->size())));
    // Set only once there is text; from then on changing tabs does not fetch again.
    previewLoaded_ = true;
}

}  // namespace qse::ui
