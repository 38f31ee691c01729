#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/OpenSslPtr.h"
#include "common/Secret.h"

namespace qse {

// Key generation, certificate requests and PFX files on OpenSSL. Every
// operation answers nothing when it fails.

// A new RSA key of the length in bits (0: 2048; below 2048 or above 16384
// fails), as PEM of PKCS #8 encrypted under the password (AES-256-CBC,
// PBKDF2).
std::optional<std::string> GenerateRsaKey(const Secret& password, int bits);

// The same with the key itself beside its PEM, so that a caller that goes on
// to use it does not decrypt it again.
struct GeneratedKey {
    EvpPkeyPtr key;
    std::string pem;
};
std::optional<GeneratedKey> GenerateRsaKeyPair(const Secret& password, int bits);

// One subject attribute: a dotted object identifier and its value (UTF-8).
using SubjectAttribute = std::pair<std::string, std::string>;

// A PKCS #10 request in PEM for the key (encrypted PEM under the password)
// and the subject, its values as UTF8String, signed with SHA-256.
std::optional<std::string> CreateCertRequest(const Secret& password, const std::string& keyPem,
                                             const std::vector<SubjectAttribute>& subject);
// The same for a key at hand.
std::optional<std::string> CreateCertRequest(EVP_PKEY* key, const std::vector<SubjectAttribute>& subject);

// A PKCS #12 file of the key, the last certificate of the PEM text (which
// must belong to the key) and the text's other certificates as its chain;
// key and certificates under AES-256-CBC with PBKDF2, a SHA-256 MAC, all
// under pfxPassword.
std::optional<std::string> MakePfx(const Secret& password, const std::string& keyPem,
                                   const std::string& certificatesPem, const Secret& pfxPassword);

}  // namespace qse
