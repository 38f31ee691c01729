#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "signing/SignAlgorithms.h"

namespace qse {

// What the signing engine signs: the algorithm parameters of the task and
// the data bytes.
struct SignRequest {
    std::uint32_t algorithmId = kAlgSha1;
    std::string algorithmName = "SHA1";
    std::uint32_t hashAlgorithmId = 0;  // 0: none given
    std::string hashAlgorithmName;      // empty: none given
    std::string_view data;

    // With "rsa"/"rsa-none" the data is itself the hash value.
    bool dataIsHash() const { return algorithmId == kAlgRsaSign; }
};

}  // namespace qse
