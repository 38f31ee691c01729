/*
 * Asks for a password and keeps it in password_text_ between OK and the caller's takePassword. The
 * mode decides the caption, whether the confirmation field is shown and whether the rules for new
 * passwords apply. OK runs confirm, which either reports one problem and leaves the dialog open,
 * or stores the text and accepts. The stored copy is wiped when it is replaced, taken or destroyed
 * with the dialog.
 */
#include "ui/PasswordDlg.h"

#include <openssl/crypto.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

#include "common/DiagnosticLog.h"
#include "common/ResText.h"
#include "ui/Artwork.h"
#include "ui/DialogFrame.h"
#include "ui/UiText.h"

namespace qse::ui {

namespace {

// The text is passed as an argument of "%s", so a percent sign in it is not read as a format
// directive.
void Refuse(int id) {
    Log(LogBox::Error, nullptr, "%s", FormatResString(id).c_str());
}

}  // namespace

CPasswordDlg::CPasswordDlg(PasswordMode mode, bool requireNonEmpty, QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      requireNonEmpty_(requireNonEmpty),
      password_(new QLineEdit(this)),
      confirmation_(new QLineEdit(this)),
      confirmationLabel_(new QLabel(ResText(StringId::ConfirmPasswordLabel), this)),
      notice_(new QLabel(this)) {
    // This choice is separate from newPassword(): NewKey and KeyPassword share the key caption,
    // while NewKey and NewPfx share the confirmation field.
    bool keyMode = mode == PasswordMode::NewKey || mode == PasswordMode::KeyPassword;
    // With the product prefix that every other caption of the program has.
    setWindowTitle(TaskCaption(keyMode ? StringId::KeyPasswordCaption : StringId::PfxPasswordCaption));
    setWindowIcon(QIcon(WindowIconPixmap(32)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    for (QLineEdit* edit : {password_, confirmation_}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(kMaxChars);
        edit->setMinimumWidth(DialogUnits(*this, 108, 14).width());
    }
    auto* passwordLabel = new QLabel(ResText(StringId::PasswordLabel), this);
    passwordLabel->setBuddy(password_);
    confirmationLabel_->setBuddy(confirmation_);

    auto* ok = new QPushButton(ResText(StringId::Ok), this);
    auto* cancel = new QPushButton(ResText(StringId::Cancel), this);
    ok->setDefault(true);
    // Keeps OK the default button even when Cancel has the focus.
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &CPasswordDlg::confirm);
    connect(cancel, &QPushButton::clicked, this, &CPasswordDlg::reject);

    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->hide();

    auto* grid = new QGridLayout(this);
    grid->addWidget(notice_, 0, 0, 1, 2);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(confirmationLabel_, 2, 0);
    grid->addWidget(confirmation_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 3, 0, 1, 2);
    grid->setColumnMinimumWidth(0, DialogUnits(*this, 80, 8).width());
    // Wide enough for the caption, which carries the product's name and version.
    grid->addItem(new QSpacerItem(CaptionWidth(*this) - 2 * grid->contentsMargins().left(), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  4, 0, 1, 2);
    // Ties the dialog to its size hint: it grows or shrinks when the notice appears or goes, and
    // the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    if (!newPassword()) {
        // Hidden widgets take no room in the grid, so the row closes up.
        confirmationLabel_->hide();
        confirmation_->hide();
    }
    // Makes this the dialog's focusWidget(), which BringToFront focuses again once the window is
    // up.
    password_->setFocus();
}

// Covers a password that was accepted but never taken.
CPasswordDlg::~CPasswordDlg() {
    if (!password_text_.empty()) OPENSSL_cleanse(password_text_.data(), password_text_.size());
}

// With requireNonEmpty_ false, two empty fields pass as a new password and an empty string is
// stored.
void CPasswordDlg::confirm() {
    QString password = password_->text().left(kMaxChars);
    QString confirmation = confirmation_->text().left(kMaxChars);
    bool ok = true;
    if (requireNonEmpty_ && password.isEmpty()) {
        Refuse(StringId::EmptyPassword);
        ok = false;
    } else if (newPassword()) {
        for (QChar c : password) {
            // New passwords may hold only the characters from space (32) to "~" (126), so "é"
            // (233) is refused. An existing password skips this check and is passed on as UTF-8,
            // where "é" takes two bytes.
            if (c.unicode() < 32 || c.unicode() > 126) {
                Refuse(StringId::PasswordAsciiOnly);
                ok = false;
                break;
            }
        }
        // Skipped after a refused character, so one press of OK reports one problem.
        if (ok && password != confirmation) {
            Refuse(StringId::PasswordMismatch);
            ok = false;
        }
    }
    if (ok) {
        QByteArray utf8 = password.toUtf8();
        // The old text is wiped before assign, which may move to a new buffer and free the old one
        // with its contents.
        if (!password_text_.empty()) OPENSSL_cleanse(password_text_.data(), password_text_.size());
        password_text_.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
        OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    }
    if (ok) accept();
}

// An empty text hides the label, and its row then takes no height.
void CPasswordDlg::setNotice(const std::string& text) {
    notice_->setText(QString::fromStdString(text));
    notice_->setVisible(!text.empty());
}

// Copies the text out before wiping the member, so a second call without another OK returns an
// empty string.
std::string CPasswordDlg::takePassword() {
    std::string out = password_text_;
    if (!password_text_.empty()) OPENSSL_cleanse(password_text_.data(), password_text_.size());
    password_text_.clear();
    return out;
}

}  // namespace qse::ui
