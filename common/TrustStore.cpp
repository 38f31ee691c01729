/*
 * Builds OpenSSL certificate stores from files on disk and tells which certificates may sign. Both
 * loaders read the configured roots folder at once through AddCertificatesFromFile;
 * LoadTrustedRoots then attaches the system's roots as a lookup that OpenSSL consults when the
 * store lacks a subject. SystemTrustStoreSource picks between OpenSSL's own hashed-folder lookup
 * and the bundle lookup defined here, whose state belongs to the lookup and is freed with it.
 * OpenSSL's error queue is emptied after failed reads, so that leftovers are not taken for the
 * error of a later operation.
 */
#include "common/TrustStore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/DiagnosticLog.h"
#include "common/OpenSslPtr.h"
#include "common/Settings.h"

namespace qse {

namespace {

constexpr const char* kDefaultSystemTrustStore = "/etc/ssl/certs";
constexpr const char* kBundleFileName = "ca-certificates.crt";
constexpr const char* kDefaultTrustedRootsDir = "/etc/quiravel-signing-extension/roots";

}  // namespace

// Tries PEM first and falls back to DER only when PEM added nothing. A file that cannot be opened
// counts as 0, the same as one without certificates.
int AddCertificatesFromFile(X509_STORE* store, const char* path) {
    BioPtr bio(BIO_new_file(path, "rb"));
    if (!bio) {
        ERR_clear_error();
        return 0;
    }
    int added = 0;
    // The loop ends at the end of the file or at the first certificate that cannot be parsed, so
    // certificates after a broken one are not reached.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        // The store holds a reference of its own, so the one from reading is released whether or
        // not adding worked.
        X509_free(cert);
    }
    // Even a good PEM file ends with a "no start line" error in the queue.
    ERR_clear_error();
    if (added == 0) {
        // The PEM attempt has consumed the input, so DER parsing has to start again from the first
        // byte.
        BIO_reset(bio.get());
        if (X509* cert = d2i_X509_bio(bio.get(), nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1) ++added;
            X509_free(cert);
        }
        ERR_clear_error();
    }
    return added;
}

// The default stands in only for a setting that is absent; an empty value is passed on, and
// AddTrustedRootsDir then loads nothing.
std::string TrustedRootsDir() {
    return ReadPlatformSetting("TrustedRootsDir").value_or(kDefaultTrustedRootsDir);
}

namespace {

// Every regular file of the folder, in name order.
void AddTrustedRootsDir(X509_STORE* store) {
    std::string dir = TrustedRootsDir();
    if (dir.empty()) return;
    std::vector<std::string> files;
    struct stat st {};
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + name;
            // stat follows symbolic links, so a link to a regular file is taken, while subfolders
            // and dangling links are left out.
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
        }
        closedir(d);
    } else {
        Log(LogBox::None, nullptr, "Trusted roots folder cannot be read: %s", dir.c_str());
    }
    // readdir gives no fixed order; sorting makes the order of loading the same on every run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) AddCertificatesFromFile(store, f.c_str());
}

}  // namespace

// Null only when the store cannot be allocated. A missing or empty folder gives an empty store, in
// which no root will be found.
X509StorePtr LoadTaskPackageRoots() {
    X509StorePtr store(X509_STORE_new());
    if (store) AddTrustedRootsDir(store.get());
    return store;
}

namespace {

// One matching name is enough to treat the folder as hashed, so the scan stops there. A folder
// that cannot be opened counts as having none.
bool HasHashedNames(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d))
        if ((found = IsHashedCertificateName(e->d_name))) break;
    closedir(d);
    return found;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A lookup that reads a whole bundle file into the store the first time the
// store misses a subject, so that chains ending at other roots never pay for
// parsing it.
struct BundleOnDemand {
    std::string path;
    // Set before the file is read and never reset, so even a failed read is not tried again.
    bool read = false;
};

// OpenSSL calls this when the subject is not among the objects already in the store. It returns 1
// with the certificate in ret, or 0 for "not found here"; later misses return 0 at once, since the
// bundle's certificates are then in the store itself.
int BundleGetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    auto* bundle = static_cast<BundleOnDemand*>(X509_LOOKUP_get_method_data(lookup));
    if (!bundle || bundle->read || type != X509_LU_X509) return 0;
    bundle->read = true;
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    AddCertificatesFromFile(store, bundle->path.c_str());
    X509_OBJECT* found =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, const_cast<X509_NAME*>(name));
    X509* certificate = found ? X509_OBJECT_get0_X509(found) : nullptr;
    if (!certificate || X509_OBJECT_set1_X509(ret, certificate) != 1) return 0;
    // The caller takes a reference of its own to what it gets, the store
    // keeps its own: the one added by set1 would be one too many.
    X509_free(certificate);
    return 1;
}

