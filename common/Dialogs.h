#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ModuleTable.h"
#include "common/Secret.h"

namespace qse {

// The one seam through which the system shows message boxes and dialogs.
// The Qt implementation lives in the dialogs module; without a display the
// headless one stands in; tests answer with a scripted one.

enum class BoxIcon { Error, Warning, Information, Question };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { NotShown, Ok, Yes, No };

// One row of the signer dialog's certificate list.
struct CertRow {
    std::string displayName;
    std::string issuerName;
    std::string validFrom;  // short date
    std::string validTo;    // short date
    std::string friendlyName;
    std::string id;  // certificate identifier
};

struct SignerDialogRequest {
    int taskKind = 0;  // 4 choosecert, 5 sign, 7 send (login)
    std::string filter;
    std::string previewUrl;    // empty: no data tab
    std::string loginTarget;   // server named in the login caption
    std::string rememberedId;  // row to preselect
    bool showAll = false;      // initial state of "Show all certificates"
    // Builds the rows for a show-all state, in list order.
    std::function<std::vector<CertRow>(bool showAll)> listCertificates;
    // Downloads the preview text (UTF-8) with its wait window; nothing on failure.
    std::function<std::optional<std::string>(const std::string& url)> fetchPreview;
    // Shows the certificate viewer for an identifier.
    std::function<void(const std::string& id)> viewCertificate;
};

struct SignerDialogResult {
    bool shown = false;
    bool cancelled = true;
    std::string chosenId;
    // Set when the user confirmed with the button: the box state to remember.
    std::optional<bool> showAllToStore;
};

enum class PasswordMode { NewKey = 0, NewPfx = 1, KeyPassword = 2, PfxPassword = 3 };

struct PasswordRequest {
    PasswordMode mode = PasswordMode::KeyPassword;
    bool requireNonEmpty = true;
    std::string context;  // what the password is for, e.g. the key or token name
    std::string notice;   // why it is asked again (a wrong PIN, tries left); empty the first time
};

struct PasswordResult {
    bool shown = false;
    bool ok = false;
    Secret password;
};

enum class AuthScheme { None = 0, Basic, Digest, Hotp, TotpSendSms, Totp, Unknown };

struct LoginRequest {
    std::string url;
    AuthScheme scheme = AuthScheme::None;
    std::string message;  // server's message, may be empty
    std::string user;     // read and updated, as are the password and the code
    Secret password;
    std::string code;
};

// One entry of a file dialog's type list.
struct FileFilter {
    std::string label;     // e.g. "Personal information exchange (*.pfx; *.p12)"
    std::string patterns;  // ";"-separated, e.g. "*.pfx;*.p12"
};

struct FileDialogRequest {
    std::string title;
    std::string filterText;  // e.g. "Personal information exchange (*.pfx; *.p12)"
    std::string defaultName;
    std::string initialDir;
    // The type list in order; when empty, filterText alone (if any) is the list.
    std::vector<FileFilter> filters;
    std::string defaultSuffix;  // added to a saved name without one, e.g. "pfx"
};

// The question before a scan: who asks for it, and the devices to choose from.
struct ScanDialogRequest {
    std::string requester;             // the server or page that asks, as the text names it
    std::vector<std::string> devices;  // the devices' labels, in list order
};

// What the certificate viewer shows.
struct CertView {
    std::string subject, issuer, validFrom, validTo, serial, sha1, sha256, keyUsage, qualified;
    std::string caption;
};

// A wait window for a running transfer, driven by the waiting thread.
class WaitIndicator {
public:
    virtual ~WaitIndicator() = default;
    virtual void show() = 0;
    virtual void setProgress(int percent) = 0;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Whether dialogs can be shown at all (false for the headless stand-in).
    virtual bool interactive() const = 0;
    virtual BoxAnswer messageBox(BoxIcon icon, BoxButtons buttons, const std::string& title,
                                 const std::string& text) = 0;
    virtual void about(const std::string& caption, const std::string& heading, const std::string& text) = 0;
    virtual std::unique_ptr<WaitIndicator> createWait(const std::string& text) = 0;
    virtual SignerDialogResult signer(const SignerDialogRequest& request) = 0;
    virtual PasswordResult password(const PasswordRequest& request) = 0;
    // True when the user confirmed; the request's user, password and code are updated.
    virtual bool login(LoginRequest& request) = 0;
    virtual std::optional<std::string> openFile(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> saveFile(const FileDialogRequest& request) = 0;
    virtual void viewCertificate(const CertView& view) = 0;
    // The index of the device the user chose to scan with; nothing when the
    // user cancelled or the dialog could not be shown.
    virtual std::optional<std::size_t> chooseScanner(const ScanDialogRequest& request) = 0;
    // A server certificate problem: true only on the user's explicit yes.
    virtual bool acceptCertificateProblem(const std::string& host, const std::string& problem) = 0;
};

// Without a display: boxes go to standard error, dialogs count as not shown.
class HeadlessDialogs : public Dialogs {
public:
    bool interactive() const override { return false; }
    BoxAnswer messageBox(BoxIcon icon, BoxButtons buttons, const std::string& title, const std::string& text) override;
    void about(const std::string& caption, const std::string& heading, const std::string& text) override;
    std::unique_ptr<WaitIndicator> createWait(const std::string& text) override;
    SignerDialogResult signer(const SignerDialogRequest&) override { return {}; }
    PasswordResult password(const PasswordRequest&) override { return {}; }
    bool login(LoginRequest&) override { return false; }
    std::optional<std::string> openFile(const FileDialogRequest&) override { return std::nullopt; }
    std::optional<std::string> saveFile(const FileDialogRequest&) override { return std::nullopt; }
    void viewCertificate(const CertView&) override {}
    std::optional<std::size_t> chooseScanner(const ScanDialogRequest&) override { return std::nullopt; }
    bool acceptCertificateProblem(const std::string&, const std::string&) override { return false; }
};

// The dialogs module's table (common/ModuleInterface.h): makes the Qt
// dialogs, or answers null when Qt cannot start on the display, with why in
// problem.
struct DialogsModuleApi {
    ModuleTable header;
    Dialogs* (*create)(std::string* problem);
};
inline constexpr const char* kDialogsModuleFile = "qse-ui.so";

// The process's dialogs. By default the Qt module when a display is there
// (loaded on the first call), the headless stand-in otherwise.
Dialogs& GetDialogs();
// Replaces the process's dialogs (tests, and the test host).
void SetDialogs(std::unique_ptr<Dialogs> dialogs);
// Whether the environment names a display.
bool HasDisplay();

}  // namespace qse
