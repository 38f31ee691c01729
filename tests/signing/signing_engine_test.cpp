// The signing engine on a software key and on a SoftHSM2 token key; every
// signature is checked with OpenSSL against the certificate's public key.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "common/Base64Coder.h"
#include "common/OpenSslPtr.h"
#include "common/SignException.h"
#include "signing/SignContext.h"
#include "signing/SigningEngine.h"
#include "tasks/SignerTask.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SignedTask.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"
#include "xml/XmlDocument.h"

namespace qse::test {
namespace {

// The signing tests share one path: DataTask writes a task as XML, ReadSignParameters turns the
// loaded document into parameters, and a SignContext takes them before run is called with a
// certificate identifier. A result comes back as Base64 text from the context, a failure as a
// CSignException whose kind is compared with a negative number. Password prompts are answered from
// a script that has to be installed before the run, and its transcript shows how often a prompt
// appeared. The suite's keys and settings are built once and shared, so tests take their variety
// from the task and the script.
constexpr TaskKind kSign = TaskKind::Sign;
constexpr TaskKind kChooseCert = TaskKind::ChooseCert;

// Takes two digits at a time, so "3020" gives the bytes 0x30 0x20. The bound is written as i + 1
// so that an empty string gives an empty result without the size wrapping below zero; a last odd
// digit would be dropped.
std::string Hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The DigestInfo prefixes of RFC 8017, section 9.2, note 1.
std::string DigestInfoPrefix(const std::string& md) {
    // The last byte of a prefix is the digest's length (0x10 is 16 for MD5, 0x20 is 32 for
    // SHA-256), and the second byte already counts the digest that the caller appends: for MD5, 16
    // bytes of prefix after the header plus 16 of digest make 0x20.
    if (md == "md5") return Hex("3020300c06082a864886f70d020505000410");
    if (md == "sha1") return Hex("3021300906052b0e03021a05000414");
    if (md == "sha256") return Hex("3031300d060960864801650304020105000420");
    if (md == "sha384") return Hex("3041300d060960864801650304020205000430");
    // A name not matched above ends here too, so a new algorithm needs its own line or it silently
    // gets the SHA-512 prefix.
    return Hex("3051300d060960864801650304020305000440");
}

// A DigestInfo naming an algorithm around any bytes (short lengths only).
std::string DigestInfo(const std::string& md, const std::string& bytes) {
    std::string prefix = DigestInfoPrefix(md);
    // Cuts off the two-byte outer header in front and the two-byte octet string header at the end,
    // because both hold lengths that depend on the data. What stays is the algorithm identifier,
    // 15 of the 19 bytes for SHA-256.
    std::string algorithm = prefix.substr(2, prefix.size() - 4);
    // Each length is a single byte, which DER allows only below 128. With SHA-256 and 32 bytes of
    // data the outer length is 15 + 2 + 32 = 49, or 0x31, the same value the fixed prefix has.
    return std::string{'\x30', static_cast<char>(algorithm.size() + 2 + bytes.size())} + algorithm +
           std::string{'\x04', static_cast<char>(bytes.size())} + bytes;
}

std::string Hash(const std::string& md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_get_digestbyname(md.c_str()), nullptr);
    // EVP_Digest sets n to the digest's real length, so the string holds 20 bytes for SHA-1 and
    // not the whole buffer.
    return std::string(reinterpret_cast<char*>(out), n);
}

// A deleter without state, so the smart pointer stays as small as a raw one. EVP_PKEY_free accepts
// null.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> PublicKey(const std::string& certFile) {
    std::string pem = ReadFile(certFile);
    // The BIO reads the string's memory in place and does not copy it, so pem has to stay alive
    // and unchanged until the BIO is freed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // X509_get_pubkey hands out a reference of its own, which is why the certificate can be freed
    // before the key is returned.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(X509_get_pubkey(cert));
    X509_free(cert);
    return key;
}

