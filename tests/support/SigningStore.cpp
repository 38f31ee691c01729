/*
 * Creates throwaway signing identities with command-line tools and checks the signatures made with
 * them. Software entries become certificate and key files in the store folder, while token entries
 * are written into a SoftHSM token through its PKCS #11 module. Both ways issue the certificate
 * through makeCertificate() and return the identifier computed from it, so tests can name an entry
 * alike wherever it lives. The constructor must run before SoftHSM is first used, because it
 * writes the configuration and sets the variable that points to it.
 */
#include "tests/support/SigningStore.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "common/Base64Coder.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestPki.h"

namespace qse::test {

SigningStore::SigningStore(TestEnv& env) : dir_(env.path("signing")), storeDir_(env.path("signing/store")) {
    MakeDirs(storeDir_);
    MakeDirs(dir_ + "/tokens");
    WriteFile(dir_ + "/softhsm2.conf", "directories.tokendir = " + dir_ +
                                           "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"
                                           "slots.removable = false\n");
    // Set through the TestEnv so that the old value returns with it; tools started later inherit
    // the variable and see the same token folder.
    env.setEnv("SOFTHSM2_CONF", dir_ + "/softhsm2.conf");
}

std::string SigningStore::ModulePath() {
    // The first readable candidate wins. With neither readable, the second path is still returned,
    // so callers get a path in either case.
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", "/usr/lib/softhsm/libsofthsm2.so"})
        if (access(path, R_OK) == 0) return path;
    return "/usr/lib/softhsm/libsofthsm2.so";
}

std::string SigningStore::settingsLines() const {
    return "CertStoreDir=sz:" + storeDir_ + "\nPkcs11Modules=sz:" + ModulePath() + "\n";
}

std::string SigningStore::makeCertificate(const std::string& name, const std::string& keyFile,
                                          const std::string& certFile) {
    // The certificate is signed with its own key, so it has no separate issuer. No passphrase is
    // passed here, so the key file must be unencrypted.
    RunChecked({"openssl", "req", "-x509", "-key", keyFile, "-out", certFile, "-days", "30", "-subj", "/CN=" + name,
                "-addext", "keyUsage=critical,nonRepudiation,digitalSignature"});
    return CertificateIdentifier(certFile);
}

std::string SigningStore::addSoftware(const std::string& name, const std::string& password, bool ec) {
    std::string key = storeDir_ + "/" + name + ".key";
    std::vector<std::string> generate = {"openssl",    "genpkey",
                                         "-algorithm", ec ? "EC" : "RSA",
                                         "-pkeyopt",   ec ? "ec_paramgen_curve:P-256" : "rsa_keygen_bits:2048",
                                         "-out",       key};
    if (!password.empty()) generate.insert(generate.end(), {"-aes-256-cbc", "-pass", "pass:" + password});
    RunChecked(generate);
    // makeCertificate() needs an unencrypted key, so a plain copy is made outside the store
    // folder. For "alice" the store holds alice.key and alice.crt, and the parent folder holds
    // alice.plain.key.
    std::string plain = dir_ + "/" + name + ".plain.key";
    RunChecked({"openssl", "pkey", "-in", key, "-passin", "pass:" + password, "-out", plain});
    std::string id = makeCertificate(name, plain, storeDir_ + "/" + name + ".crt");
    // This second copy is the one certPath() names, and it survives removeSoftware(). A token
    // entry with the same name would use the same path, so names should differ across both kinds.
    WriteFile(certPath(name), ReadFile(storeDir_ + "/" + name + ".crt"));
    return id;
}

// Removes the pair from the store folder alone. The results of unlink are not looked at, so an
// unknown name has no effect.
void SigningStore::removeSoftware(const std::string& name) {
    unlink((storeDir_ + "/" + name + ".crt").c_str());
    unlink((storeDir_ + "/" + name + ".key").c_str());
}

std::string SigningStore::addToken(const std::string& label, const std::string& hexId, bool ec) {
    // The token is initialised on first use and shared by later entries, which are told apart by
    // label and ID.
    if (!tokenReady_) {
        RunChecked(
            {"softhsm2-util", "--init-token", "--free", "--label", kTokenLabel, "--so-pin", "12345678", "--pin", kPin});
        tokenReady_ = true;
    }
    std::string key = dir_ + "/" + label + ".key";
    if (ec)
        RunChecked({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key});
    else
        RunChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key});
    std::string id = makeCertificate(label, key, certPath(label));
    // Each object is written by a separate process, so each call logs in again. The token is found
    // by its label, which spares the code from tracking slot numbers. Private key, certificate and
    // public key get the same ID, which ties them together; another entry needs its own.
    auto write = [&](const std::string& file, const char* type) {
        RunChecked({"pkcs11-tool", "--module", ModulePath(), "--token-label", kTokenLabel, "--login", "--pin", kPin,
                    "--id", hexId, "--label", label, "--write-object", file, "--type", type});
    };
    write(key, "privkey");
    write(certPath(label), "cert");
    // Cards show the public key without a login; the store pairs by it.
    RunChecked({"openssl", "pkey", "-in", key, "-pubout", "-out", key + ".pub"});
    write(key + ".pub", "pubkey");
    return id;
}

std::string CertificateIdentifier(const std::string& certFile) {
    // The thumbprint covers the DER bytes, not the PEM text, hence the conversion. A SHA-1 hash
    // has 20 bytes, which makes 28 Base64 characters.
    std::string der = RunChecked({"openssl", "x509", "-in", certFile, "-outform", "DER"});
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), hash, &length, EVP_sha1(), nullptr);
    return Base64Encode(std::string(reinterpret_cast<char*>(hash), length));
}

}  // namespace qse::test

namespace qse::test {

bool VerifiesWithCertificate(const std::string& certificateDer, const std::string& digest, const std::string& data,
                             const std::string& signature) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate one.
    const auto* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size()));
    if (!cert) return false;
    EVP_PKEY* key = X509_get_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The chain stops at the first failing step and all paths share the cleanup below, whose free
    // functions accept null. The comparison with 1 matters: a mismatch gives 0 and an error may
    // give a negative value, which would count as true. The data is passed unhashed, as the verify
    // call computes the digest itself.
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
