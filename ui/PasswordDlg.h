#pragma once
#include <QDialog>
#include <string>

#include "common/Dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qse::ui {

// Asks for the password of a private key: a new one typed twice, or the
// existing one. Rejected input is explained in an error box and the dialog
// stays open with the text in place.
class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxChars = 49;

    CPasswordDlg(PasswordMode mode, bool requireNonEmpty, QWidget* parent = nullptr);
    ~CPasswordDlg() override;

    // The password after OK (UTF-8); the caller wipes it after use.
    std::string takePassword();
    // A line above the fields that says why the password is asked again;
    // hidden when empty.
    void setNotice(const std::string& text);

    // For the tests and the renderer.
    QLineEdit* passwordEdit() const { return password_; }
    QLineEdit* confirmationEdit() const { return confirmation_; }
    QLabel* confirmationLabel() const { return confirmationLabel_; }
    QLabel* noticeLabel() const { return notice_; }

public slots:
    void confirm();

private:
    bool newPassword() const { return mode_ == PasswordMode::NewKey || mode_ == PasswordMode::NewPfx; }

    PasswordMode mode_;
    bool requireNonEmpty_;
    std::string password_text_;
    QLineEdit* password_;
    QLineEdit* confirmation_;
    QLabel* confirmationLabel_;
    QLabel* notice_;
};

}  // namespace qse::ui
