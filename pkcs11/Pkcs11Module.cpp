/*
 * Loads PKCS#11 libraries at run time and wraps their C function lists in objects that own the
 * module and its sessions. Acquire hands out shared modules through a process-wide registry of
 * weak pointers; callers pick a token from a module, open a session on its slot, log in, then
 * search objects and read attributes. Each session holds a reference to its module, so
 * finalisation waits for the last session. The two functions at the end find the system's library
 * folders and the p11-kit proxy in them.
 */
#include "pkcs11/Pkcs11Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace qse {

namespace {

// Guards the registry and also spans C_Initialize and C_Finalize. It is not recursive: a module's
// last reference must not be dropped by a thread that holds it, since the destructor takes it
// again.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// Allocated once and never deleted, so a module released by another static's destructor at exit
// still finds the map.
std::map<std::string, std::weak_ptr<Pkcs11Module>>& Registry() {
    static auto* registry = new std::map<std::string, std::weak_ptr<Pkcs11Module>>;
    return *registry;
}

}  // namespace

std::shared_ptr<Pkcs11Module> Pkcs11Module::Acquire(const std::string& path, const std::string& parameters) {
    std::lock_guard guard(RegistryLock());
    auto& registry = Registry();
    // The same path with other parameters gets an entry of its own; the newline separates the two
    // parts, and without parameters the key is the bare path.
    std::string key = parameters.empty() ? path : path + '\n' + parameters;
    if (auto it = registry.find(key); it != registry.end()) {
        // An expired entry falls through to a new load and is overwritten below.
        if (auto module = it->second.lock()) return module;
    }

    // The library stays mapped for the rest of the process: modules keep
    // threads and exit handlers that must not outlive their code.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* reason = dlerror();
        throw Pkcs11Error::NotLoaded("dlopen " + path + (reason ? std::string(": ") + reason : std::string()),
                                     CKR_GENERAL_ERROR);
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    if (!getList) throw Pkcs11Error::NotLoaded("no C_GetFunctionList in " + path, CKR_FUNCTION_NOT_SUPPORTED);
    CK_FUNCTION_LIST* api = nullptr;
    CK_RV rv = getList(&api);
    // A module that answers CKR_OK but leaves the list null is turned into an error here, before
    // api is dereferenced.
    CheckPkcs11("C_GetFunctionList", rv == CKR_OK && !api ? CKR_GENERAL_ERROR : rv);

    CK_C_INITIALIZE_ARGS args{};
    // With no mutex callbacks set, this flag lets the library use the system's own locks for calls
    // from several threads.
    args.flags = CKF_OS_LOCKING_OK;
    if (!parameters.empty()) args.pReserved = const_cast<char*>(parameters.c_str());
    rv = api->C_Initialize(&args);
    // Another part of the process initialised it already: share it, and leave
    // the finalisation to that part.
    bool finalize = rv != CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (finalize) CheckPkcs11("C_Initialize", rv);

    std::shared_ptr<Pkcs11Module> module(new Pkcs11Module(path, key, api, finalize));
    // Only a weak pointer is stored, otherwise the registry itself would keep the module from ever
    // being finalised.
    registry[key] = module;
    return module;
}

Pkcs11Module::Pkcs11Module(std::string path, std::string key, CK_FUNCTION_LIST* api, bool finalize)
    : path_(std::move(path)), key_(std::move(key)), api_(api), finalize_(finalize) {}

Pkcs11Module::~Pkcs11Module() {
    std::lock_guard guard(RegistryLock());
    // Done under the lock, so no Acquire can be inside C_Initialize at the same time.
    if (finalize_) api_->C_Finalize(nullptr);
    auto& registry = Registry();
    // The entry is erased only if expired; a live module stored under the same key stays.
    if (auto it = registry.find(key_); it != registry.end() && it->second.expired()) registry.erase(it);
}

