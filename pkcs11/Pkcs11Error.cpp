/*
 * Builds the exceptions for failed PKCS#11 calls; both public ways in end in one private
 * constructor, which picks the message.
 */
#include "pkcs11/Pkcs11Error.h"

#include <cstdio>

namespace qse {

namespace {

// C_Login with 0xa0 gives "C_Login failed (CKR 0x000000a0)".
std::string FailureText(const std::string& function, CK_RV rv) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " failed (CKR 0x%08lx)", static_cast<unsigned long>(rv));
    return function + buffer;
}

}  // namespace

Pkcs11Error::Pkcs11Error(const std::string& function, CK_RV rv) : Pkcs11Error(function, rv, false) {}

Pkcs11Error::Pkcs11Error(const std::string& function, CK_RV rv, bool notLoaded)
    : std::runtime_error(notLoaded ? function : FailureText(function, rv)),
      function_(function),
      rv_(rv),
      notLoaded_(notLoaded) {}

// The reason takes the function name's place, so function() returns it too, and what() omits rv.
Pkcs11Error Pkcs11Error::NotLoaded(const std::string& why, CK_RV rv) {
    return Pkcs11Error(why, rv, true);
}

// The name becomes a string only on failure.
void CheckPkcs11(const char* function, CK_RV rv) {
    if (rv != CKR_OK) throw Pkcs11Error(function, rv);
}

}  // namespace qse
