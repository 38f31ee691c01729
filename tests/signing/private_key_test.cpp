// The key of a certificate record, opened as a PrivateKey: its OpenSSL view
// on SoftHSM2 token keys (digest signing, PSS, a certificate request, a TLS
// handshake), and its answers to the failures a token can give, injected
// by the faulty test module.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "certs/CertStore.h"
#include "common/Base64Coder.h"
#include "common/Dialogs.h"
#include "common/OpenSslPtr.h"
#include "common/SignException.h"
#include "pkcs11/TokenLogin.h"
#include "signing/PrivateKey.h"
#include "signing/SignContext.h"
#include "tasks/SignerTask.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"
#include "xml/XmlDocument.h"

namespace qse::test {
namespace {

// Handed to ReadSignParameters by the child in TokenFailureTest::run, for each task it signs.
constexpr TaskKind kSign = TaskKind::Sign;
// DigestSign signs and DigestVerify checks exactly these bytes, line feed included.
// TokenFailureTest puts the same bytes, in Base64, into its task, which is why DigestVerify can
// check those signatures too.
const std::string kMessage = "Pay 100 CZK to account 123456789/0100\n";

// Gives null when the text holds no certificate in PEM form.
X509Ptr ReadCertificate(const std::string& pemFile) {
    std::string pem = ReadFile(pemFile);
    // The memory BIO reads straight from the string without copying it, so the string must live as
    // long as the BIO. Declared in this order, the BIO is destroyed first.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// With neither a callback nor a pass phrase, OpenSSL would prompt on the terminal for an encrypted
// key, so the file must hold the key unencrypted.
EvpPkeyPtr ReadKey(const std::string& pemFile) {
    std::string pem = ReadFile(pemFile);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// EVP_DigestSign with SHA-256 through a key, optionally with PSS padding.
std::string DigestSign(EVP_PKEY* key, bool pss) {
    // Failure at any step gives an empty string and leaves the reason in OpenSSL's error queue,
    // from which the caller prints it.
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t length = 0;
    // The key context that this call hands back belongs to the digest context. It is valid only
    // after the call, so the padding is set below, and it must not be freed here.
    if (EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return {};
    // The salt is as long as the digest, 32 bytes for SHA-256. DigestVerify sets the same two
    // values; a signature made with another salt length would not pass there.
    if (pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1))
        return {};
    const auto* data = reinterpret_cast<const unsigned char*>(kMessage.data());
    // With a null buffer the call makes no signature and only tells the greatest length one can
    // have.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data, kMessage.size()) != 1) return {};
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data, kMessage.size()) !=
        1)
        return {};
    // The length asked for first is an upper bound. An ECDSA signature is DER, whose size varies:
    // for a P-256 key the bound is 72 bytes, while 70 or 71 are common. The unused tail must go,
    // since it would count as part of the signature.
    signature.resize(length);
    return signature;
}

// The counterpart of DigestSign: the pss flag must be the one used for signing. A wrong signature
// and an error in set-up both give false, so a caller that expects false cannot tell them apart by
// the result.
bool DigestVerify(X509* certificate, const std::string& signature, bool pss) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, X509_get0_pubkey(certificate)) != 1) return false;
    if (pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1))
        return false;
    // A mismatch returns 0 and other errors can return a negative number, so the result is
    // compared with 1 and not used as a truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()) == 1;
}

using SslCtxPtr = OpenSslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = OpenSslPtr<SSL, SSL_free>;

