// The store commands of the real executable: a .p12 file imported into the
// software store (modern and legacy encryption, the refusals and failures
// that leave nothing behind, imports at the same moment), then listed, found
// by a listcerts task, signed with after the key password, and removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <latch>
#include <set>
#include <thread>

#include "common/Base64Coder.h"
#include "common/OpenSslPtr.h"
#include "tests/support/HostProcess.h"
#include "tests/support/SignedTask.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

const std::string kPassword = "Heslo 1 ř";
const std::string kData = "<form><amount>100</amount></form>";

TestPki::Options Subject(const std::string& subject, const std::string& reuseKey = {}) {
    TestPki::Options options;
    options.subject = subject;
    options.reuseKey = reuseKey;
    return options;
}

// The names in a folder, hidden ones included; none when it is missing.
std::set<std::string> Files(const std::string& dir) {
    ProcessResult r = RunProcess({"/usr/bin/find", dir, "-mindepth", "1", "-printf", "%f\\n"});
    std::set<std::string> names;
    std::size_t start = 0;
    for (std::size_t stop; (stop = r.out.find('\n', start)) != std::string::npos; start = stop + 1)
        names.insert(r.out.substr(start, stop - start));
    return names;
}

// The lower-case hex SHA-1 fingerprint of a PEM certificate.
std::string Sha1Hex(const std::string& certPem) {
    std::string text = RunChecked({"openssl", "x509", "-in", certPem, "-noout", "-fingerprint", "-sha1"});
    std::string hex;
    for (char c : text.substr(text.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    return hex;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Where a .p12 built by HugeCountP12 asks for 2^31 - 1 rounds of key
// derivation (scrypt: a cost of 2^15 in 2^17 lanes, within its limits).
enum class HugeCount { Nowhere, Mac, KeyBag, ScryptKeyBag, EncryptedPart, KeyInEncryptedPart };

// A .p12 of the certificate and its key (a PBES2 key bag, the certificate
// in an encrypted part) with 1000 rounds everywhere but at the place given.
// The huge count is put in after the part it belongs to is made, so that
// making the file never runs it.
std::string HugeCountP12(const TestPki::Issued& cert, HugeCount where, const std::string& password,
                         const std::string& file) {
    BioPtr keyIn(BIO_new_file(cert.keyPem.c_str(), "r")), certIn(BIO_new_file(cert.certPem.c_str(), "r"));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
    X509Ptr certificate(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
    if (!key || !certificate) throw std::runtime_error("cannot read " + cert.keyPem);
    const char* pass = password.c_str();
    auto huge = [] { return PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), INT_MAX, nullptr, 0, nullptr, NID_hmacWithSHA256); };
    auto bags = [](PKCS12_SAFEBAG* bag) {
        STACK_OF(PKCS12_SAFEBAG)* list = sk_PKCS12_SAFEBAG_new_null();
        sk_PKCS12_SAFEBAG_push(list, bag);
        return list;
    };
    auto freeBags = [](STACK_OF(PKCS12_SAFEBAG) * list) { sk_PKCS12_SAFEBAG_pop_free(list, PKCS12_SAFEBAG_free); };

    OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key.get()));
    X509_SIG* sealed = PKCS8_encrypt(-1, EVP_aes_256_cbc(), pass, -1, nullptr, 0, 1000, info.get());
    if (where == HugeCount::KeyBag || where == HugeCount::ScryptKeyBag || where == HugeCount::KeyInEncryptedPart) {
        X509_ALGOR* algorithm = nullptr;
        X509_SIG_getm(sealed, &algorithm, nullptr);
        OpenSslPtr<X509_ALGOR, X509_ALGOR_free> big(
            where == HugeCount::ScryptKeyBag
                ? PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 1 << 15, 1, 1 << 17)
                : huge());
        if (!big || X509_ALGOR_copy(algorithm, big.get()) != 1) throw std::runtime_error("cannot make " + file);
    }
    PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create0_pkcs8(sealed);
    PKCS12_SAFEBAG* certBag = PKCS12_SAFEBAG_create_cert(certificate.get());
    STACK_OF(PKCS12_SAFEBAG)* encrypted = bags(certBag);
    STACK_OF(PKCS12_SAFEBAG)* plain = nullptr;
    if (where == HugeCount::KeyInEncryptedPart)
        sk_PKCS12_SAFEBAG_push(encrypted, keyBag);
    else
        plain = bags(keyBag);
    PKCS7* encryptedPart = PKCS12_pack_p7encdata(NID_aes_256_cbc, pass, -1, nullptr, 0, 1000, encrypted);
    freeBags(encrypted);
    if (where == HugeCount::EncryptedPart) {
        X509_ALGOR_free(encryptedPart->d.encrypted->enc_data->algorithm);
        encryptedPart->d.encrypted->enc_data->algorithm = huge();
    }
    STACK_OF(PKCS7)* parts = sk_PKCS7_new_null();
    sk_PKCS7_push(parts, encryptedPart);
    if (plain) {
        sk_PKCS7_push(parts, PKCS12_pack_p7data(plain));
        freeBags(plain);
    }
    OpenSslPtr<PKCS12, PKCS12_free> p12(PKCS12_add_safes(parts, 0));
    sk_PKCS7_pop_free(parts, PKCS7_free);
    // A check value set up with the huge count is never computed.
    if (where == HugeCount::Mac ? PKCS12_setup_mac(p12.get(), INT_MAX, nullptr, 0, EVP_sha256()) != 1
                                : PKCS12_set_mac(p12.get(), pass, -1, nullptr, 0, 1000, EVP_sha256()) != 1)
        throw std::runtime_error("cannot make " + file);
    unsigned char* der = nullptr;
    int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) throw std::runtime_error("cannot encode " + file);
    WriteFile(file, std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return file;
}

