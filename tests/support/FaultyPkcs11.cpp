// A PKCS#11 module for tests that injects the failures real tokens give and
// SoftHSM2 does not: one slot, one token with an RSA certificate and its key
// (signing with OpenSSL), and failures chosen at C_Initialize from the
// environment:
//   QSE_FAULTY_PKCS11_CERT  the certificate (PEM)
//   QSE_FAULTY_PKCS11_KEY   its private key (PEM, not encrypted)
//   QSE_FAULTY_PKCS11_FAULT words separated by blanks:
//     login=CKR_NAME[*N]  C_Login answers CKR_NAME (the first N times only)
//     sign=CKR_NAME       C_Sign answers CKR_NAME
//     flags=count-low|final-try
//                         after a failed login the token info carries
//                         CKF_USER_PIN_COUNT_LOW or CKF_USER_PIN_FINAL_TRY
//     pinpad              the token has a protected authentication path
//     twokeys             a second private key object with the same CKA_ID
//     alwaysauth          the key has CKA_ALWAYS_AUTHENTICATE: each C_Sign
//                         needs C_Login(CKU_CONTEXT_SPECIFIC) after C_SignInit
//     contextlogin=CKR_NAME[*N]
//                         the context-specific login answers CKR_NAME (the
//                         first N times only)
//     removeafterinit     the token is gone once C_SignInit succeeded
//   QSE_FAULTY_PKCS11_SLOT  the slot's description (as middleware names a
//                           card reader's slot after the reader)
// The user PIN is "1234". Sessions share the login, which ends with the last
// of them, as a token's do. Functions a key user does not call are left out
// of the function list.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr CK_SLOT_ID kSlot = 7;
constexpr const char* kPin = "1234";

// Attribute values are kept as the raw bytes a caller would see in memory, so C_GetAttributeValue
// can copy them out and C_FindObjects can compare them without knowing their types.
struct Object {
    CK_OBJECT_HANDLE handle;
    std::map<CK_ATTRIBUTE_TYPE, std::string> attributes;
};

// One instance serves the whole module. The search and the signature in progress are not kept per
// session: while one is open, beginning another on a different session answers
// CKR_OPERATION_ACTIVE. Assigning State{} puts everything back to the defaults below, which
// Initialize and Finalize rely on, so a new field needs a default that means "not set".
struct State {
    bool initialized = false;
    std::set<CK_SESSION_HANDLE> sessions;
    // Counts up from 1, so 0 (CK_INVALID_HANDLE) is not the first handle given out and a closed
    // handle is not reused before the next C_Initialize.
    CK_SESSION_HANDLE nextSession = 1;
    bool loggedIn = false;
    std::vector<Object> objects;
    EVP_PKEY* key = nullptr;

    CK_RV loginFault = CKR_OK;
    int loginFaultTimes = -1;  // -1: every time
    CK_RV signFault = CKR_OK;
    // What the fault words asked for; it reaches pinFlags, and so the token info, when a login
    // answers CKR_PIN_INCORRECT.
    CK_FLAGS flagsAfterFailure = 0;
    CK_FLAGS pinFlags = 0;  // set once a login failed
    bool pinPad = false;
    bool alwaysAuthenticate = false;
    CK_RV contextFault = CKR_OK;
    int contextFaultTimes = -1;
    bool removeAfterInit = false;
    bool removed = false;
    // Set by a context-specific login and valid for one signature: SignInit clears it and Sign
    // uses it up.
    bool contextLoggedIn = false;

    std::vector<CK_ATTRIBUTE> findTemplate;
    // Copies of the template's value bytes, index for index with findTemplate. The pValue pointers
    // there belong to the caller and may no longer be valid when C_FindObjects runs.
    std::vector<std::string> findValues;
    std::size_t findNext = 0;
    bool finding = false;

    CK_OBJECT_HANDLE signKey = 0;
    CK_MECHANISM_TYPE signMechanism = 0;
    bool signing = false;

    bool open(CK_SESSION_HANDLE session) const { return sessions.count(session) != 0; }
};

State& S() {
    static State state;
    return state;
}

