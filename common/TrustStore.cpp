#include "common/TrustStore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/DiagnosticLog.h"
#include "common/OpenSslPtr.h"
#include "common/Settings.h"

namespace qse {

namespace {

constexpr const char* kDefaultSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kDefaultTrustedRootsDir = "/etc/quiravel-signing-extension/roots";

}  // namespace

int AddCertificatesFromFile(X509_STORE* store, const char* path) {
    BioPtr bio(BIO_new_file(path, "rb"));
    if (!bio) {
        ERR_clear_error();
        return 0;
    }
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    ERR_clear_error();
    if (added == 0) {
        BIO_reset(bio.get());
        if (X509* cert = d2i_X509_bio(bio.get(), nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1) ++added;
            X509_free(cert);
        }
        ERR_clear_error();
    }
    return added;
}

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
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
        }
        closedir(d);
    } else {
        Log(LogBox::None, nullptr, "Trusted roots folder cannot be read: %s", dir.c_str());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) AddCertificatesFromFile(store, f.c_str());
}

}  // namespace

X509StorePtr LoadTaskPackageRoots() {
    X509StorePtr store(X509_STORE_new());
    if (store) AddTrustedRootsDir(store.get());
    return store;
}

X509StorePtr LoadTrustedRoots() {
    X509StorePtr store(X509_STORE_new());
    if (!store) return store;
    std::string system = ReadPlatformSetting("SystemTrustStore").value_or(kDefaultSystemTrustStore);
    struct stat st {};
    if (!system.empty() && stat(system.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        AddCertificatesFromFile(store.get(), system.c_str());
    AddTrustedRootsDir(store.get());
    return store;
}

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
