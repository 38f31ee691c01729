// NSS databases as a source of the personal store: databases made with
// certutil and pk12util, one without a password and one with, each with a
// certificate and its key and a CA certificate without one; listed and
// signed with through the real executable, and left as they were.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "certs/CertList.h"
#include "certs/CertStore.h"
#include "certs/NssDatabases.h"
#include "common/Base64Coder.h"
#include "common/Dialogs.h"
#include "signing/PrivateKey.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SignedTask.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

// The value holds spaces, so the script line built from it must be read to its end as one answer;
// the signing tests that use it depend on that.
const char* kDbPassword = "db pass 7";
const std::string kData = "<form><amount>100</amount></form>";

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    // Keyed by file name, so the order in which readdir returns entries has no effect on a
    // comparison. A folder that cannot be opened gives an empty map.
    std::map<std::string, std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") files[name] = ReadFile(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

// SetUp builds a folder tree with two working databases and a refused one, points the settings at
// them and records every byte. Tests then either send tasks to a separate host process through
// run() and listJson(), or use the store within the test process. TearDown compares the bytes
// again, so any test here also fails if reading or signing altered a database.
class NssDatabasesTest : public ::testing::Test {
protected:
    // The order matters: the signer and the PKI need only env_, the databases need issued
    // certificates, useNss() needs the database paths and the signer's trust settings, and the
    // snapshot comes last, because a later change to these folders fails TearDown.
    void SetUp() override {
        signer_ = std::make_unique<TaskSigner>(env_.path("tasks"));
        pki_ = std::make_unique<TestPki>(env_.path("pki"));
        TestPki::Options open, locked;
        // The common names are what the listing and diagnose tests look for. Only the second
        // subject has a locality, so the comparison of whole listings covers an entry with that
        // field and one without it.
        open.subject = "/C=CZ/O=Open Org/CN=Open Database Signer";
        locked.subject = "/C=CZ/L=Brno/O=Locked Org/CN=Locked Database Signer";
        open_ = pki_->issue("open", open);
        locked_ = pki_->issue("locked", locked);
        openDb_ = makeDatabase("open", open_, "");
        lockedDb_ = makeDatabase("locked", locked_, kDbPassword);
        // A database that the softoken refuses: it must not hide the others.
        MakeDirs(env_.path("broken"));
        // The files have the names of a real database but lack the SQLite header. They have to
        // exist: a folder without a cert9.db would be left out of the list before any attempt to
        // open it.
        WriteFile(env_.path("broken/cert9.db"), std::string(4096, 'x'));
        WriteFile(env_.path("broken/key4.db"), std::string(4096, 'x'));
        // An existing but empty folder for the software store, so that the certificates a test
        // sees come from the databases alone.
        MakeDirs(env_.path("empty-store"));
        useNss();
        before_ = snapshots();
    }

    // An NSS database with the certificate and its key (imported from a
    // PKCS #12 file) and the CA certificate without a key.
    std::string makeDatabase(const std::string& name, const TestPki::Issued& cert, const std::string& password) {
        std::string dir = env_.path(name);
        MakeDirs(dir);
        std::string p12 = env_.path(name + ".p12");
        // "pass:p12" protects only the transfer file and must match the -W argument of pk12util
        // below; the database's own password is the separate -K argument.
        RunChecked({"openssl", "pkcs12", "-export", "-in", cert.certPem, "-inkey", cert.keyPem, "-name",
                    name + " signer", "-passout", "pass:p12", "-out", p12});
        // Written for an empty password too, since the certutil -A call below passes -f in either
        // case.
        std::string pwfile = env_.path(name + ".pw");
        WriteFile(pwfile, password);
        if (password.empty())
            RunChecked({"certutil", "-N", "--empty-password", "-d", "sql:" + dir});
        else
            RunChecked({"certutil", "-N", "-f", pwfile, "-d", "sql:" + dir});
        RunChecked({"pk12util", "-i", p12, "-d", "sql:" + dir, "-W", "p12", "-K", password});
        // The flags C,C,C make it a trusted CA for TLS, mail and code signing. Even so it must not
        // be offered, because the database holds no key for it; this gives the tests a certificate
        // that has to be left out.
        RunChecked({"certutil", "-A", "-d", "sql:" + dir, "-f", pwfile, "-n", "Test Root CA", "-t", "C,C,C", "-i",
                    pki_->caCertPem()});
        return dir;
    }

