/*
 * Drives ServerLoginDialog through its widgets and checks what it shows and what it writes back.
 * Each dialog is constructed on a LoginRequest, and confirm() changes that same object, so a test
 * declares the request first and lets it outlive the dialog. No test runs a modal loop: they read
 * widget state directly, call confirm() in place of a click, and call show() where visibility,
 * height or focus matters.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/ProductInfo.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ServerLoginDialog.h"

using namespace qse;
using qse::ui::ServerLoginDialog;

namespace {

class LoginDialogTest : public ::testing::Test {
protected:
    // The application must exist before a QWidget is constructed, and the expected strings below
    // are the English texts that StartQt() selects.
    void SetUp() override { test::StartQt(); }

    // User and password arrive filled in, so a test can tell a value that was kept from one that
    // was replaced. The query of the URL carries a second host, x.example, which must not turn up
    // in the title.
    static LoginRequest Request(AuthScheme scheme, const std::string& message = {}) {
        LoginRequest request;
        request.url = "https://databox.example/as/processLogin?type=totp&uri=https://x.example/y";
        request.scheme = scheme;
        request.message = message;
        request.user = "jnovak";
        request.password.assign("saved-secret");
        return request;
    }
};

TEST_F(LoginDialogTest, EditsAndOkButtonPerScheme) {
    struct Case {
        AuthScheme scheme;
        bool userEnabled, passwordEnabled, codeEnabled, codeShown;
        const char* okText;
        const char* codeCue;
    };
    // The two Totp rows are the two steps of one login: first name and password are open and the
    // button sends the SMS, then those are locked and only the code can be typed. For Basic and
    // Digest the code edit is hidden, yet still enabled.
    const Case cases[] = {
        {AuthScheme::Basic, true, true, true, false, "OK", "SMS code"},
        {AuthScheme::Digest, true, true, true, false, "OK", "SMS code"},
        {AuthScheme::Hotp, true, true, true, true, "OK", "Code"},
        {AuthScheme::TotpSendSms, true, true, false, true, "Send SMS", "SMS code"},
        {AuthScheme::Totp, false, false, true, true, "OK", "SMS code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.scheme));
        LoginRequest request = Request(c.scheme);
        ServerLoginDialog dialog(request);
        EXPECT_EQ(dialog.userEdit()->isEnabled(), c.userEnabled);
        EXPECT_EQ(dialog.passwordEdit()->isEnabled(), c.passwordEnabled);
        EXPECT_EQ(dialog.codeEdit()->isEnabled(), c.codeEnabled);
        // The dialog is not shown here, so isVisible() would be false for every child. isHidden()
        // reports whether the widget itself was hidden, which works before show().
        EXPECT_EQ(!dialog.codeEdit()->isHidden(), c.codeShown);
        EXPECT_EQ(dialog.okButton()->text(), c.okText);
        EXPECT_EQ(dialog.codeEdit()->placeholderText(), c.codeCue);
        EXPECT_EQ(dialog.userEdit()->placeholderText(), "User name");
        EXPECT_EQ(dialog.passwordEdit()->placeholderText(), "Password");
        // Each edit has its label, the code's only where the code is asked.
        const std::pair<const char*, QLineEdit*> labels[] = {
            {"User name", dialog.userEdit()}, {"Password", dialog.passwordEdit()}, {c.codeCue, dialog.codeEdit()}};
        // Rows 0 and 1 must have a visible label under each scheme; row 2 follows the code edit.
        // For Basic, row 2 gives false || false, so its label must be hidden.
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(dialog.editLabel(row)->text(), labels[row].first);
            EXPECT_EQ(dialog.editLabel(row)->buddy(), labels[row].second);
            EXPECT_EQ(!dialog.editLabel(row)->isHidden(), row < 2 || c.codeShown);
        }
        // The saved values are shown, also where they cannot be changed.
        EXPECT_EQ(dialog.userEdit()->text(), "jnovak");
        // text() returns the real password; the Password echo mode masks only what is painted.
        EXPECT_EQ(dialog.passwordEdit()->text(), "saved-secret");
        EXPECT_EQ(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
    }
}

// An empty edit means "no change": the cleared user name leaves "jnovak" in the request, while the
// filled edits overwrite password and code.
TEST_F(LoginDialogTest, OkKeepsAValueWhoseEditIsEmptyAndTakesTheOthers) {
    LoginRequest request = Request(AuthScheme::Hotp);
    ServerLoginDialog dialog(request);
    dialog.userEdit()->clear();
    dialog.passwordEdit()->setText("new-secret");
    QTest::keyClicks(dialog.codeEdit(), "123456");
    dialog.confirm();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(request.user, "jnovak");
    EXPECT_EQ(request.password.view(), "new-secret");
    EXPECT_EQ(request.code, "123456");
}

// The two limits differ by one: 120 characters are set, the edit holds 100, and confirm() passes
// on 99.
TEST_F(LoginDialogTest, EditsHoldAHundredCharactersAndOkTakesNinetyNine) {
    LoginRequest request = Request(AuthScheme::Basic);
    ServerLoginDialog dialog(request);
    dialog.userEdit()->setText(QString(120, QLatin1Char('u')));
    EXPECT_EQ(dialog.userEdit()->text().size(), 100);
    dialog.confirm();
    EXPECT_EQ(request.user, std::string(99, 'u'));
}

TEST_F(LoginDialogTest, TitleLineNamesOnlyTheHost) {
    struct Case {
        const char* url;
        const char* host;
    };
    // The cases cover a second URL in the query, which is ignored, a port, which stays part of the
    // name, and a bare host without a scheme, which is used as it is.
    for (const Case& c :
         {Case{"https://databox.example/as/login?uri=https://other.example/", "databox.example"},
          Case{"http://forms.example:8080/a/b", "forms.example:8080"}, Case{"forms.example", "forms.example"}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ServerLoginDialog::TitleLine(c.url).toStdString(),
                  std::string("The server ") + c.host + " is asking for your user name and password.");
    }
    LoginRequest request = Request(AuthScheme::Basic);
    ServerLoginDialog dialog(request);
    EXPECT_EQ(dialog.titleLabel()->text(), "The server databox.example is asking for your user name and password.");
    EXPECT_EQ(dialog.windowTitle().toStdString(),
              GetProductName() + " (" + BuildBitsText() + "b) " + GetProductVersion() + ": Autentication");
}

// Both dialogs use the same scheme, so the message is the only difference between them, and the
// first stays open until the heights are compared.
TEST_F(LoginDialogTest, ServerMessageIsShownOnlyWhenGivenAndAnEmptyOneShrinksTheDialog) {
    LoginRequest withMessage = Request(AuthScheme::TotpSendSms, "Wrong code");
    ServerLoginDialog shown(withMessage);
    shown.show();
    EXPECT_TRUE(shown.messageLabel()->isVisible());
    EXPECT_EQ(shown.messageLabel()->text(), "Wrong code");
    EXPECT_EQ(shown.messageLabel()->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    LoginRequest withoutMessage = Request(AuthScheme::TotpSendSms);
    ServerLoginDialog hidden(withoutMessage);
    hidden.show();
    EXPECT_FALSE(hidden.messageLabel()->isVisible());
    EXPECT_LT(hidden.height(), shown.height());
}

// Totp disables the name and password edits, so typing has to start at the code. Hotp shows a code
// edit too, but there the user name is still open and comes first.
TEST_F(LoginDialogTest, FocusStartsInTheCodeEditForTotpElseInTheUserName) {
    for (AuthScheme scheme : {AuthScheme::Totp, AuthScheme::Hotp}) {
        LoginRequest request = Request(scheme);
        ServerLoginDialog dialog(request);
        dialog.show();
        // Focus is read only once the window is exposed; a window that never appears ends the test
        // here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QWidget* expected = scheme == AuthScheme::Totp ? static_cast<QWidget*>(dialog.codeEdit()) : dialog.userEdit();
        EXPECT_EQ(dialog.focusWidget(), expected);
    }
}

}  // namespace
