#pragma once
#include <openssl/pkcs12.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qse {

// The most rounds of key derivation from the password that a PKCS #12 file
// may ask for in any one count. The file sets its counts itself, and a key
// derivation cannot be stopped once it runs: a file that asks for 2^31
// rounds would hold an import for hours.
inline constexpr std::int64_t kMaxPkcs12Iterations = 10000000;

// A count beyond the bound, with what it belongs to.
struct ExcessiveIterations {
    std::string what;   // "its integrity check (MAC)", "an encrypted part", "a private key"
    std::string count;  // as the file gives it
};

// The first count beyond the bound among those read without the password:
// the integrity check's, each encrypted part's, and each private key's outside
// an encrypted part (through PBES1 or PBES2 with PBKDF2, or the work of
// scrypt). None when every count is within it.
std::optional<ExcessiveIterations> FindExcessiveIterations(const PKCS12* p12);

// The same for the private keys inside the encrypted parts, which are
// decrypted for it (under counts checked by FindExcessiveIterations). An
// empty password is tried in both of its encodings, as the parser does. A
// part that does not decrypt is passed over: the parser fails on it before
// it reaches the keys inside.
std::optional<ExcessiveIterations> FindExcessiveEncryptedIterations(const PKCS12* p12, const char* pass,
                                                                    int passLength);

}  // namespace qse
