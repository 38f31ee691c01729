/*
 * Asks for the credentials of a server login and writes them into the caller's request. The
 * authentication scheme decides which edits are enabled or hidden, where the focus starts and what
 * the OK button says. The request is held by reference and changes only in confirm(), so
 * cancelling leaves it as it was. The background is painted by hand from the positions of the
 * edits, which ties paintEvent() to the spacings set in the constructor.
 */
#include "ui/ServerLoginDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "ui/Artwork.h"
#include "ui/DialogFrame.h"
#include "ui/UiText.h"

namespace qse::ui {

namespace {

constexpr int kEditLimit = 100;  // characters an edit accepts
constexpr int kReadLimit = 99;   // characters taken from an edit on OK

// An empty edit leaves the value alone, so one that was cleared keeps what the request brought.
// The hidden or disabled code edit is never filled, so it does not overwrite request.code.
void TakeEdit(const QLineEdit& edit, std::string& value) {
    QString text = edit.text().left(kReadLimit);
    if (!text.isEmpty()) value = ToUtf8(text);
}

void TakeEdit(const QLineEdit& edit, Secret& value) {
    QString text = edit.text().left(kReadLimit);
    if (text.isEmpty()) return;
    std::string utf8 = ToUtf8(text);
    value = Secret::Take(utf8);
}

}  // namespace

// Cuts the URL down to its host for the title. The scheme is dropped in any letter case and
// everything from the first slash goes; a port stays, so host:8443/path becomes host:8443. The
// finished sentence is limited to 256 characters.
QString ServerLoginDialog::TitleLine(const std::string& url) {
    QString host = QString::fromStdString(url);
    for (const char* scheme : {"https://", "http://"})
        if (host.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            host.remove(0, static_cast<int>(strlen(scheme)));
    qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0) host.truncate(slash);
    return ResFormat(StringId::ServerAsksForLogin, {ToUtf8(host)}).left(256);
}

ServerLoginDialog::ServerLoginDialog(LoginRequest& request, QWidget* parent)
    : QDialog(parent),
      request_(request),
      title_(new QLabel(TitleLine(request.url), this)),
      message_(new QLabel(QString::fromStdString(request.message), this)),
      user_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      code_(new QLineEdit(this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(ResText(StringId::Cancel), this)) {
    setWindowTitle(TaskCaption(StringId::Authentication));
    setWindowIcon(QIcon(WindowIconPixmap(32)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    for (QLineEdit* edit : {user_, password_, code_}) {
        edit->setMaxLength(kEditLimit);
        edit->setMinimumWidth(DialogUnits(*this, 108, 14).width());
    }
    password_->setEchoMode(QLineEdit::Password);
    if (!request.user.empty()) user_->setText(QString::fromStdString(request.user));
    if (!request.password.empty())
        password_->setText(QString::fromUtf8(request.password.data(), static_cast<qsizetype>(request.password.size())));
    user_->setPlaceholderText(ResText(StringId::UserName));
    password_->setPlaceholderText(ResText(StringId::Password));
    code_->setPlaceholderText(ResText(request.scheme == AuthScheme::Hotp ? StringId::Code : StringId::SmsCode));

    bool otp = false;
    switch (request.scheme) {
        case AuthScheme::Hotp: otp = true; break;
        case AuthScheme::TotpSendSms:
            otp = true;
            // The code does not exist yet at this point: OK asks for the SMS, and the user name
            // and password are what is entered.
            code_->setEnabled(false);
            ok_->setText(ResText(StringId::SendSms));
            break;
        case AuthScheme::Totp:
            otp = true;
            // Here only the code is open for input. The disabled edits still show the request's
            // values, and confirm() reads them back.
            user_->setEnabled(false);
            password_->setEnabled(false);
            break;
        default: code_->hide(); break;  // Basic and Digest: no code row
    }

    // The title line is two lines high; the message is red and only there when given.
    title_->setWordWrap(true);
    title_->setMinimumHeight(2 * fontMetrics().lineSpacing());
    title_->setMinimumWidth(DialogUnits(*this, 200, 8).width());
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    QPalette red = message_->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    message_->setPalette(red);
    // A hidden label takes no room, so without a message the layout closes up.
    message_->setVisible(!request.message.empty());

    auto* picture = new QLabel(this);
    picture->setPixmap(LoginPicture(DialogUnits(*this, 32, 30)));
    picture->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    picture->setContentsMargins(0, otp ? 12 : 0, 0, 0);

    // Labels beside the edits: a cue banner goes as soon as the edit holds text.
    auto* edits = new QGridLayout;
    const std::pair<QLineEdit*, int> rows[] = {
        {user_, StringId::UserName},
        {password_, StringId::Password},
        {code_, request.scheme == AuthScheme::Hotp ? StringId::Code : StringId::SmsCode}};
    for (int row = 0; row < 3; ++row) {
        auto* label = new QLabel(ResText(rows[row].second), this);
        label->setBuddy(rows[row].first);
        // isHidden() and not isVisible(): before the dialog is shown no child is visible, but only
        // the code edit may have been hidden on purpose.
        label->setVisible(!rows[row].first->isHidden());
        edits->addWidget(label, row, 0);
        edits->addWidget(rows[row].first, row, 1);
        // The row order is also the index that editLabel() takes: 0 user name, 1 password, 2 code.
        labels_[row] = label;
    }
    edits->setColumnStretch(1, 1);
    auto* panel = new QHBoxLayout;
    panel->setContentsMargins(10, 0, 10, 0);
    panel->addWidget(picture, 0, Qt::AlignTop);
    panel->addSpacing(12);
    panel->addLayout(edits, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 8);
    layout->setSpacing(6);
    layout->addWidget(title_);
    layout->addWidget(message_);
    // paintEvent() draws the separator 20 pixels above the user edit, inside this gap. Change the
    // two together.
    layout->addSpacing(22);  // room for the separator line above the panel
    layout->addLayout(panel);
    layout->addSpacing(30);  // the white area ends below the panel
    layout->addLayout(buttons);
    // Keeps the window at the layout's own size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    ok_->setDefault(true);
    cancel_->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, &ServerLoginDialog::confirm);
    connect(cancel_, &QPushButton::clicked, this, &ServerLoginDialog::reject);

    firstFocus_ = request.scheme == AuthScheme::Totp ? code_ : user_;
    firstFocus_->setFocus();
}

// The lower end of the painted panel: the password edit when the scheme has no code row. A
// disabled code edit still counts.
QLineEdit* ServerLoginDialog::lastVisibleEdit() const {
    return code_->isHidden() ? password_ : code_;
}

void ServerLoginDialog::confirm() {
    TakeEdit(*user_, request_.user);
    TakeEdit(*password_, request_.password);
    TakeEdit(*code_, request_.code);
    accept();
}

void ServerLoginDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Repeats the constructor's choice on each show, so the cursor stands in the first edit that
    // needs input.
    if (firstFocus_) firstFocus_->setFocus(Qt::ActiveWindowFocusReason);
}

// Paints from back to front, since later fills cover earlier ones: white area, blue panel,
// separator, then the grey button strip. The edits are direct children of the dialog, so their
// geometry is already in its coordinates.
void ServerLoginDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = this->width();
    const QRect userRect = user_->geometry();
    const QRect lastRect = lastVisibleEdit()->geometry();
    // bottom() is the last pixel row inside the edit, so 18 white rows follow it. That has to fit
    // in the 30-pixel spacing below the panel.
    const int whiteBottom = lastRect.bottom() + 19;

    painter.fillRect(QRect(0, 0, width, whiteBottom), Qt::white);
    // Reaches 8 pixels beyond the edits. With a user edit at 100 and the last bottom at 180, the
    // panel starts at 92 and is 188 - 92 = 96 high.
    QRect panel(8, userRect.top() - 8, width - 16, lastRect.bottom() + 8 - (userRect.top() - 8));
    painter.fillRect(panel, QColor(206, 232, 255));
    painter.setPen(Qt::white);
    painter.drawRect(panel);
    painter.setPen(QColor(223, 223, 223));
    painter.drawLine(5, userRect.top() - 20, width - 6, userRect.top() - 20);

    // One pixel short in both directions, because drawRect() outlines one pixel beyond the
    // rectangle's size; the right and bottom lines would otherwise fall outside the window.
    QRect buttonArea(0, whiteBottom, width - 1, height() - whiteBottom - 1);
    painter.fillRect(buttonArea, QColor(240, 240, 240));
    painter.setPen(QColor(223, 223, 223));
    painter.drawRect(buttonArea);
}

}  // namespace qse::ui
