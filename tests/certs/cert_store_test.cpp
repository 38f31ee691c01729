// The personal store over its two sources (a software store folder and
// SoftHSM2 tokens) and the list built from it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "certs/CertList.h"
#include "certs/CertStore.h"
#include "common/SignException.h"
#include "pkcs11/Pkcs11Middleware.h"
#include "pkcs11/Pkcs11Module.h"
#include "tests/certs/CertFixture.h"
#include "tests/support/HostProcess.h"
#include "tests/support/SignedTask.h"

namespace qse::test {
namespace {

// Exercises the certificate store over a software folder and SoftHSM2 tokens, and the filtered
// lists made from it. Each test prepares its sources, writes settings that name them, and then
// opens the store, because the settings decide what is read. Records are mostly compared by
// friendly name, which is the file name without its ending in the software store and the label
// given at import on a token. The last test covers sources that are missing or fail, including the
// moment at which a token failure shows.
std::vector<std::string> Names(const std::vector<CertRecord>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.friendlyName());
    return names;
}

// Takes its argument by value, so the caller's list keeps its order and constants can be passed.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class CertStoreTest : public ::testing::Test {
protected:
    // Has to run before CertStore::Open(). An empty module list keeps tokens out of the test, and
    // an empty folder name is not used here.
    void settings(const std::string& storeDir, const std::string& modules) {
        env_.writeUserSettings("[Platform]\nCertStoreDir=sz:" + storeDir + "\nPkcs11Modules=sz:" + modules + "\n");
    }
    void installSoftware(const std::vector<std::string>& names, const std::string& dir) {
        for (const auto& name : names) {
            // "nokey" is installed without its key file, and "ec" has a flag of its own because
            // its key is not RSA.
            TestPki::InstallSoftware(SharedCerts()[name], dir, name != "nokey", name == "ec");
        }
    }

    TestEnv env_;
};

const std::vector<std::string> kStoreCerts = {"signer", "digsig", "nokeyusage", "expired", "future",
                                              "nokey",  "qc",     "quote",      "ec"};

TEST_F(CertStoreTest, SoftwareStoreIsReadInFileNameOrderAndListed) {
    std::string dir = env_.path("store");
    installSoftware(kStoreCerts, dir);
    // Neither file may produce a record or stop the reading: the first does not parse as a
    // certificate, and the second is a key with no certificate beside it.
    WriteFile(dir + "/broken.crt", "not a certificate");
    WriteFile(dir + "/orphan.key", "a key without its certificate");
    settings(dir, "");

    auto store = CertStore::Open();
    // The store's names are not sorted before comparing, so this checks the order as well as the
    // content.
    EXPECT_EQ(Names(store->certificates()), Sorted(kStoreCerts));
    for (const auto& r : store->certificates()) {
        SCOPED_TRACE(r.friendlyName());
        EXPECT_EQ(r.hasPrivateKeyInfo(), r.friendlyName() != "nokey");
        // A record without a key has no key location, so the checks below, which dereference it,
        // must be skipped.
        if (!r.hasPrivateKeyInfo()) {
            EXPECT_EQ(r.providerName(), "");
            continue;
        }
        EXPECT_EQ(r.providerName(), kSoftwareProviderName);
        EXPECT_EQ(r.keyLocation()->source, KeyLocation::Source::Software);
        EXPECT_EQ(r.keyLocation()->certFile, dir + "/" + r.friendlyName() + ".crt");
        EXPECT_EQ(r.keyLocation()->keyFile, dir + "/" + r.friendlyName() + ".key");
    }

    // Valid now, with a key, with non-repudiation: in store order.
    EXPECT_EQ(Names(CertList(*store, "", false).records()), (std::vector<std::string>{"ec", "qc", "quote", "signer"}));
    // With true as the last argument, non-repudiation is no longer required, so "digsig" and
    // "nokeyusage" join the list. "expired", "future" and "nokey" stay out in both cases.
    EXPECT_EQ(Names(CertList(*store, "", true).records()),
              (std::vector<std::string>{"digsig", "ec", "nokeyusage", "qc", "quote", "signer"}));
    EXPECT_EQ(Names(CertList(*store, "QStatusParam(true)", true).records()), (std::vector<std::string>{"qc"}));
    // SubjectStr() without an OID searches the whole subject, and the braces delimit the literal
    // text.
    EXPECT_EQ(Names(CertList(*store, "ContainsSubstr(SubjectStr(),{Jan})", false).records()),
              (std::vector<std::string>{"signer"}));
}

