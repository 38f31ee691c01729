/*
 * Builds a personal certificate store from a folder of .crt and .key files, NSS databases and
 * PKCS#11 modules. Opening the store reads the folder at once; readTokens loads the rest later,
 * when the full list is asked for or a lookup is not settled by the folder, and appends to the
 * same list. Each record carries the location of its private key or an errno value saying why
 * there is none. Reading only appends, so an index taken before readTokens still separates
 * software records from token records afterwards. Loaded modules stay referenced until the store
 * is destroyed.
 */
#include "certs/CertStore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "certs/NssDatabases.h"
#include "common/Base64Coder.h"
#include "common/DiagnosticLog.h"
#include "common/OpenSslPtr.h"
#include "common/ResText.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "pkcs11/Pkcs11Middleware.h"
#include "pkcs11/Pkcs11Module.h"
#include "platform/Environment.h"
#include "platform/RegularFile.h"

namespace qse {

namespace {

struct DirClose {
    void operator()(DIR* d) const { closedir(d); }
};

std::string Trim(const std::string& text) {
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    std::size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// Picks the message from the kind first and the errno value second: NoContext has its own text
// whatever the error, EACCES is reported as missing permission, and other values as a store that
// did not open. The error is passed in because the caller saved it right after the failing call.
[[noreturn]] void ThrowOpenFailure(ErrorKind kind, int error) {
    errno = error;
    int id = kind == ErrorKind::NoContext ? StringId::NoContext
             : error == EACCES            ? StringId::StoreAccessNotAllowed
                                          : StringId::StoreNotOpened;
    throw CSignException(kind, LoadResStringOrMissing(id), true);
}

// The DER bytes of a certificate file: the first certificate of a PEM file
// (as PEM_read_bio_X509 finds it), else the file itself.
std::string_view CertificateDer(const std::string& bytes, std::string& decoded) {
    // The returned view points into bytes for a DER file and into decoded for a PEM file, so both
    // strings must outlive it and stay unchanged while it is used. An empty view means that the
    // PEM text holds no readable certificate, or that the file itself is empty.
    if (bytes.find("-----BEGIN") == std::string::npos) return bytes;
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    unsigned char* data = nullptr;
    long length = 0;
    char* name = nullptr;
    if (!bio || PEM_bytes_read_bio(&data, &length, &name, PEM_STRING_X509, bio.get(), nullptr, nullptr) != 1) {
        // A failed PEM read leaves entries in OpenSSL's per-thread error queue. They are dropped
        // so that a later, unrelated OpenSSL call is not reported with this file's error.
        ERR_clear_error();
        return {};
    }
    decoded.assign(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
    OPENSSL_free(data);
    OPENSSL_free(name);
    return decoded;
}

}  // namespace

// Returns null both when no DER bytes are found and when d2i_X509 cannot parse them. The local
// decoded string is declared before the view, because the view may point into it until the parse
// is done.
X509Ptr ParseCertificateFile(const std::string& bytes) {
    std::string decoded;
    std::string_view der = CertificateDer(bytes, decoded);
    if (der.empty()) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

CertStoreSources CertStoreSources::FromSettings() {
    CertStoreSources sources;
    // An empty CertStoreDir counts as not set and gives the default folder. Only a named folder
    // sets softwareDirNamed, which turns a failing opendir in readSoftwareStore from a silent
    // return into an exception.
    if (auto dir = ReadPlatformSetting("CertStoreDir"); dir && !dir->empty()) {
        sources.softwareDir = *dir;
        sources.softwareDirNamed = true;
    } else {
        sources.softwareDir = platform::UserDataDir() + "/quiravel-signing-extension/certs";
    }
    sources.nssDatabases = NssDatabaseList::FromSettings().folders;
    if (auto modules = ReadPlatformSetting("Pkcs11Modules")) {
        // Given, even empty: exactly these modules (empty: none).
        sources.modulesNamed = true;
        std::size_t start = 0;
        // Splits at semicolons and skips blank pieces. For "/a.so; /b.so" the first pass takes
        // characters 0 to 4 and sets start to 6; the second finds no semicolon, stops at 12, trims
        // " /b.so" to "/b.so" and sets start to 13, which ends the loop. An empty setting makes
        // one pass over an empty piece and adds nothing.
        while (start <= modules->size()) {
            std::size_t stop = modules->find(';', start);
            if (stop == std::string::npos) stop = modules->size();
            std::string path = Trim(modules->substr(start, stop - start));
            if (!path.empty()) sources.modules.push_back(path);
            start = stop + 1;
        }
    } else {
        sources.proxy = DefaultPkcs11Module();
        // The proxy is stored twice on purpose: in modules so that it is loaded like any other
        // module, and in proxy so that readMiddleware can tell whether that load succeeded.
        if (!sources.proxy.empty()) sources.modules.push_back(sources.proxy);
        // The card's own module is often installed without being registered
        // with p11-kit; Pkcs11Middleware=dword:0 leaves the table out.
        std::uint32_t middleware = 1;
        // The default is assigned again on failure, so the outcome does not depend on what a
        // failed read left in the variable.
        if (!ReadSetting("Platform", nullptr, &middleware, "Pkcs11Middleware")) middleware = 1;
        if (middleware != 0) sources.middleware = InstalledPkcs11Middleware();
    }
    return sources;
}

std::unique_ptr<CertStore> CertStore::Open() {
    return Open(CertStoreSources::FromSettings());
}

std::unique_ptr<CertStore> CertStore::Open(const CertStoreSources& sources) {
    // The constructor is private, which rules out std::make_unique. If readSoftwareStore throws,
    // the unique_ptr destroys the half-built store. The sources are kept because readTokens needs
    // them after Open has returned.
    std::unique_ptr<CertStore> store(new CertStore);
    store->readSoftwareStore(sources);
    store->sources_ = sources;
    return store;
}

// Loads everything beyond the software folder, once per store. The sequence here is the store
// order of the token records. readMiddleware has to come last, because it looks in modules_ to see
// whether the p11-kit proxy was loaded by the loop before it.
void CertStore::readTokens() const {
    if (tokensRead_) return;
    // Set before the reading starts, so a call after an exception from readModule does not start
    // over and append the NSS records a second time; it finds the records read up to that point.
    tokensRead_ = true;
    readNssDatabases();
    for (const auto& path : sources_.modules) readModule(path, sources_.modulesNamed);
    readMiddleware();
}

// Members are destroyed in reverse order of declaration, which would release modules_ ahead of
// certificates_. The explicit clears turn that order round.
CertStore::~CertStore() {
    // Records go before the modules they may refer to.
    certificates_.clear();
    modules_.clear();
}

void CertStore::readSoftwareStore(const CertStoreSources& sources) {
    std::unique_ptr<DIR, DirClose> dir(opendir(sources.softwareDir.c_str()));
    if (!dir) {
        int error = errno;
        if (sources.softwareDirNamed) ThrowOpenFailure(ErrorKind::StoreNotOpened, error);
        return;  // no software store yet
    }
    std::vector<std::string> certificates;
    std::set<std::string> keys;
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        // The length test leaves out a file named just ".crt" or ".key", whose base name would be
        // empty.
        if (name.size() > 4 && name.ends_with(".crt"))
            certificates.push_back(name.substr(0, name.size() - 4));
        else if (name.size() > 4 && name.ends_with(".key"))
            keys.insert(name.substr(0, name.size() - 4));
    }
    // readdir gives entries in no defined order. Sorting the base names makes the store order, and
    // with it which duplicate a lookup meets first, the same on every run.
    std::sort(certificates.begin(), certificates.end());

    // Anyone who can write the folder can put a FIFO or a device there; such
    // an entry is skipped, never waited for or read on without end.
    const int dirFd = dirfd(dir.get());
    const std::uint64_t maxSize = MaxDownloadSize();
    std::string bytes, decoded;
    for (const auto& name : certificates) {
        std::string certFile = sources.softwareDir + "/" + name + ".crt";
        platform::RegularFile file = platform::RegularFile::openAt(dirFd, name + ".crt");
        if (!file || !file.readAll(maxSize, bytes)) {
            // errno is copied before the strings are built, since allocation and formatting may
            // change it.
            int error = errno;
            std::string why = error == EINVAL  ? std::string("not a regular file")
                              : error == EFBIG ? "larger than MaxDownloadSize (" + std::to_string(maxSize) + " bytes)"
                                               : std::strerror(error);
            Log(LogBox::None, nullptr, "Certificate file %s skipped: %s", certFile.c_str(), why.c_str());
            continue;
        }
        // Read once; the certificate object itself is only made when a value needs it.
        std::optional<CertRecord> record = CertRecord::FromDer(CertificateDer(bytes, decoded), name);
        if (!record) {
            Log(LogBox::None, nullptr, "Certificate file %s skipped: not a certificate", certFile.c_str());
            continue;
        }
        // Works out whether the certificate has a usable key file, without opening it. ENOENT
        // means that the listing had no NAME.key, EINVAL that it is not a regular file, and
        // another value comes from stat. The record is kept in each case; one without a key still
        // shows up in the store, with the reason in its key error.
        std::optional<KeyLocation> key;
        int keyError = 0;
        std::string keyFile = sources.softwareDir + "/" + name + ".key";
        struct stat st {};
        if (!keys.count(name)) {
            keyError = ENOENT;
        } else if (stat(keyFile.c_str(), &st) != 0) {
            keyError = errno;
        } else if (!S_ISREG(st.st_mode)) {
            keyError = EINVAL;
        }
        if (keyError == 0) {
            key = KeyLocation{};
            key->source = KeyLocation::Source::Software;
            key->certFile = certFile;
            key->keyFile = keyFile;
        }
        // A moved-from std::optional still holds a value, so the test of key gives the right
        // provider name whichever argument is evaluated first.
        record->setKey(key ? kSoftwareProviderName : std::string(), std::move(key));
        record->setKeyError(keyError);
        certificates_.push_back(std::move(*record));
    }
}

// Loads one module and appends its certificates. A failure is logged and the module skipped, with
// one exception: a module named in the settings that was found but does not work throws. A named
// module that could not be loaded is only skipped, and so is a failing default proxy, since named
// is then false.
void CertStore::readModule(const std::string& path, bool named) const {
    std::shared_ptr<Pkcs11Module> module;
    std::vector<Pkcs11Token> tokens;
    try {
        module = Pkcs11Module::Acquire(path);
        // The token list is fetched inside the try block and before modules_ grows, so a module
        // that fails here is not kept by the store.
        tokens = module->tokens();
    } catch (const Pkcs11Error& e) {
        Log(LogBox::None, nullptr, "PKCS#11 module %s skipped: %s", path.c_str(), e.what());
        // A module that is there but cannot be used at all makes the store
        // unusable when the settings ask for it.
        if (named && !e.notLoaded()) {
            errno = 0;
            throw CSignException(ErrorKind::NoContext, LoadResStringOrMissing(StringId::NoContext),
                                 static_cast<std::uint32_t>(e.rv()), e.what());
        }
        return;
    }
    modules_.push_back(module);
    readModuleTokens(module, tokens, {}, false);
}

void CertStore::readMiddleware() const {
    if (sources_.middleware.empty()) return;
    // A module that p11-kit has registered is offered by its proxy already:
    // the same file (by real path), or a copy elsewhere whose library says
    // the same of itself, would list each of its tokens twice.
    std::optional<P11KitModules> registered;
    // The registrations matter only if the proxy itself was loaded. If it was not, registered
    // stays empty and each middleware module is read directly, because nothing else would offer
    // its tokens.
    if (!sources_.proxy.empty() && module(sources_.proxy)) registered = P11KitModules::Load();
    for (const auto& path : sources_.middleware) {
        if (registered && registered->hasFile(path)) {
            Log(LogBox::None, nullptr, "PKCS#11 module %s: registered with p11-kit, read through its proxy",
                path.c_str());
            continue;
        }
        std::shared_ptr<Pkcs11Module> loaded;
        std::vector<Pkcs11Token> tokens;
        try {
            loaded = Pkcs11Module::Acquire(path);
            // This second test needs the library loaded, because only then can it describe itself.
            // It catches a copy under another path that hasFile cannot match. The continue comes
            // before modules_ grows, so the store keeps no reference to the copy.
            if (registered && registered->hasLibrary(loaded->libraryInfo())) {
                Log(LogBox::None, nullptr,
                    "PKCS#11 module %s: the same library as one registered with p11-kit, read through its proxy",
                    path.c_str());
                continue;
            }
            tokens = loaded->tokens();
        } catch (const Pkcs11Error& e) {
            Log(LogBox::None, nullptr, "PKCS#11 module %s skipped: %s", path.c_str(), e.what());
            continue;
        }
        modules_.push_back(loaded);
        readModuleTokens(loaded, tokens, {}, false);
    }
}

namespace {

// The softoken with these databases as its tokens, or nothing (said in the
// log unless quiet, and in why). giveUp tells that no other set of databases
// would open either: the library is missing, or in use with other parameters.
std::shared_ptr<Pkcs11Module> OpenNss(const std::vector<std::string>& folders, std::string& parameters, bool quiet,
                                      bool& giveUp, std::string& why) {
    parameters = NssSoftokenParameters(folders, NssTokenLabels(folders));
    try {
        auto module = Pkcs11Module::Acquire(kNssSoftokenLibrary, parameters);
        // The softoken takes its databases from the parameters of its first initialisation in the
        // process. If something else initialised it, these parameters had no effect, and trying
        // fewer folders would not help either, hence giveUp.
        if (!module->initialisedHere()) {
            // Its tokens would be another user's databases, not these.
            why = std::string(kNssSoftokenLibrary) + " is in use with other databases in this process";
            Log(LogBox::None, nullptr, "NSS databases skipped: %s", why.c_str());
            giveUp = true;
            return nullptr;
        }
        return module;
    } catch (const Pkcs11Error& e) {
        giveUp = e.notLoaded();
        why = e.what();
        // quiet holds back the message while the caller can still try smaller sets. With giveUp
        // set no further attempt follows the first one, so the reason is logged after all.
        if (!quiet || giveUp) Log(LogBox::None, nullptr, "NSS databases skipped: %s", e.what());
        return nullptr;
    }
}

}  // namespace

void CertStore::readNssDatabases() const {
    const std::vector<std::string>& folders = sources_.nssDatabases;
    if (folders.empty()) return;
    auto leaveOut = [this](const std::vector<std::string>& which, const std::string& why) {
        for (const auto& folder : which) nssLeftOut_.push_back({folder, why});
    };
    // One softoken instance reads all databases, each as a token of its own:
    // the softoken opens one set of databases per process, so a second
    // C_Initialize with other folders would only be refused.
    std::string parameters, why;
    bool giveUp = false;
    std::vector<std::string> usable = folders;
    std::shared_ptr<Pkcs11Module> module = OpenNss(folders, parameters, folders.size() > 1, giveUp, why);
    // With folders A, B and C and a broken B, the joint attempt fails, the single attempts put A
    // and C in usable and record B as left out, and one more attempt opens A and C together. With
    // one folder the single attempt would only repeat the first, so it is not made.
    if (!module && !giveUp && folders.size() > 1) {
        // A database that does not open keeps the softoken from starting
        // with any of them: find those that open on their own.
        usable.clear();
        for (const auto& folder : folders) {
            std::string alone, aloneWhy;
            bool missing = false;
            // The module of a trial is released at the end of this condition, so this store holds
            // no reference to it when the next folder, or the final set, is tried.
            if (OpenNss({folder}, alone, true, missing, aloneWhy)) {
                usable.push_back(folder);
            } else {
                Log(LogBox::None, nullptr, "NSS database %s skipped: it cannot be opened", folder.c_str());
                leaveOut({folder}, "it cannot be opened (" + aloneWhy + ")");
            }
        }
        if (!usable.empty()) module = OpenNss(usable, parameters, false, giveUp, why);
    }
    // usable decides who is reported here: all folders after giveUp or a lone failure, the ones
    // that opened alone if the last joint attempt failed, and none if each was already recorded in
    // the loop.
    if (!module) return leaveOut(usable, why);
    std::vector<Pkcs11Token> tokens;
    try {
        tokens = module->tokens();
    } catch (const Pkcs11Error& e) {
        Log(LogBox::None, nullptr, "NSS databases skipped: %s", e.what());
        return leaveOut(usable, e.what());
    }
    modules_.push_back(module);
    // The parameters go into each record's KeyLocation, since the library path alone would not say
    // which databases the key lives in.
    readModuleTokens(module, tokens, parameters, true);
}

// Walks the X.509 certificates of each initialised token and appends a record for each one that
// parses. The try block is inside the token loop: an error ends that token only, and the records
// already appended from it stay.
void CertStore::readModuleTokens(const std::shared_ptr<Pkcs11Module>& module, const std::vector<Pkcs11Token>& tokens,
                                 const std::string& parameters, bool keysOnly) const {
    const std::string& path = module->path();
    for (const auto& token : tokens) {
        if (!token.initialized()) continue;
        try {
            Pkcs11Session session(module, token.slot);
            for (CK_OBJECT_HANDLE object : session.findObjects(CKO_CERTIFICATE)) {
                auto type = session.ulongAttribute(object, CKA_CERTIFICATE_TYPE);
                // A missing type attribute is let through, as the value is still parsed below;
                // only a type that is present and differs is passed over.
                if (type && *type != CKC_X_509) continue;
                auto value = session.attribute(object, CKA_VALUE);
                if (!value) continue;
                std::optional<CertRecord> record = CertRecord::FromDer(*value);
                if (!record) continue;
                std::string id = session.attribute(object, CKA_ID).value_or(std::string());
                std::string label = session.attribute(object, CKA_LABEL).value_or(std::string());

                // Private keys may stay hidden until login; the public key
                // of the same CKA_ID shows the pair without asking for a PIN.
                bool hasKey = !session.findObjects(CKO_PRIVATE_KEY, &id).empty() ||
                              !session.findObjects(CKO_PUBLIC_KEY, &id).empty();
                // With keysOnly a certificate without a key is dropped silently. Otherwise it is
                // logged and still listed, with an empty provider name and ENOENT as its key
                // error.
                if (keysOnly && !hasKey) continue;
                if (!hasKey)
                    Log(LogBox::None, nullptr,
                        "PKCS#11 certificate %s on token %s of %s: no private or public key object with its CKA_ID, "
                        "not offered",
                        label.c_str(), token.label.c_str(), path.c_str());
                std::optional<KeyLocation> key;
                if (hasKey) {
                    key = KeyLocation{};
                    key->source = KeyLocation::Source::Pkcs11;
                    key->modulePath = path;
                    key->moduleParameters = parameters;
                    key->tokenSerial = token.serial;
                    key->tokenLabel = token.label;
                    key->ckaId = id;
                    key->protectedAuthenticationPath = token.protectedAuthenticationPath();
                }
                std::string provider = token.manufacturer + " " + token.label;
                record->setFriendlyName(label);
                record->setKey(hasKey ? provider : std::string(), std::move(key));
                record->setKeyError(hasKey ? 0 : ENOENT);
                certificates_.push_back(std::move(*record));
            }
        } catch (const Pkcs11Error& e) {
            Log(LogBox::None, nullptr, "PKCS#11 token %s of %s skipped: %s", token.label.c_str(), path.c_str(),
                e.what());
        }
    }
}

// Searches what has been read first and loads the tokens only on a miss. The second search starts
// at the old list size, because the records before it have already been compared. An identifier
// that decodes to nothing returns before any module is loaded. Since readTokens may run, a failing
// named module can throw from here.
std::optional<CertRecord> CertStore::findByIdentifier(const std::string& identifier) const {
    std::string hash = Base64Decode(identifier);
    if (hash.empty()) return std::nullopt;
    auto find = [&](std::size_t from) -> std::optional<CertRecord> {
        for (std::size_t i = from; i < certificates_.size(); ++i)
            if (certificates_[i].thumbprint() == hash) return certificates_[i];
        return std::nullopt;
    };
    std::size_t software = certificates_.size();
    if (auto found = find(0)) return found;
    if (tokensRead_) return std::nullopt;
    readTokens();
    return find(software);
}

std::optional<CertRecord> CertStore::findForSigning(const std::string& identifier) const {
    std::string hash = Base64Decode(identifier);
    if (hash.empty()) return std::nullopt;
    std::optional<CertRecord> first;
    auto find = [&](std::size_t from) -> std::optional<CertRecord> {
        for (std::size_t i = from; i < certificates_.size(); ++i) {
            if (certificates_[i].thumbprint() != hash) continue;
            if (certificates_[i].hasPrivateKeyInfo()) return certificates_[i];
            // Remembers the earliest copy without a key across both searches. If the folder holds
            // such a copy and a token holds one with its key, the first search sets first and
            // returns nothing, and the second returns the token's copy; first is the answer only
            // when no copy has a key.
            if (!first) first = certificates_[i];
        }
        return std::nullopt;
    };
    // A software copy with its key is found without loading any module.
    std::size_t software = certificates_.size();
    if (auto found = find(0)) return found;
    if (!tokensRead_) {
        readTokens();
        if (auto found = find(software)) return found;
    }
    return first;
}

// Looks only at modules already loaded and does not start readTokens, so before the first token
// access it returns null for every path. The path must equal the module's own path exactly.
std::shared_ptr<Pkcs11Module> CertStore::module(const std::string& path) const {
    for (const auto& module : modules_) {
        if (module->path() == path) return module;
    }
    return nullptr;
}

}  // namespace qse