// What a PKCS #1 v1.5 signature carries, recovered with the public key.
std::optional<std::string> Recover(const std::string& certFile, const std::string& signature) {
    auto key = PublicKey(certFile);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    // Room for a modulus of up to 4096 bits. The size goes in as the capacity and comes back as
    // the length of the recovered payload.
    std::string out(512, '\0');
    std::size_t n = out.size();
    // No digest is set on the context on purpose: OpenSSL then strips only the padding and returns
    // the whole payload. With a digest set it would check the DigestInfo itself and return the
    // bare hash, and the tests could not compare the prefix.
    bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_verify_recover(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                      reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    // A signature made with another key or with other padding ends here, so callers can tell "does
    // not verify" from "carries the wrong bytes".
    if (!ok) return std::nullopt;
    out.resize(n);
    return out;
}

// An absent optional leaves the attribute out, while an empty string writes it with an empty
// value; the table has a row for each. The values go in without XML escaping, so they must not
// contain quotes or markup. "rsa" with "sha1" gives an element with alg="rsa" hshalg="sha1" around
// the Base64 data.
std::string DataTask(const std::optional<std::string>& alg, const std::optional<std::string>& hshalg,
                     const std::string& data) {
    std::string element = "<data";
    if (alg) element += " alg=\"" + *alg + "\"";
    if (hshalg) element += " hshalg=\"" + *hshalg + "\"";
    return "<sign>" + element + ">" + Base64Encode(data) + "</data></sign>";
}

// One store for the suite: a software key and two token keys.
class SigningEngineTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The store is built on the environment, so the
    // environment comes first, and the settings are written after the keys have been added.
    static void SetUpTestSuite() {
        env_ = new TestEnv;
        store_ = new SigningStore(*env_);
        softwareId_ = new std::string(store_->addSoftware("soft"));
        tokenId_ = new std::string(store_->addToken("tokenrsa", "01"));
        ecId_ = new std::string(store_->addToken("tokenec", "02", true));
        softEcId_ = new std::string(store_->addSoftware("softec", {}, true));
        env_->writeUserSettings("[Platform]\n" + store_->settingsLines());
    }
    static void TearDownTestSuite() {
        delete softwareId_;
        delete tokenId_;
        delete ecId_;
        delete softEcId_;
        // The store goes before the environment it was built on, the reverse of the set-up.
        delete store_;
        delete env_;
    }
    // The dialogs are installed globally, so a script left behind could answer the prompts of the
    // next test.
    void TearDown() override { SetDialogs(nullptr); }

    // Ownership passes to SetDialogs, so the reference is taken before the move. Callers should
    // read the transcript before they install another script.
    ScriptedDialogs& script(std::vector<std::string> lines) {
        auto dialogs = std::make_unique<ScriptedDialogs>(std::move(lines));
        ScriptedDialogs& ref = *dialogs;
        SetDialogs(std::move(dialogs));
        return ref;
    }

    // Runs a context over a task; the signature bytes, or the failure's kind.
    struct Outcome {
        std::string signature;
        // Zero means that no CSignException was thrown. The status then holds what run returned;
        // after a failure it keeps its initial 0, so a test for success has to look at the kind as
        // well.
        int kind = 0;
        int status = 0;
        std::string certificateText;
        std::string detail;
    };
    // Uses EXPECT and not ASSERT, since GoogleTest allows ASSERT only in functions that return
    // void. The document is kept until the run is over.
    Outcome sign(const std::string& task, const std::string& id, TaskKind taskKind = kSign) {
        auto doc = XmlDocument::createTaskDocument();
        EXPECT_TRUE(doc->loadText(task));
        SignContext context;
        EXPECT_TRUE(context.setParameters(ReadSignParameters(taskKind, doc.get())));
        Outcome outcome;
        try {
            // The results are read only after run has returned. If it throws, signature and
            // certificate text stay empty.
            outcome.status = context.run(id);
            outcome.signature = Base64Decode(context.signatureText());
            outcome.certificateText = context.certificateText();
        } catch (const CSignException& e) {
            // Only CSignException becomes an outcome; another exception leaves the helper and
            // fails the test. A failure must also carry a message, which is checked here for all
            // callers at once.
            outcome.kind = e.kind();
            outcome.detail = e.detail().value_or("");
            EXPECT_TRUE(e.message().has_value());
        }
        return outcome;
    }

    static TestEnv* env_;
    static SigningStore* store_;
    static std::string *softwareId_, *tokenId_, *ecId_, *softEcId_;
};

