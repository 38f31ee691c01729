#pragma once
#include "common/Dialogs.h"

namespace qse::ui {

// The dialogs on a display, with Qt Widgets. Every call runs on the GUI
// thread (the thread that executes the task).
class QtDialogs : public Dialogs {
public:
    QtDialogs();

    bool interactive() const override { return true; }
    BoxAnswer messageBox(BoxIcon icon, BoxButtons buttons, const std::string& title, const std::string& text) override;
    void about(const std::string& caption, const std::string& heading, const std::string& text) override;
    std::unique_ptr<WaitIndicator> createWait(const std::string& text) override;
    SignerDialogResult signer(const SignerDialogRequest& request) override;
    PasswordResult password(const PasswordRequest& request) override;
    bool login(LoginRequest& request) override;
    std::optional<std::string> openFile(const FileDialogRequest& request) override;
    std::optional<std::string> saveFile(const FileDialogRequest& request) override;
    void viewCertificate(const CertView& view) override;
    std::optional<std::size_t> chooseScanner(const ScanDialogRequest& request) override;
    bool acceptCertificateProblem(const std::string& host, const std::string& problem) override;
};

}  // namespace qse::ui
