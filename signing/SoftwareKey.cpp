/*
 * Reads PEM private key files into OpenSSL keys and signs with them in memory. SoftwareKey::Open
 * loads the file once, tries it without a password and then repeats the attempt with passwords
 * from the dialog; CheckKeyFile makes the first attempt only and compares the key with a
 * certificate. A PasswordSlot travels through OpenSSL to the callback and back, which tells an
 * encrypted file from an unreadable one. Signing takes one of two routes, depending on whether the
 * request holds data or a finished hash.
 */
#include "signing/SoftwareKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/OpenSslPtr.h"
#include "common/Secret.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "platform/RegularFile.h"
#include "signing/CryptoSupport.h"

namespace qse {

namespace {

// The password goes in and the asked flag comes out. The slot only borrows the password, so the
// Secret must outlive the read.
struct PasswordSlot {
    const Secret* password = nullptr;
    bool asked = false;
};

// Returns the password's length, with no terminating zero written; -1 makes the read fail. A
// password longer than the buffer is refused, since a shortened one would be a different password.
int PasswordCallback(char* buffer, int size, int, void* user) {
    auto* slot = static_cast<PasswordSlot*>(user);
    slot->asked = true;
    if (!slot->password) return -1;
    std::string_view text = slot->password->view();
    if (text.size() > static_cast<std::size_t>(size)) return -1;
    text.copy(buffer, text.size());
    return static_cast<int>(text.size());
}

// One attempt to read the key; null when it did not open.
EvpPkeyPtr ReadKey(const Secret& pem, PasswordSlot& slot) {
    // The BIO reads straight from pem's memory without copying it, so pem has to outlive the BIO.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) ThrowOpenSsl(ErrorKind::MemoryAllocation);
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, &slot));
}

// The whole file, read without a stream buffer and into storage of the
// file's size, so that no copy of the key is left behind. Only a regular
// file of at most MaxDownloadSize bytes is read, opened without blocking.
Secret ReadKeyFile(const std::string& keyFile) {
    auto failure = [&](int error) {
        return CSignException(ErrorKind::NoPrivateKey, {}, static_cast<std::uint32_t>(error),
                              keyFile + ": cannot be read");
    };
    platform::RegularFile file = platform::RegularFile::open(keyFile);
    if (!file) throw failure(errno);
    if (file.size() > MaxDownloadSize()) throw failure(EFBIG);
    // The capacity bounds the loop, so a file that grows after opening is read only up to its
    // first size. With full reads, 1300 bytes arrive as 512, 512 and 276.
    Secret pem = Secret::WithCapacity(static_cast<std::size_t>(file.size()));
    char chunk[512];
    long n = 0;
    while (pem.size() < pem.capacity() &&
           (n = file.readUpTo(chunk, std::min(sizeof chunk, pem.capacity() - pem.size()))) > 0)
        pem.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    // The chunk still holds key bytes, so it is wiped before either way out, the error below
    // included.
    OPENSSL_cleanse(chunk, sizeof chunk);
    if (n < 0) throw failure(errno);
    return pem;
}

// "rsa"/"rsa-none": the data is the hash value of the given algorithm, which
// must be named and of its length.
std::string SignHashValue(EVP_PKEY* key, const SignRequest& request) {
    const EVP_MD* md = DigestByName(request.hashAlgorithmName);
    if (request.hashAlgorithmId == 0 || !md)
        throw CSignException(ErrorKind::HashNotCreated, {}, 0, "no hash algorithm is given for a precomputed hash");
    // A SHA256 value must have 32 bytes, for example; a 20-byte one is refused before the key is
    // used.
    if (request.data.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
        throw CSignException(ErrorKind::HashNotCreated, {}, 0,
                             "the hash value has " + std::to_string(request.data.size()) + " bytes, " +
                                 request.hashAlgorithmName + " has " + std::to_string(EVP_MD_get_size(md)));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) ThrowOpenSsl(ErrorKind::HashNotCreated);
    // The padding is an RSA setting that an elliptic-curve context would reject.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        ThrowOpenSsl(ErrorKind::HashNotCreated);
    // Naming the digest makes RSA wrap the hash in its DigestInfo. Without it the bare hash bytes
    // would be padded and signed.
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) ThrowOpenSsl(ErrorKind::HashNotCreated);
    const auto* hash = reinterpret_cast<const unsigned char*>(request.data.data());
    std::size_t length = 0;
    // With a null output the call only reports the largest possible length. The DER form of an
    // elliptic-curve signature is often shorter, so the string is cut to the real length after the
    // second call.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, hash, request.data.size()) != 1)
        ThrowOpenSsl(ErrorKind::SignedBlobSize);
    std::string signature(length, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, hash,
                      request.data.size()) != 1)
        ThrowOpenSsl(ErrorKind::SignFailed);
    signature.resize(length);
    return signature;
}

