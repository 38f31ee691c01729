/*
 * Builds the signer dialog from a request whose callbacks are fakes and checks its list, buttons,
 * tabs and result. The fixture's callbacks write each call into its vectors, so a test can tell
 * what the dialog asked for and how often. Most tests drive the dialog through its accessors and
 * methods without running a modal loop, then read signerResult() after it was confirmed or
 * rejected. Row numbers in the expectations count the sorted list, not the order in which Rows()
 * gives the certificates.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "tests/support/TestEnv.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/SealdeskDlg.h"

using namespace qse;
using qse::ui::CSealdeskDlg;

namespace {

// Three certificates that need a key for signing, one more with show-all.
std::vector<CertRow> Rows(bool showAll) {
    // Deliberately out of order: sorted with regard to case, "Beta" would come before "alpha", as
    // capitals have lower codes. ID-Z must stay first, since the single-certificate test keeps
    // just the first row.
    std::vector<CertRow> rows = {
        {"zeta Person", "CA", "01.01.2026", "01.01.2027", "z", "ID-Z"},
        {"alpha Person", "CA", "01.01.2026", "01.01.2027", "a", "ID-A"},
        {"Beta Person", "CA", "01.01.2026", "01.01.2027", "b", "ID-B"},
    };
    if (showAll) rows.push_back({"Gamma Auth", "CA", "01.01.2026", "01.01.2027", "g", "ID-G"});
    return rows;
}

class SignerDialogTest : public ::testing::Test {
protected:
    // Widgets cannot be made before a QApplication exists.
    void SetUp() override { test::StartQt(); }

    // The callbacks capture the fixture, so a dialog made from this request must not outlive the
    // test. Tests replace single fields before they build the dialog.
    SignerDialogRequest Request(int kind = 5) {
        SignerDialogRequest request;
        request.taskKind = kind;
        request.listCertificates = [this](bool showAll) {
            listedWith.push_back(showAll);
            return Rows(showAll);
        };
        request.fetchPreview = [this](const std::string& url) -> std::optional<std::string> {
            fetchedUrls.push_back(url);
            // The address is recorded before this check, so failed attempts count too. With
            // fetchFailures at 1 the first call gives nothing and the second gives the text.
            if (fetchFailures > 0) {
                --fetchFailures;
                return std::nullopt;
            }
            return std::string("<data>Příliš žluťoučký</data>");
        };
        request.viewCertificate = [this](const std::string& id) { viewed.push_back(id); };
        return request;
    }

    // Needs an item in each cell of the column, as item() returns null for an empty one.
    static QStringList Column(const CSealdeskDlg& dialog, int column) {
        QStringList texts;
        for (int row = 0; row < dialog.list()->rowCount(); ++row) texts << dialog.list()->item(row, column)->text();
        return texts;
    }

    // Gives -1 when nothing is selected, which lets the case tables compare with one number.
    static int SelectedRow(const CSealdeskDlg& dialog) {
        auto rows = dialog.list()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    }

    test::TestEnv env;
    // googletest makes a new fixture for each test, so the records start empty there, but they add
    // up over the dialogs built within one test.
    std::vector<bool> listedWith;
    std::vector<std::string> fetchedUrls;
    std::vector<std::string> viewed;
    int fetchFailures = 0;
};

TEST_F(SignerDialogTest, RowsAreSortedByDisplayNameIgnoringCaseWithTheIdColumnHidden) {
    auto request = Request();
    CSealdeskDlg dialog(request);
    EXPECT_EQ(Column(dialog, 0), QStringList({"alpha Person", "Beta Person", "zeta Person"}));
    EXPECT_EQ(Column(dialog, 5), QStringList({"ID-A", "ID-B", "ID-Z"}));
    EXPECT_TRUE(dialog.list()->isColumnHidden(5));
    EXPECT_EQ(dialog.list()->horizontalHeaderItem(0)->text(), "Issued to");
    EXPECT_EQ(dialog.list()->horizontalHeaderItem(3)->text(), "Expiration date");
}

TEST_F(SignerDialogTest, RememberedCertificateIsPreselectedAndEnablesTheButtons) {
    struct Case {
        const char* remembered;
        int selectedRow;  // after sorting; -1 none
    };
    // The sorted ids are ID-A, ID-B, ID-Z, so ID-B is row 1. The last case shows that ids are
    // compared with case, unlike the names in the sort.
    for (const Case& c : {Case{"ID-B", 1}, Case{"ID-Z", 2}, Case{"ID-GONE", -1}, Case{"", -1}, Case{"id-b", -1}}) {
        SCOPED_TRACE(c.remembered);
        auto request = Request();
        request.rememberedId = c.remembered;
        CSealdeskDlg dialog(request);
        EXPECT_EQ(SelectedRow(dialog), c.selectedRow);
        EXPECT_EQ(dialog.confirmButton()->isEnabled(), c.selectedRow >= 0);
        EXPECT_EQ(dialog.viewButton()->isEnabled(), c.selectedRow >= 0);
    }
}

TEST_F(SignerDialogTest, ASingleCertificateWithNothingRememberedStartsSelected) {
    struct Case {
        const char* remembered;
        int rows;
        int selectedRow;
    };
    // A remembered id that is not in the list keeps even a lone certificate unselected; only an
    // empty id lets it start selected.
    for (const Case& c : {Case{"", 1, 0}, Case{"ID-GONE", 1, -1}, Case{"", 2, -1}}) {
        SCOPED_TRACE(std::string(c.remembered) + " " + std::to_string(c.rows));
        auto request = Request();
        request.rememberedId = c.remembered;
        request.listCertificates = [&c](bool) {
            auto rows = Rows(false);
            rows.resize(static_cast<std::size_t>(c.rows));
            return rows;
        };
        CSealdeskDlg dialog(request);
        EXPECT_EQ(SelectedRow(dialog), c.selectedRow);
        EXPECT_EQ(dialog.confirmButton()->isEnabled(), c.selectedRow >= 0);
        if (c.selectedRow < 0) continue;
        // Enter signs with it at once.
        dialog.show();
        // The key goes to the list, not to the confirm button, so this covers the list's own
        // handling of Enter.
        QTest::keyClick(dialog.list(), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.signerResult().chosenId, "ID-Z");
    }
}

TEST_F(SignerDialogTest, HeadersFitTheirTextAndTheRowsReachTheRightEdge) {
    env.setEnv("LANGUAGE", std::nullopt);
    for (const char* language : {"en", "cs", "sk"}) {
        SCOPED_TRACE(language);
        SetLanguage(language);
        auto request = Request();
        CSealdeskDlg dialog(request);
        QHeaderView* header = dialog.list()->horizontalHeader();
        // Column 5 holds the hidden ids and is left out.
        for (int column = 0; column < 5; ++column)
            EXPECT_GE(header->sectionSize(column),
                      header->fontMetrics().horizontalAdvance(dialog.list()->horizontalHeaderItem(column)->text()))
                << column;
        EXPECT_TRUE(header->stretchLastSection());
    }
    // The language outlives this test, and others compare English texts. The checks above are
    // EXPECTs, which do not leave the test, so a failed one still gets here.
    SetLanguage("en");
}

TEST_F(SignerDialogTest, ButtonsFollowTheSelection) {
    auto request = Request();
    CSealdeskDlg dialog(request);
    ASSERT_FALSE(dialog.confirmButton()->isEnabled());
    // Row 2 after sorting is "zeta Person", hence ID-Z below.
    dialog.list()->selectRow(2);
    EXPECT_TRUE(dialog.confirmButton()->isEnabled());
    EXPECT_TRUE(dialog.viewButton()->isEnabled());
    dialog.viewClicked();
    EXPECT_EQ(viewed, std::vector<std::string>{"ID-Z"});
    dialog.list()->clearSelection();
    EXPECT_FALSE(dialog.confirmButton()->isEnabled());
    EXPECT_FALSE(dialog.viewButton()->isEnabled());
}

TEST_F(SignerDialogTest, EmptyListLeavesConfirmAndViewDisabled) {
    auto request = Request();
    request.listCertificates = [](bool) { return std::vector<CertRow>{}; };
    CSealdeskDlg dialog(request);
    EXPECT_EQ(dialog.list()->rowCount(), 0);
    EXPECT_FALSE(dialog.confirmButton()->isEnabled());
    EXPECT_FALSE(dialog.viewButton()->isEnabled());
}

TEST_F(SignerDialogTest, ShowAllRefillsTheListAndIsReturnedOnlyWhenConfirmedWithTheButton) {
    auto request = Request();
    request.rememberedId = "ID-G";
    CSealdeskDlg dialog(request);
    EXPECT_EQ(SelectedRow(dialog), -1);  // not offered without show-all
    // Clicks near the left edge, where the indicator is. A check box ignores clicks beyond its
    // indicator and text, and the middle of a wide one can lie there.
    QTest::mouseClick(dialog.showAllBox(), Qt::LeftButton, {}, QPoint(5, dialog.showAllBox()->height() / 2));
    ASSERT_TRUE(dialog.showAllBox()->isChecked());
    // One call while the dialog is built, one after the click.
    EXPECT_EQ(listedWith, (std::vector<bool>{false, true}));
    EXPECT_EQ(Column(dialog, 0), QStringList({"alpha Person", "Beta Person", "Gamma Auth", "zeta Person"}));
    // The remembered id is looked for again after the refill: ID-G is now third of four.
    EXPECT_EQ(SelectedRow(dialog), 2);

    dialog.confirm();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.signerResult().cancelled);
    EXPECT_EQ(dialog.signerResult().chosenId, "ID-G");
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(dialog.signerResult().showAllToStore.has_value());
    EXPECT_TRUE(*dialog.signerResult().showAllToStore);
}

TEST_F(SignerDialogTest, DoubleClickConfirmsWithoutTheShowAllState) {
    auto request = Request();
    request.showAll = true;
    CSealdeskDlg dialog(request);
    EXPECT_TRUE(dialog.showAllBox()->isChecked());
    EXPECT_EQ(listedWith, std::vector<bool>{true});
    dialog.list()->selectRow(0);
    // Called directly in place of a real double click. The box is checked, yet showAllToStore
    // stays empty, unlike after confirm().
    dialog.rowActivated();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.signerResult().chosenId, "ID-A");
    EXPECT_FALSE(dialog.signerResult().showAllToStore.has_value());
}

TEST_F(SignerDialogTest, CancelReportsCancelled) {
    auto request = Request();
    request.rememberedId = "ID-A";
    CSealdeskDlg dialog(request);
    dialog.reject();
    // Holds although the test never calls show().
    EXPECT_TRUE(dialog.signerResult().shown);
    EXPECT_TRUE(dialog.signerResult().cancelled);
    EXPECT_FALSE(dialog.signerResult().showAllToStore.has_value());
}

TEST_F(SignerDialogTest, CaptionAndConfirmTextByTaskKind) {
    // Built from the same functions as the product uses, so the test does not depend on the
    // version or the word size of the build.
    std::string prefix = GetProductName() + " (" + BuildBitsText() + "b) " + GetProductVersion() + ": ";
    struct Case {
        int kind;
        std::string caption;
        const char* button;
    };
    for (const Case& c : {Case{4, prefix + "Choose certificate", "OK"}, Case{5, prefix + "Sign data", "Sign"},
                          Case{7, prefix + "Log in to https://server.example/as", "OK"}}) {
        SCOPED_TRACE(c.kind);
        auto request = Request(c.kind);
        // Set for each kind, but only the caption of kind 7 contains it.
        request.loginTarget = "https://server.example/as";
        CSealdeskDlg dialog(request);
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.caption);
        EXPECT_EQ(dialog.confirmButton()->text(), c.button);
    }
}

TEST_F(SignerDialogTest, DataTabOnlyWithAPreviewAddress) {
    auto request = Request();
    CSealdeskDlg plain(request);
    EXPECT_EQ(plain.tabs()->count(), 1);
    EXPECT_EQ(plain.tabs()->tabText(0), "Certificates list");

    // The first dialog was built before this change and keeps its single tab.
    request.previewUrl = "https://forms.example/preview";
    CSealdeskDlg withData(request);
    ASSERT_EQ(withData.tabs()->count(), 2);
    EXPECT_EQ(withData.tabs()->tabText(1), "Data being signed");
    EXPECT_TRUE(fetchedUrls.empty());  // nothing downloaded before the tab is chosen
}

TEST_F(SignerDialogTest, PreviewIsDownloadedOnceOnFirstSelectionAndRetriedAfterAFailure) {
    auto request = Request();
    request.previewUrl = "https://forms.example/preview";
    fetchFailures = 1;
    CSealdeskDlg dialog(request);
    // isVisible() is false for each child of a hidden window, so the checks of the view button
    // need the dialog shown.
    dialog.show();

    dialog.tabs()->setCurrentIndex(1);
    EXPECT_EQ(fetchedUrls.size(), 1u);
    EXPECT_TRUE(dialog.documentText()->toPlainText().isEmpty());
    EXPECT_FALSE(dialog.viewButton()->isVisible());

    dialog.tabs()->setCurrentIndex(0);
    EXPECT_TRUE(dialog.viewButton()->isVisible());
    dialog.tabs()->setCurrentIndex(1);
    // The failed first download was not kept as a result, so coming back to the tab asks again.
    EXPECT_EQ(fetchedUrls.size(), 2u);
    EXPECT_EQ(dialog.documentText()->toPlainText(), QString::fromUtf8("<data>Příliš žluťoučký</data>"));

    dialog.tabs()->setCurrentIndex(0);
    dialog.tabs()->setCurrentIndex(1);
    // Still two entries after a third visit: a successful download is not repeated.
    EXPECT_EQ(fetchedUrls, (std::vector<std::string>(2, "https://forms.example/preview")));
}

TEST_F(SignerDialogTest, TabAreaGrowsWithTheWindow) {
    auto request = Request();
    CSealdeskDlg dialog(request);
    dialog.show();
    QSize before = dialog.tabs()->size();
    dialog.resize(dialog.size() + QSize(200, 150));
    // Lets pending layout work finish before the size is read. The tabs must take up the whole
    // growth in both directions.
    QApplication::processEvents();
    EXPECT_EQ(dialog.tabs()->size(), before + QSize(200, 150));
}

}  // namespace
