#pragma once
#include <optional>
#include <string>

#include "common/Secret.h"

namespace qse {

// The scheme of the encrypted task reference: a block cipher with a fixed
// 16-byte IV whose key is derived from the shared passphrase by one unsalted
// round of the digest. All four parts come from the settings.
struct AccessParameterScheme {
    Secret passphrase;
    std::string iv;
    std::string cipher = "aes-256-cbc";
    std::string digest = "sha256";
};

// The scheme configured in [Platform]; nothing when no passphrase is set.
std::optional<AccessParameterScheme> ConfiguredAccessParameterScheme();

// Decrypts (mode 0) the ciphertext; nothing on failure, with the error code
// (-3 key derivation, -4 update, or the library's code) in errorCode.
std::optional<std::string> DecryptAccessParameter(const std::string& ciphertext, const AccessParameterScheme& scheme,
                                                  int mode, int* errorCode = nullptr);

}  // namespace qse