// Runs when OpenSSL frees the lookup, and is the counterpart of the new in AddBundleOnDemand.
void BundleFree(X509_LOOKUP* lookup) {
    delete static_cast<BundleOnDemand*>(X509_LOOKUP_get_method_data(lookup));
    X509_LOOKUP_set_method_data(lookup, nullptr);
}

// The method table is created once and shared by every store; it must outlive them all and is
// therefore never freed. Null if the allocation failed.
X509_LOOKUP_METHOD* BundleLookupMethod() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("bundle file on demand");
        if (m) {
            X509_LOOKUP_meth_set_get_by_subject(m, BundleGetBySubject);
            X509_LOOKUP_meth_set_free(m, BundleFree);
        }
        return m;
    }();
    return method;
}

bool AddBundleOnDemand(X509_STORE* store, const std::string& path) {
    X509_LOOKUP_METHOD* method = BundleLookupMethod();
    X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(store, method) : nullptr;
    if (!lookup) return false;
    // X509_STORE_add_lookup returns the existing lookup when the store already has one of this
    // method; its data, and so the first path, is then kept.
    if (!X509_LOOKUP_get_method_data(lookup)) X509_LOOKUP_set_method_data(lookup, new BundleOnDemand{path});
    return true;
}

}  // namespace

// ".r0" names are the CRLs of such a folder.
bool IsHashedCertificateName(const char* name) {
    // A name shorter than eight characters fails at its terminator, so nothing past it is read.
    // "0123abcd.0" passes, while "0123abcd.r0" fails at the "r".
    int i = 0;
    for (; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    if (name[i++] != '.' || !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    while (std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    return name[i] == '\0';
}

// Hashed names win over a bundle in the same folder. With the default setting and no hashed names,
// the result is the Bundle /etc/ssl/certs/ca-certificates.crt, if that is a regular file.
SystemTrustSource SystemTrustStoreSource() {
    std::string system = ReadPlatformSetting("SystemTrustStore").value_or(kDefaultSystemTrustStore);
    if (system.empty()) return {};
    SystemTrustSource unusable{SystemTrustSource::Kind::None, system};
    struct stat st {};
    if (stat(system.c_str(), &st) != 0) return unusable;
    if (S_ISREG(st.st_mode)) return {SystemTrustSource::Kind::Bundle, system};
    if (!S_ISDIR(st.st_mode)) return unusable;
    if (HasHashedNames(system)) return {SystemTrustSource::Kind::HashedFolder, system};
    std::string bundle = system + "/" + kBundleFileName;
    if (IsRegularFile(bundle)) return {SystemTrustSource::Kind::Bundle, bundle};
    return unusable;
}

X509StorePtr LoadTrustedRoots() {
    X509StorePtr store(X509_STORE_new());
    if (!store) return store;
    AddTrustedRootsDir(store.get());
    SystemTrustSource system = SystemTrustStoreSource();
    // Stays true for Kind::None, where there is nothing to attach and the store keeps just the
    // roots of the folder.
    bool added = true;
    if (system.kind == SystemTrustSource::Kind::HashedFolder) {
        // Reads nothing now: each miss opens the files named by the subject's hash.
        X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
        added = lookup && X509_LOOKUP_add_dir(lookup, system.path.c_str(), X509_FILETYPE_PEM) == 1;
    } else if (system.kind == SystemTrustSource::Kind::Bundle) {
        added = AddBundleOnDemand(store.get(), system.path);
    }
    if (!added) {
        ERR_clear_error();
        Log(LogBox::None, nullptr, "System trust store cannot be used: %s", system.path.c_str());
    }
    return store;
}

// Each extension restricts only when present, so a certificate with neither passes. One usage bit
// of each group is enough: a key usage of keyCertSign alone is refused, as is an extended key
// usage of serverAuth alone.
bool MaySignTaskPackages(X509* certificate) {
    // The flags are computed (and cached) by this call; a certificate whose
    // extensions cannot be read is refused.
    std::uint32_t flags = X509_get_extension_flags(certificate);
    if (flags & EXFLAG_INVALID) return false;
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
        return false;
    if ((flags & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(certificate) & (XKU_CODE_SIGN | XKU_SMIME | XKU_ANYEKU)))
        return false;
    return true;
}

}  // namespace qse
