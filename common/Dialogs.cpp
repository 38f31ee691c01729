/*
 * Keeps the process's one Dialogs object and picks its kind on first use. With a display named in
 * the environment it is a forwarder whose first method call loads the dialogs module and passes
 * that call and later ones on to it. Otherwise, or when the module gives no dialogs, a headless
 * object prints boxes to standard error and leaves the other dialogs unanswered.
 */
#include "common/Dialogs.h"

#include <cstdio>
#include <mutex>

#include "common/DiagnosticLog.h"
#include "common/ModuleInterface.h"
#include "common/ProductInfo.h"
#include "platform/Environment.h"

namespace qse {

namespace {

class HeadlessWait : public WaitIndicator {
public:
    void show() override {}
    void setProgress(int) override {}
};

// Loads the Qt dialogs module when the first dialog is needed; falls back to
// the headless stand-in when the module cannot be loaded.
class LazyModuleDialogs : public Dialogs {
public:
    // Even this query loads the module, because only the outcome of the load tells whether dialogs
    // can be shown.
    bool interactive() const override { return target().interactive(); }
    BoxAnswer messageBox(BoxIcon icon, BoxButtons buttons, const std::string& title, const std::string& text) override {
        return target().messageBox(icon, buttons, title, text);
    }
    void about(const std::string& caption, const std::string& heading, const std::string& text) override {
        target().about(caption, heading, text);
    }
    std::unique_ptr<WaitIndicator> createWait(const std::string& text) override { return target().createWait(text); }
    SignerDialogResult signer(const SignerDialogRequest& request) override { return target().signer(request); }
    PasswordResult password(const PasswordRequest& request) override { return target().password(request); }
    bool login(LoginRequest& request) override { return target().login(request); }
    std::optional<std::string> openFile(const FileDialogRequest& request) override {
        return target().openFile(request);
    }
    std::optional<std::string> saveFile(const FileDialogRequest& request) override {
        return target().saveFile(request);
    }
    void viewCertificate(const CertView& view) override { target().viewCertificate(view); }
    std::optional<std::size_t> chooseScanner(const ScanDialogRequest& request) override {
        return target().chooseScanner(request);
    }
    bool acceptCertificateProblem(const std::string& host, const std::string& problem) override {
        return target().acceptCertificateProblem(host, problem);
    }

private:
    // The first caller does the load while others wait in call_once. Afterwards loaded_ is
    // non-null and stays unchanged, so the reference is good for as long as this object lives. A
    // failed load is not tried again.
    Dialogs& target() const {
        std::call_once(once_, [this] {
            // The cast relies on the ModuleTable header being the first member of
            // DialogsModuleApi. On null, LoadModule has already logged the reason, so only a
            // failing create is reported below.
            auto api = reinterpret_cast<const DialogsModuleApi*>(LoadModule(kDialogsModuleFile, "Dialogs"));
            if (api) {
                std::string problem;
                loaded_.reset(api->create(&problem));
                if (!loaded_) {
                    if (problem.empty()) problem = "the display cannot be opened";
                    Log(LogBox::None, nullptr, "Dialogs module not available: %s", problem.c_str());
                    // Dialogs that need an answer now end unanswered: the
                    // user at the terminal or in the browser's log sees why.
                    std::fprintf(stderr, "%s: no dialog can be shown: %s\n", GetProductName().c_str(), problem.c_str());
                    std::fflush(stderr);
                }
            }
            if (!loaded_) loaded_ = std::make_unique<HeadlessDialogs>();
        });
        return *loaded_;
    }

    mutable std::once_flag once_;
    mutable std::unique_ptr<Dialogs> loaded_;
};

// Returns the pointer itself by reference, so that GetDialogs can fill it and SetDialogs can
// replace it.
std::unique_ptr<Dialogs>& Instance() {
    static std::unique_ptr<Dialogs> instance;
    return instance;
}

}  // namespace

BoxAnswer HeadlessDialogs::messageBox(BoxIcon, BoxButtons buttons, const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    // A question that nobody can answer is answered with the safe choice.
    return buttons == BoxButtons::YesNo ? BoxAnswer::NotShown : BoxAnswer::Ok;
}

void HeadlessDialogs::about(const std::string& caption, const std::string& heading, const std::string& text) {
    std::fprintf(stderr, "%s\n%s\n\n%s\n", caption.c_str(), heading.c_str(), text.c_str());
    std::fflush(stderr);
}

// A do-nothing object rather than null: FetchUrl takes null as not yet shown and would ask for a
// window again on each pass of its loop.
std::unique_ptr<WaitIndicator> HeadlessDialogs::createWait(const std::string&) {
    return std::make_unique<HeadlessWait>();
}

// A variable set to an empty text counts as absent. Whether the display can really be opened shows
// only when the module creates its dialogs.
bool HasDisplay() {
    auto x = platform::GetEnv("DISPLAY");
    auto wayland = platform::GetEnv("WAYLAND_DISPLAY");
    return (x && !x->empty()) || (wayland && !wayland->empty());
}

Dialogs& GetDialogs() {
    auto& instance = Instance();
    if (!instance) {
        if (HasDisplay())
            instance = std::make_unique<LazyModuleDialogs>();
        else
            instance = std::make_unique<HeadlessDialogs>();
    }
    return *instance;
}

// Destroys the previous object, so references obtained from GetDialogs before this call must no
// longer be used. Passing null makes the next GetDialogs choose afresh.
void SetDialogs(std::unique_ptr<Dialogs> dialogs) {
    Instance() = std::move(dialogs);
}

}  // namespace qse