    void useNss() {
        // The order of the databases fixes the order of the listing: index 0 is the open one and
        // index 1 the locked one. The list mixes "; " and ";" as separators, and both must work.
        // The empty Pkcs11Modules keeps other tokens out of the results.
        env_.writeUserSettings(signer_->trustSettings() + "CertStoreDir=sz:" + env_.path("empty-store") +
                               "\nPkcs11Modules=sz:\nNssDatabases=sz:sql:" + openDb_ + "; sql:" + lockedDb_ +
                               ";sql:" + env_.path("broken") + "\n");
    }

    std::map<std::string, std::map<std::string, std::string>> snapshots() const {
        // The refused folder is included as well: a failed attempt to open it must not repair,
        // replace or add files there.
        return {
            {"open", Snapshot(openDb_)}, {"locked", Snapshot(lockedDb_)}, {"broken", Snapshot(env_.path("broken"))}};
    }

    // The result document of a task sent in a signed package to the host
    // (the test host answers the dialogs from the script).
    std::string run(const std::string& task, const std::vector<std::string>& script = {},
                    const std::string& exe = TestHostExe()) {
        // One answer per line, in the order the dialogs are expected; without answers the script
        // file is empty.
        std::string text;
        for (const auto& line : script) text += line + "\n";
        WriteFile(env_.path("script"), text);
        // Emptied before each run, so that a run that opens no dialog leaves an empty transcript
        // and not the lines of the previous case in the same test.
        WriteFile(env_.path("transcript"), "");
        // The first argument is the caller's origin, as Chrome passes it to a native messaging
        // host. The request goes in as a framed message on standard input, and the replies are
        // parsed from standard output.
        ProcessResult r = RunProcess(
            {exe, "chrome-extension://id/"},
            RequestFrame(InlinePackageRequest(signer_->sign(task), "<debug>true</debug>")),
            {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript")});
        // A bad exit code is recorded but does not stop the function, so the caller still gets the
        // output to show in its own messages.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        transcript_ = ReadFile(env_.path("transcript"));
        auto frames = ParseReplies(r.out);
        // Anything but exactly one reply returns the raw output behind a short text. That text has
        // no result attribute or list element, so the callers' checks fail and print what arrived.
        return frames.size() == 1 ? frames[0].result : "no single reply: " + r.out;
    }

    std::map<std::string, std::string> listJson() {
        // Listing goes to the ordinary executable with no scripted answers, so the locked database
        // has to be listed without its password being entered.
        std::string result = run("<listcerts><certificate format=\"JSON\"/></listcerts>", {}, HostExe());
        std::string json = TextBetween(result, "<listcerts format=\"JSON\">", "</listcerts>");
        // The JSON arrives escaped as XML text. "&amp;" has to be replaced last: "&amp;lt;" stands
        // for the text "&lt;", and replacing the ampersand first would turn it into "<".
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
            // The search resumes after the inserted text, so a replacement is not read again:
            // "&amp;amp;" becomes "&amp;" and stays so, where a restart from the same place would
            // reduce it to "&".
            for (std::size_t at = 0; (at = json.find(from, at)) != std::string::npos; at += to.size())
                json.replace(at, from.size(), to);
        }
        EXPECT_FALSE(json.empty()) << result;
        // The result is flat: keys join the zero-based position and the field path, as in
        // "0.Subject.CommonName".
        return ParseJsonList(json);
    }

    // Compares names as well as contents, so a journal or lock file left behind counts as a
    // change. Only the three folders of SetUp are covered, not databases a test makes itself.
    void TearDown() override { EXPECT_EQ(snapshots(), before_) << "a database changed"; }

    // Declared first, so it is constructed before the members whose files lie under its paths and
    // destroyed after them.
    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    std::unique_ptr<TestPki> pki_;
    TestPki::Issued open_, locked_;
    // transcript_ holds the dialogs of the latest run() only; read it before the next call.
    std::string openDb_, lockedDb_, transcript_;
    std::map<std::string, std::map<std::string, std::string>> before_;
};

TEST_F(NssDatabasesTest, ListsTheCertificatesWithAKeyAsTheSoftwareStoreDoes) {
    // Must precede the listing, whose log line about the refused database is checked below.
    env_.enableLog();
    auto fromNss = listJson();
    EXPECT_EQ(fromNss["0.Subject.CommonName"], "Open Database Signer");
    EXPECT_EQ(fromNss["1.Subject.CommonName"], "Locked Database Signer");
    // Positions start at 0, so a missing index 2 shows that the list ends after the two signers.
    EXPECT_EQ(fromNss.count("2.CertificateId"), 0u) << "the CA certificates are offered";
    std::string log = env_.readLog();
    EXPECT_NE(log.find("NSS database " + env_.path("broken") + " skipped: it cannot be opened"), std::string::npos)
        << log;

    // The same certificates from the software store give the same values.
    std::string store = env_.path("store");
    TestPki::InstallSoftware(open_, store, true);
    TestPki::InstallSoftware(locked_, store, true);
    // The expected order is open before locked, but by file name "locked" sorts before "open".
    // Renamed to "a", the open pair comes first and the positions in both listings agree.
    // Certificate and key are renamed together, as they share a base name.
    std::rename((store + "/open.crt").c_str(), (store + "/a.crt").c_str());
    std::rename((store + "/open.key").c_str(), (store + "/a.key").c_str());
    env_.writeUserSettings(signer_->trustSettings() + "CertStoreDir=sz:" + store +
                           "\nPkcs11Modules=sz:\nNssDatabases=sz:\n");
    // Compares the whole map, so every field of both certificates must agree, the identifier
    // included.
    EXPECT_EQ(listJson(), fromNss);
}

TEST_F(NssDatabasesTest, SignsByIdWithEachDatabase) {
    // One row is one host process: the answers it is given, the password dialogs it must show and
    // whether a signature results. As each row starts a new process, a password accepted in one is
    // unknown to the next.
    struct Case {
        const char* name;
        const TestPki::Issued* cert;
        std::vector<std::string> script;
        std::vector<std::string> dialogs;  // password lines of the transcript
        bool signs;
    };
    const std::string again = std::string("password ok ") + kDbPassword;
    // In the second row the first answer is wrong, so the dialog returns with "[Wrong PIN.]" and
    // the second answer unlocks the key. In the third that second dialog is cancelled, which must
    // end in an error without a further prompt. The name "locked" in the dialog is the database's
    // folder name.
    const std::vector<Case> cases = {
        {"without a password, nothing asked", &open_, {}, {}, true},
        {"a wrong password asks again",
         &locked_,
         {"password ok wrong", again},
         {"password: mode=2 locked", "password: mode=2 locked [Wrong PIN.]"},
         true},
        {"a cancelled password signs nothing",
         &locked_,
         {"password ok wrong", "password cancel"},
         {"password: mode=2 locked", "password: mode=2 locked [Wrong PIN.]"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Computed from the issued certificate and not taken from a listing, so the test does not
        // depend on the host's own idea of the identifier.
        std::string id = CertificateIdentifier(c.cert->certPem);
        std::string result = run(
            "<sign><certificate id=\"" + id + "\"/><data alg=\"rsa-sha256\">" + Base64Encode(kData) + "</data></sign>",
            c.script);
        std::vector<std::string> dialogs;
        // Splits the transcript at line ends and keeps the lines that start with "password:";
        // entries for other dialogs do not count here. The comparison that follows checks number,
        // order and wording.
        for (std::size_t start = 0, stop; (stop = transcript_.find('\n', start)) != std::string::npos;
             start = stop + 1) {
            std::string line = transcript_.substr(start, stop - start);
            if (line.rfind("password:", 0) == 0) dialogs.push_back(line);
        }
        EXPECT_EQ(dialogs, c.dialogs) << transcript_;
        if (!c.signs) {
            EXPECT_EQ(TextBetween(result, "result=\"", "\""), "error") << result;
            // An error result carries no certificate or signature to check.
            continue;
        }
        ASSERT_EQ(TextBetween(result, "result=\"", "\""), "ok") << result;
        std::string certificate = Base64Decode(TextBetween(result, "<X509Certificate id=\"" + id + "\">", "<"));
        EXPECT_EQ(certificate, ReadFile(c.cert->certDer));
        // The data was sent as Base64, but the signature is checked against the plain bytes: the
        // host has to decode before it signs.
        EXPECT_TRUE(VerifiesWithCertificate(
            certificate, "sha256", kData, Base64Decode(TextBetween(result, "<SignatureValue>", "</SignatureValue>"))));
    }
}

// One process opens both databases and signs with the key of each: the
// softoken takes them as two tokens of one instance.
TEST_F(NssDatabasesTest, BothDatabasesSignInOneProcess) {
    // A single answer is supplied for two signatures: the open database must not ask, and the
    // locked one must ask once.
    auto owned = std::make_unique<ScriptedDialogs>(std::vector<std::string>{std::string("password ok ") + kDbPassword});
    // Ownership passes to SetDialogs on the next line. The reference is kept to read the
    // transcript, which therefore happens before SetDialogs(nullptr) at the end.
    ScriptedDialogs& dialogs = *owned;
    SetDialogs(std::move(owned));
    {
        auto store = CertStore::Open();
        // The CA certificates of the databases are not in the store at all.
        ASSERT_EQ(store->certificates().size(), 2u);
        EXPECT_EQ(CertList(*store, "", false).records().size(), 2u);
        // Opened read-only: every descriptor the softoken holds on a
        // database file cannot write.
        std::vector<std::string> opened;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (dirent* e = readdir(d)) {
                std::string fd = e->d_name;
                char target[4096];
                // readlink adds no terminating zero, so the string is built from the returned
                // length. The entries "." and ".." are no links, give -1 and are skipped.
                ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
                if (n <= 0) continue;
                std::string file(target, static_cast<std::size_t>(n));
                if (!file.ends_with(".db")) continue;
                std::string info = ReadFile("/proc/self/fdinfo/" + fd);
                // The kernel prints these flags in octal, hence base 8. For example, 0100002
                // masked with O_ACCMODE gives 2, which is O_RDWR and would fail, while 0100000
                // gives 0, which is O_RDONLY.
                unsigned long flags = std::stoul(TextBetween(info, "flags:", "\n"), nullptr, 8);
                EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY)) << file;
                // Keeps the last two parts of the path: the inner rfind finds the last slash and
                // the outer one the slash before it, so ".../open/cert9.db" becomes
                // "open/cert9.db".
                opened.push_back(file.substr(file.rfind('/', file.rfind('/') - 1) + 1));
            }
            closedir(d);
        }
        // Descriptors come in no useful order. The exact list also shows that each file is open
        // once and that none of the refused folder stays open.
        std::sort(opened.begin(), opened.end());
        EXPECT_EQ(opened,
                  (std::vector<std::string>{"locked/cert9.db", "locked/key4.db", "open/cert9.db", "open/key4.db"}));
        // The store stays open across both signatures, so the second key is used while the first
        // database is still loaded.
        for (const auto* cert : {&open_, &locked_}) {
            auto record = store->findForSigning(CertificateIdentifier(cert->certPem));
            ASSERT_TRUE(record);
            auto key = OpenPrivateKey(*record);
            SignRequest request;
            request.algorithmId = kAlgSha256;
            request.algorithmName = "SHA256";
            request.data = kData;
            EXPECT_TRUE(VerifiesWithCertificate(ReadFile(cert->certDer), "sha256", kData, key->sign(request)));
        }
    }
    // Exactly one prompt, without the wrong-PIN text, for the two signatures together.
    EXPECT_EQ(dialogs.transcript(), std::vector<std::string>{"password: mode=2 locked"});
    SetDialogs(nullptr);
}

