#pragma once
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "common/OwnerPtr.h"

namespace qse {

// OpenSSL objects owned by std::unique_ptr with their free functions.
template <typename T, auto Free>
using OpenSslPtr = OwnerPtr<T, Free>;

inline void FreeCertificateStack(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}
// A stack whose certificates belong to someone else.
inline void FreeStackOnly(STACK_OF(X509) * s) {
    sk_X509_free(s);
}

using BioPtr = OpenSslPtr<BIO, BIO_free>;
// A chain of BIOs, freed whole.
using BioChainPtr = OpenSslPtr<BIO, BIO_free_all>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using CertificateStackPtr = OpenSslPtr<STACK_OF(X509), FreeCertificateStack>;
using BorrowedCertificateStackPtr = OpenSslPtr<STACK_OF(X509), FreeStackOnly>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

}  // namespace qse
