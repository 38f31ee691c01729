#include "certs/SoftwareStoreWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "certs/CertRecord.h"
#include "certs/CertStore.h"
#include "certs/Pkcs12Iterations.h"
#include "common/Base64Coder.h"
#include "common/KeyFileIo.h"
#include "common/Settings.h"
#include "common/TextUtil.h"
#include "platform/RegularFile.h"

namespace qse {

namespace {

// Counted in bytes, before any hash suffix or file extension is added, so the longest file name
// made from it is 64 + 9 + 4 = 77 bytes.
constexpr std::size_t kMaxEntryName = 64;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// The first OpenSSL error of the queue as text, which names the cause
// (the queue is cleared).
std::string OpenSslErrorText() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The 20 raw bytes of the hash, or an empty string on failure. Callers that compare thumbprints
// first make sure that their own is not empty, so an entry that could not be hashed never matches.
std::string Sha1(X509* certificate) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha1(), md, &length) != 1) return {};
    return std::string(reinterpret_cast<char*>(md), length);
}

// Owns one descriptor, with -1 for none. Moving leaves -1 behind, so a descriptor is closed once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct DirClose {
    void operator()(DIR* d) const { closedir(d); }
};

// Later steps work relative to this descriptor, so they stay in the same folder even if its path
// is renamed meanwhile. O_DIRECTORY makes the open fail for anything but a folder.
Fd OpenFolder(const std::string& dir) {
    Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw StoreWriteError(dir + ": cannot be opened: " + ErrnoText(errno));
    return fd;
}