// Asks for the count first, then for the slots, and reads each token on its own; a slot that fails
// is skipped, while a failing slot list throws.
std::vector<Pkcs11Token> Pkcs11Module::tokens() const {
    CK_ULONG count = 0;
    CheckPkcs11("C_GetSlotList", api_->C_GetSlotList(CK_TRUE, nullptr, &count));
    std::vector<CK_SLOT_ID> slots(count);
    // The count may grow between the two calls (a token inserted).
    CK_RV rv;
    while ((rv = api_->C_GetSlotList(CK_TRUE, slots.data(), &count)) == CKR_BUFFER_TOO_SMALL) slots.resize(count);
    CheckPkcs11("C_GetSlotList", rv);
    // Fewer slots may come back than were counted: with 3 counted and 2 returned, the unused third
    // entry would otherwise be queried as slot 0.
    slots.resize(count);

    std::vector<Pkcs11Token> tokens;
    for (CK_SLOT_ID slot : slots) {
        if (auto found = token(slot)) tokens.push_back(std::move(*found));  // else removed meanwhile
    }
    return tokens;
}

std::optional<Pkcs11Token> Pkcs11Module::token(CK_SLOT_ID slot) const {
    CK_TOKEN_INFO info{};
    if (api_->C_GetTokenInfo(slot, &info) != CKR_OK) return std::nullopt;
    Pkcs11Token token;
    token.slot = slot;
    token.label = Pkcs11Text(info.label, sizeof info.label);
    token.manufacturer = Pkcs11Text(info.manufacturerID, sizeof info.manufacturerID);
    token.model = Pkcs11Text(info.model, sizeof info.model);
    token.serial = Pkcs11Text(info.serialNumber, sizeof info.serialNumber);
    token.flags = info.flags;
    return token;
}

Pkcs11LibraryInfo Pkcs11Module::libraryInfo() const {
    CK_INFO info{};
    // A null entry in the function list is reported as an unsupported function instead of being
    // called.
    CheckPkcs11("C_GetInfo", api_->C_GetInfo ? api_->C_GetInfo(&info) : CKR_FUNCTION_NOT_SUPPORTED);
    return {Pkcs11Text(info.manufacturerID, sizeof info.manufacturerID),
            Pkcs11Text(info.libraryDescription, sizeof info.libraryDescription)};
}

// Reads all tokens afresh on each call and returns the first match in slot order. Both texts are
// compared without their trailing padding, so callers must pass them trimmed too.
std::optional<Pkcs11Token> Pkcs11Module::findToken(const std::string& serial, const std::string& label) const {
    for (auto& token : tokens()) {
        if (token.initialized() && token.serial == serial && token.label == label) return token;
    }
    return std::nullopt;
}

Pkcs11Session::Pkcs11Session(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot, bool readWrite)
    : module_(std::move(module)) {
    CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    CheckPkcs11("C_OpenSession", module_->api()->C_OpenSession(slot, flags, nullptr, nullptr, &session_));
}

// The body runs before module_ is released, so the session closes ahead of a possible C_Finalize.
Pkcs11Session::~Pkcs11Session() {
    if (session_ != CK_INVALID_HANDLE) module_->api()->C_CloseSession(session_);
}

CK_RV Pkcs11Session::login(const Secret* pin, CK_USER_TYPE user) {
    return pin ? api()->C_Login(session_, user, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin->data())),
                                static_cast<CK_ULONG>(pin->size()))
               : api()->C_Login(session_, user, nullptr, 0);
}

