#pragma once
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/OpenSslPtr.h"
#include "common/SignException.h"

namespace qse {

// OpenSSL's queued errors as one text (cleared afterwards); empty when none.
std::string TakeOpenSslErrors();
// A CSignException of the kind with its default message and OpenSSL's
// error text as the detail.
[[noreturn]] void ThrowOpenSsl(ErrorKind kind, const std::string& message = {});

// The digest of a CNG hash name ("SHA1", "SHA256", ...), or null.
const EVP_MD* DigestByName(std::string_view name);
// The hash of the data; failure raises kind -11.
std::string ComputeDigest(const EVP_MD* md, std::string_view data);
// The DER DigestInfo of a hash value (RFC 8017, section 9.2), which PKCS #1
// v1.5 signatures carry.
std::string EncodeDigestInfo(const EVP_MD* md, std::string_view hash);
// An ECDSA signature in DER (as OpenSSL gives it) as r || s, each of the
// given length, most significant byte first: the form tokens and the
// system's key storage give. Failure raises kind -12.
std::string EcdsaDerToRaw(std::string_view der, std::size_t half);

}  // namespace qse