// A TLS handshake in memory between a server that demands a client
// certificate and a client that authenticates with the certificate and key.
// Empty when it succeeded, else what failed.
std::string Handshake(X509* clientCert, EVP_PKEY* clientKey, const std::string& serverCertFile,
                      const std::string& serverKeyFile, int version, const char* clientSigalgs) {
    // Both ends live in this one thread and take turns. The contexts are completed before the SSL
    // objects are made from them, because an SSL object takes over its context's settings at
    // creation.
    SslCtxPtr serverCtx(SSL_CTX_new(TLS_server_method()));
    SslCtxPtr clientCtx(SSL_CTX_new(TLS_client_method()));
    X509Ptr serverCert = ReadCertificate(serverCertFile);
    EvpPkeyPtr serverKey = ReadKey(serverKeyFile);
    if (!serverCtx || !clientCtx || SSL_CTX_use_certificate(serverCtx.get(), serverCert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(serverCtx.get(), serverKey.get()) != 1)
        return "server set-up";
    // The handshake checks the client's signature with its certificate's key
    // whatever the chain verification says; the chain is not under test.
    SSL_CTX_set_verify(serverCtx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    // An equal minimum and maximum pin both ends to one protocol version, so a case cannot pass by
    // settling on another one.
    for (SSL_CTX* ctx : {serverCtx.get(), clientCtx.get()}) {
        SSL_CTX_set_min_proto_version(ctx, version);
        SSL_CTX_set_max_proto_version(ctx, version);
    }
    // Null leaves the library's default list. With "RSA+SHA256" the client has to sign with PKCS
    // #1 v1.5, so that case goes through a different padding than the TLS 1.3 one.
    if (clientSigalgs && SSL_CTX_set1_client_sigalgs_list(serverCtx.get(), clientSigalgs) != 1)
        return "client signature algorithms";
    if (SSL_CTX_use_certificate(clientCtx.get(), clientCert) != 1)
        return "client certificate: " + std::to_string(ERR_get_error());
    // The client certificate is set first, so that this call can compare its public key with that
    // of the view. A view that does not show the right public half is refused here, before any
    // handshake.
    if (SSL_CTX_use_PrivateKey(clientCtx.get(), clientKey) != 1) return "client key does not go with its certificate";
    SslPtr server(SSL_new(serverCtx.get()));
    SslPtr client(SSL_new(clientCtx.get()));
    BIO* serverBio = nullptr;
    BIO* clientBio = nullptr;
    // What one BIO of the pair is given to write, the other reads. Size 0 takes the library's
    // default buffer size.
    if (!server || !client || BIO_new_bio_pair(&serverBio, 0, &clientBio, 0) != 1) return "pair";
    // Each SSL object takes over its BIO, given here for both reading and writing, and frees it
    // with itself; that is why the raw pointers have no owner of their own.
    SSL_set_bio(server.get(), serverBio, serverBio);
    SSL_set_bio(client.get(), clientBio, clientBio);
    SSL_set_accept_state(server.get());
    SSL_set_connect_state(client.get());
    bool serverDone = false, clientDone = false;
    // Each round lets both ends go as far as they can with the bytes they have. The limit of 20
    // rounds ends a handshake in which both wait for each other; the write below then fails, as
    // the client is not connected.
    for (int round = 0; round < 20 && !(serverDone && clientDone); ++round) {
        // The client comes first because it sends the first message; the server would have nothing
        // to read yet.
        for (auto [ssl, done] : {std::pair{client.get(), &clientDone}, std::pair{server.get(), &serverDone}}) {
            if (*done) continue;
            int rc = SSL_do_handshake(ssl);
            // A wait for input is normal here, as the other end has its turn next. Any other error
            // ends the handshake, and the text says which end met it.
            if (rc == 1) {
                *done = true;
            } else if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) {
                char text[256];
                ERR_error_string_n(ERR_get_error(), text, sizeof text);
                return std::string(ssl == client.get() ? "client: " : "server: ") + text;
            }
        }
    }
    // In TLS 1.3 the server reads the client's certificate after the client
    // considers itself done: one exchange of application data settles it.
    char byte = 'x';
    if (SSL_write(client.get(), &byte, 1) != 1) return "client write";
    if (SSL_read(server.get(), &byte, 1) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return std::string("server read: ") + text;
    }
    // This call returns a reference of its own, which the smart pointer releases. The comparison
    // shows that the server received this very certificate and not just some certificate.
    X509Ptr peer(SSL_get1_peer_certificate(server.get()));
    if (!peer || X509_cmp(peer.get(), clientCert) != 0) return "the server did not get the client certificate";
    return {};
}

// The tests of this suite share one environment and one store, created before the first of them,
// so a test must not change the entries. Each test opens an entry by name with open(), takes the
// OpenSSL view from the key and hands it to the helpers above, which know nothing of tokens.
class TokenKeyViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The store is built on the environment, so the environment comes first here and is
        // deleted last in TearDownTestSuite.
        env_ = new TestEnv;
        store_ = new SigningStore(*env_);
        ids_ = new std::map<std::string, std::string>;
        (*ids_)["tokenrsa"] = store_->addToken("tokenrsa", "01");
        (*ids_)["tokenec"] = store_->addToken("tokenec", "02", true);
        (*ids_)["soft"] = store_->addSoftware("soft");
        // The identifier is not kept, since no test opens this entry through the store: the TLS
        // test reads its certificate and key files directly for the server's side.
        store_->addSoftware("server");
        env_->writeUserSettings("[Platform]\n" + store_->settingsLines());
    }
    static void TearDownTestSuite() {
        delete ids_;
        delete store_;
        delete env_;
    }
    void SetUp() override {
        // The script has a single PIN answer. Tests that open several keys install a new script
        // for each, so that no key depends on what the one before it used up.
        SetDialogs(std::make_unique<ScriptedDialogs>(std::vector<std::string>{"password ok 1234"}));
    }
    // Removes the script, so that it does not stay installed after its test.
    void TearDown() override { SetDialogs(nullptr); }

    // Opens the key of a store entry; the store is closed again before the
    // key is used, as a task closes it once it has its key.
    std::unique_ptr<PrivateKey> open(const std::string& name) {
        // Null means that the store found no record for signing. A name missing from ids_, such as
        // "server", throws from at() instead.
        std::unique_ptr<CertStore> store = CertStore::Open();
        std::optional<CertRecord> record = store->findForSigning(ids_->at(name));
        if (!record) return nullptr;
        return OpenPrivateKey(*record);
    }

    static TestEnv* env_;
    static SigningStore* store_;
    // From the name of an entry to the identifier that the store gave for it, by which open()
    // finds the record.
    static std::map<std::string, std::string>* ids_;
};