// Does not follow links, so a dangling link counts as taken. An error other than ENOENT counts as
// taken too: when in doubt, the name is not used.
bool EntryExists(int dirFd, const std::string& name) {
    struct stat st {};
    return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The NAME.crt entries of a folder with their certificates' thumbprints, by name.
std::vector<std::pair<std::string, std::string>> StoreEntries(int dirFd) {
    std::vector<std::pair<std::string, std::string>> entries;
    int copy = dup(dirFd);
    if (copy < 0) throw StoreWriteError("cannot read the store folder: " + ErrnoText(errno));
    std::unique_ptr<DIR, DirClose> dir(fdopendir(copy));
    if (!dir) {
        close(copy);
        throw StoreWriteError("cannot read the store folder: " + ErrnoText(errno));
    }
    // The entries as the store reads them (see CertStore).
    const std::uint64_t maxSize = MaxDownloadSize();
    std::string bytes;
    while (dirent* entry = readdir(dir.get())) {
        std::string file = entry->d_name;
        if (file.size() <= 4 || !file.ends_with(".crt")) continue;
        platform::RegularFile input = platform::RegularFile::openAt(dirFd, file);
        if (!input || !input.readAll(maxSize, bytes)) continue;
        X509Ptr certificate = ParseCertificateFile(bytes);
        if (!certificate) continue;
        entries.emplace_back(file.substr(0, file.size() - 4), Sha1(certificate.get()));
    }
    ERR_clear_error();
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A file being written under a temporary name in its folder; removed unless
// it was put in place, also when writing it fails. It is held open and
// locked while the object lives, so that another import can tell a file of
// an import under way from one that an interrupted import left behind.
class TempFile {
public:
    TempFile(int dirFd, const std::string& content, mode_t mode) : dirFd_(dirFd) {
        for (int attempt = 0; attempt < 16 && fd_.get() < 0; ++attempt) {
            unsigned char random[6];
            if (RAND_bytes(random, sizeof random) != 1) throw StoreWriteError("no random bytes for a file name");
            name_ = ".import-" + HexText(std::string(reinterpret_cast<char*>(random), sizeof random)) + ".tmp";
            fd_ = Fd(openat(dirFd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd_.get() < 0 && errno != EEXIST) break;
        }
        if (fd_.get() < 0) {
            name_.clear();
            throw StoreWriteError("cannot create a file in the folder: " + ErrnoText(errno));
        }
        // A file system without locks refuses them to every import alike,
        // and an import takes a file it cannot lock as in use.
        flock(fd_.get(), LOCK_EX | LOCK_NB);
        try {
            write(content, mode);
        } catch (...) {
            unlinkat(dirFd_, name_.c_str(), 0);
            throw;
        }
    }
    ~TempFile() {
        if (!name_.empty()) unlinkat(dirFd_, name_.c_str(), 0);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Puts the file in place under its final name. Without replace, an
    // existing file of that name is kept and the call returns false.
    bool commit(const std::string& finalName, bool replace) {
        int result;
        if (replace) {
            result = renameat(dirFd_, name_.c_str(), dirFd_, finalName.c_str());
        } else {
            result = renameat2(dirFd_, name_.c_str(), dirFd_, finalName.c_str(), RENAME_NOREPLACE);
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without the flag: a hard link never replaces.
                result = linkat(dirFd_, name_.c_str(), dirFd_, finalName.c_str(), 0);
                if (result == 0) unlinkat(dirFd_, name_.c_str(), 0);
            }
            if (result != 0 && errno == EEXIST) return false;
        }
        if (result != 0) throw StoreWriteError(finalName + ": cannot be written: " + ErrnoText(errno));
        name_.clear();
        return true;
    }

private:
    void write(const std::string& content, mode_t mode) {
        // The mode exactly, whatever the umask.
        if (fchmod(fd_.get(), mode) != 0) throw StoreWriteError("cannot set the file mode: " + ErrnoText(errno));
        std::size_t done = 0;
        while (done < content.size()) {
            ssize_t n = ::write(fd_.get(), content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw StoreWriteError("cannot write a file in the folder: " + ErrnoText(errno));
            done += static_cast<std::size_t>(n);
        }
        if (fsync(fd_.get()) != 0) throw StoreWriteError("cannot write a file in the folder: " + ErrnoText(errno));
    }

    int dirFd_;
    Fd fd_;
    std::string name_;
};

// The key file NAME.key, open and locked, when no certificate file stands
// beside it and no import is putting it in place: the key of an import that
// was interrupted between its two files, whose name is free. While the lock
// is held no other import takes the name.
Fd LockedOrphanKey(int dirFd, const std::string& name) {
    Fd fd(openat(dirFd, (name + ".key").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {
    }, current{};
    if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Fd();
    // Still the file at that name (not one that another import has just
    // put there), and still without its certificate.
    if (fstatat(dirFd, (name + ".key").c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
        current.st_dev != opened.st_dev || current.st_ino != opened.st_ino || EntryExists(dirFd, name + ".crt"))
        return Fd();
    return fd;
}

// Makes the folder and its missing parents with the mode; true when the
// folder itself was made.
bool MakeFolders(const std::string& dir, mode_t mode) {
    if (dir.empty()) throw StoreWriteError("no store folder is set");
    bool made = false;
    // Takes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and
    // "/a/b". Starting at 1 leaves out the root.
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        std::string prefix = dir.substr(0, at);
        // Reset for each prefix, so that a new parent alone does not count as a new folder.
        made = false;
        if (mkdir(prefix.c_str(), mode) == 0) {
            made = true;
            // The umask can take bits away from mkdir's mode. Only folders made here are changed;
            // existing ones keep their mode.
            if (chmod(prefix.c_str(), mode) != 0)
                throw StoreWriteError(prefix + ": cannot set the folder mode: " + ErrnoText(errno));
        } else if (errno != EEXIST) {
            throw StoreWriteError(prefix + ": cannot be made: " + ErrnoText(errno));
        }
    }
    // mkdir reports EEXIST for a plain file too, so the type is checked at the end. stat follows
    // links, so a link to a folder is accepted.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw StoreWriteError(dir + ": is not a folder");
    return made;
}

std::string EncryptedKeyPem(EVP_PKEY* key, const Secret& password) {
    std::optional<std::string> pem = EncryptedPrivateKeyPem(key, password);
    if (!pem) throw StoreWriteError("the private key cannot be encrypted: " + OpenSslErrorText());
    return std::move(*pem);
}

std::string CertificatePem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        throw StoreWriteError("the certificate cannot be encoded: " + OpenSslErrorText());
    char* data = nullptr;
    // The bytes belong to the BIO, so they are copied out before it is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The legacy provider (RC2, 3DES, RC4 of older files), with the default one
// kept next to it.
void LoadLegacyProviders(Pkcs12Contents& contents) {
    ERR_clear_error();
    OsslProviderPtr legacy(OSSL_PROVIDER_load(nullptr, "legacy"));
    if (!legacy) {
        ERR_clear_error();
        const char* env = std::getenv("OPENSSL_MODULES");
        // Serves the error text only: OPENSSL_MODULES overrides the folder built into OpenSSL, so
        // the message names the place that was searched.
        std::string folder = env && *env ? env : OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
        throw StoreWriteError(
            "the file is encrypted with an algorithm that OpenSSL keeps in its legacy provider (RC2 or 3DES, as "
            "in older .p12 files), and the legacy provider cannot be loaded from " +
            folder + "; install it, or export the file again with AES-256");
    }
    // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
    // that is loaded explicitly as well. Both are handed to the contents, which keep them loaded
    // after this call.
    OsslProviderPtr base(OSSL_PROVIDER_load(nullptr, "default"));
    contents.providers.push_back(std::move(legacy));
    if (base) contents.providers.push_back(std::move(base));
}

// A check value that does not match leaves no error; a failure to compute
// it (an algorithm that is not available) does.
bool IsMacMismatch(unsigned long code) {
    return code == 0 || (ERR_GET_LIB(code) == ERR_LIB_PKCS12 && ERR_GET_REASON(code) == PKCS12_R_MAC_VERIFY_FAILURE);
}

const char* kWrongPassword = "the password is wrong (or the file is damaged)";

// Thrown before the key derivation that the count would have started.
[[noreturn]] void RefuseIterations(const ExcessiveIterations& excessive) {
    throw StoreWriteError("the file asks for " + excessive.count + " iterations of key derivation for " +
                          excessive.what + ", more than the " + std::to_string(kMaxPkcs12Iterations) + " accepted");
}

// Code points kept in an entry name besides ASCII letters and digits: not
// controls, not invisible or direction-changing marks, not private use.
bool SafeCodePoint(std::uint32_t c) {
    if (c < 0xA1) return false;                    // C1 controls and no-break space
    if (c >= 0x2000 && c <= 0x206F) return false;  // spaces, joiners, bidi marks
    if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates, private use
    if (c >= 0xFE00 && c <= 0xFE0F) return false;  // variation selectors
    if (c == 0xFEFF || c >= 0xFFF0) return false;
    return true;
}

}  // namespace

// Makes text from certificates or the command line fit for a message. Valid UTF-8 stays readable;
// in other text each byte from 0x80 up becomes "?". The two bytes C2 85 (a C1 control) become a
// single "?".
std::string PrintableText(const std::string& text) {
    std::string out;
    bool utf8 = IsValidUtf8(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += '?';  // a C1 control, which some terminals obey
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string NameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Without the ESC_MSB flag, letters beyond ASCII come out as UTF-8 instead of backslash
    // escapes; PrintableText then replaces control characters. A name that cannot be printed gives
    // an empty string.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return PrintableText(std::string(data, static_cast<std::size_t>(size)));
}

// Turns the display name into a file name without a path: unsafe characters become "_", runs of
// "_" shrink to one, and the ends are trimmed. For example "../A//B." becomes ".._A__B.", then
// ".._A_B.", and finally "A_B".
std::string SafeEntryName(X509* certificate) {
    std::string source = CertRecord(certificate).displayName();
    bool utf8 = IsValidUtf8(source);
    std::string name;
    for (std::size_t i = 0; i < source.size();) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (c < 0x80) {
            // A slash is not in the list, so the name cannot lead out of the folder. The test for
            // 0 is needed because strchr also finds the terminating NUL.
            bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        (c != 0 && std::strchr(" ._@+-", c));
            name += safe ? static_cast<char>(c) : '_';
            ++i;
            continue;
        }
        if (!utf8) {
            name += '_';
            ++i;
            continue;
        }
        // The whole text was validated as UTF-8, so the lead byte gives the true length and the
        // following bytes exist. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        std::uint32_t point = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (source[i + k] & 0x3F);
        if (SafeCodePoint(point))
            name.append(source, i, length);
        else
            name += '_';
        i += length;
    }
    // One "_" for each run, nothing hidden (a leading dot), nothing that
    // reads as an option (a leading dash), no trailing dots or spaces.
    std::string collapsed;
    for (char c : name)
        if (c != '_' || collapsed.empty() || collapsed.back() != '_') collapsed += c;
    std::size_t start = collapsed.find_first_not_of(" ._-");
    collapsed = start == std::string::npos ? std::string() : collapsed.substr(start);
    if (collapsed.size() > kMaxEntryName) {
        // Steps back over continuation bytes so that no character is split: with a two-byte letter
        // in bytes 63 and 64, the cut moves from 64 to 63.
        std::size_t cut = kMaxEntryName;
        while (cut > 0 && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80) --cut;
        collapsed.resize(cut);
    }
    while (!collapsed.empty() && (collapsed.back() == ' ' || collapsed.back() == '.')) collapsed.pop_back();
    // A name with nothing usable left, such as "...", falls back to the start of the thumbprint.
    if (collapsed.empty()) collapsed = "certificate-" + HexText(Sha1(certificate)).substr(0, 8);
    return collapsed;
}

Pkcs12Contents ReadPkcs12(const std::string& bytes, const Secret& password) {
    if (password.view().find('\0') != std::string_view::npos)
        throw StoreWriteError("the password holds a NUL character");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    OpenSslPtr<PKCS12, PKCS12_free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    if (!p12) {
        ERR_clear_error();
        throw StoreWriteError("the file is not a PKCS #12 file (.p12, .pfx)");
    }
    if (auto excessive = FindExcessiveIterations(p12.get())) RefuseIterations(*excessive);
    // The parser takes a NUL-terminated password.
    Secret terminated = Secret::WithCapacity(password.size() + 1);
    terminated.append(password.view());
    terminated.append(std::string_view("", 1));
    const char* pass = terminated.data();
    int passLength = static_cast<int>(password.size());

    Pkcs12Contents contents;
    ERR_clear_error();
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), pass, passLength) != 1) {
        if (IsMacMismatch(ERR_peek_last_error())) {
            ERR_clear_error();
            throw StoreWriteError(kWrongPassword);
        }
        // A check value of an algorithm the default provider lacks.
        LoadLegacyProviders(contents);
        if (PKCS12_verify_mac(p12.get(), pass, passLength) != 1) {
            bool wrong = IsMacMismatch(ERR_peek_last_error());
            std::string why = OpenSslErrorText();
            throw StoreWriteError(wrong ? kWrongPassword : "the file cannot be checked: " + why);
        }
    }
    auto parse = [&]() {
        // The keys inside encrypted parts show their counts only once the
        // part is decrypted; the parser would derive them straight after.
        if (auto excessive = FindExcessiveEncryptedIterations(p12.get(), pass, passLength))
            RefuseIterations(*excessive);
        EVP_PKEY* key = nullptr;
        X509* certificate = nullptr;
        STACK_OF(X509)* chain = nullptr;
        bool ok = PKCS12_parse(p12.get(), pass, &key, &certificate, &chain) == 1;
        contents.key.reset(key);
        contents.certificate.reset(certificate);
        contents.chain.reset(chain);
        return ok;
    };
    if (!parse()) {
        if (!contents.providers.empty()) throw StoreWriteError("the file cannot be decrypted: " + OpenSslErrorText());
        // Older files encrypt their parts with RC2 or 3DES.
        LoadLegacyProviders(contents);
        if (!parse()) throw StoreWriteError("the file cannot be decrypted: " + OpenSslErrorText());
    }
    ERR_clear_error();
    if (!contents.key) throw StoreWriteError("the file holds no private key");
    if (!contents.certificate) throw StoreWriteError("the file holds no certificate for its private key");
    if (X509_check_private_key(contents.certificate.get(), contents.key.get()) != 1) {
        ERR_clear_error();
        throw StoreWriteError("the file's certificate does not belong to its private key");
    }
    if (!contents.chain) contents.chain.reset(sk_X509_new_null());
    return contents;
}

ImportedEntry ImportIntoSoftwareStore(const std::string& dir, X509* certificate, EVP_PKEY* key,
                                      const Secret& password) {
    if (password.empty())
        throw StoreWriteError(
            "the file has no password, and the store keeps keys only under a password; export it again with one");
    // Everything is encoded before anything is written.
    std::string keyPem = EncryptedKeyPem(key, password);
    std::string certificatePem = CertificatePem(certificate);
    std::string thumbprint = Sha1(certificate);
    if (thumbprint.empty()) throw StoreWriteError("the certificate cannot be hashed");

    ImportedEntry entry;
    entry.createdDir = MakeFolders(dir, 0700);
    struct stat st {};
    if (!entry.createdDir && stat(dir.c_str(), &st) == 0 && (st.st_mode & 077)) entry.dirShared = true;
    Fd dirFd = OpenFolder(dir);

    // The same certificate already there is written again under its name;
    // another certificate's entry is never touched.
    for (const auto& [name, hash] : StoreEntries(dirFd.get())) {
        if (hash == thumbprint) {
            entry.name = name;
            entry.replaced = true;
            break;
        }
    }
    TempFile keyFile(dirFd.get(), keyPem, 0600);
    TempFile certificateFile(dirFd.get(), certificatePem, 0600);
    // The key first: a certificate file never stands without its key.
    if (entry.replaced) {
        keyFile.commit(entry.name + ".key", true);
        certificateFile.commit(entry.name + ".crt", true);
    } else {
        // A name is taken by creating its key file, which fails when another
        // import got there first; the next name is tried then. A key file
        // with no certificate that no import holds is taken over.
        std::string base = SafeEntryName(certificate);
        Fd orphan;
        for (const std::string& candidate : {base, base + "-" + HexText(thumbprint).substr(0, 8)}) {
            if (EntryExists(dirFd.get(), candidate + ".crt")) continue;
            if (!keyFile.commit(candidate + ".key", false)) {
                orphan = LockedOrphanKey(dirFd.get(), candidate);
                if (orphan.get() < 0) continue;
                keyFile.commit(candidate + ".key", true);
            }
            entry.name = candidate;
            break;
        }
        if (entry.name.empty())
            throw StoreWriteError("the store already has other entries named \"" + PrintableText(base) + "\"");
        try {
            if (!certificateFile.commit(entry.name + ".crt", false))
                throw StoreWriteError(entry.name + ".crt: cannot be written: " + ErrnoText(EEXIST));
        } catch (...) {
            unlinkat(dirFd.get(), (entry.name + ".key").c_str(), 0);
            throw;
        }
    }
    fsync(dirFd.get());
    return entry;
}

// Changes nothing itself. For a missing folder it tests the direct parent, where the folder would
// be made: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". Making an entry needs both write
// and search permission.
void CheckFolderWritable(const std::string& dir) {
    if (dir.empty()) throw StoreWriteError("no folder is set");
    struct stat st {};
    std::string existing = dir;
    if (stat(dir.c_str(), &st) != 0) {
        std::size_t slash = dir.find_last_of('/');
        existing = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
        if (stat(existing.c_str(), &st) != 0) throw StoreWriteError(dir + ": neither it nor its parent folder exists");
    }
    if (!S_ISDIR(st.st_mode)) throw StoreWriteError(existing + ": is not a folder");
    if (access(existing.c_str(), W_OK | X_OK) != 0)
        throw StoreWriteError(existing + ": cannot be written: " + ErrnoText(errno));
}

WrittenRoots WriteTrustedRootCertificates(const std::string& dir, STACK_OF(X509) * chain) {
    WrittenRoots roots;
    CheckFolderWritable(dir);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw StoreWriteError(dir + ": cannot be made: " + ErrnoText(errno));
    Fd dirFd = OpenFolder(dir);
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* certificate = sk_X509_value(chain, i);
        // Only a CA vouches for anything; a leaf would be trusted as itself.
        if (X509_check_ca(certificate) == 0) {
            roots.skipped.push_back(NameText(X509_get_subject_name(certificate)));
            continue;
        }
        std::string name = HexText(Sha1(certificate)) + ".pem";
        if (EntryExists(dirFd.get(), name)) {
            roots.present.push_back(name);
            continue;
        }
        TempFile file(dirFd.get(), CertificatePem(certificate), 0644);
        // Another import may have written the same root just now.
        (file.commit(name, false) ? roots.written : roots.present).push_back(name);
    }
    fsync(dirFd.get());
    return roots;
}

std::vector<std::string> RemoveFromSoftwareStore(const std::string& dir, const std::string& identifier) {
    std::string thumbprint = Base64Decode(identifier);
    if (thumbprint.size() != 20 || Base64Encode(thumbprint) != identifier)
        throw StoreWriteError("\"" + PrintableText(identifier) +
                              "\" is not a certificate identifier (see --list-store)");
    Fd dirFd = OpenFolder(dir);
    std::vector<std::string> removed;
    for (const auto& [name, hash] : StoreEntries(dirFd.get())) {
        if (hash != thumbprint) continue;
        // The key stays locked until both files are gone, so that no import
        // takes it for one that an interrupted import left and puts its own
        // key there in the meantime.
        Fd key(openat(dirFd.get(), (name + ".key").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (key.get() >= 0) flock(key.get(), LOCK_EX);
        // The certificate first, so that the entry is gone at once.
        if (unlinkat(dirFd.get(), (name + ".crt").c_str(), 0) != 0)
            throw StoreWriteError(name + ".crt: cannot be removed: " + ErrnoText(errno));
        if (unlinkat(dirFd.get(), (name + ".key").c_str(), 0) != 0 && errno != ENOENT)
            throw StoreWriteError(name + ".key: cannot be removed: " + ErrnoText(errno));
        removed.push_back(name);
    }
    if (!removed.empty()) fsync(dirFd.get());
    return removed;
}

}  // namespace qse