TEST_F(CertStoreTest, FindByIdentifier) {
    std::string dir = env_.path("store");
    installSoftware({"signer", "qc"}, dir);
    settings(dir, "");
    auto store = CertStore::Open();
    // The identifier comes from the fixture certificate and not from the store, so the search is
    // checked against an independent value.
    std::string id = SharedCerts().record("qc").identifier();
    auto found = store->findByIdentifier(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->friendlyName(), "qc");
    EXPECT_FALSE(store->findByIdentifier(""));
    EXPECT_FALSE(store->findByIdentifier("===="));
    EXPECT_FALSE(store->findByIdentifier(SharedCerts().record("digsig").identifier()));

    unlink((dir + "/qc.crt").c_str());
    // The folder is read again by a newly opened store, which no longer finds the deleted
    // certificate.
    EXPECT_FALSE(CertStore::Open()->findByIdentifier(id));
}

TEST_F(CertStoreTest, TokensPairCertificatesWithKeysPerToken) {
    std::string hsm = env_.path("hsm");
    SoftHsmToken first(env_, hsm, "First Token");
    SoftHsmToken second(env_, hsm, "Second Token");
    first.import(SharedCerts()["signer"], "01", "Signer");
    first.import(SharedCerts()["expired"], "02", "Old");
    // The last two flags choose whether the private key and the public key object are imported.
    // Here only the private key is, and it stays invisible without a login.
    first.import(SharedCerts()["digsig"], "03", "Private key only", true, false);
    first.import(SharedCerts()["ec"], "04", "EC key");
    // The same CKA_ID on the second token, once without any key.
    second.import(SharedCerts()["qc"], "01", "Qualified");
    second.import(SharedCerts()["quote"], "02", "No key", false, false);
    // Software store first, then the tokens.
    std::string dir = env_.path("store");
    installSoftware({"qcsscd"}, dir);
    settings(dir, SoftHsmToken::ModulePath());

    auto store = CertStore::Open();
    auto names = Names(store->certificates());
    // One software certificate, four on the first token and two on the second.
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[0], "qcsscd");
    // Slot order is the module's own (SoftHSM numbers slots at random), but
    // each token's certificates come together.
    std::vector<std::string> firstToken = {"EC key", "Old", "Private key only", "Signer"};
    std::vector<std::string> secondToken = {"No key", "Qualified"};
    bool firstComesFirst = std::find(firstToken.begin(), firstToken.end(), names[1]) != firstToken.end();
    // The token certificates start at index 1. If the first token leads, its four end before index
    // 5; if the second leads, its two end before index 3. The name at index 1 tells which case
    // applies.
    std::ptrdiff_t split = firstComesFirst ? 5 : 3;
    EXPECT_EQ(Sorted({names.begin() + 1, names.begin() + split}), firstComesFirst ? firstToken : secondToken);
    EXPECT_EQ(Sorted({names.begin() + split, names.end()}), firstComesFirst ? secondToken : firstToken);

    auto module = store->module(SoftHsmToken::ModulePath());
    ASSERT_TRUE(module);
    std::map<std::string, std::string> serials;
    // Token serials are not known beforehand, so they are read from the module and used as the
    // expected values below.
    for (const auto& token : module->tokens()) serials[token.label] = token.serial;

    for (const auto& r : store->certificates()) {
        if (r.friendlyName() == "qcsscd") continue;
        SCOPED_TRACE(r.friendlyName());
        std::string token =
            (r.friendlyName() == "Qualified" || r.friendlyName() == "No key") ? "Second Token" : "First Token";
        // A private key hidden until login and without a public key object
        // cannot be seen without the PIN.
        bool keyed = r.friendlyName() != "No key" && r.friendlyName() != "Private key only";
        ASSERT_EQ(r.hasPrivateKeyInfo(), keyed);
        if (!keyed) continue;
        EXPECT_EQ(r.providerName(), "SoftHSM project " + token);
        const KeyLocation& key = *r.keyLocation();
        EXPECT_EQ(key.source, KeyLocation::Source::Pkcs11);
        EXPECT_EQ(key.modulePath, SoftHsmToken::ModulePath());
        EXPECT_EQ(key.tokenLabel, token);
        EXPECT_EQ(key.tokenSerial, serials[token]);
        // The import takes the id as hex text, so "01" is stored as a single byte. Both tokens use
        // it, which is why a key location also needs the token's label and serial.
        EXPECT_EQ(key.ckaId.size(), 1u);
    }

    EXPECT_EQ(Sorted(Names(CertList(*store, "", false).records())),
              (std::vector<std::string>{"EC key", "Qualified", "Signer", "qcsscd"}));
    // Both qualified states, 1 for "qc" and 3 for "qcsscd", satisfy this filter.
    EXPECT_EQ(Sorted(Names(CertList(*store, "QStatusParam(true)", false).records())),
              (std::vector<std::string>{"Qualified", "qcsscd"}));
}

