#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/ModuleTable.h"
#include "common/Network.h"

namespace qse {

// How the program and its loadable modules (network, dialogs, XML, tasks) meet.
//
// A module exports one function, qse_module_entry. The program calls it with
// the interface version it speaks and the table of its services; the module
// answers with its own table, whose first member is the version the module
// was built for, or with null when it does not speak the program's version.
// A module never calls into the executable: it links its own copy of the
// common helpers, and whatever the process keeps once (the diagnostic log,
// the debug switch, the language, the dialogs, the login type of a send)
// reaches it through the services below.

// Raised whenever the services or any module's table change.
inline constexpr int kModuleInterfaceVersion = 9;
inline constexpr const char* kModuleEntrySymbol = "qse_module_entry";

enum class LogBox;
enum class LanguageId : int;
class CSignException;
class Dialogs;

struct HostServices {
    int version;
    // The diagnostic log: whether it is written at all, and one entry (with
    // its message box, as Log writes it).
    bool (*logActive)();
    void (*log)(LogBox box, const CSignException* error, const std::string& message);
    // Where the log is, and that with whether it is written ("PATH, exists").
    std::string (*logPath)();
    std::string (*logDescription)();
    bool (*debugEnabled)();
    void (*setDebug)(bool on);
    LanguageId (*language)();
    bool (*setLanguage)(std::string_view code);
    Dialogs& (*dialogs)();
    // The certificate-problem question, put to the thread that owns the dialogs.
    bool (*askCertificateProblem)(const std::string& host, const std::string& problem);
    // A step with a dialog, run on the thread that owns the dialogs.
    bool (*onDialogsThread)(const std::function<bool()>& step);
    NetCallback (*standardNetCallback)();
    void (*setLoginType)(const std::string& type);
    // A download with the wait window; the question about a certificate
    // problem (above) goes to the thread that waits here.
    std::size_t (*fetchUrl)(const std::string& url, NetResponse& response, int waitTextId, bool showWaitDialog,
                            NetLogin* login, const NetPolicy* policy);
    std::string (*productName)();
    std::string (*productVersion)();
    // The loading of another module (LoadModule below): a module that loads
    // one hands it the program's services, not its own.
    const ModuleTable* (*loadModule)(const std::string& moduleFile, const char* what);
};

using ModuleEntry = const ModuleTable* (*)(int version, const HostServices* host);

// The program side: loads a module from the module folder (or from a path)
// and calls its entry. Null when the module is missing, has no entry or
// speaks another version; the log then has "<what> module not available:"
// and the reason.
const ModuleTable* LoadModule(const std::string& moduleFile, const char* what);
const ModuleTable* LoadModuleAt(const std::string& path, const char* what);
// The program's services, as its modules get them.
const HostServices& ProgramServices();

// The module side: takes the program's services when the program speaks this
// module's version. A module's entry answers null when this is false.
bool AcceptHost(int version, const HostServices* host);

}  // namespace qse

// Marks a module's entry as the one symbol it exports.
#ifdef _WIN32
#define QSE_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define QSE_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif
