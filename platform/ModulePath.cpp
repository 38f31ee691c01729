// Where the modules are: the same place relative to the executable on every
// platform, so that the build tree and the installed tree look alike.
#include <string>

#include "platform/Environment.h"
#include "platform/ModuleLoader.h"

namespace qse::platform {

std::string ModuleDir() {
    return ExecutableDir() + "/../" + QSE_MODULE_DIR;
}

void* ModuleSymbol(const std::string& moduleFile, const char* symbol, std::string* error) {
    return ModuleSymbolAt(ModuleDir() + "/" + moduleFile, symbol, error);
}

}  // namespace qse::platform