TestEnv* SigningEngineTest::env_ = nullptr;
SigningStore* SigningEngineTest::store_ = nullptr;
std::string* SigningEngineTest::softwareId_ = nullptr;
std::string* SigningEngineTest::tokenId_ = nullptr;
std::string* SigningEngineTest::ecId_ = nullptr;
std::string* SigningEngineTest::softEcId_ = nullptr;

enum class Data { Message, HashSha1, HashSha256, HashSha384, HashSha512, HashMd5, Raw20 };
enum Source { Software, Token };

// What a signature must carry: the DigestInfo of a hash over the message,
// the DigestInfo of an algorithm around the data bytes as given, the bare
// data bytes, or a failure of kind -10.
struct Expect {
    enum { DigestOf, WrapData, Bare, Fails } what;
    // Names the hash for DigestOf and WrapData; the other two kinds do not read it.
    const char* md = "";
};

struct AlgCase {
    const char* name;
    std::optional<std::string> alg, hshalg;
    Data data;
    Expect software, token;
};

// GoogleTest finds this function by argument lookup and prints the row's name in place of a dump
// of the object's bytes.
void PrintTo(const AlgCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kMessage = "Pay 100 CZK to account 123456789/0100\n";

std::string CaseData(Data d) {
    switch (d) {
        case Data::Message: return kMessage;
        case Data::HashSha1: return Hash("sha1", kMessage);
        case Data::HashSha256: return Hash("sha256", kMessage);
        case Data::HashSha384: return Hash("sha384", kMessage);
        case Data::HashSha512: return Hash("sha512", kMessage);
        case Data::HashMd5: return Hash("md5", kMessage);
        // The same 20 bytes as HashSha1. The separate name marks the row where they are offered
        // under an algorithm that expects 32.
        case Data::Raw20: return Hash("sha1", kMessage);
    }
    return {};
}

class AlgorithmTableTest : public SigningEngineTest,
                           public ::testing::WithParamInterface<std::tuple<AlgCase, Source>> {};

TEST_P(AlgorithmTableTest, SignatureCarriesWhatTheAlgorithmSays) {
    const auto& [c, source] = GetParam();
    const Expect& expect = source == Software ? c.software : c.token;
    // Only the token key asks for a PIN, so the software runs get no script.
    if (source == Token) script({"password ok 1234"});
    std::string data = CaseData(c.data);
    Outcome out = sign(DataTask(c.alg, c.hshalg, data), source == Software ? *softwareId_ : *tokenId_);
    if (expect.what == Expect::Fails) {
        // A failed run has no signature, so the checks below must not be reached.
        EXPECT_EQ(out.kind, -10);
        return;
    }
    ASSERT_EQ(out.kind, 0) << out.detail;
    EXPECT_EQ(out.status, 0);
    // 256 bytes is the modulus size of a 2048-bit RSA key; an RSA signature is always as long as
    // the modulus.
    ASSERT_EQ(out.signature.size(), 256u);
    std::optional<std::string> payload =
        Recover(store_->certPath(source == Software ? "soft" : "tokenrsa"), out.signature);
    ASSERT_TRUE(payload) << "signature does not verify";
    // The three payloads differ in who hashes. Under DigestOf the engine hashed the data, so the
    // test hashes it again: for SHA-256 that is 19 + 32 = 51 bytes. Under WrapData the data
    // already is the hash and must appear unhashed, and under Bare there is no DigestInfo at all.
    switch (expect.what) {
        case Expect::DigestOf: EXPECT_EQ(*payload, DigestInfoPrefix(expect.md) + Hash(expect.md, data)); break;
        case Expect::WrapData: EXPECT_EQ(*payload, DigestInfo(expect.md, data)); break;
        case Expect::Bare: EXPECT_EQ(*payload, data); break;
        case Expect::Fails: break;
    }
}

const Expect kFails{Expect::Fails};
const Expect kBare{Expect::Bare};
Expect DigestOf(const char* md) {
    return {Expect::DigestOf, md};
}
Expect Wrap(const char* md) {
    return {Expect::WrapData, md};
}

// Sixteen rows times two key sources give 32 tests. The last two rows, with the hash algorithm
// absent or empty, are the ones where the sources part: the software key refuses with -10, and the
// token key signs the bare bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, AlgorithmTableTest,
    ::testing::Combine(
        ::testing::Values(
            AlgCase{"noalg", std::nullopt, std::nullopt, Data::Message, DigestOf("sha1"), DigestOf("sha1")},
            AlgCase{"rsasha1", "rsa-sha1", std::nullopt, Data::Message, DigestOf("sha1"), DigestOf("sha1")},
            AlgCase{"rsasha256", "rsa-sha256", std::nullopt, Data::Message, DigestOf("sha256"), DigestOf("sha256")},
            AlgCase{"rsasha384", "rsa-sha384", std::nullopt, Data::Message, DigestOf("sha384"), DigestOf("sha384")},
            AlgCase{"rsasha512", "rsa-sha512", std::nullopt, Data::Message, DigestOf("sha512"), DigestOf("sha512")},
            AlgCase{"rsamd5", "rsa-md5", std::nullopt, Data::Message, DigestOf("md5"), DigestOf("md5")},
            // The hash algorithm plays no part when the algorithm hashes.
            AlgCase{"rsasha256hshalgmd5", "rsa-sha256", "md5", Data::Message, DigestOf("sha256"), DigestOf("sha256")},
            AlgCase{"rsasha1hash", "rsa", "sha1", Data::HashSha1, Wrap("sha1"), Wrap("sha1")},
            AlgCase{"rsasha256hash", "rsa", "sha256", Data::HashSha256, Wrap("sha256"), Wrap("sha256")},
            AlgCase{"rsanonesha384hash", "rsa-none", "sha384", Data::HashSha384, Wrap("sha384"), Wrap("sha384")},
            AlgCase{"rsanonesha512hash", "rsa-none", "sha512", Data::HashSha512, Wrap("sha512"), Wrap("sha512")},
            AlgCase{"rsamd5hash", "rsa", "md5", Data::HashMd5, Wrap("md5"), Wrap("md5")},
            // Without a hash algorithm the two key paths differ.
            // A precomputed hash that does not fit the named algorithm fails on
            // both paths.
            AlgCase{"rsanonesha256of20bytes", "rsa-none", "sha256", Data::Raw20, kFails, kFails},
            AlgCase{"rsasha512of32bytes", "rsa", "sha512", Data::HashSha256, kFails, kFails},
            AlgCase{"rsanonewithouthshalg", "rsa-none", std::nullopt, Data::HashSha256, kFails, kBare},
            AlgCase{"rsaemptyhshalg", "rsa", "", Data::HashSha1, kFails, kBare}),
        ::testing::Values(Software, Token)),
    [](const auto& instance) {
        // GoogleTest accepts only letters, digits and underscores here and wants unique names, so
        // the rows are named without hyphens and the source is added as a suffix, as in
        // "noalg_soft" and "noalg_token".
        return std::string(std::get<0>(instance.param).name) +
               (std::get<1>(instance.param) == Software ? "_soft" : "_token");
    });

