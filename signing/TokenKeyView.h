#pragma once
#include <p11-kit/pkcs11.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/OpenSslPtr.h"

namespace qse {

// One private-key operation of a token: C_Sign with a mechanism over the
// input, the token's output back. Raises CSignException.
using TokenOperation = std::function<std::string(CK_MECHANISM_TYPE mechanism, std::string_view input)>;

// An OpenSSL key with the public half of publicKey (RSA or a named-curve EC
// key) whose private operations are the token's: PKCS #1 v1.5 signing goes
// to CKM_RSA_PKCS, unpadded RSA (as PSS needs it) to CKM_RSA_X_509, ECDSA to
// CKM_ECDSA. The key holds the operation (and what it captures) until it
// is freed. Kind -9 for any other key type.
EvpPkeyPtr MakeTokenKeyView(EVP_PKEY* publicKey, TokenOperation operation);

}  // namespace qse
