#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certs/CertRecord.h"
#include "common/OpenSslPtr.h"

namespace qse {

class Pkcs11Module;
struct Pkcs11Token;

// The provider name of the keys of the software store.
inline constexpr const char* kSoftwareProviderName = "Quiravel Signing Extension Software Key Store";

// A certificate file of the software store: PEM (its first certificate) or DER.
X509Ptr ParseCertificateFile(const std::string& bytes);

// Where the personal store's certificates come from.
struct CertStoreSources {
    std::string softwareDir;                // NAME.crt with an optional NAME.key
    bool softwareDirNamed = false;          // given by the settings: it must open
    std::vector<std::string> nssDatabases;  // NSS database folders, read-only
    std::vector<std::string> modules;       // PKCS#11 modules
    bool modulesNamed = false;
    // Without Pkcs11Modules: the p11-kit proxy (also among the modules) and
    // the installed card middleware of the built-in table, which is read
    // after the modules and only where p11-kit does not offer it already.
    std::string proxy;
    std::vector<std::string> middleware;

    // [Platform] CertStoreDir, NssDatabases, Pkcs11Modules and
    // Pkcs11Middleware, or their defaults.
    static CertStoreSources FromSettings();
};

// The user's personal certificate store: the software store folder first
// (by file name), then the certificates with a key of each NSS database,
// then every PKCS#11 module, token and certificate object in the order the
// module gives them. The software store is read when the store is opened,
// the databases and tokens when they are first needed (a certificate of the
// software store is found without loading any module); a store serves one
// task.
class CertStore {
public:
    // Throws CSignException -16 or -6 when a source the settings name cannot
    // be opened at all.
    static std::unique_ptr<CertStore> Open();
    static std::unique_ptr<CertStore> Open(const CertStoreSources& sources);

    ~CertStore();
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;

    // Every certificate, in store order. May throw as Open does, since the
    // tokens are read on first use.
    const std::vector<CertRecord>& certificates() const {
        readTokens();
        return certificates_;
    }
    // The certificates read so far, without reading the tokens.
    const std::vector<CertRecord>& certificatesReadSoFar() const { return certificates_; }
    // The first certificate whose SHA-1 thumbprint is the decoded identifier.
    std::optional<CertRecord> findByIdentifier(const std::string& identifier) const;
    // For signing: the first copy of that certificate that has a private
    // key, so that a copy without one (a certificate file without its key)
    // does not hide the same certificate on a token; without any such copy,
    // the first copy.
    std::optional<CertRecord> findForSigning(const std::string& identifier) const;
    // The NSS databases of the sources that could not be read, with why;
    // known once the tokens are read.
    struct LeftOut {
        std::string folder;
        std::string why;
    };
    const std::vector<LeftOut>& nssDatabasesLeftOut() const { return nssLeftOut_; }
    // A module this store loaded (kept initialised while the store lives).
    std::shared_ptr<Pkcs11Module> module(const std::string& path) const;

private:
    CertStore() = default;
    void readSoftwareStore(const CertStoreSources& sources);
    void readNssDatabases() const;
    void readModule(const std::string& path, bool named) const;
    void readMiddleware() const;
    // The certificates of every token of a loaded module; keysOnly leaves
    // out those without a private key (an NSS database's CA certificates).
    void readModuleTokens(const std::shared_ptr<Pkcs11Module>& module, const std::vector<Pkcs11Token>& tokens,
                          const std::string& parameters, bool keysOnly) const;
    void readTokens() const;

    CertStoreSources sources_;
    mutable bool tokensRead_ = false;
    mutable std::vector<CertRecord> certificates_;
    mutable std::vector<std::shared_ptr<Pkcs11Module>> modules_;
    mutable std::vector<LeftOut> nssLeftOut_;
};

}  // namespace qse