// Hashes the data and signs the hash in one pass. Only algorithmName counts here;
// hashAlgorithmName belongs to the route for a finished hash.
std::string SignData(EVP_PKEY* key, const SignRequest& request) {
    const EVP_MD* md = DigestByName(request.algorithmName);
    if (!md) throw CSignException(ErrorKind::HashNotCreated, {}, 0, "unknown hash algorithm " + request.algorithmName);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // Set by the call below and owned by ctx, so it is not freed here.
    EVP_PKEY_CTX* pkeyCtx = nullptr;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pkeyCtx, md, nullptr, key) != 1) ThrowOpenSsl(ErrorKind::HashNotCreated);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(pkeyCtx, RSA_PKCS1_PADDING) != 1)
        ThrowOpenSsl(ErrorKind::HashNotCreated);
    if (EVP_DigestSignUpdate(ctx.get(), request.data.data(), request.data.size()) != 1)
        ThrowOpenSsl(ErrorKind::HashFailed);
    std::size_t length = 0;
    // Only asks for the size. The digest is finished by the second call, which also sets the real
    // length.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) ThrowOpenSsl(ErrorKind::SignedBlobSize);
    std::string signature(length, '\0');
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) != 1)
        ThrowOpenSsl(ErrorKind::SignFailed);
    signature.resize(length);
    return signature;
}

}  // namespace

std::unique_ptr<SoftwareKey> SoftwareKey::Open(const std::string& keyFile, const std::string& keyName) {
    // Read before any dialog appears, so a file that cannot be read fails without asking for a
    // password. The same bytes serve every attempt.
    Secret pem = ReadKeyFile(keyFile);
    // Drops errors left by earlier calls, so that the exception's detail describes this read.
    ERR_clear_error();
    PasswordSlot slot;
    if (EvpPkeyPtr key = ReadKey(pem, slot)) return std::make_unique<SoftwareKey>(std::move(key));
    if (!slot.asked) ThrowOpenSsl(ErrorKind::NoPrivateKey);  // not a key we can read, and no password would help

    // Encrypted: ask until the key opens or the user gives up.
    for (;;) {
        // Removes what the attempt without a password left, so that the log line below names only
        // the errors of this try.
        ERR_clear_error();
        PasswordResult answer = GetDialogs().password({PasswordMode::KeyPassword, false, keyName, {}});
        if (!answer.shown || !answer.ok)
            throw CSignException(ErrorKind::NoPrivateKey, {}, 0, "the password of the private key was not given");
        // Points into answer, which lives until the end of this round.
        PasswordSlot withPassword{&answer.password, false};
        if (EvpPkeyPtr key = ReadKey(pem, withPassword)) return std::make_unique<SoftwareKey>(std::move(key));
        Log(LogBox::None, nullptr, "Private key %s: wrong password (%s)", keyName.c_str(), TakeOpenSslErrors().c_str());
    }
}

// Shows no dialog, because the slot carries no password and the callback then refuses. A null
// certificate gives OtherKey for a readable key, and a file that cannot be read gives Unreadable
// instead of an exception.
KeyFileMatch CheckKeyFile(const std::string& keyFile, X509* certificate) {
    try {
        Secret pem = ReadKeyFile(keyFile);
        PasswordSlot slot;
        EvpPkeyPtr key = ReadKey(pem, slot);
        ERR_clear_error();
        if (!key) return slot.asked ? KeyFileMatch::Encrypted : KeyFileMatch::Unreadable;
        bool same = certificate && X509_check_private_key(certificate, key.get()) == 1;
        // A key that does not match leaves an error in the queue, which would otherwise turn up in
        // a later failure's text.
        ERR_clear_error();
        return same ? KeyFileMatch::Matches : KeyFileMatch::OtherKey;
    } catch (const CSignException&) {
        return KeyFileMatch::Unreadable;
    }
}

PrivateKey::Type SoftwareKey::type() const {
    // A key that is not EC is reported as Rsa.
    return EVP_PKEY_get_base_id(key_.get()) == EVP_PKEY_EC ? Type::Ec : Type::Rsa;
}

// For an elliptic-curve key, each half gets the order's length rounded up to whole bytes: 256 bits
// give 32, and 521 bits give (521 + 7) / 8 = 66, so 132 bytes in all.
std::string SoftwareKey::sign(const SignRequest& request) {
    std::string signature = request.dataIsHash() ? SignHashValue(key_.get(), request) : SignData(key_.get(), request);
    // One form for an elliptic-curve signature whichever path makes it: r || s
    // of the order's length, as a token key gives it.
    if (type() == Type::Ec)
        signature = EcdsaDerToRaw(signature, static_cast<std::size_t>(EVP_PKEY_get_bits(key_.get()) + 7) / 8);
    ERR_clear_error();
    return signature;
}

EvpPkeyPtr SoftwareKey::evpKey() const {
    // The returned pointer frees one reference when it goes, and key_ frees its own. Without the
    // extra reference the key would be freed twice.
    if (EVP_PKEY_up_ref(key_.get()) != 1) ThrowOpenSsl(ErrorKind::NoPrivateKey);
    return EvpPkeyPtr(key_.get());
}

}  // namespace qse
