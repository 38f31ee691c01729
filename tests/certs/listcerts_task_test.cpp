// The listcerts task through the real executable: a signed inline package,
// a store of both sources, the JSON list parsed and compared member by
// member, and the outcome lines of the verbose log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "certs/CertList.h"
#include "certs/CertStore.h"
#include "tests/certs/CertFixture.h"
#include "tests/support/HostProcess.h"
#include "tests/support/SignedTask.h"

namespace qse::test {
namespace {

// Runs the listcerts task in the real host process and compares its reply with a list built in the
// test process from the same settings. Both sides are reduced to flat maps with keys such as
// "0.Subject.CommonName", so a difference shows as a single member. The fixture sets up a task
// signer, a software folder and a token before any request is sent. Token certificates have no
// stable order between sessions, so the comparisons sort that part and keep the software part as
// it came.
std::map<std::string, std::string> Expected(const std::vector<CertRecord>& records) {
    std::map<std::string, std::string> members;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CertRecord& r = records[i];
        std::string p = std::to_string(i) + ".";
        members[p + "CertificateId"] = r.identifier();
        members[p + "CertificateX509"] = r.derText();
        members[p + "SerialNumber"] = r.serialNumber();
        members[p + "NotBefore"] = r.validFromIso();
        members[p + "NotAfter"] = r.validToIso();
        members[p + "Subject.CommonName"] = r.displayName();
        members[p + "Issuer.CommonName"] = r.issuerCommonName();
        for (const auto& [member, oid] :
             std::vector<std::pair<std::string, std::string>>{{"Organisation", "2.5.4.10"},
                                                              {"Locality", "2.5.4.7"},
                                                              {"StateOrProvinceName", "2.5.4.8"},
                                                              {"CountryName", "2.5.4.6"}}) {
            // The list writes an absent attribute as an empty string, so nullopt is mapped to the
            // same.
            members[p + "Subject." + member] = r.subjectAttribute(oid).value_or("");
            members[p + "Issuer." + member] = r.issuerAttribute(oid).value_or("");
        }
    }
    return members;
}

// The members of each listed certificate, in list order. The certificates
// of a token come in the order the token returns them, which SoftHSM2 does
// not keep from one session to the next: from `fixed` on they are sorted
// by their identifier.
std::vector<std::map<std::string, std::string>> PerCertificate(const std::map<std::string, std::string>& flat,
                                                               std::size_t fixed) {
    std::vector<std::map<std::string, std::string>> certificates;
    // Splits "1.Subject.CommonName" into index 1 and member "Subject.CommonName". Each key must
    // begin with a number, or stoul throws.
    for (const auto& [key, value] : flat) {
        std::size_t dot = key.find('.');
        std::size_t index = std::stoul(key.substr(0, dot));
        // The map is ordered by text, so "10." comes before "2."; growing to the index found keeps
        // this independent of the order of arrival.
        if (certificates.size() <= index) certificates.resize(index + 1);
        certificates[index][key.substr(dot + 1)] = value;
    }
    // If fewer certificates arrived than expected, the start of the range would lie past its end,
    // so sorting is skipped and the comparison reports the difference.
    if (fixed < certificates.size())
        std::sort(certificates.begin() + static_cast<std::ptrdiff_t>(fixed), certificates.end(),
                  [](const auto& a, const auto& b) { return a.at("CertificateId") < b.at("CertificateId"); });
    return certificates;
}

std::string XmlUnescape(std::string text) {
    // The ampersand has to come last: "&amp;lt;" stands for the text "&lt;", and decoding it first
    // would turn that into "<".
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        // The search continues after the inserted text, so a replacement is never scanned again
        // for the same entity.
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    }
    return text;
}

class ListCertsTask : public ::testing::Test {
protected:
    void SetUp() override {
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        std::string dir = env_.path("store");
        for (const char* name : {"signer", "quote", "digsig", "expired", "nokey"})
            TestPki::InstallSoftware(SharedCerts()[name], dir, std::string(name) != "nokey");
        token_ = std::make_unique<SoftHsmToken>(env_, env_.path("hsm"), "Signer Token");
        token_->import(SharedCerts()["qc"], "01", "Qualified on token");
        token_->import(SharedCerts()["ec"], "02", "EC on token");
        // No section header is written here, so the text from trustSettings() must end inside the
        // section that holds the store keys.
        env_.writeUserSettings(signer_->trustSettings() + "CertStoreDir=sz:" + dir +
                               "\nPkcs11Modules=sz:" + SoftHsmToken::ModulePath() + "\n");
        env_.enableLog();
    }

    // The JSON list of the result, or what came instead.
    std::string run(const std::string& task) {
        ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"},
                                     RequestFrame(InlinePackageRequest(signer_->sign(task), "<debug>true</debug>")));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto frames = ParseReplies(r.out);
        // Anything unexpected is returned as text instead of ending the test here, so the caller's
        // comparison shows what came.
        if (frames.size() != 1) return "no single reply: " + r.out;
        const std::string& result = frames[0].result;
        const std::string open = "<response result=\"ok\"><listcerts format=\"JSON\">";
        if (result.rfind(open, 0) != 0 || !result.ends_with("</listcerts></response>")) return result;
        // 23 is the length of the closing tags "</listcerts></response>". A reply with an empty
        // element does not match the opening text above and is returned unchanged.
        return XmlUnescape(result.substr(open.size(), result.size() - open.size() - 23));
    }

    // Declared first and so destroyed last, after the signer and the token that were set up with
    // it.
    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    std::unique_ptr<SoftHsmToken> token_;
};