// Not recursive: a function that holds it must not call another entry point that takes it, or it
// would deadlock. Find and FaultApplies take no lock and are called with it held.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// A name missing from the table becomes CKR_GENERAL_ERROR, so a misspelt fault still fails but
// with another code. A test that needs a further code has to add it here.
CK_RV RvByName(const std::string& name) {
    static const std::map<std::string, CK_RV> kNames = {
        {"CKR_PIN_INCORRECT", CKR_PIN_INCORRECT},
        {"CKR_PIN_LOCKED", CKR_PIN_LOCKED},
        {"CKR_DEVICE_REMOVED", CKR_DEVICE_REMOVED},
        {"CKR_FUNCTION_CANCELED", CKR_FUNCTION_CANCELED},
        {"CKR_TOKEN_NOT_PRESENT", CKR_TOKEN_NOT_PRESENT},
        {"CKR_DEVICE_ERROR", CKR_DEVICE_ERROR},
        {"CKR_PIN_EXPIRED", CKR_PIN_EXPIRED},
        {"CKR_GENERAL_ERROR", CKR_GENERAL_ERROR},
        {"CKR_PIN_LEN_RANGE", CKR_PIN_LEN_RANGE},
    };
    auto it = kNames.find(name);
    return it == kNames.end() ? CKR_GENERAL_ERROR : it->second;
}

