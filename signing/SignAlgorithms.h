#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qse {

// Identifiers the task's algorithm names map to. The numeric ids keep the
// values peers and logs know; the names select the hash on either key path.
inline constexpr std::uint32_t kAlgRsaSign = 0x2400;
inline constexpr std::uint32_t kAlgSha1 = 0x8004;
inline constexpr std::uint32_t kAlgSha256 = 0x800C;
inline constexpr std::uint32_t kAlgSha384 = 0x800D;
inline constexpr std::uint32_t kAlgSha512 = 0x800E;
inline constexpr std::uint32_t kAlgMd5 = 0x8003;

// One row of the "alg" table.
struct SignAlgorithm {
    const char* alg;
    std::uint32_t id;
    const char* name;
};

// One row of the "hshalg" table.
struct HashAlgorithm {
    const char* hshalg;
    std::uint32_t id;
    const char* name;
};

// The row of an "alg" value (compared exactly), or null.
const SignAlgorithm* FindSignAlgorithm(std::string_view alg);
// The row of an "hshalg" value (compared exactly), or null. The empty value
// is handled by the caller: it leaves the hash algorithm unchanged.
const HashAlgorithm* FindHashAlgorithm(std::string_view hshalg);

}  // namespace qse