// Without NssDatabases, the default profile of each folder where a Firefox
// keeps its profiles: the one a new user's Firefox makes below ~/.config,
// and those of the Snap and the Flatpak builds, each the only one there.
TEST_F(NssDatabasesTest, FindsTheFirefoxProfileWhereverFirefoxKeepsIt) {
    // XDG_CONFIG_HOME unset: Firefox's folder and the settings are below ~/.config.
    env_.setEnv("XDG_CONFIG_HOME", std::nullopt);
    const std::string home = env_.path("home");
    // Written straight to its place below the home folder. It has no NssDatabases line at all,
    // which is what starts the search of the default places; an empty value would switch the
    // databases off.
    WriteFile(home + "/.config/quiravel-signing-extension/settings.ini",
              signer_->trustSettings() + "CertStoreDir=sz:" + env_.path("empty-store") + "\nPkcs11Modules=sz:\n");
    for (const char* base : {".config/mozilla/firefox", "snap/firefox/common/.mozilla/firefox",
                             ".var/app/org.mozilla.firefox/.mozilla/firefox"}) {
        SCOPED_TRACE(base);
        std::string folder = home + "/" + base;
        // Clears what the previous round made, so that only one of the three places holds a
        // profile at a time. Just the mozilla folder goes below .config, because the settings file
        // lies beside it.
        RemoveTree(home + "/.config/mozilla");
        RemoveTree(home + "/snap");
        RemoveTree(home + "/.var");
        // The name is relative to the root of the test environment, so "home/" plus the base leads
        // to the same place as folder above. The .p12 and .pw files land next to the profile
        // folder, not inside it.
        std::string profile = makeDatabase(std::string("home/") + base + "/k3x9.default-release", open_, "");
        WriteFile(folder + "/profiles.ini",
                  "[Profile0]\nName=default-release\nIsRelative=1\nPath=k3x9.default-release\nDefault=1\n\n"
                  "[General]\nStartWithLastProfile=1\nVersion=2\n");

        auto listed = listJson();
        EXPECT_EQ(listed["0.Subject.CommonName"], "Open Database Signer");
        EXPECT_EQ(listed.count("1.CertificateId"), 0u);

        ProcessResult r = RunProcess({HostExe(), "--diagnose"});
        EXPECT_NE(r.out.find("  " + profile + " (Firefox, the default profile of " + folder +
                             "/profiles.ini): read, 1 certificate with a key: \"Open Database Signer\""),
                  std::string::npos)
            << r.out;
        // No round creates this place, so the report must also name places that were searched and
        // found absent.
        EXPECT_NE(r.out.find("  " + home + "/.mozilla/firefox/profiles.ini (Firefox): not there"), std::string::npos)
            << r.out;
    }
}

