#pragma once
#include <QDialog>
#include <vector>

#include "common/Dialogs.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace qse::ui {

// The certificate page: the list of certificates.
class CTabSign : public QWidget {
    Q_OBJECT
public:
    explicit CTabSign(QWidget* parent = nullptr);
    QTableWidget* list() const { return list_; }

private:
    QTableWidget* list_;
};

// The data page: the text about to be signed.
class CTabDocument : public QWidget {
    Q_OBJECT
public:
    explicit CTabDocument(QWidget* parent = nullptr);
    QPlainTextEdit* text() const { return text_; }

private:
    QPlainTextEdit* text_;
};

// The window in which the user picks a certificate (sign, choosecert and
// the client-certificate login). Settings stay with the caller: the request
// brings the remembered row and the show-all state, the result the state to
// remember.
class CSealdeskDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSealdeskDlg(const SignerDialogRequest& request, QWidget* parent = nullptr);

    const SignerDialogResult& signerResult() const { return result_; }

    // For the tests and the renderer.
    QTableWidget* list() const { return signPage_->list(); }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* viewButton() const { return view_; }
    QCheckBox* showAllBox() const { return showAll_; }
    QTabWidget* tabs() const { return tabs_; }
    QPlainTextEdit* documentText() const { return documentPage_->text(); }

public slots:
    void confirm();
    void reject() override;
    void rowActivated();
    void showAllClicked();
    void viewClicked();
    void tabChanged(int index);

private:
    void fillList();
    void selectionChanged();
    // The identifier of the selected row, empty when none.
    std::string selectedId() const;
    void loadPreview();

    const SignerDialogRequest& request_;
    SignerDialogResult result_;
    bool showAllState_ = false;
    bool previewLoaded_ = false;
    QTabWidget* tabs_;
    CTabSign* signPage_;
    CTabDocument* documentPage_;
    QPushButton* confirm_;
    QPushButton* cancel_;
    QPushButton* view_;
    QCheckBox* showAll_;
};

}  // namespace qse::ui
