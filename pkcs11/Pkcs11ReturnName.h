#pragma once
#include <p11-kit/pkcs11.h>

#include <string>

namespace qse {

// The CKR_ name of a PKCS#11 return value ("CKR_PIN_INCORRECT"), or "CKR 0x..."
// for a value without a name here.
std::string Pkcs11ReturnName(CK_RV rv);

}  // namespace qse
