#include "net/TlsTrust.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/DiagnosticLog.h"
#include "common/Settings.h"

namespace qse::net {
namespace {

constexpr const char* kDefaultTrustStore = "/etc/ssl/certs/ca-certificates.crt";

int StateIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Adds every certificate of every PEM file in the folder, whatever the files
// are called (no hashed names needed).
void AddRootsFromDir(X509_STORE* store, const std::string& dir) {
    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d) {
        Log(LogBox::None, nullptr, "TrustedRootsDir cannot be read: %s", dir.c_str());
        return;
    }
    while (dirent* entry = readdir(d.get())) {
        std::string path = dir + "/" + entry->d_name;
        struct stat st{};
        if (entry->d_name[0] == '.' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
        if (!bio) continue;
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
            X509_free(cert);
        }
        ERR_clear_error();
    }
}

int ClientCertCallback(SSL* ssl, X509** certificate, EVP_PKEY** key) {
    auto* state = static_cast<ClientCertState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), StateIndex()));
    if (!state) return 0;
    state->requested = true;
    if (state->chosen.certificate && state->chosen.key) {
        X509_up_ref(state->chosen.certificate.get());
        EVP_PKEY_up_ref(state->chosen.key.get());
        *certificate = state->chosen.certificate.get();
        *key = state->chosen.key.get();
        return 1;
    }
    // Without a way to choose one, go on without a certificate and let the server decide.
    return state->mayAsk ? -1 : 0;
}

CURLcode SslContextCallback(CURL*, void* sslContext, void* userData) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    if (auto dir = ReadPlatformSetting("TrustedRootsDir"); dir && !dir->empty())
        AddRootsFromDir(SSL_CTX_get_cert_store(ctx), *dir);
    SSL_CTX_set_ex_data(ctx, StateIndex(), userData);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertCallback);
    return CURLE_OK;
}

}  // namespace

void ConfigureTls(CURL* handle, ClientCertState* state) {
    std::string trustStore = ReadPlatformSetting("SystemTrustStore").value_or(kDefaultTrustStore);
    // Only the configured roots count: no built-in folder of the library.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    if (!trustStore.empty() && access(trustStore.c_str(), R_OK) == 0) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, trustStore.c_str());
    } else {
        curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
        if (!trustStore.empty()) Log(LogBox::None, nullptr, "SystemTrustStore cannot be read: %s", trustStore.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, state);
}

}  // namespace qse::net
