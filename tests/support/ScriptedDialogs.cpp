/*
 * Stands in for the user: it answers dialogs from script lines and keeps a transcript of what
 * would have been shown. A dialog method first records its request, then has take remove the
 * earliest script line of its kind and turns the rest of that line into a result. A kind with no
 * line left gets a fixed answer, mostly that of a dialog not shown or declined, so nothing ever
 * waits for input. The script and transcript are shared by all methods, so repeated dialogs of one
 * kind use up their lines in order.
 */
#include "tests/support/ScriptedDialogs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qse::test {

namespace {

// Keeps a transcript entry on one line: a line break becomes a backslash and an n. Other
// characters, backslashes included, pass unchanged.
std::string OneLine(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

const char* IconName(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Error: return "error";
        case BoxIcon::Warning: return "warning";
        case BoxIcon::Information: return "information";
        case BoxIcon::Question: return "question";
    }
    return "?";
}

// A wait window leaves just its text in the transcript; showing it and its progress leave no
// trace.
class NullWait : public WaitIndicator {
public:
    void show() override {}
    void setProgress(int) override {}
};

}  // namespace

ScriptedDialogs::ScriptedDialogs(std::vector<std::string> script, std::string transcriptPath)
    : script_(script.begin(), script.end()), transcriptPath_(std::move(transcriptPath)) {}

// Without a readable script file the script is empty, and every dialog gets its fixed answer. An
// empty transcript path keeps the transcript in memory only.
std::unique_ptr<ScriptedDialogs> ScriptedDialogs::FromEnvironment() {
    std::vector<std::string> lines;
    if (const char* path = std::getenv("QSE_DIALOG_SCRIPT")) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) lines.push_back(line);
    }
    const char* transcript = std::getenv("QSE_DIALOG_TRANSCRIPT");
    return std::make_unique<ScriptedDialogs>(lines, transcript ? transcript : "");
}

// The kind must be the whole line or be followed by a space, so a longer word that starts with it
// does not match. "signer choose 42" yields "choose 42" for "signer"; a bare "preview" yields an
// empty string, which still counts as an answer, unlike nullopt. Lines of other kinds are passed
// over and stay, so order matters only within one kind.
std::optional<std::string> ScriptedDialogs::take(const std::string& kind) {
    for (auto it = script_.begin(); it != script_.end(); ++it) {
        if (it->compare(0, kind.size(), kind) == 0 && (it->size() == kind.size() || (*it)[kind.size()] == ' ')) {
            std::string rest = it->size() > kind.size() ? it->substr(kind.size() + 1) : std::string();
            script_.erase(it);
            return rest;
        }
    }
    return std::nullopt;
}

void ScriptedDialogs::record(const std::string& line) {
    transcript_.push_back(line);
    if (!transcriptPath_.empty()) {
        // Opened to append and closed again for each line, so another process can read the entries
        // while this one still runs.
        std::ofstream out(transcriptPath_, std::ios::app);
        out << line << "\n";
    }
}

BoxAnswer ScriptedDialogs::messageBox(BoxIcon icon, BoxButtons buttons, const std::string& title,
                                      const std::string& text) {
    record(std::string("messagebox: ") + IconName(icon) + "|" + OneLine(title) + "|" + OneLine(text));
    auto answer = take("messagebox");
    // An unscripted yes/no question is reported as not shown instead of being decided; a box that
    // only informs counts as confirmed.
    if (!answer) return buttons == BoxButtons::YesNo ? BoxAnswer::NotShown : BoxAnswer::Ok;
    if (*answer == "yes") return BoxAnswer::Yes;
    if (*answer == "no") return BoxAnswer::No;
    return BoxAnswer::Ok;
}

void ScriptedDialogs::about(const std::string& caption, const std::string& heading, const std::string& text) {
    record("about: " + OneLine(caption) + "|" + OneLine(heading) + "|" + OneLine(text));
}

std::unique_ptr<WaitIndicator> ScriptedDialogs::createWait(const std::string& text) {
    record("wait: " + OneLine(text));
    return std::make_unique<NullWait>();
}