TEST_F(CertStoreTest, SourcesThatCannotBeOpened) {
    std::string dir = env_.path("store");
    installSoftware({"signer"}, dir);

    // A named store folder that is not there.
    settings(env_.path("missing"), "");
    try {
        CertStore::Open();
        // Reached only if no exception was thrown, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "opened";
    } catch (const CSignException& e) {
        EXPECT_EQ(e.kind(), -6);
        EXPECT_EQ(e.message(), "Could not open certificate keystore");
    }

    // Modules that do not load are skipped; a module that loads but does not
    // initialise makes the store fail.
    WriteFile(env_.path("fake.so"), "not a library");
    // The list is split at semicolons and may hold blanks and empty entries. One path does not
    // exist and the other is no library, yet the software certificate is still listed.
    settings(dir, env_.path("nowhere.so") + ";" + env_.path("fake.so") + " ; ");
    EXPECT_EQ(Names(CertStore::Open()->certificates()), (std::vector<std::string>{"signer"}));

    // Tokens are read when first needed: the failure comes with the first
    // look at them, and a certificate of the software store is found without.
    env_.setEnv("SOFTHSM2_CONF", env_.path("no-such.conf"));
    settings(dir, SoftHsmToken::ModulePath());
    auto store = CertStore::Open();
    // certificatesReadSoFar() does not make the tokens load; calling certificates() here would
    // already throw.
    std::string softwareId = store->certificatesReadSoFar().front().identifier();
    EXPECT_TRUE(store->findByIdentifier(softwareId).has_value());
    try {
        store->certificates();
        ADD_FAILURE() << "opened";
    } catch (const CSignException& e) {
        EXPECT_EQ(e.kind(), -16);
        EXPECT_EQ(e.message(), "Could not acquire context");
    }

    // Defaults: a store folder that does not exist yet is an empty store.
    env_.writeUserSettings("[Platform]\nPkcs11Modules=sz:\n");
    // The same missing folder is an error when the settings name it and an empty store when it is
    // merely the default. softwareDirNamed records which of the two applies.
    EXPECT_TRUE(CertStore::Open()->certificates().empty());
    auto sources = CertStoreSources::FromSettings();
    EXPECT_EQ(sources.softwareDir, env_.path("data") + "/quiravel-signing-extension/certs");
    EXPECT_FALSE(sources.softwareDirNamed);
}

