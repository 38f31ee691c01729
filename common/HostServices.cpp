// The program's side of the module interface: the services its modules get,
// and the loading of a module through its versioned entry.
#include <string>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/FetchUrl.h"
#include "common/ModuleInterface.h"
#include "common/NetStatus.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "platform/ModuleLoader.h"

namespace qse {

namespace {

// The initializers are positional: their order must follow the fields of HostServices, and the
// compiler cannot notice a swap of two entries of the same type, such as LogPath and
// LogDescription. The lambdas are there because exists and write are members that need the
// CGlobals object.
const HostServices kServices{
    kModuleInterfaceVersion,
    [] { return CGlobals::instance().exists(); },
    [](LogBox box, const CSignException* error, const std::string& message) {
        CGlobals::instance().write(box, error, message);
    },
    LogPath,
    LogDescription,
    DebugEnabled,
    SetDebug,
    CurrentLanguage,
    SetLanguage,
    GetDialogs,
    AskCertificateProblem,
    OnDialogsThread,
    StandardNetCallback,
    SetCurrentLoginType,
    FetchUrl,
    GetProductName,
    GetProductVersion,
    LoadModule,
};

// Turns a looked-up entry symbol into the module's table. Each failure is logged here with its own
// reason before null is returned, so callers need only test the result; error is read only when
// symbol is null.
const ModuleTable* Enter(void* symbol, const std::string& path, const char* what, const std::string& error) {
    if (!symbol) {
        Log(LogBox::None, nullptr, "%s module not available: %s", what, error.c_str());
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntry>(symbol);
    const ModuleTable* table = entry(kModuleInterfaceVersion, &kServices);
    if (!table) {
        Log(LogBox::None, nullptr, "%s module not available: %s refuses interface version %d", what, path.c_str(),
            kModuleInterfaceVersion);
        return nullptr;
    }
    // The module may accept the call yet answer with a table of another version. It is turned away
    // here, before a caller casts the table to its specific type and reads function pointers from
    // a different layout.
    if (table->version != kModuleInterfaceVersion) {
        Log(LogBox::None, nullptr, "%s module not available: %s has interface version %d, not %d", what, path.c_str(),
            table->version, kModuleInterfaceVersion);
        return nullptr;
    }
    return table;
}

}  // namespace

const HostServices& ProgramServices() {
    return kServices;
}

// Takes a bare file name such as kDialogsModuleFile and looks for it in the module directory only.
const ModuleTable* LoadModule(const std::string& moduleFile, const char* what) {
    return LoadModuleAt(platform::ModuleDir() + "/" + moduleFile, what);
}

const ModuleTable* LoadModuleAt(const std::string& path, const char* what) {
    std::string error;
    void* symbol = platform::ModuleSymbolAt(path, kModuleEntrySymbol, &error);
    return Enter(symbol, path, what, error);
}

}  // namespace qse
