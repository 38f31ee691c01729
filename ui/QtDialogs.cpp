/*
 * Shows the program's dialogs with Qt Widgets and turns what the user did into plain result
 * values. Apart from the wait window, a call builds its dialog on ActiveParent(), runs it through
 * RunModal() and reads the outcome from the dialog object before that goes out of scope. Login
 * differs: it returns only yes or no, and the answers land in the caller's request.
 */
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "common/ResText.h"
#include "ui/AboutDlg.h"
#include "ui/CertificateViewer.h"
#include "ui/DialogFrame.h"
#include "ui/DisplayProbe.h"
#include "ui/FileDialogs.h"
#include "ui/MessageBoxes.h"
#include "ui/PasswordDlg.h"
#include "ui/ScanDlg.h"
#include "ui/SealdeskDlg.h"
#include "ui/ServerLoginDialog.h"
#include "ui/UiText.h"
#include "ui/WaitDlg.h"

namespace qse::ui {

namespace {

// Owns its window, which goes when the caller drops the pointer from createWait(). No modal loop
// is started here.
class QtWait : public WaitIndicator {
public:
    explicit QtWait(const std::string& text) : dialog_(QString::fromStdString(text)) {}
    void show() override { dialog_.showNow(); }
    void setProgress(int percent) override { dialog_.setProgress(percent); }

private:
    CWaitDlg dialog_;
};

// Qt's own texts (file dialog, context menus) in the chosen language, when
// the system has the translations.
void InstallQtTranslation() {
    const char* code = nullptr;
    switch (ResolvedLanguage()) {
        case LanguageId::Czech: code = "cs"; break;
        case LanguageId::Slovak: code = "sk"; break;
        // Other languages keep Qt's built-in English texts.
        default: return;
    }
    // Static because installTranslator() does not take ownership: a plain local would be destroyed
    // on return, and its texts would go with it.
    static QTranslator translator;
    if (translator.load(QStringLiteral("qtbase_%1").arg(QLatin1String(code)),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}

std::optional<std::string> RunFileDialog(const FileDialogRequest& request, bool save) {
    auto dialog = MakeFileDialog(request, save, ActiveParent());
    if (RunModal(*dialog) != QDialog::Accepted) return std::nullopt;
    QStringList files = dialog->selectedFiles();
    // Accepting without a file counts as cancelling; of several files the first is taken.
    if (files.isEmpty()) return std::nullopt;
    return ToUtf8(files.first());
}

}  // namespace

QtDialogs::QtDialogs() {
    // Must come first: a translator can only be installed on an existing application object.
    EnsureApplication();
    InstallQtTranslation();
}

BoxAnswer QtDialogs::messageBox(BoxIcon icon, BoxButtons buttons, const std::string& title, const std::string& text) {
    auto box = MakeMessageBox(icon, buttons, title, text, ActiveParent());
    RunModal(*box);
    return AnswerOf(*box, buttons);
}

void QtDialogs::about(const std::string& caption, const std::string& heading, const std::string& text) {
    CAboutDlg dialog(caption, heading, text, ActiveParent());
    RunModal(dialog);
}

std::unique_ptr<WaitIndicator> QtDialogs::createWait(const std::string& text) {
    return std::make_unique<QtWait>(text);
}

SignerDialogResult QtDialogs::signer(const SignerDialogRequest& request) {
    CSealdeskDlg dialog(request, ActiveParent());
    RunModal(dialog);
    return dialog.signerResult();
}

PasswordResult QtDialogs::password(const PasswordRequest& request) {
    CPasswordDlg dialog(request.mode, request.requireNonEmpty, ActiveParent());
    dialog.setNotice(request.notice);
    PasswordResult result;
    // Set whatever the user does, so a caller can tell a cancelled prompt from one that was never
    // displayed.
    result.shown = true;
    result.ok = RunModal(dialog) == QDialog::Accepted;
    if (result.ok) {
        std::string text = dialog.takePassword();
        result.password = Secret::Take(text);
    }
    return result;
}

bool QtDialogs::login(LoginRequest& request) {
    // These schemes have nothing to ask for, so no window opens and the request stays unchanged.
    if (request.scheme == AuthScheme::None || request.scheme == AuthScheme::Unknown) return false;
    ServerLoginDialog dialog(request, ActiveParent());
    return RunModal(dialog) == QDialog::Accepted;
}

std::optional<std::string> QtDialogs::openFile(const FileDialogRequest& request) {
    return RunFileDialog(request, false);
}

std::optional<std::string> QtDialogs::saveFile(const FileDialogRequest& request) {
    return RunFileDialog(request, true);
}

void QtDialogs::viewCertificate(const CertView& view) {
    CertificateViewer dialog(view, ActiveParent());
    RunModal(dialog);
}

std::optional<std::size_t> QtDialogs::chooseScanner(const ScanDialogRequest& request) {
    CScanDlg dialog(request, ActiveParent());
    RunModal(dialog);
    // An index into request.devices; index 0 is a real choice, so "none" has to be nullopt.
    return dialog.chosenDevice();
}

bool QtDialogs::acceptCertificateProblem(const std::string& host, const std::string& problem) {
    auto box = MakeCertificateProblemBox(host, problem, ActiveParent());
    RunModal(*box);
    // The button set must match the one the box was made with. Any answer but Yes refuses.
    return AnswerOf(*box, BoxButtons::YesNo) == BoxAnswer::Yes;
}

}  // namespace qse::ui
