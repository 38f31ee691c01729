/*
 * Two independent helpers for storing keys: one seals a private key under a password and returns
 * it as PEM text in memory, the other replaces a file in a single step through a temporary one.
 * Neither calls the other.
 */
#include "common/KeyFileIo.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/OpenSslPtr.h"
#include "common/TextUtil.h"

namespace qse {

namespace {

// PBKDF2 rounds for a stored key: slow enough to hold off guessing, quick
// enough for every signature that opens the key.
constexpr int kKeyIterations = 100000;

}  // namespace

std::optional<std::string> EncryptedPrivateKeyPem(EVP_PKEY* key, const Secret& password) {
    OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    if (!info) return std::nullopt;
    // PBES2: PBKDF2 with HMAC-SHA256 and a random salt, AES-256-CBC.
    OpenSslPtr<X509_SIG, X509_SIG_free> sealed(PKCS8_encrypt(-1, EVP_aes_256_cbc(), password.data(),
                                                             static_cast<int>(password.size()), nullptr, 0,
                                                             kKeyIterations, info.get()));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!sealed || !bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) return std::nullopt;
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied before it is freed on return.
    return std::string(data, static_cast<std::size_t>(size));
}

int WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
    std::size_t slash = path.rfind('/');
    // The folder of "key.pem" is ".", of "/key.pem" is "/", and of "/a/key.pem" is "/a". Sharing
    // the folder matters because rename() cannot cross file systems.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        unsigned char random[6];
        if (RAND_bytes(random, sizeof random) != 1) return EIO;
        temp = dir + "/.write-" + HexText(std::string(reinterpret_cast<char*>(random), sizeof random)) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another random name; other errors end the call at
        // once.
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    // The errno value arrives as an argument, so close() and unlink() cannot overwrite it.
    auto fail = [&](int error) {
        if (fd >= 0) close(fd);
        unlink(temp.c_str());
        return error;
    };
    // open() applies the umask: mode 0666 under umask 022 would leave 0644 without this call.
    if (fchmod(fd, mode) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that path does not come to name a file whose data has yet to
    // reach the disk.
    if (fsync(fd) != 0) return fail(errno);
    int closed = close(fd);
    // Keeps fail() from closing the descriptor a second time.
    fd = -1;
    if (closed != 0) return fail(errno);
    if (rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    return 0;
}

}  // namespace qse
