/*
 * Chooses the kind of private key by the source in the record's key location: Software opens a key
 * file, and a source other than that or None goes to the token.
 */
#include "signing/PrivateKey.h"

#include "certs/CertRecord.h"
#include "common/SignException.h"
#include "signing/SoftwareKey.h"
#include "signing/TokenKey.h"

namespace qse {

std::unique_ptr<PrivateKey> OpenPrivateKey(const CertRecord& record) {
    const std::optional<KeyLocation>& key = record.keyLocation();
    if (!key || key->source == KeyLocation::Source::None)
        throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "the certificate has no private key");
    if (key->source == KeyLocation::Source::Software) {
        // The name is shown when the key file's password is asked.
        std::string name = record.friendlyName().empty() ? record.displayName() : record.friendlyName();
        return SoftwareKey::Open(key->keyFile, name);
    }
    return TokenKey::Open(*key, key->tokenLabel, record.certificate());
}

}  // namespace qse
