/*
 * Reduces PKCS#11 return values to the few outcomes callers act on, and names those outcomes for
 * the log. The login loop asks for the PIN again only on WrongPin, so moving a code into that
 * group makes it retry.
 */
#include "pkcs11/Pkcs11Outcome.h"

namespace qse {

Pkcs11Outcome OutcomeOf(CK_RV rv) {
    switch (rv) {
        case CKR_OK:
        case CKR_USER_ALREADY_LOGGED_IN: return Pkcs11Outcome::Ok;

        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE: return Pkcs11Outcome::WrongPin;

        case CKR_PIN_LOCKED:
        case CKR_PIN_EXPIRED: return Pkcs11Outcome::PinLocked;

        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_SESSION_CLOSED:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SLOT_ID_INVALID: return Pkcs11Outcome::TokenRemoved;

        case CKR_FUNCTION_CANCELED:
        case CKR_CANCEL: return Pkcs11Outcome::Cancelled;

        // Vendor-defined and unlisted codes end here.
        default: return Pkcs11Outcome::Failed;
    }
}

const char* OutcomeText(Pkcs11Outcome outcome) {
    switch (outcome) {
        case Pkcs11Outcome::Ok: return "done";
        case Pkcs11Outcome::WrongPin: return "wrong PIN";
        case Pkcs11Outcome::PinLocked: return "the PIN is locked";
        case Pkcs11Outcome::TokenRemoved: return "the token was removed";
        case Pkcs11Outcome::Cancelled: return "cancelled on the token";
        case Pkcs11Outcome::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators; without a default, compilers can warn when
    // a new one is not handled.
    return "failed";
}

}  // namespace qse