// An engaged false means the session works but no normal user is logged in; KeptSession drops a
// session only on the empty answer.
std::optional<bool> Pkcs11Session::loggedIn() const {
    CK_SESSION_INFO info{};
    if (!api()->C_GetSessionInfo || api()->C_GetSessionInfo(session_, &info) != CKR_OK) return std::nullopt;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

std::vector<CK_OBJECT_HANDLE> Pkcs11Session::findObjects(std::vector<CK_ATTRIBUTE> templ) const {
    CheckPkcs11("C_FindObjectsInit",
                api()->C_FindObjectsInit(session_, templ.data(), static_cast<CK_ULONG>(templ.size())));
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG count = 0;
    CK_RV rv;
    // Ends on an empty batch, not on a short one: 130 matches take four calls, giving 64, 64, 2
    // and 0 handles.
    while ((rv = api()->C_FindObjects(session_, batch, 64, &count)) == CKR_OK && count > 0)
        found.insert(found.end(), batch, batch + count);
    // Runs before the result is checked, because a search left open would make the next
    // C_FindObjectsInit on this session fail.
    api()->C_FindObjectsFinal(session_);
    CheckPkcs11("C_FindObjects", rv);
    return found;
}

// The template points into objectClass and *id, which both outlive the call.
std::vector<CK_OBJECT_HANDLE> Pkcs11Session::findObjects(CK_OBJECT_CLASS objectClass, const std::string* id) const {
    std::vector<CK_ATTRIBUTE> templ{{CKA_CLASS, &objectClass, sizeof objectClass}};
    if (id) templ.push_back({CKA_ID, const_cast<char*>(id->data()), static_cast<CK_ULONG>(id->size())});
    return findObjects(std::move(templ));
}

// The first call, with a null buffer, only asks for the length; the second fills the string, which
// is then cut to the length really written.
std::optional<std::string> Pkcs11Session::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    CK_ATTRIBUTE attr{type, nullptr, 0};
    if (api()->C_GetAttributeValue(session_, object, &attr, 1) != CKR_OK) return std::nullopt;
    if (attr.ulValueLen == CK_UNAVAILABLE_INFORMATION) return std::nullopt;
    std::string value(attr.ulValueLen, '\0');
    attr.pValue = value.data();
    if (api()->C_GetAttributeValue(session_, object, &attr, 1) != CKR_OK) return std::nullopt;
    value.resize(attr.ulValueLen);
    return value;
}

std::optional<CK_ULONG> Pkcs11Session::ulongAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    CK_ULONG value = 0;
    CK_ATTRIBUTE attr{type, &value, sizeof value};
    // A value of another length is treated as absent rather than read in part.
    if (api()->C_GetAttributeValue(session_, object, &attr, 1) != CKR_OK || attr.ulValueLen != sizeof value)
        return std::nullopt;
    return value;
}

std::optional<bool> Pkcs11Session::boolAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    CK_BBOOL value = CK_FALSE;
    CK_ATTRIBUTE attr{type, &value, sizeof value};
    if (api()->C_GetAttributeValue(session_, object, &attr, 1) != CKR_OK || attr.ulValueLen != sizeof value)
        return std::nullopt;
    return value == CK_TRUE;
}

// Works from the width, as these fields have no terminator: "AB  " with width 4 gives "AB", and an
// all-blank field gives an empty string. Leading and inner blanks stay.
std::string Pkcs11Text(const CK_UTF8CHAR* text, std::size_t width) {
    std::size_t n = width;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    return std::string(reinterpret_cast<const char*>(text), n);
}

std::vector<std::string> SystemLibraryDirs() {
    // The folder name is taken from where the C library was loaded from (for
    // example .../x86_64-linux-gnu), not built in.
    std::vector<std::string> dirs;
    Dl_info info{};
    // For /lib/x86_64-linux-gnu/libc.so.6 the leaf is x86_64-linux-gnu, giving
    // /usr/lib/x86_64-linux-gnu and then /lib/x86_64-linux-gnu; a library already under the first
    // folder gives one entry.
    if (dladdr(reinterpret_cast<void*>(&std::fopen), &info) && info.dli_fname) {
        std::string libc = info.dli_fname;
        auto slash = libc.rfind('/');
        if (slash != std::string::npos) {
            std::string dir = libc.substr(0, slash);
            std::string leaf = dir.substr(dir.rfind('/') + 1);
            dirs.push_back("/usr/lib/" + leaf);
            if (dir != dirs.back()) dirs.push_back(dir);
        }
    }
    return dirs;
}

std::string DefaultPkcs11Module() {
    // The proxy lives in the library folder of this process's architecture.
    std::vector<std::string> places;
    for (const auto& dir : SystemLibraryDirs()) places.push_back(dir + "/p11-kit-proxy.so");
    places.push_back("/usr/lib64/p11-kit-proxy.so");
    places.push_back("/usr/lib/p11-kit-proxy.so");
    // The first readable file wins, so the folders of this architecture go before the fixed ones.
    for (const auto& place : places) {
        if (access(place.c_str(), R_OK) == 0) return place;
    }
    return {};
}

}  // namespace qse
