#pragma once
#include <p11-kit/pkcs11.h>

#include <stdexcept>
#include <string>

#include "pkcs11/Pkcs11Outcome.h"

namespace qse {

// A failed PKCS#11 call: the function's name, its return value and what that
// value means to the caller (one of the outcomes of OutcomeOf).
class Pkcs11Error : public std::runtime_error {
public:
    Pkcs11Error(const std::string& function, CK_RV rv);
    // The library itself could not be loaded (as opposed to a call failing);
    // the text says why.
    static Pkcs11Error NotLoaded(const std::string& why, CK_RV rv);

    const std::string& function() const noexcept { return function_; }
    CK_RV rv() const noexcept { return rv_; }
    Pkcs11Outcome outcome() const noexcept { return OutcomeOf(rv_); }
    bool notLoaded() const noexcept { return notLoaded_; }

private:
    Pkcs11Error(const std::string& function, CK_RV rv, bool notLoaded);

    std::string function_;
    CK_RV rv_;
    bool notLoaded_;
};

// The one check of a call's return value: anything but CKR_OK throws a
// Pkcs11Error that names the function.
void CheckPkcs11(const char* function, CK_RV rv);

}  // namespace qse
