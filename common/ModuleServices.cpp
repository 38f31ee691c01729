// The module's side of the module interface. A module links this file in
// place of the program's own keepers of process-wide state (the diagnostic
// log, the debug switch, the language, the dialogs, the login type of a
// send, the product information): each of their functions hands over to the
// program's services, so that the process keeps one of each.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/FetchUrl.h"
#include "common/ModuleInterface.h"
#include "common/NetStatus.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "common/TextUtil.h"

namespace qse {

namespace {

const HostServices* gHost = nullptr;

// A module's functions run only after its entry took the services.
const HostServices& Host() {
    if (!gHost) {
        std::fputs("module used before its entry was called\n", stderr);
        std::abort();
    }
    return *gHost;
}

}  // namespace

bool AcceptHost(int version, const HostServices* host) {
    if (version != kModuleInterfaceVersion || !host || host->version != kModuleInterfaceVersion) return false;
    gHost = host;
    return true;
}

void Log(LogBox box, const CSignException* error, const char* format, ...) {
    const HostServices& host = Host();
    if (box == LogBox::None && !host.logActive()) return;
    int savedErrno = errno;
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    host.log(box, error, message);
    errno = savedErrno;
}

bool LogActive() {
    return Host().logActive();
}

std::string LogPath() {
    return Host().logPath();
}

std::string LogDescription() {
    return Host().logDescription();
}

bool DebugEnabled() {
    return Host().debugEnabled();
}

void SetDebug(bool on) {
    Host().setDebug(on);
}

LanguageId CurrentLanguage() {
    return Host().language();
}

bool SetLanguage(std::string_view code) {
    return Host().setLanguage(code);
}

Dialogs& GetDialogs() {
    return Host().dialogs();
}

bool OnDialogsThread(const std::function<bool()>& step) {
    return Host().onDialogsThread(step);
}

bool AskCertificateProblem(const std::string& host, const std::string& problem) {
    return Host().askCertificateProblem(host, problem);
}

NetCallback StandardNetCallback() {
    return Host().standardNetCallback();
}

void SetCurrentLoginType(const std::string& type) {
    Host().setLoginType(type);
}

std::size_t FetchUrl(const std::string& url, NetResponse& response, int waitTextId, bool showWaitDialog,
                     NetLogin* login, const NetPolicy* policy) {
    return Host().fetchUrl(url, response, waitTextId, showWaitDialog, login, policy);
}

std::string GetProductName() {
    return Host().productName();
}

std::string GetProductVersion() {
    return Host().productVersion();
}

const ModuleTable* LoadModule(const std::string& moduleFile, const char* what) {
    return Host().loadModule(moduleFile, what);
}

}  // namespace qse