// Whether the key file (under the password) is the key of the certificate file.
bool KeyMatchesCertificate(const std::string& keyFile, const std::string& certFile, const std::string& password) {
    try {
        return RunChecked({"openssl", "pkey", "-in", keyFile, "-passin", "pass:" + password, "-pubout"}) ==
               RunChecked({"openssl", "x509", "-in", certFile, "-noout", "-pubkey"});
    } catch (const std::runtime_error&) {
        return false;
    }
}

// A small tmpfs of its own at a folder of the test, with the given folders
// made in it and then every block taken; unmounted when it goes. Mounting
// needs root; skipReason() says why it did not happen.
class FullTmpfs {
public:
    FullTmpfs(const std::string& point, const std::vector<std::string>& folders) : point_(point) {
        if (geteuid() != 0) {
            skipReason_ = "mounting a tmpfs needs root";
            return;
        }
        MakeDirs(point);
        ProcessResult r = RunProcess({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", point});
        if (r.exitCode != 0) {
            skipReason_ = "the tmpfs cannot be mounted: " + r.err;
            return;
        }
        mounted_ = true;
        for (const auto& folder : folders) MakeDirs(point + "/" + folder);
        int fd = open((point + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string block(65536, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        full_ = errno == ENOSPC;
        if (fd >= 0) close(fd);
    }
    ~FullTmpfs() {
        if (mounted_ && RunProcess({"/usr/bin/umount", point_}).exitCode != 0)
            RunProcess({"/usr/bin/umount", "-l", point_});
    }
    FullTmpfs(const FullTmpfs&) = delete;
    FullTmpfs& operator=(const FullTmpfs&) = delete;

    const std::string& skipReason() const { return skipReason_; }
    bool full() const { return full_; }

private:
    std::string point_, skipReason_;
    bool mounted_ = false, full_ = false;
};

class StoreCommands : public ::testing::Test {
protected:
    void SetUp() override {
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        pki_ = std::make_unique<TestPki>(env_.path("ca"));
        user_ = pki_->issue("user", Subject("/C=CZ/O=Example/CN=Jana Nováková"));
        store_ = env_.path("data/quiravel-signing-extension/certs");  // the default folder
        roots_ = signer_->dir() + "/roots";
        env_.writeUserSettings(signer_->trustSettings() + "Pkcs11Modules=sz:\n");
        env_.clearProxiesAndDisplay();
    }

    // A .p12 of a certificate and its key with the CA certificate as chain.
    std::string exportP12(const TestPki::Issued& cert, const std::string& name, std::vector<std::string> extra = {}) {
        std::string file = env_.path(name + ".p12");
        std::vector<std::string> argv = {
            "openssl",   "pkcs12",    "-export",         "-in",      cert.certPem,        "-inkey",
            cert.keyPem, "-certfile", pki_->caCertPem(), "-passout", "pass:" + kPassword, "-out",
            file};
        argv.insert(argv.end(), extra.begin(), extra.end());
        RunChecked(argv);
        return file;
    }

    ProcessResult command(const std::vector<std::string>& args, const std::string& input = {},
                          const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> argv = {HostExe()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, input, extraEnv);
    }

    ProcessResult import(const std::string& file, const std::string& password = kPassword,
                         const std::vector<std::string>& extraEnv = {}) {
        return command({"--import-pkcs12", file}, password + "\n", extraEnv);
    }

    // The result document of a task in a signed package, sent as a browser
    // would, with the dialogs answered from a script.
    std::string runTask(const std::string& task, const std::vector<std::string>& script = {}) {
        std::string text;
        for (const auto& line : script) text += line + "\n";
        WriteFile(env_.path("script"), text);
        WriteFile(env_.path("transcript"), "");
        ProcessResult r = RunProcess(
            {TestHostExe(), "chrome-extension://id/"}, RequestFrame(InlinePackageRequest(signer_->sign(task))),
            {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto frames = ParseReplies(r.out);
        transcript_ = ReadFile(env_.path("transcript"));
        return frames.size() == 1 ? frames[0].result : "no single reply: " + r.out;
    }

    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    std::unique_ptr<TestPki> pki_;
    TestPki::Issued user_;
    std::string store_, roots_, transcript_;
};

// Both encryptions of openssl's export import alike; the entry is private,
// its key encrypted under the same password with PBKDF2 and AES-256, and
// the program then lists the certificate and signs with it once the key
// password is given (a wrong one first).
TEST_F(StoreCommands, ImportedFileIsListedAndSignsAfterTheKeyPassword) {
    const std::string id = CertificateIdentifier(user_.certPem);
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"aes", {"-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC", "-macalg", "sha256"}},
                          {"legacy", {"-legacy"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(env_.path("data"));
        std::string file = exportP12(user_, c.name, c.options);
        ProcessResult r = import(file);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Imported \"Jana Nováková\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(id), std::string::npos) << r.out;
        EXPECT_EQ(Files(store_), (std::set<std::string>{"Jana Nováková.crt", "Jana Nováková.key"}));
        EXPECT_EQ(Mode(store_), 0700u);
        EXPECT_EQ(Mode(store_ + "/Jana Nováková.crt"), 0600u);
        EXPECT_EQ(Mode(store_ + "/Jana Nováková.key"), 0600u);

        std::string keyFile = store_ + "/Jana Nováková.key";
        EXPECT_EQ(ReadFile(keyFile).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
        std::string structure = RunChecked({"openssl", "asn1parse", "-in", keyFile});
        for (const char* part : {":PBES2", ":PBKDF2", ":hmacWithSHA256", ":aes-256-cbc"})
            EXPECT_NE(structure.find(part), std::string::npos) << part;
        EXPECT_EQ(RunChecked({"openssl", "pkey", "-in", keyFile, "-passin", "pass:" + kPassword, "-pubout"}),
                  ReadFile(user_.publicKeyPem));
        EXPECT_EQ(RunChecked({"openssl", "x509", "-in", store_ + "/Jana Nováková.crt", "-outform", "DER"}),
                  ReadFile(user_.certDer));

        std::string list = runTask("<listcerts><certificate format=\"JSON\"/></listcerts>");
        EXPECT_NE(list.find("\"CertificateId\": \"" + id + "\""), std::string::npos) << list;

        std::string signed_ = runTask(
            "<sign><certificate id=\"" + id + "\"/><data alg=\"rsa-sha256\">" + Base64Encode(kData) + "</data></sign>",
            {"password ok wrong", "password ok " + kPassword});
        EXPECT_NE(signed_.find("result=\"ok\""), std::string::npos) << signed_;
        std::string signature = Base64Decode(TextBetween(signed_, "<SignatureValue>", "</SignatureValue>"));
        EXPECT_TRUE(VerifiesWithCertificate(ReadFile(user_.certDer), "sha256", kData, signature));
        std::size_t asked = 0;
        for (std::size_t at = 0; (at = transcript_.find("password:", at)) != std::string::npos; ++at) ++asked;
        EXPECT_EQ(asked, 2u) << transcript_;
    }
}

// At a terminal the password is asked without echo, and the terminal gets
// its echo back afterwards.
const char* kTerminal = R"(import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b''
def read_until(marker):
    global seen
    while marker not in seen:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        seen += chunk
    return True
if not read_until(b'Password of '):
    sys.exit('no prompt: %r' % seen)
os.write(fd, sys.stdin.buffer.read())
read_until(b'\x00never')
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode('utf-8', 'replace'))
sys.exit(os.waitstatus_to_exitcode(status))
)";

TEST_F(StoreCommands, TerminalPasswordIsNotEchoed) {
    std::string file = exportP12(user_, "user");
    ProcessResult r =
        RunProcess({"/usr/bin/python3", "-c", kTerminal, HostExe(), "--import-pkcs12", file}, kPassword + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Imported \"Jana Nováková\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    EXPECT_EQ(Files(store_).size(), 2u);
}

// Every refusal explains itself on standard error, fails the exit code and
// leaves no file (not even a temporary one) in the store.
TEST_F(StoreCommands, RefusedImportsWriteNothing) {
    std::string aes = exportP12(user_, "aes");
    std::string legacy = exportP12(user_, "legacy", {"-legacy"});
    std::string certOnly = env_.path("certonly.p12");
    RunChecked({"openssl", "pkcs12", "-export", "-nokeys", "-in", user_.certPem, "-passout", "pass:" + kPassword,
                "-out", certOnly});
    std::string noPassword = env_.path("nopassword.p12");
    RunChecked({"openssl", "pkcs12", "-export", "-in", user_.certPem, "-inkey", user_.keyPem, "-passout",
                "pass:", "-out", noPassword});
    MakeDirs(env_.path("nomodules"));
    auto huge = [&](HugeCount where, const char* name) {
        return HugeCountP12(user_, where, kPassword, env_.path(std::string(name) + ".p12"));
    };
    const std::set<std::string> roots = Files(roots_);
    struct Case {
        const char* name;
        std::string file, input;
        std::vector<std::string> env;
        std::string message;
    };
    const Case cases[] = {
        {"wrong password", aes, "wrong\n", {}, "the password is wrong"},
        {"wrong password, legacy file", legacy, "wrong\n", {}, "the password is wrong"},
        {"no password given", aes, "", {}, "no password on standard input"},
        {"not PKCS #12", user_.certPem, kPassword + "\n", {}, "is not a PKCS #12 file"},
        {"no key in the file", certOnly, kPassword + "\n", {}, "holds no private key"},
        {"no password on the file", noPassword, "\n", {}, "the store keeps keys only under a password"},
        {"missing file", env_.path("none.p12"), kPassword + "\n", {}, "cannot be read"},
        {"a folder", env_.path("nomodules"), kPassword + "\n", {}, "cannot be read"},
        {"legacy provider missing",
         legacy,
         kPassword + "\n",
         {"OPENSSL_MODULES=" + env_.path("nomodules")},
         "legacy provider cannot be loaded from " + env_.path("nomodules")},
        // Refused before the first round: 2^31 of them would take hours.
        {"huge check value count",
         huge(HugeCount::Mac, "hugemac"),
         kPassword + "\n",
         {},
         "asks for 2147483647 iterations of key derivation for its integrity check (MAC), more than the 10000000 "
         "accepted"},
        {"huge key count",
         huge(HugeCount::KeyBag, "hugekey"),
         kPassword + "\n",
         {},
         "asks for 2147483647 iterations of key derivation for a private key"},
        {"huge scrypt work of a key",
         huge(HugeCount::ScryptKeyBag, "hugescrypt"),
         kPassword + "\n",
         {},
         "asks for 32768 x 131072 iterations of key derivation for a private key"},
        {"huge encrypted part count",
         huge(HugeCount::EncryptedPart, "hugepart"),
         kPassword + "\n",
         {},
         "asks for 2147483647 iterations of key derivation for an encrypted part"},
        {"huge count of a key in an encrypted part",
         huge(HugeCount::KeyInEncryptedPart, "hugeinner"),
         kPassword + "\n",
         {},
         "asks for 2147483647 iterations of key derivation for a private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = command({"--import-pkcs12", c.file}, c.input, c.env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Files(store_), std::set<std::string>{});
    }
    EXPECT_EQ(Files(roots_), roots);

    // The same files with ordinary counts import.
    ProcessResult r = import(huge(HugeCount::Nowhere, "ordinary"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// An import that runs out of space, in the store or in the task-signing
// roots, fails with the reason and leaves no temporary file behind.
TEST_F(StoreCommands, ImportsOutOfSpaceLeaveNothingBehind) {
    const std::string full = env_.path("full");
    FullTmpfs tmpfs(full, {"certs", "roots"});
    if (!tmpfs.skipReason().empty()) GTEST_SKIP() << tmpfs.skipReason();
    ASSERT_TRUE(tmpfs.full());
    const std::string file = exportP12(user_, "user");
    struct Case {
        const char* name;
        std::string store, roots;
        std::string message;
    };
    const Case cases[] = {
        {"store full", full + "/certs", env_.path("roots"), "nothing was imported"},
        {"roots full", env_.path("certs"), full + "/roots",
         "the certificate was imported, but its chain was not added"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.writeUserSettings("[Platform]\nSystemTrustStore=sz:\nTrustedRootsDir=sz:" + c.roots +
                               "\nCertStoreDir=sz:" + c.store + "\nPkcs11Modules=sz:\n");
        ProcessResult r = command({"--import-pkcs12", file, "--with-chain"}, kPassword + "\n");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
        EXPECT_EQ(Files(full + "/certs"), std::set<std::string>{});
        EXPECT_EQ(Files(full + "/roots"), std::set<std::string>{});
    }
    EXPECT_EQ(Files(env_.path("certs")), (std::set<std::string>{"Jana Nováková.crt", "Jana Nováková.key"}));
}

// Two imports of different certificates of one name, started at the same
// moment, both land: one under the name, the other under the name with its
// thumbprint, each with its own key. A race shows only now and then, so
// there are several rounds.
TEST_F(StoreCommands, SameNamedImportsAtOnceBothLand) {
    auto twin = pki_->issue("twin", Subject("/C=CZ/O=Example/CN=Jana Nováková"));
    const TestPki::Issued* certs[2] = {&user_, &twin};
    const std::string p12[2] = {exportP12(user_, "user"), exportP12(twin, "twin")};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RemoveTree(env_.path("data"));
        ProcessResult results[2];
        {
            std::latch start(2);
            std::jthread first([&] {
                start.arrive_and_wait();
                results[0] = import(p12[0]);
            });
            std::jthread second([&] {
                start.arrive_and_wait();
                results[1] = import(p12[1]);
            });
        }
        for (const ProcessResult& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;

        std::set<std::string> files = Files(store_);
        EXPECT_EQ(files.size(), 4u) << "two entries and nothing else";
        ProcessResult list = command({"--list-store"});
        for (const TestPki::Issued* cert : certs)
            EXPECT_NE(list.out.find("Identifier:  " + CertificateIdentifier(cert->certPem)), std::string::npos)
                << list.out;
        EXPECT_EQ(list.out.find("Private key: no"), std::string::npos) << list.out;
        for (const std::string& name : files) {
            if (!name.ends_with(".crt")) continue;
            std::string entry = store_ + "/" + name.substr(0, name.size() - 4);
            EXPECT_TRUE(KeyMatchesCertificate(entry + ".key", entry + ".crt", kPassword)) << name;
        }
    }
    for (const TestPki::Issued* cert : certs) {
        std::string signed_ = runTask("<sign><certificate id=\"" + CertificateIdentifier(cert->certPem) +
                                          "\"/><data alg=\"rsa-sha256\">" + Base64Encode(kData) + "</data></sign>",
                                      {"password ok " + kPassword});
        EXPECT_NE(signed_.find("result=\"ok\""), std::string::npos) << signed_;
        std::string signature = Base64Decode(TextBetween(signed_, "<SignatureValue>", "</SignatureValue>"));
        EXPECT_TRUE(VerifiesWithCertificate(ReadFile(cert->certDer), "sha256", kData, signature)) << cert->name;
    }
}

// A key file with no certificate beside it, as an import interrupted
// between its two files leaves, holds no name: the listing shows nothing
// and the next import takes the name. A key file that an import under way
// holds locked is left alone.
TEST_F(StoreCommands, AKeyWithoutItsCertificateHoldsNoName) {
    const std::string file = exportP12(user_, "user");
    const std::string name = "Jana Nováková";
    const std::string orphan = store_ + "/" + name + ".key";
    const std::string orphanKey = ReadFile(user_.keyPem);
    struct Case {
        const char* name;
        bool locked;
        std::string entry;
    };
    const Case cases[] = {
        {"left behind", false, name},
        {"being put in place", true, name + "-" + Sha1Hex(user_.certPem).substr(0, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(env_.path("data"));
        MakeDirs(store_);
        WriteFile(orphan, orphanKey);
        ProcessResult r = command({"--list-store"});
        EXPECT_NE(r.out.find("No certificates in"), std::string::npos) << r.out;

        int fd = open(orphan.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (c.locked) {
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
        }
        r = import(file);
        close(fd);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Imported \"" + c.entry + "\""), std::string::npos) << r.out;
        std::set<std::string> expected = {c.entry + ".crt", c.entry + ".key"};
        if (c.locked) expected.insert(name + ".key");
        EXPECT_EQ(Files(store_), expected);
        std::string entry = store_ + "/" + c.entry;
        EXPECT_TRUE(KeyMatchesCertificate(entry + ".key", entry + ".crt", kPassword));
        if (c.locked) {
            EXPECT_EQ(ReadFile(orphan), orphanKey);
        }
    }
}

// A certificate's name never leaves the store folder, another
// certificate's entry of the same name is kept, and importing the same
// certificate again rewrites its own entry.
TEST_F(StoreCommands, EntryNamesAreSafeAndNeverTakeAnotherEntry) {
    TestPki::Options hostile = Subject("/CN=..\\/..\\/.evil\\/x\x1b[2J");
    auto first = pki_->issue("first", hostile);
    hostile.reuseKey = first.keyPem;
    auto second = pki_->issue("second", hostile);
    ASSERT_EQ(import(exportP12(first, "first")).exitCode, 0);
    std::set<std::string> one = Files(store_);
    ASSERT_EQ(one.size(), 2u);
    std::string name = one.begin()->substr(0, one.begin()->size() - 4);
    EXPECT_EQ(name, "evil_x_2J");
    EXPECT_EQ(Files(env_.root()).count(".evil"), 0u);
    std::string firstCert = ReadFile(store_ + "/" + name + ".crt");

    ProcessResult r = import(exportP12(second, "second"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal control from the certificate";
    std::string suffixed = name + "-" + Sha1Hex(second.certPem).substr(0, 8);
    EXPECT_EQ(Files(store_),
              (std::set<std::string>{name + ".crt", name + ".key", suffixed + ".crt", suffixed + ".key"}));
    EXPECT_EQ(ReadFile(store_ + "/" + name + ".crt"), firstCert);
    EXPECT_EQ(Files(store_).size(), 4u);

    r = import(exportP12(first, "again"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Replaced \"" + name + "\""), std::string::npos) << r.out;
    EXPECT_EQ(Files(store_).size(), 4u);
    EXPECT_EQ(ReadFile(store_ + "/" + name + ".crt"), firstCert);
}

TEST_F(StoreCommands, ListAndRemove) {
    ASSERT_EQ(import(exportP12(user_, "user")).exitCode, 0);
    auto other = pki_->issue("other", Subject("/CN=Certificate Only", user_.keyPem));
    TestPki::InstallSoftware(other, store_, false);
    const std::string userId = CertificateIdentifier(user_.certPem);
    const std::string otherId = CertificateIdentifier(other.certPem);

    ProcessResult r = command({"--list-store"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t jana = r.out.find("\nJana Nováková\n"), only = r.out.find("\nother\n");
    ASSERT_NE(jana, std::string::npos) << r.out;
    ASSERT_NE(only, std::string::npos) << r.out;
    std::string janaPart = r.out.substr(jana, only - jana), otherPart = r.out.substr(only);
    for (const std::string& line :
         {"Identifier:  " + userId, std::string("Subject:     CN=Jana Nováková,O=Example,C=CZ"),
          std::string("Issuer:      CN=Test Root CA,O=Example CA,C=CZ"), std::string("Private key: yes")})
        EXPECT_NE(janaPart.find(line), std::string::npos) << line << "\n" << janaPart;
    EXPECT_NE(otherPart.find("Identifier:  " + otherId), std::string::npos) << otherPart;
    EXPECT_NE(otherPart.find("Private key: no"), std::string::npos) << otherPart;
    EXPECT_NE(janaPart.find("Valid:       20"), std::string::npos) << janaPart;

    // Nothing but an identifier of an entry removes anything.
    for (const std::string& bad :
         {std::string("../Jana Nováková"), std::string("Jana Nováková"), Base64Encode("01234567890123456789")}) {
        r = command({"--remove-from-store", bad});
        EXPECT_EQ(r.exitCode, 1) << bad;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(Files(store_).size(), 3u);

    r = command({"--remove-from-store", userId});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Files(store_), std::set<std::string>{"other.crt"});
    r = command({"--remove-from-store", otherId});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Files(store_), std::set<std::string>{});
    r = command({"--list-store"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("No certificates in"), std::string::npos) << r.out;
}

// The chain goes to the task-signing roots only when asked, with a warning
// of what that means; a certificate that is not a CA is never added.
TEST_F(StoreCommands, ChainIsAddedToTheTaskRootsOnlyWhenAsked) {
    std::string file = exportP12(user_, "user");
    std::set<std::string> roots = Files(roots_);
    ProcessResult r = import(file);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Files(roots_), roots);

    r = command({"--import-pkcs12", file, "--with-chain"}, kPassword + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --with-chain"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("without asking you"), std::string::npos) << r.err;
    std::string hex = Sha1Hex(pki_->caCertPem());
    roots.insert(hex + ".pem");
    EXPECT_EQ(Files(roots_), roots);
    EXPECT_EQ(Mode(roots_ + "/" + hex + ".pem"), 0644u);
    EXPECT_EQ(RunChecked({"openssl", "x509", "-in", roots_ + "/" + hex + ".pem", "-outform", "DER"}),
              RunChecked({"openssl", "x509", "-in", pki_->caCertPem(), "-outform", "DER"}));

    // A leaf in the file's chain stays out.
    auto leaf = pki_->issue("leaf", Subject("/CN=Leaf", user_.keyPem));
    std::string withLeaf = env_.path("leaf.p12");
    RunChecked({"openssl", "pkcs12", "-export", "-in", user_.certPem, "-inkey", user_.keyPem, "-certfile", leaf.certPem,
                "-passout", "pass:" + kPassword, "-out", withLeaf});
    r = command({"--import-pkcs12", withLeaf, "--with-chain"}, kPassword + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Not a CA certificate, not added: CN=Leaf"), std::string::npos) << r.out;
    EXPECT_EQ(Files(roots_), roots);
}

// Only the exact command words leave the browser's run mode; arguments as
// browsers pass them, or near misses, still get a reply frame.
TEST_F(StoreCommands, OtherArgumentsKeepNativeMessaging) {
    for (const char* arg : {"chrome-extension://id/", "--list-store=1", "--import-pkcs12x", "--LIST-STORE"}) {
        ProcessResult r = RunProcess({HostExe(), arg}, Frame(R"({"request":"logfile"})"));
        EXPECT_EQ(r.exitCode, 0) << arg;
        EXPECT_EQ(ParseReplies(r.out).size(), 1u) << arg << ": " << r.out;
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--import-pkcs12"}, {"--list-store", "x"}, {"--remove-from-store"}, {"--import-pkcs12", "a", "b"}}) {
        ProcessResult r = command(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace qse::test