TEST_F(ListCertsTask, JsonListOfBothSources) {
    std::string json = run("<listcerts><certificate format=\"JSON\"/></listcerts>");
    auto list = CertList(*CertStore::Open(), "", false);
    // Seven certificates are installed, but "digsig" lacks non-repudiation, "expired" is out of
    // date and "nokey" has no key.
    ASSERT_EQ(list.records().size(), 4u);  // quote, signer, then the two on the token
    auto parsed = ParseJsonList(json);
    // The number of software certificates marks where the token part begins, the part that has to
    // be sorted.
    std::size_t software = 0;
    for (const auto& record : list.records())
        if (record.keyLocation() && record.keyLocation()->source == KeyLocation::Source::Software) ++software;
    EXPECT_EQ(software, 2u);
    EXPECT_EQ(PerCertificate(parsed, software), PerCertificate(Expected(list.records()), software));
    EXPECT_EQ(parsed["0.Subject.CommonName"], "Jiří \"Honza\" Šťastný");
    EXPECT_EQ(parsed["1.Subject.CommonName"], "Jan Novák");
    EXPECT_EQ(parsed["1.SerialNumber"], "01ab");

    std::string log = env_.readLog();
    auto line = [&](const char* cert, const std::string& outcome) {
        CertRecord r = SharedCerts().record(cert);
        return "Certificate: " + r.displayName() + " (" + r.validFromShort() + " - " + r.validToShort() + "), " +
               outcome;
    };
    // Each text may appear anywhere in the log, so the order of the lines is not checked. Rejected
    // certificates are logged with the reason, listed ones with "OK".
    for (const std::string& expectedLine :
         {line("digsig", "without Non Repudiation Usage"), line("expired", "not valid"),
          std::string("Certificate: PK not available (err = 2)"), line("nokey", "PK not available (err = 2)"),
          line("signer", "OK"), line("quote", "OK"), line("qc", "OK")}) {
        EXPECT_NE(log.find(expectedLine), std::string::npos) << expectedLine << "\n" << log;
    }
}

TEST_F(ListCertsTask, FiltersThroughTheTask) {
    struct Case {
        std::string filter;
        std::vector<std::string> names;  // display names listed
        std::string logged;
    };
    // Two faulty filters behave in opposite ways: an unsupported function leaves the list empty,
    // while a missing brace is logged and all four certificates remain.
    const std::vector<Case> cases = {
        {"QStatusParam(true)", {"Qualified"}, "filtered out (QStatusParam(true))"},
        {"StrCmp(SubjectStr(2.5.4.6), {CZ})", {"Jiří \"Honza\" Šťastný", "Jan Novák"}, "OK"},
        {"and(true)", {}, "Function \"and\" not supported in calculate expression"},
        {"StrCmp(a", {"Jiří \"Honza\" Šťastný", "Jan Novák", "Qualified", "Elliptic"}, "Missing \"}\" in expression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        std::string json = run("<listcerts><certificate filter=\"" + c.filter + "\" format=\"JSON\"/></listcerts>");
        auto parsed = ParseJsonList(json);
        std::vector<std::string> names;
        for (std::size_t i = 0; parsed.count(std::to_string(i) + ".Subject.CommonName"); ++i)
            names.push_back(parsed[std::to_string(i) + ".Subject.CommonName"]);
        // The first two names keep their order, as software certificates come first in file order,
        // and the rest are sorted. The minimum keeps the start within lists shorter than two.
        std::sort(names.begin() + std::min<std::ptrdiff_t>(std::ssize(names), 2), names.end());
        auto sortedExpected = c.names;
        std::sort(sortedExpected.begin() + std::min<std::ptrdiff_t>(std::ssize(sortedExpected), 2),
                  sortedExpected.end());
        EXPECT_EQ(names, sortedExpected);
        EXPECT_NE(env_.readLog().find(c.logged), std::string::npos) << env_.readLog();
    }
    // Without a format the list has no text.
    std::string plain = run("<listcerts/>");
    EXPECT_EQ(plain, "<response result=\"ok\"><listcerts format=\"\"/></response>");
}

TEST_F(ListCertsTask, StoreThatCannotBeOpenedFailsTheTask) {
    // The trust settings are written again with the changed folder, so the signed task is still
    // accepted and the error comes from the store.
    env_.writeUserSettings(signer_->trustSettings() + "CertStoreDir=sz:" + env_.path("missing") +
                           "\nPkcs11Modules=sz:\n");
    // The host still exits with 0, which run() checks; the failure is visible only in the reply.
    EXPECT_EQ(run("<listcerts><certificate format=\"JSON\"/></listcerts>"), "<response result=\"error\"/>");
}

}  // namespace
}  // namespace qse::test
