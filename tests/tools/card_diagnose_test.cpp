// The smart-card part of --diagnose against a real card stack: pcscd with
// the virtual reader of vsmartcard-vpcd, a card of the tests' own in it, and
// real modules (OpenSC, which sees the reader but knows no such card;
// SoftHSM2, whose token is in no reader; the faulty test module, whose slot
// is named after the reader).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "tests/support/CardEmulator.h"
#include "tests/support/HostProcess.h"
#include "tests/support/PcscDaemon.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"
#include "tools/CardReport.h"

namespace qse::test {
namespace {

constexpr const char* kFinding = "    ! a card is inserted, but no installed module recognises it";

std::string OpenScModule() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", "/usr/lib/aarch64-linux-gnu/opensc-pkcs11.so",
          "/usr/lib64/opensc-pkcs11.so", "/usr/lib/opensc-pkcs11.so"})
        if (access(path, R_OK) == 0) return path;
    return {};
}

// The report's smart-card part alone.
std::string CardPart(const std::string& out) {
    auto at = out.find("\nSmart cards\n");
    if (at == std::string::npos) return "(no smart-card part)\n" + out;
    auto end = out.find("\n\n", at + 1);
    return out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// The line that starts with text, and the lines indented below it.
std::string Entry(const std::string& part, const std::string& start) {
    auto at = part.find("\n" + start);
    if (at == std::string::npos) return "(no " + start + ")";
    ++at;
    std::size_t indent = start.find_first_not_of(' ');
    std::size_t end = at;
    while ((end = part.find('\n', end)) != std::string::npos) {
        ++end;
        if (end >= part.size() || part.find_first_not_of(' ', end) - end <= indent) break;
    }
    return part.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class CardDiagnose : public ::testing::Test {
protected:
    void SetUp() override {
        pcscd_ = std::make_unique<PcscDaemon>(env_.path("pcscd"));
        if (!pcscd_->unavailable().empty()) GTEST_SKIP() << pcscd_->unavailable();
        opensc_ = OpenScModule();
        if (opensc_.empty()) GTEST_SKIP() << "OpenSC's module is not installed (Debian package opensc)";
        // OpenSC with one card driver, which does not know the test card, so
        // that its look at the card is short.
        WriteFile(env_.path("opensc.conf"), "app default {\n  card_drivers = openpgp;\n}\n");
        card_ = std::make_unique<CardEmulator>(pcscd_->cardPort(), kAtr);
    }

    ProcessResult diagnose() {
        return RunProcess({HostExe(), "--diagnose"}, "",
                          {pcscd_->clientEnvironment(), "OPENSC_CONF=" + env_.path("opensc.conf")});
    }

    void modules(const std::string& list) { env_.writeUserSettings("[Platform]\nPkcs11Modules=sz:" + list + "\n"); }

    // 3B 8C 80 01, "QSE TEST CRD", check byte.
    inline static const std::string kAtr = CardEmulator::Atr("QSE TEST CRD");
    static constexpr const char* kAtrText = "3B 8C 80 01 51 53 45 20 54 45 53 54 20 43 52 44 09";

    TestEnv env_;
    std::unique_ptr<PcscDaemon> pcscd_;
    std::unique_ptr<CardEmulator> card_;
    std::string opensc_;
};

TEST_F(CardDiagnose, ACardThatNoModuleRecognisesComesAndGoes) {
    SoftHsmToken token(env_, env_.path("hsm"), "Desk Token");
    modules(opensc_ + ";" + SoftHsmToken::ModulePath());
    ASSERT_TRUE(card_->insert());
    ASSERT_TRUE(pcscd_->waitForCard(PcscDaemon::kFirstReader, true)) << pcscd_->log();

    ProcessResult inserted = diagnose();
    std::string part = CardPart(inserted.out);
    EXPECT_NE(part.find("  pcscd: answers, 2 readers\n"), std::string::npos) << part;
    std::string reader = Entry(part, "  reader \"Virtual PCD 00 00\"");
    EXPECT_EQ(reader,
              "  reader \"Virtual PCD 00 00\": card inserted, ATR " + std::string(kAtrText) + "\n" + kFinding + "\n")
        << part;
    EXPECT_EQ(Entry(part, "  reader \"Virtual PCD 00 01\""), "  reader \"Virtual PCD 00 01\": no card\n") << part;
    // OpenSC has a slot for each reader and asked the card itself; SoftHSM's
    // token is in a slot of no reader and claims nothing.
    std::string opensc = Entry(part, "  module " + opensc_);
    EXPECT_NE(opensc.find("(Pkcs11Modules setting)"), std::string::npos) << opensc;
    EXPECT_NE(opensc.find(" \"Virtual PCD 00 00\": a card the module does not recognise\n"), std::string::npos)
        << opensc;
    EXPECT_NE(opensc.find(" \"Virtual PCD 00 01\": no token\n"), std::string::npos) << opensc;
    EXPECT_FALSE(card_->apdus().empty()) << "OpenSC never spoke to the card";
    EXPECT_NE(Entry(part, "  module " + SoftHsmToken::ModulePath()).find(": token \"Desk Token\"\n"), std::string::npos)
        << part;

    card_->remove();
    ASSERT_TRUE(pcscd_->waitForCard(PcscDaemon::kFirstReader, false)) << pcscd_->log();
    part = CardPart(diagnose().out);
    EXPECT_EQ(Entry(part, "  reader \"Virtual PCD 00 00\""), "  reader \"Virtual PCD 00 00\": no card\n") << part;
    EXPECT_EQ(part.find("    ! "), std::string::npos) << part;
    EXPECT_NE(Entry(part, "  module " + opensc_).find(" \"Virtual PCD 00 00\": no token\n"), std::string::npos) << part;
}

TEST_F(CardDiagnose, ACardInAReaderWhoseSlotHasATokenIsRecognised) {
    TestPki pki(env_.path("pki"));
    auto issued = pki.issue("card");
    env_.setEnv("QSE_FAULTY_PKCS11_CERT", issued.certPem);
    env_.setEnv("QSE_FAULTY_PKCS11_KEY", issued.keyPem);
    env_.setEnv("QSE_FAULTY_PKCS11_SLOT", PcscDaemon::kFirstReader);
    // OpenSC first, which does not know the card: one module that does is enough.
    modules(opensc_ + ";" QSE_FAULTY_PKCS11);
    ASSERT_TRUE(card_->insert());
    ASSERT_TRUE(pcscd_->waitForCard(PcscDaemon::kFirstReader, true)) << pcscd_->log();

    std::string part = CardPart(diagnose().out);
    EXPECT_EQ(Entry(part, "  reader \"Virtual PCD 00 00\""),
              "  reader \"Virtual PCD 00 00\": card inserted, ATR " + std::string(kAtrText) +
                  "\n    recognised by " QSE_FAULTY_PKCS11 " (slot 7, token \"Faulty Token\")\n")
        << part;
    EXPECT_EQ(part.find("    ! "), std::string::npos) << part;

    // The same card's module found by the built-in table of card middleware,
    // with no setting naming it.
    const std::string folder = env_.path("middleware"), module = folder + "/libeopproxyp11.so";
    MakeDirs(folder);
    WriteFile(module, ReadFile(QSE_FAULTY_PKCS11));
    ASSERT_EQ(chmod(module.c_str(), 0755), 0);
    env_.setEnv("QSE_PKCS11_MIDDLEWARE_DIR", folder);
    env_.writeUserSettings("");
    part = CardPart(diagnose().out);
    EXPECT_NE(part.find(module + " (built-in table of card middleware)"), std::string::npos) << part;
    EXPECT_NE(part.find("\n    recognised by " + module + " (slot 7, token \"Faulty Token\")\n"), std::string::npos)
        << part;
}

// Without pcscd: no socket at all, and a socket that nobody listens on (left
// behind by a pcscd that is gone).
TEST(CardDiagnoseWithoutPcscd, SaysPcscdDoesNotAnswer) {
    if (void* library = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL))
        dlclose(library);
    else
        GTEST_SKIP() << "the PC/SC client library is not installed (Debian package libpcsclite1)";
    for (bool leftBehind : {false, true}) {
        SCOPED_TRACE(leftBehind ? "a socket left behind" : "no socket");
        TestEnv env;
        env.writeUserSettings("[Platform]\nPkcs11Modules=sz:\n");
        std::string path = env.path("pcscd.comm");
        if (leftBehind) {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            close(s);
        }
        std::string part = CardPart(RunProcess({HostExe(), "--diagnose"}, "", {"PCSCLITE_CSOCK_NAME=" + path}).out);
        EXPECT_NE(part.find("  pcscd: does not answer: "), std::string::npos) << part;
        EXPECT_NE(part.find("    ! no card reader can be seen while pcscd does not run\n"), std::string::npos) << part;
        EXPECT_EQ(part.find("  reader "), std::string::npos) << part;
    }
}

// Middleware names a reader's slot after the reader, cut to the 64 bytes of
// the field; the padding blanks are gone by the time the names are compared.
TEST(SlotNamesReader, TakesTheReaderNameAsTheSlotFieldHoldsIt) {
    const std::string longName = "SCM Microsystems Inc. SCR 3310 [CCID Interface] (21120706222627) 00 00";
    const std::string cutAtBlank = std::string(63, 'r') + " and more";  // byte 64 is a blank
    const struct {
        std::string description, reader;
        bool names;
    } cases[] = {
        {"Virtual PCD 00 00", "Virtual PCD 00 00", true},
        {"Virtual PCD 00 01", "Virtual PCD 00 00", false},
        {"", "Virtual PCD 00 00", false},
        {"Virtual PCD", "Virtual PCD 00 00", false},  // a short name is not cut
        {longName.substr(0, 64), longName, true},
        {longName.substr(0, 60), longName, false},
        {std::string(63, 'r'), cutAtBlank, true},
        {"SoftHSM slot ID 0x1", "Virtual PCD 00 00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlotNamesReader(c.description, c.reader), c.names) << c.description << " / " << c.reader;
}

}  // namespace
}  // namespace qse::test
