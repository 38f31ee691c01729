#pragma once
#include <string>

#include "certs/KeyLocation.h"
#include "signing/SignRequest.h"

namespace qse {

// Signs with a private key object on a PKCS#11 token: CKM_RSA_PKCS over the
// DigestInfo of the hash (or over the bare bytes for a precomputed hash
// without a named algorithm), CKM_ECDSA over the hash for EC keys (r||s).
// The PIN is asked with the password dialog unless the token has a protected
// authentication path. Failures raise CSignException.
std::string SignWithTokenKey(const KeyLocation& key, const std::string& keyName, const SignRequest& request);

}  // namespace qse
