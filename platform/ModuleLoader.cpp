/*
 * Resolves symbols of shared libraries given by path, loading a library on first use and keeping
 * its handle for the rest of the run. One mutex covers both loading and lookup.
 */
#include "platform/ModuleLoader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/Environment.h"

namespace qse::platform {

void* ModuleSymbolAt(const std::string& path, const char* symbol, std::string* error) {
    static std::mutex mutex;
    static std::map<std::string, void*> handles;
    std::lock_guard lock(mutex);
    // A failed load leaves a null entry, so the next call tries again.
    void*& handle = handles[path];
    if (!handle) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (error) {
                const char* e = dlerror();
                *error = e ? e : "cannot load " + path;
            }
            return nullptr;
        }
    }
    void* address = dlsym(handle, symbol);
    if (!address && error) {
        const char* e = dlerror();
        *error = e ? e : std::string("no symbol ") + symbol;
    }
    return address;
}

}  // namespace qse::platform
