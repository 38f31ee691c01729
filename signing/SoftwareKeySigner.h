#pragma once
#include <string>

#include "signing/SignRequest.h"

namespace qse {

// Signs with a private key file of the software store (PEM, possibly
// encrypted): RSASSA-PKCS1-v1_5 with the DigestInfo of the hash. An
// encrypted key asks its password with the password dialog until it opens
// or the user cancels. The signature comes most significant byte first.
// Failures raise CSignException.
std::string SignWithKeyFile(const std::string& keyFile, const std::string& keyName, const SignRequest& request);

}  // namespace qse