TestEnv* TokenKeyViewTest::env_ = nullptr;
SigningStore* TokenKeyViewTest::store_ = nullptr;
std::map<std::string, std::string>* TokenKeyViewTest::ids_ = nullptr;

// EVP_DigestSign through the view gives signatures that verify with the
// certificate's public key: PKCS #1 v1.5 and PSS (unpadded RSA on the
// token) for RSA, ECDSA for EC; the view outlives the key object.
TEST_F(TokenKeyViewTest, DigestSignThroughTheViewVerifiesWithTheCertificate) {
    struct Case {
        const char* name;
        bool pss;
        PrivateKey::Type type;
    };
    const Case cases[] = {
        {"tokenrsa", false, PrivateKey::Type::Rsa},
        {"tokenrsa", true, PrivateKey::Type::Rsa},
        {"tokenec", false, PrivateKey::Type::Ec},
        {"soft", false, PrivateKey::Type::Rsa},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.pss ? " pss" : ""));
        SetDialogs(std::make_unique<ScriptedDialogs>(std::vector<std::string>{"password ok 1234"}));
        std::unique_ptr<PrivateKey> key = open(c.name);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->type(), c.type);
        EvpPkeyPtr view = key->evpKey();
        ASSERT_TRUE(view);
        // Released before the signing on purpose: a view that merely borrowed from the key object
        // would now refer to a destroyed one.
        key.reset();
        X509Ptr certificate = ReadCertificate(store_->certPath(c.name));
        std::string signature = DigestSign(view.get(), c.pss);
        ASSERT_FALSE(signature.empty()) << ERR_error_string(ERR_get_error(), nullptr);
        EXPECT_TRUE(DigestVerify(certificate.get(), signature, c.pss));
        // And not just anything verifies.
        signature[signature.size() / 2] ^= 0x01;
        EXPECT_FALSE(DigestVerify(certificate.get(), signature, c.pss));
        // The refused signature can leave errors in the queue. ERR_get_error returns the oldest
        // entry, so without this a failure in the next case would be explained by this one.
        ERR_clear_error();
    }
}

TEST_F(TokenKeyViewTest, CertificateRequestSignedThroughTheView) {
    for (const char* name : {"tokenrsa", "tokenec"}) {
        SCOPED_TRACE(name);
        SetDialogs(std::make_unique<ScriptedDialogs>(std::vector<std::string>{"password ok 1234"}));
        std::unique_ptr<PrivateKey> key = open(name);
        ASSERT_TRUE(key);
        EvpPkeyPtr view = key->evpKey();
        X509Ptr certificate = ReadCertificate(store_->certPath(name));
        OpenSslPtr<X509_REQ, X509_REQ_free> request(X509_REQ_new());
        ASSERT_EQ(X509_REQ_set_subject_name(request.get(), X509_get_subject_name(certificate.get())), 1);
        // The public key comes from the certificate and not from the view, so the verification
        // below passes only if the view signed with the private key that belongs to the
        // certificate.
        ASSERT_EQ(X509_REQ_set_pubkey(request.get(), X509_get0_pubkey(certificate.get())), 1);
        // On success this returns the size of the signature, not 1, hence the comparison with 0.
        ASSERT_GT(X509_REQ_sign(request.get(), view.get(), EVP_sha256()), 0)
            << ERR_error_string(ERR_get_error(), nullptr);
        EXPECT_EQ(X509_REQ_verify(request.get(), X509_get0_pubkey(certificate.get())), 1);
    }
}