// A database the softoken refuses is named with why, not counted as read.
TEST_F(NssDatabasesTest, DiagnoseSaysWhichDatabaseCannotBeRead) {
    ProcessResult r = RunProcess({HostExe(), "--diagnose"});
    // Cuts out the section up to the first blank line, so a match elsewhere in the report cannot
    // satisfy the checks.
    std::string nss = TextBetween(r.out, "NSS databases\n", "\n\n");
    EXPECT_NE(nss.find("  the ones NssDatabases names\n"), std::string::npos) << nss;
    // Each database holds two certificates, but the count is 1 because the CA has no key. The
    // locked one is reported the same way although no password is given.
    EXPECT_NE(nss.find("  " + openDb_ + " (NssDatabases): read, 1 certificate with a key: \"Open Database Signer\""),
              std::string::npos)
        << nss;
    EXPECT_NE(
        nss.find("  " + lockedDb_ + " (NssDatabases): read, 1 certificate with a key: \"Locked Database Signer\""),
        std::string::npos)
        << nss;
    EXPECT_NE(nss.find("  " + env_.path("broken") + " (NssDatabases): not read: it cannot be opened"),
              std::string::npos)
        << nss;
}

}  // namespace

// Where the databases are looked for when the settings name none, and what
// a named list may hold.
TEST(NssDatabaseList, DefaultPlacesAndNamedFolders) {
    TestEnv env;
    std::string home = env.root();
    env.setEnv("HOME", home);
    MakeDirs(home + "/.pki/nssdb");
    // An empty file is enough: building the list depends on a cert9.db being there, not on its
    // contents.
    WriteFile(home + "/.pki/nssdb/cert9.db", "");
    std::string firefox = home + "/.mozilla/firefox";
    MakeDirs(firefox + "/Profiles/b.default-release");
    WriteFile(firefox + "/Profiles/b.default-release/cert9.db", "");
    // Profile1 carries Default=1, yet the Install section names the other profile, and that one
    // wins. The text mixes CRLF and LF line ends, and both have to be parsed.
    WriteFile(firefox + "/profiles.ini",
              "[Profile1]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/a.default\r\nDefault=1\r\n\r\n"
              "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/b.default-release\n\n"
              "[Install4F96D1932A9F858E]\nDefault=Profiles/b.default-release\nLocked=1\n");
    EXPECT_EQ(NssDatabaseList::FromSettings().folders,
              (std::vector<std::string>{home + "/.pki/nssdb", firefox + "/Profiles/b.default-release"}));

    // Firefox's newer folder comes first; a Flatpak profile that is a link
    // to one already read, and one named absolutely, are read once.
    std::string config = env.path("config/mozilla/firefox");
    MakeDirs(config + "/n.default-release");
    WriteFile(config + "/n.default-release/cert9.db", "");
    // Without an IsRelative line the path is taken relative to the folder of profiles.ini.
    WriteFile(config + "/profiles.ini", "[Profile0]\nPath=n.default-release\nDefault=1\n");
    std::string flatpak = home + "/.var/app/org.mozilla.firefox/.mozilla/firefox";
    MakeDirs(flatpak);
    ASSERT_EQ(symlink((config + "/n.default-release").c_str(), (flatpak + "/linked").c_str()), 0);
    WriteFile(flatpak + "/profiles.ini", "[Profile0]\nPath=linked\nDefault=1\n");
    std::string snap = home + "/snap/firefox/common/.mozilla/firefox";
    // The same folder as the profile already listed, but absolute and with a trailing slash:
    // duplicates must be recognised despite the different spelling.
    WriteFile(snap + "/profiles.ini",
              "[Profile0]\nIsRelative=0\nPath=" + firefox + "/Profiles/b.default-release/\nDefault=1\n");
    NssDatabaseList found = NssDatabaseList::FromSettings();
    EXPECT_EQ(found.folders, (std::vector<std::string>{home + "/.pki/nssdb", config + "/n.default-release",
                                                       firefox + "/Profiles/b.default-release"}));
    // places keeps what folders drops: each candidate in search order, with an empty outcome if it
    // was taken and the reason if not. Five candidates thus lead to three folders.
    std::vector<std::string> outcomes;
    for (const auto& place : found.places) outcomes.push_back(place.path + ": " + place.outcome);
    EXPECT_EQ(outcomes, (std::vector<std::string>{
                            home + "/.pki/nssdb: ",
                            config + "/n.default-release: ",
                            firefox + "/Profiles/b.default-release: ",
                            firefox + "/Profiles/b.default-release: the same database as " + firefox +
                                "/Profiles/b.default-release",
                            flatpak + "/linked: the same database as " + config + "/n.default-release",
                        }));
    RemoveTree(config);
    RemoveTree(home + "/.var");
    RemoveTree(home + "/snap");

    // An empty folder means that no default can be determined.
    struct Profiles {
        const char* ini;
        std::string folder;
    };
    // In order: Default=1 beats the first position; a sole profile is taken without being marked,
    // and its absolute path is not joined to the base; two unmarked profiles give no answer, as
    // neither is preferred; no profile section gives none either.
    for (const auto& c : std::vector<Profiles>{
             {"[Profile0]\nPath=p0\n[Profile1]\nPath=p1\nDefault=1\n", "/base/p1"},
             {"[Profile0]\nPath=/abs/p\nIsRelative=0\n", "/abs/p"},
             {"[Profile0]\nPath=p0\n[Profile1]\nPath=p1\n", ""},
             {"[General]\nStartWithLastProfile=1\n", ""},
         }) {
        EXPECT_EQ(FirefoxDefaultProfile(c.ini, "/base"), c.folder) << c.ini;
    }

    // Named: exactly these, with or without "sql:", where a cert9.db is;
    // a name that would break out of the softoken's parameters is refused.
    MakeDirs(home + "/it's");
    WriteFile(home + "/it's/cert9.db", "");
    // Of five entries two remain. The first loses its "sql:" and trailing slash; "missing" does
    // not exist; "dbm:" is refused although its folder holds a cert9.db; the apostrophe rules out
    // the fourth; the last is accepted without a prefix.
    env.writeUserSettings("[Platform]\nNssDatabases=sz:sql:" + home + "/.pki/nssdb/;" + home + "/missing; dbm:" + home +
                          "/.pki/nssdb;" + home + "/it's;" + firefox + "/Profiles/b.default-release\n");
    EXPECT_EQ(NssDatabaseList::FromSettings().folders,
              (std::vector<std::string>{home + "/.pki/nssdb", firefox + "/Profiles/b.default-release"}));
    // A present but empty value means no databases, unlike a missing line, which leads to the
    // default places that still exist here.
    env.writeUserSettings("[Platform]\nNssDatabases=sz:\n");
    EXPECT_TRUE(NssDatabaseList::FromSettings().folders.empty());

    // Labels come from the last part of the path. A repeated name gets a number so the tokens can
    // be told apart, and 40 characters are cut to 32, the size of a PKCS #11 token label.
    EXPECT_EQ(NssTokenLabels({"/a/nssdb", "/b/nssdb", "/c/" + std::string(40, 'x')}),
              (std::vector<std::string>{"nssdb", "nssdb 2", std::string(32, 'x')}));
}

}  // namespace qse::test