// Whole signatures can be compared because PKCS #1 v1.5 padding has no random part: the same key
// and the same payload give the same bytes. The test would not carry over to ECDSA signatures with
// random nonces.
TEST_F(SigningEngineTest, PrecomputedSha256EqualsSigningTheData) {
    for (const std::string* id : {softwareId_, tokenId_}) {
        // One answer for each of the two sign calls, since each builds its own SignContext.
        script({"password ok 1234", "password ok 1234"});
        Outcome hashed = sign(DataTask("rsa-sha256", std::nullopt, kMessage), *id);
        Outcome precomputed = sign(DataTask("rsa-none", "sha256", Hash("sha256", kMessage)), *id);
        ASSERT_EQ(hashed.kind, 0);
        ASSERT_EQ(precomputed.kind, 0);
        EXPECT_EQ(hashed.signature, precomputed.signature);
    }
}

TEST_F(SigningEngineTest, EcTokenKeySignsInItsOwnForm) {
    script({"password ok 1234"});
    // The algorithm name says RSA but the key is an elliptic-curve one; the name decides only the
    // hash, as the SHA-256 verification below shows.
    Outcome out = sign(DataTask("rsa-sha256", std::nullopt, kMessage), *ecId_);
    ASSERT_EQ(out.kind, 0);
    ASSERT_EQ(out.signature.size(), 64u);  // r || s for P-256
    // r || s as the DER form OpenSSL verifies.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    const auto* raw = reinterpret_cast<const unsigned char*>(out.signature.data());
    // ECDSA_SIG_set0 takes over both numbers, so freeing the signature object frees them too. The
    // halves are big-endian and have a fixed width, with leading zeros kept.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
    // With a null pointer i2d_ECDSA_SIG allocates the buffer itself, and it has to be released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    auto key = PublicKey(store_->certPath("tokenec"));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()), 1);
    // EVP_DigestVerify hashes the message itself, so a result of 1 shows both that the key matches
    // and that SHA-256 was the hash that was signed.
    EXPECT_EQ(EVP_DigestVerify(ctx, der, static_cast<std::size_t>(derLength),
                               reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()),
              1);
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
}

