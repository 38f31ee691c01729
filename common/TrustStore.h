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

// The roots for TLS: the system bundle ([Platform] SystemTrustStore) together
// with the certificates of TrustedRootsDir.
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
