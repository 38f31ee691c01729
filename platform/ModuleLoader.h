#pragma once
#include <string>

namespace qse::platform {

// Looks up a symbol of one of the program's own modules, loading the module
// on first use from the module folder beside the executable
// (../lib/quiravel-signing-extension). Null when the module or the symbol
// cannot be had; error then says why.
void* ModuleSymbol(const std::string& moduleFile, const char* symbol, std::string* error = nullptr);
// The same for a module given by its path.
void* ModuleSymbolAt(const std::string& path, const char* symbol, std::string* error = nullptr);

// The folder the program's modules are loaded from.
std::string ModuleDir();

}  // namespace qse::platform
