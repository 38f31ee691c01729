#pragma once
#include <QDialog>

#include "common/Dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qse::ui {

// Asks for what a server's login challenge needs: user name and password,
// and for one-time-password logins a code or the request to send an SMS.
// On OK every edit that is not empty replaces its value in the request.
class ServerLoginDialog : public QDialog {
    Q_OBJECT
public:
    ServerLoginDialog(LoginRequest& request, QWidget* parent = nullptr);

    // "The server HOST is asking ..." for the request's URL.
    static QString TitleLine(const std::string& url);

    // For the tests and the renderer.
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QLineEdit* codeEdit() const { return code_; }
    QPushButton* okButton() const { return ok_; }
    // The labels of the user-name, password and code edits.
    QLabel* editLabel(int row) const { return labels_[row]; }

public slots:
    void confirm();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* lastVisibleEdit() const;

    LoginRequest& request_;
    QLabel* title_;
    QLabel* message_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* code_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QWidget* firstFocus_ = nullptr;
    QLabel* labels_[3] = {};
};

}  // namespace qse::ui
