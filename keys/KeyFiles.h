#pragma once
#include <optional>
#include <string>

#include "common/OpenSslPtr.h"
#include "common/Secret.h"

namespace qse {

// The key number of an RSA key: the most significant 32-bit word of its
// modulus, in decimal; nothing for a key that is not RSA.
std::optional<std::string> KeyNumber(EVP_PKEY* key);

// Where a new key waits for its certificate: pk_NUMBER.pem in the profile
// folder; nothing without a profile folder or a key number.
std::optional<std::string> KeyFilePath(EVP_PKEY* key);

// The private key of a PEM text under the password; null when it does not
// load with it (or is no RSA key).
EvpPkeyPtr LoadPrivateKey(const Secret& password, const std::string& pem);

// The RSA public key of the last certificate of a PEM text (other objects
// are skipped); null when no certificate loads.
EvpPkeyPtr LoadCertificates(const std::string& pem);

}  // namespace qse