// Gives the value's in-memory form, in native width and byte order. That is what a caller's
// CK_ULONG or CK_BBOOL looks like in a template, so a comparison matches only if T is the exact
// PKCS#11 type; an int would have the wrong size on platforms where CK_ULONG is wider.
template <typename T>
std::string Bytes(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// An unset variable or a file that cannot be opened gives an empty string. The PEM parser then
// finds nothing, and C_Initialize answers CKR_GENERAL_ERROR.
std::string ReadAll(const char* path) {
    std::string out;
    if (!path) return out;
    if (std::FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

// Builds the certificate as handle 1 and the key as handle 2, in that order. ReadFaults takes the
// last object to be the private key, so the key must stay last.
bool LoadObjects(State& s) {
    std::string certPem = ReadAll(std::getenv("QSE_FAULTY_PKCS11_CERT"));
    std::string keyPem = ReadAll(std::getenv("QSE_FAULTY_PKCS11_KEY"));
    BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    s.key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert || !s.key) {
        // X509_free accepts null, so this holds whichever of the two failed to load.
        X509_free(cert);
        return false;
    }
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer itself, which is why it is
    // released with OPENSSL_free once copied.
    int length = i2d_X509(cert, &der);
    std::string value(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    X509_free(cert);

    // Certificate and key carry the same CKA_ID, which is how a PKCS#11 caller pairs them.
    const std::string id("\x01", 1);
    const std::string label = "faulty";
    Object certificate{1, {}};
    certificate.attributes[CKA_CLASS] = Bytes(CK_OBJECT_CLASS{CKO_CERTIFICATE});
    certificate.attributes[CKA_CERTIFICATE_TYPE] = Bytes(CK_CERTIFICATE_TYPE{CKC_X_509});
    certificate.attributes[CKA_TOKEN] = Bytes(CK_BBOOL{CK_TRUE});
    certificate.attributes[CKA_ID] = id;
    certificate.attributes[CKA_LABEL] = label;
    certificate.attributes[CKA_VALUE] = value;
    s.objects.push_back(certificate);
    Object key{2, {}};
    key.attributes[CKA_CLASS] = Bytes(CK_OBJECT_CLASS{CKO_PRIVATE_KEY});
    key.attributes[CKA_KEY_TYPE] = Bytes(CK_KEY_TYPE{CKK_RSA});
    key.attributes[CKA_TOKEN] = Bytes(CK_BBOOL{CK_TRUE});
    key.attributes[CKA_SIGN] = Bytes(CK_BBOOL{CK_TRUE});
    key.attributes[CKA_ID] = id;
    key.attributes[CKA_LABEL] = label;
    s.objects.push_back(key);
    return true;
}

// Words are applied from left to right, and the order matters for those that touch the last
// object. "alwaysauth twokeys" marks the key and then copies it, so both carry the attribute;
// "twokeys alwaysauth" marks only the twin. Unknown words are ignored.
void ReadFaults(State& s) {
    const char* text = std::getenv("QSE_FAULTY_PKCS11_FAULT");
    std::istringstream words(text ? text : "");
    std::string word;
    while (words >> word) {
        auto eq = word.find('=');
        // Without an equals sign, eq is npos and substr takes the whole word, so "pinpad" gives
        // the name "pinpad" and an empty value.
        std::string name = word.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        if (name == "login") {
            auto star = value.find('*');
            s.loginFault = RvByName(value.substr(0, star));
            // In "CKR_PIN_INCORRECT*2" the star is at index 17: the 17 characters before it name
            // the code and atoi reads 2 after it. No star gives -1, which does not run out.
            s.loginFaultTimes = star == std::string::npos ? -1 : std::atoi(value.c_str() + star + 1);
        } else if (name == "sign") {
            s.signFault = RvByName(value);
        } else if (name == "flags") {
            // Any value other than "final-try" selects the count-low flag.
            s.flagsAfterFailure = value == "final-try" ? CKF_USER_PIN_FINAL_TRY : CKF_USER_PIN_COUNT_LOW;
        } else if (name == "pinpad") {
            s.pinPad = true;
        } else if (name == "alwaysauth") {
            s.alwaysAuthenticate = true;
            s.objects.back().attributes[CKA_ALWAYS_AUTHENTICATE] = Bytes(CK_BBOOL{CK_TRUE});
        } else if (name == "contextlogin") {
            auto star = value.find('*');
            s.contextFault = RvByName(value.substr(0, star));
            s.contextFaultTimes = star == std::string::npos ? -1 : std::atoi(value.c_str() + star + 1);
        } else if (name == "removeafterinit") {
            s.removeAfterInit = true;
        } else if (name == "twokeys") {
            // The copy keeps the CKA_ID of the first key, so a search by ID finds two private
            // keys; only handle and label tell them apart. Both sign with the same OpenSSL key.
            Object twin = s.objects.back();
            twin.handle = 3;
            twin.attributes[CKA_LABEL] = "faulty twin";
            s.objects.push_back(twin);
        }
    }
}

// PKCS#11 text fields have a fixed width, are filled with blanks and have no terminating zero.
// Longer text is cut at the width.
void Pad(CK_UTF8CHAR* field, std::size_t width, const char* text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

// The pointer leads into the objects vector, so it holds only while the lock is held and no object
// is added. A null result means an unknown handle.
Object* Find(State& s, CK_OBJECT_HANDLE handle) {
    for (auto& object : s.objects)
        if (object.handle == handle) return &object;
    return nullptr;
}

CK_RV Initialize(CK_VOID_PTR) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (s.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Starts from defaults, so objects left by a failed attempt do not pile up and fault counters
    // begin afresh.
    s = State{};
    // Must precede ReadFaults, which calls objects.back() and would have undefined behaviour on an
    // empty vector.
    if (!LoadObjects(s)) return CKR_GENERAL_ERROR;
    ReadFaults(s);
    // Set last, so after a failed load the module still counts as not initialized and C_Initialize
    // can be tried again.
    s.initialized = true;
    return CKR_OK;
}

CK_RV Finalize(CK_VOID_PTR) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (!s.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // State holds a plain pointer and has no destructor to release the key, so it is freed before
    // the reset drops it.
    EVP_PKEY_free(s.key);
    s = State{};
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO_PTR info) {
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    Pad(info->manufacturerID, sizeof info->manufacturerID, "qse tests");
    Pad(info->libraryDescription, sizeof info->libraryDescription, "faulty test module");
    return CKR_OK;
}

CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    if (!S().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // A null list asks only for the number of slots. The caller then comes back with a buffer of
    // that size.
    if (!list) {
        *count = 1;
        return CKR_OK;
    }
    if (*count < 1) {
        *count = 1;
        return CKR_BUFFER_TOO_SMALL;
    }
    list[0] = kSlot;
    *count = 1;
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    if (slot != kSlot) return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    // Read at each call and not at C_Initialize, so a change to the variable shows up in the next
    // query.
    const char* description = std::getenv("QSE_FAULTY_PKCS11_SLOT");
    Pad(info->slotDescription, sizeof info->slotDescription, description ? description : "faulty slot");
    Pad(info->manufacturerID, sizeof info->manufacturerID, "qse tests");
    info->flags = CKF_TOKEN_PRESENT;
    return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (slot != kSlot) return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    Pad(info->label, sizeof info->label, "Faulty Token");
    Pad(info->manufacturerID, sizeof info->manufacturerID, "qse tests");
    Pad(info->model, sizeof info->model, "faulty");
    Pad(info->serialNumber, sizeof info->serialNumber, "FAULTY0001");
    // pinFlags is what makes this answer change over time: a login refused with CKR_PIN_INCORRECT
    // sets it and a successful one clears it. A caller must ask again after a failure to see the
    // warning.
    info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | s.pinFlags |
                  (s.pinPad ? CKF_PROTECTED_AUTHENTICATION_PATH : 0);
    return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    std::lock_guard guard(Lock());
    if (slot != kSlot) return CKR_SLOT_ID_INVALID;
    // PKCS#11 requires CKF_SERIAL_SESSION on every C_OpenSession; parallel sessions are a leftover
    // of the interface.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    // No session exists yet, so removal shows as an absent token here, while calls on an open
    // session report CKR_DEVICE_REMOVED.
    if (S().removed) return CKR_TOKEN_NOT_PRESENT;
    *session = S().nextSession++;
    S().sessions.insert(*session);
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    std::lock_guard guard(Lock());
    State& s = S();
    // erase returns how many entries it removed, so 0 means the handle was unknown or already
    // closed.
    if (!s.sessions.erase(session)) return CKR_SESSION_HANDLE_INVALID;
    // A session opened after this one starts logged out and needs C_Login again.
    if (s.sessions.empty()) s.loggedIn = false;
    return CKR_OK;
}

CK_RV CloseAllSessions(CK_SLOT_ID) {
    std::lock_guard guard(Lock());
    S().sessions.clear();
    S().loggedIn = false;
    return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    std::lock_guard guard(Lock());
    State& s = S();
    // Tested before the handle, so removal is reported ahead of an invalid session.
    if (s.removed) return CKR_DEVICE_REMOVED;
    if (!s.open(session)) return CKR_SESSION_HANDLE_INVALID;
    std::memset(info, 0, sizeof *info);
    info->slotID = kSlot;
    // The state depends on the shared login alone and names a read-only session even if
    // CKF_RW_SESSION was asked for.
    info->state = s.loggedIn ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION;
    return CKR_OK;
}

// Counts a fault down; true while it still applies.
bool FaultApplies(CK_RV fault, int& times) {
    // With times at 2, two calls return true (2 to 1, 1 to 0) and the third returns false. A
    // negative count is not decremented, so the fault stays. With no fault set, the counter is
    // left alone.
    if (fault == CKR_OK || times == 0) return false;
    if (times > 0) --times;
    return true;
}

// Serves both the normal login and the one for a single signature. The checks come before
// FaultApplies, so a call refused for its session, user type or state does not use up one of the
// counted failures.
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (s.removed) return CKR_DEVICE_REMOVED;
    if (!s.open(session)) return CKR_SESSION_HANDLE_INVALID;
    // With a protected authentication path the PIN is typed at the reader, so the caller must pass
    // null, and a PIN given anyway counts as wrong. Otherwise the PIN is taken by its length,
    // since it need not end in a zero.
    bool rightPin = s.pinPad ? !pin : pin && std::string(reinterpret_cast<char*>(pin), length) == kPin;
    if (user == CKU_CONTEXT_SPECIFIC) {
        // For the operation just begun; a failure leaves it open.
        if (!s.signing) return CKR_OPERATION_NOT_INITIALIZED;
        // An applying fault wins over the PIN, so even the right one is refused. With
        // "contextlogin=CKR_PIN_INCORRECT*1" the first try fails and the second, with the right
        // PIN, lets Sign go on without another C_SignInit.
        CK_RV rv = FaultApplies(s.contextFault, s.contextFaultTimes) ? s.contextFault
                   : rightPin                                        ? CKR_OK
                                                                     : CKR_PIN_INCORRECT;
        // Only a wrong PIN raises the warning flags. Other codes, such as CKR_PIN_LOCKED, leave
        // them as they were.
        if (rv == CKR_PIN_INCORRECT) s.pinFlags = s.flagsAfterFailure;
        if (rv == CKR_OK) {
            s.contextLoggedIn = true;
            s.pinFlags = 0;
        }
        return rv;
    }
    if (user != CKU_USER) return CKR_USER_TYPE_INVALID;
    // A second login is refused before the PIN is looked at, so it changes neither counters nor
    // flags.
    if (s.loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    CK_RV rv = CKR_OK;
    // As with the context login, the fault is asked first and the PIN counts only once it has run
    // out. "login=CKR_PIN_INCORRECT*2" refuses the right PIN twice and accepts it the third time.
    if (FaultApplies(s.loginFault, s.loginFaultTimes)) {
        rv = s.loginFault;
    } else if (!rightPin) {
        rv = CKR_PIN_INCORRECT;
    }
    if (rv == CKR_PIN_INCORRECT) s.pinFlags = s.flagsAfterFailure;
    if (rv == CKR_OK) {
        s.loggedIn = true;
        s.pinFlags = 0;
    }
    return rv;
}

CK_RV Logout(CK_SESSION_HANDLE) {
    std::lock_guard guard(Lock());
    S().loggedIn = false;
    return CKR_OK;
}

// Goes through the whole template even after a failure, as PKCS#11 asks, so the caller gets
// whatever attributes are available. If several entries fail, the code of the last one is
// returned.
CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (!s.open(session)) return CKR_SESSION_HANDLE_INVALID;
    Object* object = Find(s, handle);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        auto it = object->attributes.find(attributes[i].type);
        if (it == object->attributes.end()) {
            // Marks this entry as the one that failed, so the caller can tell it from those filled
            // in.
            attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!attributes[i].pValue) {
            // A null pValue asks for the length only. The caller then allocates and calls again.
            attributes[i].ulValueLen = it->second.size();
        } else if (attributes[i].ulValueLen < it->second.size()) {
            attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(attributes[i].pValue, it->second.data(), it->second.size());
            attributes[i].ulValueLen = it->second.size();
        }
    }
    return rv;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (!s.open(session)) return CKR_SESSION_HANDLE_INVALID;
    if (s.finding) return CKR_OPERATION_ACTIVE;
    // Only types and order are used from this copy; values are compared through findValues. An
    // empty template matches every object.
    s.findTemplate.assign(templ, templ + count);
    s.findValues.clear();
    for (CK_ULONG i = 0; i < count; ++i)
        s.findValues.emplace_back(static_cast<const char*>(templ[i].pValue), templ[i].ulValueLen);
    s.findNext = 0;
    s.finding = true;
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (!s.open(session)) return CKR_SESSION_HANDLE_INVALID;
    if (!s.finding) return CKR_OPERATION_NOT_INITIALIZED;
    *count = 0;
    // findNext lives on between calls, so results come in portions. With three objects matching
    // and max at 2, the calls return 2, 1 and then 0, and 0 tells the caller the search is done.
    while (s.findNext < s.objects.size() && *count < max) {
        const Object& object = s.objects[s.findNext++];
        bool match = true;
        for (std::size_t i = 0; i < s.findTemplate.size() && match; ++i) {
            auto it = object.attributes.find(s.findTemplate[i].type);
            // An object lacking the attribute does not match, and values must be equal byte for
            // byte, length included.
            match = it != object.attributes.end() && it->second == s.findValues[i];
        }
        if (match) out[(*count)++] = object.handle;
    }
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE) {
    std::lock_guard guard(Lock());
    // Until this runs, another C_FindObjectsInit is refused, even when the search has returned all
    // it had.
    S().finding = false;
    return CKR_OK;
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (s.removed) return CKR_DEVICE_REMOVED;
    if (!s.open(session)) return CKR_SESSION_HANDLE_INVALID;
    // A signature stays open until Sign ends it, so a caller that gives up in between blocks the
    // next C_SignInit.
    if (s.signing) return CKR_OPERATION_ACTIVE;
    if (!s.loggedIn) return CKR_USER_NOT_LOGGED_IN;
    Object* object = Find(s, key);
    // Finding the handle is not enough: the certificate's handle 1 exists too but cannot sign.
    if (!object || object->attributes[CKA_CLASS] != Bytes(CK_OBJECT_CLASS{CKO_PRIVATE_KEY}))
        return CKR_KEY_HANDLE_INVALID;
    if (mechanism->mechanism != CKM_RSA_PKCS && mechanism->mechanism != CKM_RSA_X_509) return CKR_MECHANISM_INVALID;
    s.signKey = key;
    s.signMechanism = mechanism->mechanism;
    s.signing = true;
    // A context login counts for one operation, so one made earlier must not carry over to this
    // one.
    s.contextLoggedIn = false;
    // This call still succeeds. The removal shows at the next step, where C_Login and C_Sign
    // answer CKR_DEVICE_REMOVED.
    if (s.removeAfterInit) s.removed = true;
    return CKR_OK;
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
    std::lock_guard guard(Lock());
    State& s = S();
    if (s.removed) return CKR_DEVICE_REMOVED;
    if (!s.open(session)) return CKR_SESSION_HANDLE_INVALID;
    if (!s.signing) return CKR_OPERATION_NOT_INITIALIZED;
    // The injected fault comes before the length query, so even a call that only asks for the size
    // gets it. The operation ends, and a retry must start with C_SignInit.
    if (s.signFault != CKR_OK) {
        s.signing = false;
        return s.signFault;
    }
    // Also ahead of the length query: the context login has to come before the first C_Sign call
    // of either kind.
    if (s.alwaysAuthenticate && !s.contextLoggedIn) {
        s.signing = false;
        return CKR_USER_NOT_LOGGED_IN;
    }
    const std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(s.key));
    // Asking for the length, or passing too small a buffer, leaves the operation and the context
    // login in place, so the caller can call again with enough room. A 2048-bit key gives 256
    // bytes.
    if (!signature) {
        *signatureLength = size;
        return CKR_OK;
    }
    if (*signatureLength < size) {
        *signatureLength = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    // Cleared before OpenSSL is called, so the operation is over whether or not the signing
    // succeeds.
    s.signing = false;
    s.contextLoggedIn = false;  // spent on this signature
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s.key, nullptr);
    std::size_t out = size;
    // No digest is set on the context, so OpenSSL signs the data as given. For CKM_RSA_PKCS it
    // adds the PKCS#1 padding, and the caller supplies any DigestInfo. Without padding, the data
    // must be exactly as long as the modulus, or the call ends in CKR_FUNCTION_FAILED.
    int padding = s.signMechanism == CKM_RSA_PKCS ? RSA_PKCS1_PADDING : RSA_NO_PADDING;
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
              EVP_PKEY_sign(ctx, signature, &out, data, length) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return CKR_FUNCTION_FAILED;
    *signatureLength = out;
    return CKR_OK;
}

// The braces zero the structure, so entries not assigned here are null pointers. A caller that
// needs a further function crashes on it until it is written and added here.
CK_FUNCTION_LIST MakeList() {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = Initialize;
    list.C_Finalize = Finalize;
    list.C_GetInfo = GetInfo;
    list.C_GetSlotList = GetSlotList;
    list.C_GetSlotInfo = GetSlotInfo;
    list.C_GetTokenInfo = GetTokenInfo;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_CloseAllSessions = CloseAllSessions;
    list.C_GetSessionInfo = GetSessionInfo;
    list.C_Login = Login;
    list.C_Logout = Logout;
    list.C_GetAttributeValue = GetAttributeValue;
    list.C_FindObjectsInit = FindObjectsInit;
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = FindObjectsFinal;
    list.C_SignInit = SignInit;
    list.C_Sign = Sign;
    return list;
}

}  // namespace

// The entry point a PKCS#11 caller looks up by name after loading the module, hence the C linkage
// and default visibility. The functions themselves are local to this file and reached through the
// list.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    // Built once, on the first call, and kept for the life of the module, because callers hold on
    // to the pointer.
    static CK_FUNCTION_LIST functions = MakeList();
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &functions;
    return CKR_OK;
}