// An elliptic-curve key signs as r || s, each half of the curve's size, on
// both paths; turned into DER, the signature verifies with openssl dgst.
TEST_F(SigningEngineTest, EcSignaturesHaveOneFormOnBothPaths) {
    struct Case {
        const char* name;
        std::optional<std::string> alg, hshalg;
        Data data;
        const char* md;  // what openssl verifies over the message
    };
    // In the last row the engine receives a finished hash while openssl still gets the message.
    // Verification succeeds only if the engine did not hash the value a second time.
    const Case cases[] = {
        {"noalg", std::nullopt, std::nullopt, Data::Message, "sha1"},
        {"rsasha256", "rsa-sha256", std::nullopt, Data::Message, "sha256"},
        {"rsasha384", "rsa-sha384", std::nullopt, Data::Message, "sha384"},
        {"rsanonesha256hash", "rsa-none", "sha256", Data::HashSha256, "sha256"},
    };
    const std::string dir = env_->path("ecverify");
    MakeDirs(dir);
    WriteFile(dir + "/message", kMessage);
    for (const char* name : {"softec", "tokenec"}) {
        const std::string& id = std::string(name) == "softec" ? *softEcId_ : *ecId_;
        auto key = PublicKey(store_->certPath(name));
        // Rounds up to whole bytes: (256 + 7) / 8 is 32, and a 521-bit curve would give 66.
        const std::size_t half = static_cast<std::size_t>(EVP_PKEY_get_bits(key.get()) + 7) / 8;
        ASSERT_EQ(half, 32u);
        const std::string publicKey = dir + "/" + name + ".pub";
        WriteFile(publicKey, RunChecked({"openssl", "x509", "-in", store_->certPath(name), "-noout", "-pubkey"}));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.name);
            script({"password ok 1234"});
            Outcome out = sign(DataTask(c.alg, c.hshalg, CaseData(c.data)), id);
            ASSERT_EQ(out.kind, 0) << out.detail;
            ASSERT_EQ(out.signature.size(), 2 * half);
            // r || s to the DER form that openssl reads.
            OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> sig(ECDSA_SIG_new());
            const auto* raw = reinterpret_cast<const unsigned char*>(out.signature.data());
            ECDSA_SIG_set0(sig.get(), BN_bin2bn(raw, static_cast<int>(half), nullptr),
                           BN_bin2bn(raw + half, static_cast<int>(half), nullptr));
            unsigned char* der = nullptr;
            int derLength = i2d_ECDSA_SIG(sig.get(), &der);
            // A negative length means that encoding failed; it has to be caught before the cast to
            // an unsigned size below.
            ASSERT_GT(derLength, 0);
            WriteFile(dir + "/sig", std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(derLength)));
            OPENSSL_free(der);
            std::string verified;
            // If the command throws, the text stays empty, the next expectation fails too, and the
            // loop goes on with the remaining cases.
            EXPECT_NO_THROW(verified = RunChecked({"openssl", "dgst", std::string("-") + c.md, "-verify", publicKey,
                                                   "-signature", dir + "/sig", dir + "/message"}));
            EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;
        }
    }
}