TEST_F(TokenKeyViewTest, TlsClientAuthenticationThroughTheView) {
    struct Case {
        const char* name;
        int version;
        const char* sigalgs;  // what the server asks the client's signature in
    };
    const Case cases[] = {
        {"tokenrsa", TLS1_3_VERSION, nullptr},  // RSA-PSS
        {"tokenrsa", TLS1_2_VERSION, "RSA+SHA256"},
        {"tokenec", TLS1_3_VERSION, nullptr},
    };
    // The files of the software entry that SetUpTestSuite added under the name "server".
    const std::string serverCert = store_->storeDir() + "/server.crt";
    const std::string serverKey = store_->storeDir() + "/server.key";
    for (const Case& c : cases) {
        // The version appears as its protocol number: 771 (0x0303) for TLS 1.2 and 772 (0x0304)
        // for TLS 1.3.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
        SetDialogs(std::make_unique<ScriptedDialogs>(std::vector<std::string>{"password ok 1234"}));
        std::unique_ptr<PrivateKey> key = open(c.name);
        ASSERT_TRUE(key);
        EvpPkeyPtr view = key->evpKey();
        X509Ptr certificate = ReadCertificate(store_->certPath(c.name));
        EXPECT_EQ(Handshake(certificate.get(), view.get(), serverCert, serverKey, c.version, c.sigalgs), "");
        // SSL_get_error also looks at the thread's error queue, so an entry left over from this
        // case could turn a plain wait for input in the next handshake into a failure.
        ERR_clear_error();
    }
}

// The faulty module's token in a store of its own; each case runs in a
// child process, so that the module starts afresh with its failure and the
// log (created once per process) goes to this test's folder.
class TokenFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestPki pki(env_.path("pki"));
        issued_ = pki.issue("faulty");
        // The store folder has nothing in it, so the certificate and its key can come only from
        // the module named in the settings.
        MakeDirs(env_.path("empty-store"));
        env_.setEnv("QSE_FAULTY_PKCS11_CERT", issued_.certPem);
        env_.setEnv("QSE_FAULTY_PKCS11_KEY", issued_.keyPem);
        env_.writeUserSettings("[Platform]\nCertStoreDir=sz:" + env_.path("empty-store") +
                               "\nPkcs11Modules=sz:" QSE_FAULTY_PKCS11 "\n");
        // Computed from the certificate file itself, so the parent process need not open a store
        // or load the module to know what to sign with.
        id_ = CertificateIdentifier(issued_.certPem);
    }

    // What the parent learns of one child. The kind is 0 when every signature was made, the
    // exception's own number for a CSignException, and -99 for any other exception.
    struct Result {
        int kind = -100;  // -100: the child did not report
        std::string detail;
        std::vector<std::string> dialogs;
        std::string log;
        std::string signature;
        std::vector<std::string> signatures;  // all of them, when more than one was asked
    };

    // Signs `signatures` times in one process, as the tasks of one run do.
    Result run(const std::string& fault, const std::vector<std::string>& script, int signatures = 1) {
        // The environment is set before the child starts, because the child inherits it.
        env_.setEnv("QSE_FAULTY_PKCS11_FAULT", fault);
        env_.enableLog();
        const std::string transcript = env_.path("dialogs.txt");
        const std::string outcome = env_.path("outcome.txt");
        // Both files are reused by every case of a test. Emptied first, they cannot pass an
        // earlier case's answers off as this one's: a child that dies leaves the outcome empty,
        // and the kind stays -100.
        WriteFile(transcript, "");
        WriteFile(outcome, "");
        // The lambda runs in the child process, so what it assigns never reaches the parent's
        // variables. Results come back through the two files and the log.
        RunInChild([&] {
            int kind = 0;
            std::string detail, signature;
            try {
                SetDialogs(std::make_unique<ScriptedDialogs>(script, transcript));
                // Declared outside the loop, so that it spans all signatures of the run. The case
                // with two signatures and one PIN dialog depends on this.
                TokenLoginKeeper logins;
                for (int i = 0; i < signatures; ++i) {
                    // Each signature has a task document and a context of its own; the login
                    // keeper and the dialogs are what they share.
                    auto task = XmlDocument::createTaskDocument();
                    task->loadText("<sign><data alg=\"rsa-sha256\">" + Base64Encode(kMessage) + "</data></sign>");
                    SignContext context;
                    context.setParameters(ReadSignParameters(kSign, task.get()));
                    context.run(id_);
                    // The signatures are joined by blanks on one line, so none may contain white
                    // space itself.
                    signature += (i ? " " : "") + context.signatureText();
                }
            } catch (const CSignException& e) {
                kind = e.kind();
                detail = e.detail().value_or("");
            } catch (...) {
                kind = -99;
            }
            // The order is fixed, as the parent reads line by line: kind, signatures, detail. The
            // signature line is written even when empty, which keeps the detail on the third line.
            // Only the first line of a detail gets back.
            std::ofstream(outcome) << kind << "\n" << signature << "\n" << detail;
        });
        Result result;
        std::ifstream in(outcome);
        std::string kind;
        // The check for an empty line matters because std::stoi throws on one.
        if (std::getline(in, kind) && !kind.empty()) result.kind = std::stoi(kind);
        std::getline(in, result.signature);
        std::getline(in, result.detail);
        std::istringstream each(result.signature);
        for (std::string one; each >> one;) result.signatures.push_back(one);
        std::ifstream lines(transcript);
        for (std::string line; std::getline(lines, line);) result.dialogs.push_back(line);
        result.log = env_.readLog();
        return result;
    }

    TestEnv env_;
    TestPki::Issued issued_;
    std::string id_;
};

