/*
 * Turns a PKCS#11 return value into text for logs and error messages, by a lookup in a fixed table
 * with a hexadecimal fallback.
 */
#include "pkcs11/Pkcs11ReturnName.h"

#include <cstdio>
#include <map>

namespace qse {

std::string Pkcs11ReturnName(CK_RV rv) {
// Pairs the constant's value with its own spelling, so number and name cannot drift apart; a new
// code needs one line in the table.
#define QSE_CKR(name) \
    { name, #name }
    // Built on the first call and only read afterwards, so concurrent callers need no lock.
    static const std::map<CK_RV, const char*> kNames = {
        QSE_CKR(CKR_OK),
        QSE_CKR(CKR_CANCEL),
        QSE_CKR(CKR_HOST_MEMORY),
        QSE_CKR(CKR_SLOT_ID_INVALID),
        QSE_CKR(CKR_GENERAL_ERROR),
        QSE_CKR(CKR_FUNCTION_FAILED),
        QSE_CKR(CKR_ARGUMENTS_BAD),
        QSE_CKR(CKR_ATTRIBUTE_TYPE_INVALID),
        QSE_CKR(CKR_DATA_INVALID),
        QSE_CKR(CKR_DATA_LEN_RANGE),
        QSE_CKR(CKR_DEVICE_ERROR),
        QSE_CKR(CKR_DEVICE_MEMORY),
        QSE_CKR(CKR_DEVICE_REMOVED),
        QSE_CKR(CKR_FUNCTION_CANCELED),
        QSE_CKR(CKR_FUNCTION_NOT_SUPPORTED),
        QSE_CKR(CKR_KEY_HANDLE_INVALID),
        QSE_CKR(CKR_KEY_SIZE_RANGE),
        QSE_CKR(CKR_KEY_TYPE_INCONSISTENT),
        QSE_CKR(CKR_KEY_FUNCTION_NOT_PERMITTED),
        QSE_CKR(CKR_MECHANISM_INVALID),
        QSE_CKR(CKR_MECHANISM_PARAM_INVALID),
        QSE_CKR(CKR_OBJECT_HANDLE_INVALID),
        QSE_CKR(CKR_OPERATION_ACTIVE),
        QSE_CKR(CKR_OPERATION_NOT_INITIALIZED),
        QSE_CKR(CKR_PIN_INCORRECT),
        QSE_CKR(CKR_PIN_INVALID),
        QSE_CKR(CKR_PIN_LEN_RANGE),
        QSE_CKR(CKR_PIN_EXPIRED),
        QSE_CKR(CKR_PIN_LOCKED),
        QSE_CKR(CKR_SESSION_CLOSED),
        QSE_CKR(CKR_SESSION_COUNT),
        QSE_CKR(CKR_SESSION_HANDLE_INVALID),
        QSE_CKR(CKR_TOKEN_NOT_PRESENT),
        QSE_CKR(CKR_TOKEN_NOT_RECOGNIZED),
        QSE_CKR(CKR_USER_ALREADY_LOGGED_IN),
        QSE_CKR(CKR_USER_NOT_LOGGED_IN),
        QSE_CKR(CKR_USER_PIN_NOT_INITIALIZED),
        QSE_CKR(CKR_USER_TYPE_INVALID),
        QSE_CKR(CKR_BUFFER_TOO_SMALL),
        QSE_CKR(CKR_CRYPTOKI_NOT_INITIALIZED),
        QSE_CKR(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    };
#undef QSE_CKR
    if (auto it = kNames.find(rv); it != kNames.end()) return it->second;
    char text[32];
    // An unlisted 0x80000001 becomes "CKR 0x80000001". Even a 64-bit value needs only 6 + 16
    // characters and the terminator, 23 of the 32 bytes.
    std::snprintf(text, sizeof text, "CKR 0x%lx", static_cast<unsigned long>(rv));
    return text;
}

}  // namespace qse