TEST_F(SigningEngineTest, CertificateNotInTheStoreFailsBeforeAnyKeyIsTouched) {
    // The script offers a correct PIN on purpose: an empty transcript then proves that nobody
    // asked for it.
    ScriptedDialogs& dialogs = script({"password ok 1234"});
    // Identifier of a certificate that is not (or no longer) in the store.
    Outcome out = sign(DataTask("rsa-sha256", std::nullopt, kMessage), Base64Encode(std::string(20, '\x5a')));
    EXPECT_EQ(out.kind, -5);
    EXPECT_TRUE(dialogs.transcript().empty());
    // Choosing it reads no certificate either.
    out = sign(DataTask("rsa-sha256", std::nullopt, kMessage), Base64Encode(std::string(20, '\x5a')), kChooseCert);
    // Signing with an unknown certificate throws with kind -5, but choosing one reports the same
    // situation through the return value 2, without an exception.
    EXPECT_EQ(out.kind, 0);
    EXPECT_EQ(out.status, 2);
    EXPECT_TRUE(out.certificateText.empty());
}

TEST_F(SigningEngineTest, WrongPinAsksAgainAndCancelFails) {
    // The first PIN is wrong and the second right. Two transcript entries and a signature that
    // verifies show that the prompt was repeated within a single run.
    ScriptedDialogs& dialogs = script({"password ok 0000", "password ok 1234"});
    Outcome out = sign(DataTask("rsa-sha256", std::nullopt, kMessage), *tokenId_);
    ASSERT_EQ(out.kind, 0);
    EXPECT_TRUE(Recover(store_->certPath("tokenrsa"), out.signature));
    EXPECT_EQ(dialogs.transcript().size(), 2u);

    script({"password ok 0000", "password cancel"});
    // Cancelling the second prompt ends the run with -9 and not with the kind used for unsuitable
    // data, -10.
    EXPECT_EQ(sign(DataTask("rsa-sha256", std::nullopt, kMessage), *tokenId_).kind, -9);
}

TEST_F(SigningEngineTest, ChooseCertReadsTheCertificateAndSignsNothing) {
    ScriptedDialogs& dialogs = script({});
    Outcome out = sign(DataTask("rsa-sha256", std::nullopt, kMessage), *tokenId_, kChooseCert);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.signature.empty());
    std::string pem = ReadFile(store_->certPath("tokenrsa"));
    EXPECT_EQ(CertificateIdentifier(store_->certPath("tokenrsa")), *tokenId_);
    // The status would also be 0 after an exception, so it is the non-empty text that shows the
    // certificate was really read.
    EXPECT_FALSE(out.certificateText.empty());
    // PEM breaks its Base64 after 64 characters. Sixty characters stay within the first line, so
    // line breaks cannot disturb the comparison.
    EXPECT_NE(pem.find(out.certificateText.substr(0, 60)), std::string::npos);
    EXPECT_TRUE(dialogs.transcript().empty());  // no PIN for reading a certificate
}

