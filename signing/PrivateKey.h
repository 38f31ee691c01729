#pragma once
#include <memory>
#include <string>

#include "common/OpenSslPtr.h"
#include "signing/SignRequest.h"

namespace qse {

class CertRecord;

// The private key of a certificate, opened for use: a key file of the
// software store or a key object on a PKCS#11 token behind one interface.
class PrivateKey {
public:
    enum class Type { Rsa, Ec };

    virtual ~PrivateKey() = default;

    virtual Type type() const = 0;

    // Signs what a signing task asks for: RSASSA-PKCS1-v1_5 with the
    // DigestInfo of the hash, or an elliptic-curve signature as r || s; most
    // significant byte first. Failures raise CSignException.
    virtual std::string sign(const SignRequest& request) = 0;

    // The key as an OpenSSL key (a reference of the caller's own), for what
    // signs through EVP: TLS handshakes, certificate requests. Its private
    // operations happen where the key lives; it stays usable after this
    // object is gone. Failures raise CSignException (kind -9).
    virtual EvpPkeyPtr evpKey() const = 0;
};

// Opens the key of a certificate record: reads its key file (asking the
// password of an encrypted one) or logs in to its token (asking the PIN) and
// finds the key object. Kind -9 when the record has no key or the key does
// not open.
std::unique_ptr<PrivateKey> OpenPrivateKey(const CertRecord& record);

}  // namespace qse