// The card middleware of the built-in table, found without any setting: the
// faulty test module under one of the table's file names in the folder the
// tests give the table. Its token is listed once whether or not p11-kit
// offers the same module through its proxy (the same file, or a copy
// elsewhere whose library says the same of itself), and the switch leaves
// the table out. p11-kit reads a user's module files only for a user other
// than root, so when the tests run as root each case runs in a child that
// has become another user, on a test folder handed to that user; the child
// lists the store itself (which module each listing came through) and
// through the real executable (the listing and its log).
TEST(CardMiddlewareTest, ListedOnceAndOnlyWithTheTable) {
    enum class Registered { No, SameFile, Copy };
    struct Case {
        const char* name;
        Registered registered;
        const char* settings;
        std::vector<std::string> listedThrough;  // "table" or "proxy", once for each listing
        const char* why;                         // in the log, after the table module's path
    };
    const Case cases[] = {
        {"found through the table", Registered::No, "", {"table"}, nullptr},
        {"registered with p11-kit at the same path",
         Registered::SameFile,
         "",
         {"proxy"},
         ": registered with p11-kit, read through its proxy"},
        {"registered with p11-kit as another copy",
         Registered::Copy,
         "",
         {"proxy"},
         ": the same library as one registered with p11-kit, read through its proxy"},
        {"table switched off", Registered::No, "Pkcs11Middleware=dword:0\n", {}, nullptr},
        {"table switched off, registered", Registered::SameFile, "Pkcs11Middleware=dword:0\n", {"proxy"}, nullptr},
    };
    const std::string proxy = DefaultPkcs11Module();
    ASSERT_FALSE(proxy.empty()) << "p11-kit-modules is not installed";
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        struct stat parent {};
        ASSERT_EQ(stat(std::filesystem::path(env.root()).parent_path().c_str(), &parent), 0);
        ASSERT_TRUE(user == geteuid() || (parent.st_mode & S_IXOTH)) << "another user cannot reach " << env.root();
        std::string middleware = env.path("middleware");
        std::string tableModule = middleware + "/libeopproxyp11.so";
        MakeDirs(middleware);
        std::filesystem::copy_file(QSE_FAULTY_PKCS11, tableModule);
        const auto& issued = SharedCerts()["signer"];
        WriteFile(env.path("token/cert.pem"), ReadFile(issued.certPem));
        WriteFile(env.path("token/key.pem"), ReadFile(issued.keyPem));
        env.setEnv("QSE_FAULTY_PKCS11_CERT", env.path("token/cert.pem"));
        env.setEnv("QSE_FAULTY_PKCS11_KEY", env.path("token/key.pem"));
        env.setEnv(kPkcs11MiddlewareDirVariable, middleware);
        // The proxy also loads the system's registered modules: SoftHSM2
        // reads a configuration of this test, with no token.
        WriteFile(env.path("softhsm2.conf"),
                  "directories.tokendir = " + env.path("tokens") + "\nobjectstore.backend = file\nlog.level = ERROR\n");
        MakeDirs(env.path("tokens"));
        env.setEnv("SOFTHSM2_CONF", env.path("softhsm2.conf"));
        if (c.registered != Registered::No) {
            std::string file = tableModule;
            if (c.registered == Registered::Copy) {
                file = env.path("elsewhere/card-module.so");
                MakeDirs(env.path("elsewhere"));
                std::filesystem::copy_file(QSE_FAULTY_PKCS11, file);
            }
            WriteFile(env.path("config/pkcs11/modules/card.module"), "module: " + file + "\n");
        }
        MakeDirs(env.path("store"));
        TaskSigner signer(env.path("pki"));
        env.writeUserSettings(signer.trustSettings() + "CertStoreDir=sz:" + env.path("store") + "\nNssDatabases=sz:\n" +
                              c.settings);
        std::string listcerts =
            RequestFrame(InlinePackageRequest(signer.sign("<listcerts><certificate format=\"JSON\"/></listcerts>")));
        env.enableLog();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(env.root()))
            ASSERT_EQ(lchown(entry.path().c_str(), user, group), 0) << entry.path();
        ASSERT_EQ(chown(env.root().c_str(), user, group), 0);

        std::string result = env.path("listed");
        RunInChild([&] {
            if (getuid() != user && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0))
                throw std::runtime_error("cannot become another user");
            auto store = CertStore::Open();
            std::ostringstream listed;
            for (const auto& r : store->certificates()) {
                if (r.friendlyName() != "faulty") continue;
                const std::string& path = r.keyLocation() ? r.keyLocation()->modulePath : "no key";
                listed << (path == tableModule ? "table" : path == proxy ? "proxy" : path) << "\n";
            }
            WriteFile(result, listed.str());
            // The real executable too, as the same user: its log is its own.
            WriteFile(env.path("host-out"), RunProcess({HostExe(), "chrome-extension://id/"}, listcerts).out);
        });
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(result));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines, c.listedThrough);
        auto frames = ParseReplies(ReadFile(env.path("host-out")));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].result.rfind("<response result=\"ok\">", 0), 0u) << frames[0].result;
        std::size_t listings = 0;
        const std::string id = SharedCerts().record("signer").identifier();
        for (std::size_t at = 0; (at = frames[0].result.find(id, at)) != std::string::npos; at += id.size()) ++listings;
        EXPECT_EQ(listings, c.listedThrough.size()) << frames[0].result;
        std::string log = env.readLog();
        if (c.why) {
            EXPECT_NE(log.find(tableModule + c.why), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(tableModule + " skipped"), std::string::npos) << log;
    }
}

