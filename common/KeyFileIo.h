#pragma once
#include <openssl/evp.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "common/Secret.h"

namespace qse {

// The private key as PEM text of PKCS #8, encrypted under the password with
// AES-256-CBC and PBKDF2 (HMAC-SHA256, random salt); nothing when OpenSSL
// fails (its error queue tells why).
std::optional<std::string> EncryptedPrivateKeyPem(EVP_PKEY* key, const Secret& password);

// Writes the bytes to path whole or not at all: a new file under a temporary
// name in the same folder, given the mode exactly (whatever the umask),
// synced, then renamed over path. Returns 0 or the errno of the step that
// failed (the temporary file is then removed and path left as it was).
int WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace qse
