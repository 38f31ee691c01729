/*
 * Fills in CPasswordDlg, calls confirm() and checks the outcome in two places: the dialog's result
 * with takePassword(), and the error boxes collected by a ScriptedDialogs recorder. The recorder
 * is installed with SetDialogs() before a dialog is made and removed after the test. Its
 * transcript grows during a test, so a loop over several cases compares its length before and
 * after each confirm().
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/PasswordDlg.h"

using namespace qse;
using qse::ui::CPasswordDlg;

namespace {

// The error boxes of the dialog reach the process's dialogs through the log;
// a recording stand-in takes them here.
class PasswordDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartQt();
        auto recorder = std::make_unique<test::ScriptedDialogs>();
        // The raw pointer is taken before the move, since SetDialogs() receives the ownership and
        // recorder is null afterwards.
        boxes = recorder.get();
        SetDialogs(std::move(recorder));
    }
    // Takes the recorder out of the process-wide slot so it does not carry over into the next
    // test; boxes must not be used after this.
    void TearDown() override { SetDialogs(nullptr); }

    const std::vector<std::string>& Messages() const { return boxes->transcript(); }

    test::TestEnv env;
    // Not owned; points into the recorder handed to SetDialogs().
    test::ScriptedDialogs* boxes = nullptr;
};

// A text as the recorder writes it: line breaks as "\n".
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Only the first broken rule is reported. An empty required password with a non-ASCII, different
// confirmation gives 168 alone, and "\xc5\xa1" against "other" gives 185, not 164.
TEST_F(PasswordDialogTest, OkRulesInOrderEmptyThenAsciiThenConfirmation) {
    struct Case {
        const char* name;
        PasswordMode mode;
        bool required;
        const char* password;
        const char* confirmation;
        int message;  // 0: accepted
    };
    // Message 168 is for an empty password, 185 for a disallowed character, 164 for a differing
    // confirmation. Space and "~" pass while tab and DEL fail, which pins both ends of the
    // printable ASCII range. The character and confirmation rules hold for new passwords only: an
    // existing one with a caron is accepted although its confirmation is empty.
    const Case cases[] = {
        {"empty before the other checks", PasswordMode::NewKey, true, "", "x\xc4\x8d", 168},
        {"empty allowed when not required", PasswordMode::KeyPassword, false, "", "", 0},
        {"empty existing password", PasswordMode::PfxPassword, true, "", "", 168},
        {"caron in a new password", PasswordMode::NewKey, true, "heslo\xc5\xa1", "heslo\xc5\xa1", 185},
        {"caron in an existing password", PasswordMode::KeyPassword, true, "heslo\xc5\xa1", "", 0},
        {"tab in a new password", PasswordMode::NewPfx, true, "a\tb", "a\tb", 185},
        {"DEL in a new password", PasswordMode::NewKey, true, "ab\x7f", "ab\x7f", 185},
        {"ASCII checked before the confirmation", PasswordMode::NewKey, true, "\xc5\xa1", "other", 185},
        {"confirmation differs in case", PasswordMode::NewKey, true, "Secret 1~", "secret 1~", 164},
        {"confirmation equal", PasswordMode::NewPfx, true, " !Secret~", " !Secret~", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Messages().size();
        CPasswordDlg dialog(c.mode, c.required);
        dialog.passwordEdit()->setText(QString::fromUtf8(c.password));
        dialog.confirmationEdit()->setText(QString::fromUtf8(c.confirmation));
        dialog.confirm();
        if (c.message == 0) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(Messages().size(), before);
            // The password comes back as the same UTF-8 bytes that went in, including the two
            // bytes of a letter with a caron.
            EXPECT_EQ(dialog.takePassword(), c.password);
        } else {
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            // Exactly one box per refusal; the assertion also guards the back() call below.
            ASSERT_EQ(Messages().size(), before + 1);
            const std::string& box = Messages().back();
            EXPECT_EQ(box.rfind("messagebox: error|", 0), 0u) << box;
            std::string oneLine = OneLine(FormatResString(c.message));
            // The transcript entry ends with the message text, so only a tail of that length is
            // compared and the part between the icon and the text is left open.
            EXPECT_EQ(box.substr(box.size() - oneLine.size()), oneLine);
            // The input stays for the user to correct.
            EXPECT_EQ(dialog.passwordEdit()->text(), QString::fromUtf8(c.password));
        }
    }
}

TEST_F(PasswordDialogTest, AsciiMessageShowsItsPercentSignOnce) {
    CPasswordDlg dialog(PasswordMode::NewKey, true);
    // One non-ASCII letter is enough to get message 185. The confirmation can stay empty because
    // the character check comes before it.
    dialog.passwordEdit()->setText(QString::fromUtf8("\xc4\x8d"));
    dialog.confirm();
    ASSERT_FALSE(Messages().empty());
    const std::string& box = Messages().back();
    EXPECT_NE(box.find("$ % &"), std::string::npos) << box;
    EXPECT_EQ(box.find("%%"), std::string::npos) << box;
}

// Both fields get the same 60 characters, so they still match when confirm() compares them, and 49
// are handed over.
TEST_F(PasswordDialogTest, PasswordIsCutAtFortyNineCharacters) {
    const std::string sixty(60, 'p');
    CPasswordDlg dialog(PasswordMode::NewKey, true);
    dialog.passwordEdit()->setText(QString::fromStdString(sixty));
    dialog.confirmationEdit()->setText(QString::fromStdString(sixty));
    dialog.confirm();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.takePassword(), std::string(49, 'p'));
}

TEST_F(PasswordDialogTest, CaptionAndConfirmationByMode) {
    struct Case {
        PasswordMode mode;
        const char* caption;
        bool confirmation;
    };
    // The caption depends on key or PFX, the confirmation field on new or existing, so four modes
    // cover each pairing.
    for (const Case& c : {Case{PasswordMode::NewKey, "Private key password", true},
                          Case{PasswordMode::NewPfx, "Certificate password (PFX)", true},
                          Case{PasswordMode::KeyPassword, "Private key password", false},
                          Case{PasswordMode::PfxPassword, "Certificate password (PFX)", false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        CPasswordDlg dialog(c.mode, true);
        // In "%1b" the marker is %1 and the b is literal. The three-argument arg() replaces all
        // markers in one pass, so a percent sign inside a value is not taken for a marker.
        EXPECT_EQ(dialog.windowTitle(), QString("Quiravel Signing Extension (%1b) %2: %3")
                                            .arg(QString::fromStdString(BuildBitsText()),
                                                 QString::fromStdString(GetProductVersion()), c.caption));
        EXPECT_EQ(!dialog.confirmationEdit()->isHidden(), c.confirmation);
        EXPECT_EQ(!dialog.confirmationLabel()->isHidden(), c.confirmation);
        EXPECT_EQ(dialog.confirmationLabel()->text(), "Confirm password:");
    }
}

// Why a PIN is asked again is shown above the fields, as plain text.
TEST_F(PasswordDialogTest, NoticeShowsOnlyWhenGiven) {
    CPasswordDlg dialog(PasswordMode::KeyPassword, true);
    EXPECT_TRUE(dialog.noticeLabel()->isHidden());
    // The tags are there on purpose: with Qt's default automatic format the label could render
    // them as bold. text() returns the string unchanged in either format, so textFormat() is
    // checked as well.
    dialog.setNotice("Wrong PIN. <b>One</b> try is left before the PIN is locked.");
    EXPECT_FALSE(dialog.noticeLabel()->isHidden());
    EXPECT_EQ(dialog.noticeLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.noticeLabel()->text(), "Wrong PIN. <b>One</b> try is left before the PIN is locked.");
    // An empty notice hides the label again, so one dialog can drop a notice it has shown.
    dialog.setNotice("");
    EXPECT_TRUE(dialog.noticeLabel()->isHidden());
}

}  // namespace