// Entries that are no certificate file to read are skipped with a log line,
// and the rest of the store is listed at once: a FIFO is not waited on, a
// device is not read without end, a file above MaxDownloadSize is not read.
// Through the real executable, whose time limit catches a stall.
TEST_F(CertStoreTest, EntriesThatAreNoFileToReadAreSkipped) {
    constexpr std::size_t kLimit = 64 * 1024;
    std::string dir = env_.path("store");
    installSoftware({"signer"}, dir);
    struct Case {
        const char* name;
        bool (*make)(const std::string& path);
        std::string why;
    };
    const Case cases[] = {
        {"a-fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }, "not a regular file"},
        {"z-zero", [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; },
         "not a regular file"},
        {"large",
         [](const std::string& path) {
             WriteFile(path, "");
             return truncate(path.c_str(), kLimit + 1) == 0;
         },
         "larger than MaxDownloadSize (" + std::to_string(kLimit) + " bytes)"},
    };
    for (const Case& c : cases) ASSERT_TRUE(c.make(dir + "/" + c.name + ".crt")) << c.name;
    TaskSigner signer(env_.path("pki"));
    env_.writeUserSettings(signer.trustSettings() + "CertStoreDir=sz:" + dir +
                           "\nPkcs11Modules=sz:\nMaxDownloadSize=dword:" + std::to_string(kLimit) + "\n");
    env_.enableLog();

    ProcessResult r = RunProcess(
        {HostExe(), "chrome-extension://id/"},
        RequestFrame(InlinePackageRequest(signer.sign("<listcerts><certificate format=\"JSON\"/></listcerts>"))));
    ASSERT_FALSE(r.timedOut);
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.out;
    const std::string& result = frames[0].result;
    EXPECT_EQ(result.rfind("<response result=\"ok\">", 0), 0u) << result;
    std::string id = SharedCerts().record("signer").identifier();
    EXPECT_NE(result.find(id), std::string::npos) << result;
    EXPECT_EQ(result.find("CertificateId", result.find("CertificateId") + 1), std::string::npos) << result;

    std::string log = env_.readLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(log.find("Certificate file " + dir + "/" + c.name + ".crt skipped: " + c.why), std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace qse::test
