#pragma once
#include <deque>
#include <string>
#include <vector>

#include "common/Dialogs.h"

namespace qse::test {

// Answers dialogs from a script and records every call.
//
// Script lines, taken in order by the dialog they name:
//   messagebox ok|yes|no
//   signer choose ID | signer first | signer cancel
//   preview                              (the signer dialog opens its data page)
//   password ok TEXT | password cancel   (a notice is recorded as " [NOTICE]")
//   login ok USER PASSWORD CODE | login cancel
//   openfile PATH | openfile cancel      (savefile likewise)
//   certproblem yes|no
//   scanner INDEX | scanner cancel       (INDEX counts the devices from 0)
// A dialog without a scripted answer counts as one that could not be shown.
// Transcript lines: "KIND: detail" with line breaks written as "\n".
class ScriptedDialogs : public Dialogs {
public:
    explicit ScriptedDialogs(std::vector<std::string> script = {}, std::string transcriptPath = {});
    // The script and transcript files named by QSE_DIALOG_SCRIPT and QSE_DIALOG_TRANSCRIPT.
    static std::unique_ptr<ScriptedDialogs> FromEnvironment();

    const std::vector<std::string>& transcript() const { return transcript_; }
    void add(const std::string& line) { script_.push_back(line); }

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

private:
    // The next answer for a dialog kind (the rest of its line), or nothing.
    std::optional<std::string> take(const std::string& kind);
    void record(const std::string& line);

    std::deque<std::string> script_;
    std::string transcriptPath_;
    std::vector<std::string> transcript_;
};

}  // namespace qse::test