// The certificates are listed and recorded even when no answer is scripted, so a transcript shows
// what was on offer. The script then picks the first row, names an id, or cancels.
SignerDialogResult ScriptedDialogs::signer(const SignerDialogRequest& request) {
    std::vector<CertRow> rows =
        request.listCertificates ? request.listCertificates(request.showAll) : std::vector<CertRow>{};
    std::ostringstream line;
    line << "signer: kind=" << request.taskKind << " remembered=" << request.rememberedId << " rows=";
    for (std::size_t i = 0; i < rows.size(); ++i) line << (i ? "," : "") << rows[i].id;
    if (!request.loginTarget.empty()) line << " target=" << request.loginTarget;
    record(line.str());
    // "preview": the user opens the data page, which downloads the preview.
    if (!request.previewUrl.empty() && request.fetchPreview && take("preview")) {
        std::optional<std::string> text = request.fetchPreview(request.previewUrl);
        record("preview: " + (text ? OneLine(*text) : std::string("(none)")));
    }
    SignerDialogResult result;
    auto answer = take("signer");
    if (!answer) return result;
    result.shown = true;
    if (*answer == "cancel") return result;
    if (*answer == "first") {
        // With nothing to choose, "first" ends as a dialog that was shown but not confirmed.
        if (rows.empty()) return result;
        result.chosenId = rows.front().id;
    } else if (answer->compare(0, 7, "choose ") == 0) {
        // The id is whatever follows the 7 characters of "choose ", so it may be one that is not
        // among the rows.
        result.chosenId = answer->substr(7);
    } else {
        return result;
    }
    // Reached only with a choice made; the returns above leave this member at its default.
    result.cancelled = false;
    result.showAllToStore = request.showAll;
    return result;
}

// The transcript gets the request but not the scripted password.
PasswordResult ScriptedDialogs::password(const PasswordRequest& request) {
    record("password: mode=" + std::to_string(static_cast<int>(request.mode)) + " " + request.context +
           (request.notice.empty() ? std::string() : " [" + request.notice + "]"));
    PasswordResult result;
    auto answer = take("password");
    if (!answer) return result;
    result.shown = true;
    if (answer->compare(0, 2, "ok") == 0) {
        result.ok = true;
        // "ok secret" gives "secret", and any spaces inside it are kept. With a bare "ok" the
        // dialog is confirmed and the password stays as constructed.
        if (answer->size() > 3) result.password.assign(std::string_view(*answer).substr(3));
    }
    return result;
}

// Fills in the caller's request in place. "ok anna - 123" sets the user to anna and the code to
// 123 and keeps the password already there, since "-" or a missing word leaves a field alone. The
// words are split at white space, so no value can contain any. Without an "ok" line the request is
// untouched.
bool ScriptedDialogs::login(LoginRequest& request) {
    record("login: scheme=" + std::to_string(static_cast<int>(request.scheme)) + " url=" + request.url +
           " message=" + OneLine(request.message));
    auto answer = take("login");
    if (!answer || answer->compare(0, 2, "ok") != 0) return false;
    std::istringstream words(answer->substr(2));
    std::string user, password, code;
    words >> user >> password >> code;
    if (!user.empty() && user != "-") request.user = user;
    if (!password.empty() && password != "-") request.password.assign(password);
    if (!code.empty() && code != "-") request.code = code;
    return true;
}

std::optional<std::string> ScriptedDialogs::openFile(const FileDialogRequest& request) {
    record("openfile: " + request.title);
    auto answer = take("openfile");
    if (!answer || *answer == "cancel") return std::nullopt;
    // The rest of the script line is the path as it stands, spaces included.
    return answer;
}

std::optional<std::string> ScriptedDialogs::saveFile(const FileDialogRequest& request) {
    record("savefile: " + request.title + "|" + request.defaultName);
    auto answer = take("savefile");
    if (!answer || *answer == "cancel") return std::nullopt;
    return answer;
}

void ScriptedDialogs::viewCertificate(const CertView& view) {
    record("viewcert: " + view.subject);
}

std::optional<std::size_t> ScriptedDialogs::chooseScanner(const ScanDialogRequest& request) {
    std::string line = "scanner: " + request.requester + "|";
    for (std::size_t i = 0; i < request.devices.size(); ++i) line += (i ? "," : "") + request.devices[i];
    record(line);
    auto answer = take("scanner");
    if (!answer || *answer == "cancel") return std::nullopt;
    // "scanner 1" gives index 1; stoul throws when the answer does not start with a number.
    return static_cast<std::size_t>(std::stoul(*answer));
}

bool ScriptedDialogs::acceptCertificateProblem(const std::string& host, const std::string& problem) {
    record("certproblem: " + host + "|" + OneLine(problem));
    auto answer = take("certproblem");
    // Only an explicit "yes" accepts; a missing line refuses.
    return answer && *answer == "yes";
}

}  // namespace qse::test