TEST_F(SigningEngineTest, ViewerShowsTheCertificate) {
    // Keeps the view it is given, so the test can look at the fields a user would see.
    struct Viewer : ScriptedDialogs {
        void viewCertificate(const CertView& view) override { seen = view; }
        CertView seen;
    };
    auto owned = std::make_unique<Viewer>();
    Viewer& viewer = *owned;
    SetDialogs(std::move(owned));
    SignContext context;
    // The context gets no parameters here; viewing needs only its store.
    ViewCertificate(context.store(), *softwareId_);
    // The command prints a label in front of the fingerprint, so the viewer's value is searched
    // for within the line.
    std::string fingerprint =
        RunChecked({"openssl", "x509", "-in", store_->certPath("soft"), "-noout", "-fingerprint", "-sha256"});
    EXPECT_EQ(viewer.seen.subject, "CN=soft");
    EXPECT_EQ(viewer.seen.issuer, "CN=soft");
    EXPECT_NE(fingerprint.find(viewer.seen.sha256), std::string::npos) << fingerprint;
    EXPECT_EQ(viewer.seen.keyUsage, "Digital Signature, Non-Repudiation");
    EXPECT_EQ(viewer.seen.caption, "Certificate");
    EXPECT_FALSE(viewer.seen.serial.empty());
    try {
        ViewCertificate(context.store(), Base64Encode(std::string(20, '\x01')));
        FAIL() << "viewed a certificate that is not there";
    } catch (const CSignException& e) {
        EXPECT_EQ(e.kind(), -5);
    }
}

