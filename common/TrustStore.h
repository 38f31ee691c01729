#pragma once
#include <openssl/x509_vfy.h>

#include <memory>

namespace qse {

struct X509StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// The trusted roots for signed task messages and for TLS: the system bundle
// ([Platform] SystemTrustStore) and every PEM or DER certificate in
// [Platform] TrustedRootsDir.
X509StorePtr LoadTrustedRoots();

// Adds the certificates of one file (PEM with any number of certificates,
// or one DER certificate); returns how many were added.
int AddCertificatesFromFile(X509_STORE* store, const char* path);

}  // namespace qse
