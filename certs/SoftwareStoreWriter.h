#pragma once
#include <openssl/provider.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/OpenSslPtr.h"
#include "common/Secret.h"

namespace qse {

// A failure of an import or a removal, with the text for the person at the
// terminal.
class StoreWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using OsslProviderPtr = OpenSslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload>;

// What a PKCS #12 file holds: the private key, the certificate that belongs
// to it, and the further (chain) certificates.
struct Pkcs12Contents {
    // Providers loaded for reading the file (the legacy one for RC2 and
    // 3DES files); declared first, so they go last.
    std::vector<OsslProviderPtr> providers;
    EvpPkeyPtr key;
    X509Ptr certificate;
    CertificateStackPtr chain;
};

// Decodes and decrypts a PKCS #12 file. Throws StoreWriteError for a file
// that is not PKCS #12, one that asks for more iterations of key derivation
// than kMaxPkcs12Iterations (before deriving with that count), a wrong
// password, a file without a key or its certificate, and a legacy file that
// cannot be decrypted (naming the cause).
Pkcs12Contents ReadPkcs12(const std::string& bytes, const Secret& password);

struct ImportedEntry {
    std::string name;         // NAME of NAME.crt and NAME.key
    bool replaced = false;    // the same certificate was there and is written again
    bool createdDir = false;  // the store folder was made by the import
    bool dirShared = false;   // the existing store folder is open to others
};

// Writes the certificate as NAME.crt and the key as NAME.key (PKCS #8,
// AES-256-CBC with PBKDF2, under the password) into the software store
// folder, made with mode 0700 when missing. Files get mode 0600 and appear
// whole or not at all; NAME comes from the certificate's name, made safe as
// a file name, and an entry of another certificate is never overwritten.
ImportedEntry ImportIntoSoftwareStore(const std::string& dir, X509* certificate, EVP_PKEY* key, const Secret& password);

// Fails (StoreWriteError) unless the folder exists or its parent does, and
// the one that exists may be written.
void CheckFolderWritable(const std::string& dir);

struct WrittenRoots {
    std::vector<std::string> written;  // file names
    std::vector<std::string> present;  // already there
    std::vector<std::string> skipped;  // not CA certificates (subject lines)
};

// Writes the CA certificates of a chain into a roots folder as
// SHA1HEX.pem (mode 0644), each atomically; certificates that are not CA
// certificates are skipped.
WrittenRoots WriteTrustedRootCertificates(const std::string& dir, STACK_OF(X509) * chain);

// Removes every entry of the folder whose certificate has the identifier
// (Base64 of the SHA-1 thumbprint): its NAME.crt, then its NAME.key. Returns
// the names removed (none when nothing matched).
std::vector<std::string> RemoveFromSoftwareStore(const std::string& dir, const std::string& identifier);

// The name made safe to print on a terminal: control characters become "?".
std::string PrintableText(const std::string& text);

// A distinguished name for people (RFC 2253 order, UTF-8, controls escaped).
std::string NameText(const X509_NAME* name);

// The entry name for a certificate: its common name (else e-mail address)
// with every character that is not plainly safe in a file name replaced,
// never empty, never starting with a dot or a dash.
std::string SafeEntryName(X509* certificate);

}  // namespace qse
