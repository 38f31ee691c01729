#include "net/TlsTrust.h"

#include <openssl/ssl.h>

#include <memory>

#include "common/TrustStore.h"

namespace qse::net {
namespace {

int StateIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int ClientCertCallback(SSL* ssl, X509** certificate, EVP_PKEY** key) {
    auto* state = static_cast<ClientCertState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), StateIndex()));
    if (!state) return 0;
    state->requested = true;
    // Only the server that asked for the certificate in this request gets it,
    // not one that a redirect leads to.
    if (state->present && state->chosen.certificate && state->chosen.key) {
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
    // The roots of signed task messages, whatever the files in the folder are
    // called, and the system's roots, looked up only when the chain needs one.
    X509StorePtr roots = LoadTrustedRoots();
    if (!roots) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_cert_store(ctx, roots.release());
    SSL_CTX_set_ex_data(ctx, StateIndex(), userData);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertCallback);
    return CURLE_OK;
}

}  // namespace

void ConfigureTls(CURL* handle, ClientCertState* state) {
    // Only the configured roots count (set per connection below), none built into the library.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, state);
}

}  // namespace qse::net
