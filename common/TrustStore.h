#pragma once
#include <openssl/x509_vfy.h>

#include <memory>

#include "common/OpenSslPtr.h"

namespace qse {


// The trusted roots for signed task messages and for TLS: the system bundle
// ([Platform] SystemTrustStore) and every PEM or DER certificate in
// [Platform] TrustedRootsDir.
X509StorePtr LoadTrustedRoots();

// Adds the certificates of one file (PEM with any number of certificates,
// or one DER certificate); returns how many were added.
int AddCertificatesFromFile(X509_STORE* store, const char* path);

}  // namespace qse
