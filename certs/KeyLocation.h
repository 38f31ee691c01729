#pragma once
#include <string>

namespace qse {

// Where a certificate's private key lives: a key file of the software store,
// or a private key object on a PKCS#11 token.
struct KeyLocation {
    enum class Source { None, Software, Pkcs11 };
    Source source = Source::None;

    // Software store: the certificate and key files.
    std::string certFile;
    std::string keyFile;

    // PKCS#11: the module, the token (serial and label identify it; slot ids
    // are not stable) and the CKA_ID of the certificate and its key.
    std::string modulePath;
    std::string moduleParameters;  // for C_Initialize (an NSS database), else empty
    std::string tokenSerial;
    std::string tokenLabel;
    std::string ckaId;  // raw bytes
    bool protectedAuthenticationPath = false;
};

}  // namespace qse
