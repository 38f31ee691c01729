#include "tests/support/SigningStore.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "tests/support/SignedTask.h"

namespace qse::test {

SigningStore::SigningStore(TestEnv& env) : dir_(env.path("signing")), storeDir_(env.path("signing/store")) {
    MakeDirs(storeDir_);
    MakeDirs(dir_ + "/tokens");
    WriteFile(dir_ + "/softhsm2.conf", "directories.tokendir = " + dir_ +
                                           "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"
                                           "slots.removable = false\n");
    env.setEnv("SOFTHSM2_CONF", dir_ + "/softhsm2.conf");
}

std::string SigningStore::ModulePath() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", "/usr/lib/softhsm/libsofthsm2.so"})
        if (access(path, R_OK) == 0) return path;
    return "/usr/lib/softhsm/libsofthsm2.so";
}

std::string SigningStore::settingsLines() const {
    return "CertStoreDir=sz:" + storeDir_ + "\nPkcs11Modules=sz:" + ModulePath() + "\n";
}

std::string SigningStore::makeCertificate(const std::string& name, const std::string& keyFile,
                                          const std::string& certFile) {
    Shell("openssl req -x509 -key " + keyFile + " -out " + certFile + " -days 30 -subj '/CN=" + name +
          "' -addext keyUsage=critical,nonRepudiation,digitalSignature");
    return CertificateIdentifier(certFile);
}

std::string SigningStore::addSoftware(const std::string& name, const std::string& password) {
    std::string key = storeDir_ + "/" + name + ".key";
    if (password.empty())
        Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key);
    else
        Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass 'pass:" + password +
              "' -out " + key);
    std::string plain = dir_ + "/" + name + ".plain.key";
    Shell("openssl pkey -in " + key + " -passin 'pass:" + password + "' -out " + plain);
    std::string id = makeCertificate(name, plain, storeDir_ + "/" + name + ".crt");
    Shell("cp " + storeDir_ + "/" + name + ".crt " + certPath(name));
    return id;
}

void SigningStore::removeSoftware(const std::string& name) {
    unlink((storeDir_ + "/" + name + ".crt").c_str());
    unlink((storeDir_ + "/" + name + ".key").c_str());
}

std::string SigningStore::addToken(const std::string& label, const std::string& hexId, bool ec) {
    if (!tokenReady_) {
        Shell(std::string("softhsm2-util --init-token --free --label '") + kTokenLabel + "' --so-pin 12345678 --pin " +
              kPin);
        tokenReady_ = true;
    }
    std::string key = dir_ + "/" + label + ".key";
    Shell(ec ? "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + key
             : "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key);
    std::string id = makeCertificate(label, key, certPath(label));
    std::string tool = "pkcs11-tool --module " + ModulePath() + " --token-label '" + kTokenLabel + "' --login --pin " +
                       kPin + " --id " + hexId + " --label '" + label + "'";
    Shell(tool + " --write-object " + key + " --type privkey");
    Shell(tool + " --write-object " + certPath(label) + " --type cert");
    // Cards show the public key without a login; the store pairs by it.
    Shell("openssl pkey -in " + key + " -pubout -out " + key + ".pub");
    Shell(tool + " --write-object " + key + ".pub --type pubkey");
    return id;
}

std::string CertificateIdentifier(const std::string& certFile) {
    std::string id = Shell("openssl x509 -in " + certFile + " -outform DER | openssl dgst -sha1 -binary | base64");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

}  // namespace qse::test

namespace qse::test {

bool VerifiesWithCertificate(const std::string& certificateDer, const std::string& digest, const std::string& data,
                             const std::string& signature) {
    const auto* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size()));
    if (!cert) return false;
    EVP_PKEY* key = X509_get_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = key && ctx &&
              EVP_DigestVerifyInit(ctx, nullptr, EVP_get_digestbyname(digest.c_str()), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(cert);
    return ok;
}

}  // namespace qse::test
