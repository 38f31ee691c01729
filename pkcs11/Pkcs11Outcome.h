#pragma once
#include <p11-kit/pkcs11.h>

namespace qse {

// What a PKCS#11 return value means to a key user. Every CKR_ value falls
// into one of these; code that uses a token decides by the outcome, never by
// the return value itself.
enum class Pkcs11Outcome {
    Ok,            // done (a session already logged in counts as done)
    WrongPin,      // the PIN was not accepted: ask again
    PinLocked,     // the PIN can no longer be used (locked or expired)
    TokenRemoved,  // the token or its session is gone
    Cancelled,     // the user cancelled, e.g. on the reader's PIN pad
    Failed,        // anything else: the key cannot be used for this
};

Pkcs11Outcome OutcomeOf(CK_RV rv);

// A short English name of an outcome for log lines.
const char* OutcomeText(Pkcs11Outcome outcome);

}  // namespace qse