// The same certificate can be in the store twice: as a file of the software
// store without its key and on a token with it. Signing by its identifier
// takes the copy that has the key, whichever source comes first.
TEST(SigningCopiesTest, CopyWithAKeyIsTakenForSigning) {
    TestEnv env;
    SigningStore store(env);
    std::string tokenId = store.addToken("shadowed", "11");
    std::string softwareId = store.addSoftware("own");
    std::string keylessId = store.addSoftware("lonely");
    // Keyless copies, named so that they come before the copies with keys.
    WriteFile(store.storeDir() + "/0-shadowed.crt", ReadFile(store.certPath("shadowed")));
    WriteFile(store.storeDir() + "/0-own.crt", ReadFile(store.certPath("own")));
    // Removes only the key file. The certificate stays in the store, which makes this the case
    // where the identifier is found but no copy can sign.
    unlink((store.storeDir() + "/lonely.key").c_str());
    env.writeUserSettings("[Platform]\n" + store.settingsLines());

    struct Case {
        const char* name;
        const std::string& id;
        int kind;          // 0: signed
        bool asksForPin;   // the token's copy signed
        const char* cert;  // whose public key verifies the signature
    };
    const Case cases[] = {
        {"keyless file before the token copy", tokenId, 0, true, "shadowed"},
        {"keyless file before the file with its key", softwareId, 0, false, "own"},
        {"no copy has a key", keylessId, -9, false, ""},
    };
    // One document serves all the cases; each case reads the parameters again for a fresh context.
    auto task = XmlDocument::createTaskDocument();
    ASSERT_TRUE(task->loadText(DataTask("rsa-sha256", std::nullopt, kMessage)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New dialogs for each case keep the transcripts apart, so a count of 1 means that this
        // case's run asked for the PIN.
        auto owned = std::make_unique<ScriptedDialogs>(std::vector<std::string>{"password ok 1234"});
        ScriptedDialogs& dialogs = *owned;
        SetDialogs(std::move(owned));
        SignContext context;
        ASSERT_TRUE(context.setParameters(ReadSignParameters(kSign, task.get())));
        int kind = 0;
        try {
            EXPECT_EQ(context.run(c.id), 0);
        } catch (const CSignException& e) {
            kind = e.kind();
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(dialogs.transcript().size(), c.asksForPin ? 1u : 0u);
        // The case without a key names no certificate file, so there is nothing to verify against.
        if (c.kind == 0) {
            EXPECT_EQ(*Recover(store.certPath(c.cert), Base64Decode(context.signatureText())),
                      DigestInfoPrefix("sha256") + Hash("sha256", kMessage));
            EXPECT_FALSE(context.certificateText().empty());
        }
    }
    // A plain TEST has no fixture to do this at the end, so the dialogs are removed by hand.
    SetDialogs(nullptr);
}

TEST(SigningParametersTest, IncompleteParametersAreReported) {
    TestEnv env;
    // The rows show the limits: algorithm names are case-sensitive, an unknown hash name is
    // refused, and data must be there and not be empty. The refusal is a false from setParameters,
    // before any run. "AAEC" is Base64 for the bytes 00 01 02.
    struct Case {
        const char* task;
        bool complete;
    } cases[] = {
        {"<sign><data alg=\"rsa-sha256\">AAEC</data></sign>", true},
        {"<sign><data alg=\"RSA-SHA256\">AAEC</data></sign>", false},
        {"<sign><data alg=\"rsa\" hshalg=\"sha3\">AAEC</data></sign>", false},
        {"<sign><data alg=\"rsa-sha1\"></data></sign>", false},
        {"<sign><nodata/></sign>", false},
    };
    for (const Case& c : cases) {
        auto doc = XmlDocument::createTaskDocument();
        ASSERT_TRUE(doc->loadText(c.task));
        SignContext context;
        EXPECT_EQ(context.setParameters(ReadSignParameters(kSign, doc.get())), c.complete) << c.task;
    }
}

// Gives each test its own environment, apart from the shared keys of the suite above.
class EncryptedKeyTest : public ::testing::Test {
protected:
    void TearDown() override { SetDialogs(nullptr); }
    TestEnv env_;
};

TEST_F(EncryptedKeyTest, PasswordIsAskedUntilRightOrCancelled) {
    SigningStore store(env_);
    std::string id = store.addSoftware("locked", "s3cret pass");
    env_.writeUserSettings("[Platform]\nCertStoreDir=sz:" + store.storeDir() + "\nPkcs11Modules=sz:\n");
    auto task = XmlDocument::createTaskDocument();
    ASSERT_TRUE(task->loadText(DataTask("rsa-sha256", std::nullopt, kMessage)));

    auto dialogs =
        std::make_unique<ScriptedDialogs>(std::vector<std::string>{"password ok wrong", "password ok s3cret pass"});
    ScriptedDialogs& ref = *dialogs;
    SetDialogs(std::move(dialogs));
    {
        // The inner block ends this context before the next script is installed. The second half
        // needs a context that has not yet obtained the key.
        SignContext context;
        ASSERT_TRUE(context.setParameters(ReadSignParameters(kSign, task.get())));
        EXPECT_EQ(context.run(id), 0);
        EXPECT_EQ(*Recover(store.certPath("locked"), Base64Decode(context.signatureText())),
                  DigestInfoPrefix("sha256") + Hash("sha256", kMessage));
        // Two equal entries: after a wrong password the same prompt comes again, with the same
        // mode and name.
        EXPECT_EQ(ref.transcript(), (std::vector<std::string>{"password: mode=2 locked", "password: mode=2 locked"}));
    }

    SetDialogs(std::make_unique<ScriptedDialogs>(std::vector<std::string>{"password ok wrong", "password cancel"}));
    SignContext context;
    ASSERT_TRUE(context.setParameters(ReadSignParameters(kSign, task.get())));
    try {
        context.run(id);
        FAIL() << "signed without the password";
    } catch (const CSignException& e) {
        // Giving up on a password has the same kind as cancelling a PIN or having no copy with a
        // key.
        EXPECT_EQ(e.kind(), -9);
        EXPECT_EQ(*e.message(), "Could not acquire certificate private key");
    }
}

}  // namespace
}  // namespace qse::test
