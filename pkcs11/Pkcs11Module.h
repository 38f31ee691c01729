#pragma once
#include <p11-kit/pkcs11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Secret.h"
#include "pkcs11/Pkcs11Error.h"

namespace qse {

// A token in a slot, as C_GetTokenInfo describes it (texts without their
// blank padding).
struct Pkcs11Token {
    CK_SLOT_ID slot = 0;
    std::string label, manufacturer, model, serial;
    CK_FLAGS flags = 0;

    bool initialized() const { return (flags & CKF_TOKEN_INITIALIZED) != 0; }
    bool protectedAuthenticationPath() const { return (flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0; }
};

// What C_GetInfo says of a module's library (texts without their padding).
struct Pkcs11LibraryInfo {
    std::string manufacturer, description;
    bool operator==(const Pkcs11LibraryInfo&) const = default;
};

// One PKCS#11 module loaded at run time. A module is loaded and initialised
// once for all its users in the process and finalised when the last one lets
// go, so a later user starts from a fresh module state.
class Pkcs11Module {
public:
    // The loaded module for a path; throws Pkcs11Error when the library
    // cannot be loaded (function "dlopen"), has no function list or does
    // not initialise. Initialisation parameters, when given, go to
    // C_Initialize as pReserved (the NSS softoken needs them); a module is
    // shared only by users that ask for the same parameters.
    static std::shared_ptr<Pkcs11Module> Acquire(const std::string& path, const std::string& parameters = {});

    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    const std::string& path() const { return path_; }
    // False when another part of the process had initialised the library
    // already, so that it runs with that part's parameters, not ours.
    bool initialisedHere() const { return finalize_; }
    CK_FUNCTION_LIST* api() const { return api_; }

    // The library's manufacturer and description.
    Pkcs11LibraryInfo libraryInfo() const;
    // Every slot with a token present, in the module's slot order.
    std::vector<Pkcs11Token> tokens() const;
    // The initialised token with this serial number and label.
    std::optional<Pkcs11Token> findToken(const std::string& serial, const std::string& label) const;
    // The token in a slot as it is now (its flags change with failed logins),
    // or nothing when it cannot be read.
    std::optional<Pkcs11Token> token(CK_SLOT_ID slot) const;

private:
    Pkcs11Module(std::string path, std::string key, CK_FUNCTION_LIST* api, bool finalize);

    std::string path_;
    std::string key_;  // in the registry: path and parameters
    CK_FUNCTION_LIST* api_;
    bool finalize_;
};

// A session on one token, closed when the object goes.
class Pkcs11Session {
public:
    Pkcs11Session(std::shared_ptr<Pkcs11Module> module, CK_SLOT_ID slot, bool readWrite = false);
    ~Pkcs11Session();
    Pkcs11Session(const Pkcs11Session&) = delete;
    Pkcs11Session& operator=(const Pkcs11Session&) = delete;

    CK_SESSION_HANDLE handle() const { return session_; }
    CK_FUNCTION_LIST* api() const { return module_->api(); }
    const Pkcs11Module& module() const { return *module_; }

    // Logs the user in; a PIN of nullptr uses the protected authentication
    // path. Returns the module's answer as it is (CKR_OK, CKR_PIN_INCORRECT,
    // CKR_USER_ALREADY_LOGGED_IN, ...) for the caller to classify.
    CK_RV login(const Secret* pin, CK_USER_TYPE user = CKU_USER);
    // Whether the user is logged in on the token as this session sees it;
    // nothing when the session is gone (the token removed, the module reset).
    std::optional<bool> loggedIn() const;

    // Handles of the objects that match the template, in the token's order.
    std::vector<CK_OBJECT_HANDLE> findObjects(std::vector<CK_ATTRIBUTE> templ) const;
    // Objects of a class, optionally with a given CKA_ID.
    std::vector<CK_OBJECT_HANDLE> findObjects(CK_OBJECT_CLASS objectClass, const std::string* id = nullptr) const;

    // An attribute's bytes; nothing when the object does not have it or it
    // is sensitive.
    std::optional<std::string> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    std::optional<CK_ULONG> ulongAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    std::optional<bool> boolAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;

private:
    std::shared_ptr<Pkcs11Module> module_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
};

// A fixed-width token text without its trailing blanks.
std::string Pkcs11Text(const CK_UTF8CHAR* text, std::size_t width);

// The library folders of this process's architecture (/usr/lib/TRIPLET and
// the folder the C library was loaded from), each once.
std::vector<std::string> SystemLibraryDirs();

// The p11-kit proxy module of this system, empty when it is not installed.
std::string DefaultPkcs11Module();

}  // namespace qse