// Each case runs in its own child with one fault and one script of answers. It then compares four
// things: the kind, the exact dialogs, a line of the log and, where signing succeeded, the
// signatures themselves.
TEST_F(TokenFailureTest, EachFailureHasItsOwnAnswer) {
    // A dialog's line in the transcript; a message shown with the question follows it in square
    // brackets.
    const std::string ask = "password: mode=2 Faulty Token";
    // The PIN that a key with CKA_ALWAYS_AUTHENTICATE asks for each signature.
    const std::string forSignature = "The key faulty asks for the PIN for this signature.";
    const std::string askAgain = ask + " [" + forSignature + "]";
    // On a PIN pad no password is asked for on the screen. The user login leaves no line in the
    // transcript, as the plain PIN pad case shows, while each login for a signature shows this
    // waiting message.
    const std::string padWait = "wait: Enter the PIN on the reader's PIN pad. " + forSignature;
    struct Case {
        const char* name;
        // Words separated by blanks, passed to the module through the environment. A count after
        // an asterisk limits the failure: with "login=CKR_PIN_INCORRECT*1" the first login fails
        // although the PIN is right, and the second succeeds.
        const char* fault;
        // The answers, in the order the dialogs take them. A script may hold more than are used:
        // the locked PIN has two answers but one expected dialog, which shows that the user is not
        // asked again.
        std::vector<std::string> script;
        // In these cases -9 stands for an end before the signature itself, at the login, a PIN
        // dialog or the choice of the key, and -12 for a C_Sign that failed.
        int kind;  // 0: signed
        // The whole transcript in order, so a dialog too many fails the case just as a missing one
        // does.
        std::vector<std::string> dialogs;
        const char* logged;  // a line the log must have
        // With "alwaysauth" the PIN dialogs are one for the login plus one for each signature: two
        // signatures make 1 + 2 = 3.
        int signatures = 1;  // in one process
    };
    // As an example, take the wrong PIN for the signature: the first answer logs in, 0000 is
    // refused for the signature, and the third is accepted. The third dialog therefore carries
    // both the warning about the tries and the reason for asking, in one pair of brackets.
    const Case cases[] = {
        {"no fault", "", {"password ok 1234"}, 0, {ask}, "Using PKCS #11 module"},
        {"a wrong PIN asks again",
         "",
         {"password ok 0000", "password ok 1234"},
         0,
         {ask, ask + " [Wrong PIN.]"},
         "Token Faulty Token: wrong PIN"},
        {"few tries left",
         "login=CKR_PIN_INCORRECT*1 flags=count-low",
         {"password ok 1234", "password ok 1234"},
         0,
         {ask, ask + " [Wrong PIN. Few tries are left before the PIN is locked.]"},
         "Token Faulty Token: wrong PIN, few tries are left before the PIN is locked"},
        {"the final try",
         "login=CKR_PIN_INCORRECT*2 flags=final-try",
         {"password ok 1234", "password ok 1234", "password cancel"},
         -9,
         {ask, ask + " [Wrong PIN. One try is left before the PIN is locked.]",
          ask + " [Wrong PIN. One try is left before the PIN is locked.]"},
         "Token Faulty Token: wrong PIN, one try is left before the PIN is locked"},
        {"a locked PIN",
         "login=CKR_PIN_LOCKED",
         {"password ok 1234", "password ok 1234"},
         -9,
         {ask},
         "Token Faulty Token: login: the PIN is locked (CKR_PIN_LOCKED)"},
        {"removed at login",
         "login=CKR_DEVICE_REMOVED",
         {"password ok 1234"},
         -9,
         {ask},
         "Token Faulty Token: login: the token was removed (CKR_DEVICE_REMOVED)"},
        {"removed while signing",
         "sign=CKR_DEVICE_REMOVED",
         {"password ok 1234"},
         -12,
         {ask},
         "Token Faulty Token: C_Sign: the token was removed (CKR_DEVICE_REMOVED)"},
        {"cancelled on the PIN pad",
         "pinpad login=CKR_FUNCTION_CANCELED",
         {"password ok 1234"},
         -9,
         {},
         "Token Faulty Token: login on the PIN pad: cancelled on the token (CKR_FUNCTION_CANCELED)"},
        {"the PIN pad", "pinpad", {}, 0, {}, "Using PKCS #11 module"},
        {"two keys with one CKA_ID",
         "twokeys",
         {"password ok 1234"},
         -9,
         {ask},
         "Token Faulty Token: 2 private keys have the certificate's CKA_ID"},
        {"removed between init and sign",
         "removeafterinit",
         {"password ok 1234"},
         -12,
         {ask},
         "Token Faulty Token: C_Sign: the token was removed (CKR_DEVICE_REMOVED)"},
        // The user PIN once a run, for every signature of it.
        {"two signatures, one PIN", "", {"password ok 1234"}, 0, {ask}, "Using PKCS #11 module", 2},
        // A key that wants its PIN for each signature.
        {"a PIN for each signature",
         "alwaysauth",
         {"password ok 1234", "password ok 1234", "password ok 1234"},
         0,
         {ask, askAgain, askAgain},
         "Using PKCS #11 module",
         2},
        {"a wrong PIN for the signature asks again",
         "alwaysauth flags=count-low",
         {"password ok 1234", "password ok 0000", "password ok 1234"},
         0,
         {ask, askAgain, ask + " [Wrong PIN. Few tries are left before the PIN is locked. " + forSignature + "]"},
         "Token Faulty Token: wrong PIN, few tries are left before the PIN is locked"},
        {"locked at the signature",
         "alwaysauth contextlogin=CKR_PIN_LOCKED",
         {"password ok 1234", "password ok 1234", "password ok 1234"},
         -9,
         {ask, askAgain},
         "Token Faulty Token: login: the PIN is locked (CKR_PIN_LOCKED)"},
        {"cancelled at the signature",
         "alwaysauth",
         {"password ok 1234", "password cancel"},
         -9,
         {ask, askAgain},
         "Using PKCS #11 module"},
        {"removed before the signature's PIN",
         "alwaysauth removeafterinit",
         {"password ok 1234", "password ok 1234"},
         -9,
         {ask, askAgain},
         "Token Faulty Token: login: the token was removed (CKR_DEVICE_REMOVED)"},
        {"the PIN pad for each signature", "pinpad alwaysauth", {}, 0, {padWait, padWait}, "Using PKCS #11 module", 2},
        {"the PIN pad times out at the signature",
         "pinpad alwaysauth contextlogin=CKR_FUNCTION_CANCELED",
         {},
         -9,
         {padWait},
         "Token Faulty Token: login on the PIN pad: cancelled on the token (CKR_FUNCTION_CANCELED)"},
    };
    // Verifying in the parent with the issued certificate keeps the check independent of the
    // process that signed.
    X509Ptr certificate = ReadCertificate(issued_.certPem);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run(c.fault, c.script, c.signatures);
        EXPECT_EQ(r.kind, c.kind) << r.detail;
        EXPECT_EQ(r.dialogs, c.dialogs);
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        if (c.kind == 0) {
            // The count is checked first because the loop below would pass on an empty list
            // without verifying anything.
            ASSERT_EQ(r.signatures.size(), static_cast<std::size_t>(c.signatures));
            for (const std::string& signature : r.signatures)
                EXPECT_TRUE(DigestVerify(certificate.get(), Base64Decode(signature), false));
        }
    }
}

}  // namespace
}  // namespace qse::test
