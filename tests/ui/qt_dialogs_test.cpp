/*
 * Drives the modal dialogs of QtDialogs as a user would, with key presses and mouse clicks, and
 * checks what comes back to the caller. Such a call blocks until its dialog closes, so a test
 * first queues its action with WhenShown() and then makes the call; the action runs inside the
 * dialog's event loop and has to close the dialog. One queued action serves one dialog and is
 * queued anew for the next. The wait window does not block, so its test looks for it among the
 * application's top-level widgets instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/support/TestEnv.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/QtDialogs.h"
#include "ui/ScanDlg.h"
#include "ui/UiText.h"
#include "ui/WaitDlg.h"

using namespace qse;

namespace {

// Acts on the modal dialog that the next exec() brings up.
void WhenShown(std::function<void(QWidget&)> act) {
    // The zero timer cannot fire until an event loop runs, here the one inside exec(), when the
    // dialog is already up. The action is captured by copy because WhenShown() has returned by
    // then.
    QTimer::singleShot(0, [act] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        act(*modal);
    });
}

class QtDialogsTest : public ::testing::Test {
protected:
    // gtest calls SetUp() after the fixture's members are constructed, so env and dialogs exist
    // before StartQt() runs.
    void SetUp() override { test::StartQt(); }
    test::TestEnv env;
    ui::QtDialogs dialogs;
};

TEST_F(QtDialogsTest, CertificateProblemIsAcceptedOnlyByAClickOnYes) {
    // Return presses the default button, and the expected false means that this must not be Yes: a
    // hasty Enter does not accept the certificate.
    WhenShown([](QWidget& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_FALSE(dialogs.acceptCertificateProblem("forms.example", "unable to get local issuer certificate"));

    WhenShown([](QWidget& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_FALSE(dialogs.acceptCertificateProblem("forms.example", "expired"));

    WhenShown([](QWidget& box) {
        auto& message = static_cast<QMessageBox&>(box);
        EXPECT_TRUE(message.text().contains("forms.example"));
        EXPECT_TRUE(message.text().contains("expired"));
        QTest::mouseClick(message.button(QMessageBox::Yes), Qt::LeftButton);
    });
    EXPECT_TRUE(dialogs.acceptCertificateProblem("forms.example", "expired"));
}

TEST_F(QtDialogsTest, MessageBoxAnswers) {
    WhenShown([](QWidget& box) {
        auto& message = static_cast<QMessageBox&>(box);
        EXPECT_EQ(message.icon(), QMessageBox::Warning);
        EXPECT_EQ(message.windowTitle(), "Application update");
        QTest::mouseClick(message.button(QMessageBox::No), Qt::LeftButton);
    });
    EXPECT_EQ(dialogs.messageBox(BoxIcon::Warning, BoxButtons::YesNo, "Application update", "Download?"),
              BoxAnswer::No);

    // Return answers Yes here, unlike in the certificate question, where it must refuse.
    WhenShown([](QWidget& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(dialogs.messageBox(BoxIcon::Warning, BoxButtons::YesNo, "Application update", "Download?"),
              BoxAnswer::Yes);

    WhenShown([](QWidget& box) {
        auto& message = static_cast<QMessageBox&>(box);
        EXPECT_EQ(message.icon(), QMessageBox::Critical);
        EXPECT_EQ(message.text(), "Certificate not found (-5)");
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(dialogs.messageBox(BoxIcon::Error, BoxButtons::Ok, "Error", "Certificate not found (-5)"), BoxAnswer::Ok);
}

TEST_F(QtDialogsTest, LoginWithoutAUsableSchemeIsNotShown) {
    // No action is queued, so a dialog that did appear would wait in its event loop with nobody to
    // close it.
    for (AuthScheme scheme : {AuthScheme::None, AuthScheme::Unknown}) {
        LoginRequest request;
        request.scheme = scheme;
        EXPECT_FALSE(dialogs.login(request));
    }
}

TEST_F(QtDialogsTest, SignerAndPasswordResultsFromAnExecutedDialog) {
    SignerDialogRequest request;
    request.taskKind = 4;
    request.rememberedId = "ID-1";
    // The only row carries the remembered ID, so Return alone is enough to choose it.
    request.listCertificates = [](bool) { return std::vector<CertRow>{{"Jan Novák", "CA", "", "", "", "ID-1"}}; };
    WhenShown([](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); });
    SignerDialogResult chosen = dialogs.signer(request);
    EXPECT_TRUE(chosen.shown);
    EXPECT_FALSE(chosen.cancelled);
    EXPECT_EQ(chosen.chosenId, "ID-1");
    // The optional must hold a value, false, and not be empty, although the test touches no such
    // choice in the dialog.
    EXPECT_EQ(chosen.showAllToStore, std::optional<bool>(false));

    WhenShown([](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_TRUE(dialogs.signer(request).cancelled);

    WhenShown([](QWidget& dialog) {
        // The text goes to whichever widget has the focus, so this also checks that the password
        // can be typed without a click first.
        QTest::keyClicks(dialog.focusWidget(), "key pass");
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    PasswordResult password = dialogs.password({PasswordMode::KeyPassword, true, "key", {}});
    EXPECT_TRUE(password.shown);
    EXPECT_TRUE(password.ok);
    EXPECT_EQ(password.password.view(), "key pass");
}

// The question before a scan names who asks and the devices; only Scan (the
// default button) gives a device, the one selected; Cancel, Escape and a
// dialog with no device to choose give none.
TEST_F(QtDialogsTest, ScanDialogGivesTheChosenDeviceOnlyOnScan) {
    const ScanDialogRequest request{"https://forms.example:443", {"Office flatbed", "Hall feeder"}};
    WhenShown([](QWidget& dialog) {
        auto& scan = static_cast<ui::CScanDlg&>(dialog);
        EXPECT_EQ(scan.windowTitle(), ui::TaskCaption(105));
        EXPECT_TRUE(scan.textLabel()->text().contains("Scan requested by: https://forms.example:443"))
            << scan.textLabel()->text().toStdString();
        ASSERT_EQ(scan.deviceList()->count(), 2);
        EXPECT_EQ(scan.deviceList()->itemText(0), "Office flatbed");
        EXPECT_EQ(scan.deviceList()->itemText(1), "Hall feeder");
        // Moves the selection off the first device, so that the expected 1 cannot come from a
        // default.
        scan.deviceList()->setCurrentIndex(1);
        QTest::mouseClick(scan.scanButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialogs.chooseScanner(request), std::optional<std::size_t>(1));

    // With the selection untouched, Return gives index 0. That is a real device, so callers must
    // tell it from the empty optional.
    WhenShown([](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); });
    EXPECT_EQ(dialogs.chooseScanner(request), std::optional<std::size_t>(0));

    WhenShown([](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(dialogs.chooseScanner(request), std::nullopt);

    WhenShown([](QWidget& dialog) {
        auto& scan = static_cast<ui::CScanDlg&>(dialog);
        // Selecting a device and then cancelling must still give none.
        scan.deviceList()->setCurrentIndex(1);
        QTest::mouseClick(scan.cancelButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialogs.chooseScanner(request), std::nullopt);

    WhenShown([](QWidget& dialog) {
        auto& scan = static_cast<ui::CScanDlg&>(dialog);
        EXPECT_FALSE(scan.scanButton()->isEnabled());
        QTest::keyClick(&dialog, Qt::Key_Return);
        // Return is expected to do nothing while Scan is disabled, so the dialog is closed here;
        // otherwise chooseScanner() would not return.
        if (scan.isVisible()) scan.reject();
    });
    EXPECT_EQ(dialogs.chooseScanner({"https://forms.example:443", {}}), std::nullopt);
}

TEST_F(QtDialogsTest, WaitWindowShowsProgressDrivenByTheWaitingThread) {
    auto wait = dialogs.createWait("Downloading request...");
    wait->show();
    wait->setProgress(42);
    ui::CWaitDlg* window = nullptr;
    // The wait object gives no access to its widget, so the window is picked out by type; the
    // visibility check passes over any hidden one.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<ui::CWaitDlg*>(widget); candidate && candidate->isVisible())
            window = candidate;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->progressBar()->value(), 42);
    wait.reset();
    // No event loop runs between reset() and this check, so the window must be destroyed at once;
    // one merely hidden or left to deleteLater() would still be listed.
    for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<ui::CWaitDlg*>(widget), nullptr);
}

}  // namespace

// Fontconfig, under Qt, keeps a cache it never frees; that is not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its C name, so it needs external linkage and stays
    // outside the unnamed namespace. Each line of the string is one rule.
    return "leak:libfontconfig.so\n";
}
