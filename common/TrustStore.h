#pragma once
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "common/OpenSslPtr.h"

namespace qse {

// The folder of the roots that may sign task packages ([Platform]
// TrustedRootsDir, default /etc/quiravel-signing-extension/roots).
std::string TrustedRootsDir();

// The roots that verify a task package: the certificates of TrustedRootsDir
// only. The system's web roots never do, since a task package may order a
// signature without asking the user.
X509StorePtr LoadTaskPackageRoots();

// Where the system's roots for TLS come from ([Platform] SystemTrustStore,
// default /etc/ssl/certs): a folder of hashed names (OpenSSL's
// "subject-hash.N" links), else the bundle file ca-certificates.crt of that
// folder; or a bundle file named directly. An empty value means none.
struct SystemTrustSource {
    enum class Kind { None, HashedFolder, Bundle };
    Kind kind = Kind::None;
    std::string path;  // with None: the path named that cannot be used, empty when none is named
};
SystemTrustSource SystemTrustStoreSource();
// Whether a file name is a certificate link of a hashed folder ("0123abcd.0").
bool IsHashedCertificateName(const char* name);

// The roots for TLS: the certificates of TrustedRootsDir, read now, and the
// system's roots, looked up by subject only when a chain needs one (a
// bundle file is then read once, at the first such need).
X509StorePtr LoadTrustedRoots();

// Whether a certificate's key usage and extended key usage allow it to sign
// task packages: digitalSignature or nonRepudiation when it has a key usage,
// codeSigning, emailProtection or anyExtendedKeyUsage when it has an extended
// key usage.
bool MaySignTaskPackages(X509* certificate);

// Adds the certificates of one file (PEM with any number of certificates,
// or one DER certificate); returns how many were added.
int AddCertificatesFromFile(X509_STORE* store, const char* path);

}  // namespace qse
