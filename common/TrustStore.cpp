#include "common/TrustStore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/DiagnosticLog.h"
#include "common/OpenSslPtr.h"
#include "common/Settings.h"

namespace qse {

namespace {

constexpr const char* kDefaultSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";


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

X509StorePtr LoadTrustedRoots() {
    X509StorePtr store(X509_STORE_new());
    if (!store) return store;
    std::string system = ReadPlatformSetting("SystemTrustStore").value_or(kDefaultSystemTrustStore);
    struct stat st {};
    if (!system.empty() && stat(system.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        AddCertificatesFromFile(store.get(), system.c_str());
    if (auto dir = ReadPlatformSetting("TrustedRootsDir"); dir && !dir->empty()) {
        std::vector<std::string> files;
        if (DIR* d = opendir(dir->c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                std::string path = *dir + "/" + name;
                if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
            }
            closedir(d);
        } else {
            Log(LogBox::None, nullptr, "Trusted roots folder cannot be read: %s", dir->c_str());
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) AddCertificatesFromFile(store.get(), f.c_str());
    }
    return store;
}

}  // namespace qse
