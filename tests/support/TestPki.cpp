/*
 * Builds throwaway certificates and PKCS#11 tokens by running command-line tools, with RunChecked
 * turning a failed command into an exception. The TestPki constructor lays out the folder that
 * openssl ca works from, and issue then adds a key, a request and a signed certificate to it.
 * State between calls lives mostly in that folder's index and serial files, so calls on one folder
 * depend on their order. The Issued paths then feed either InstallSoftware, which copies files, or
 * SoftHsmToken::import, which writes objects into a token.
 */
#include "tests/support/TestPki.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"

namespace qse::test {

namespace {

// A program name looked up in PATH, as a shell would.
std::string FindProgram(const std::string& name) {
    // A name with a slash is already a path and skips the search.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // With PATH "/a:/b" the first round ends at the colon, index 2, and tries "/a"; the second
    // starts at 3 and tries "/b"; start then becomes 6, past the length 5, and the loop ends.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t stop = dirs.find(':', start);
        if (stop == std::string::npos) stop = dirs.size();
        std::string candidate = dirs.substr(start, stop - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = stop + 1;
    }
    // Nothing matched: the bare name goes back, so the failure shows up when the program is
    // started.
    return name;
}

}  // namespace

// Takes argv by value because its first entry is replaced by the path found; argv must not be
// empty.
std::string RunChecked(std::vector<std::string> argv, const std::vector<std::string>& extraEnv) {
    argv[0] = FindProgram(argv[0]);
    ProcessResult r = RunProcess(argv, {}, extraEnv, 120000);
    if (r.exitCode != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error("command failed: " + line + "\n" + r.out + r.err);
    }
    return r.out;
}

namespace {

// The all-optional policy accepts whatever subject a test picks, and copy_extensions = none means
// only the extension file decides what a certificate carries.
const char* kCaConfig = R"([ca]
default_ca = test_ca
[test_ca]
dir = DIR
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir/issued
certificate = $dir/ca.crt
private_key = $dir/ca.key
default_md = sha256
default_days = 365
policy = policy_any
unique_subject = no
email_in_dn = yes
copy_extensions = none
string_mask = utf8only
[policy_any]
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
emailAddress = optional
serialNumber = optional
[req]
distinguished_name = req_dn
string_mask = utf8only
[req_dn]
[ca_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
)";

// The search resumes after the inserted text, so a folder path that itself contains "DIR" is not
// replaced again without end. The searched text must not be empty.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Gives the form openssl ca takes for dates; time 0 becomes 19700101000000Z.
std::string Utc(std::time_t t) {
    char buffer[32];
    struct tm tm {};
    gmtime_r(&t, &tm);
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%SZ", &tm);
    return buffer;
}

}  // namespace

TestPki::TestPki(std::string dir, const std::string& caSubject) : dir_(std::move(dir)) {
    MakeDirs(dir_ + "/issued");
    WriteFile(dir_ + "/ca.cnf", Replace(kCaConfig, "DIR", dir_));
    // openssl ca needs its database to exist, even with no entries yet.
    WriteFile(dir_ + "/index.txt", "");
    WriteFile(dir_ + "/index.txt.attr", "unique_subject = no\n");
    WriteFile(dir_ + "/serial", "1000\n");
    // With -nodes the CA key is stored unencrypted, so later signing runs need no passphrase.
    RunChecked({"openssl", "req",      "-x509",   "-new",           "-newkey",     "rsa:2048", "-nodes",
                "-keyout", caKeyPem(), "-out",    caCertPem(),      "-days",       "3650",     "-subj",
                caSubject, "-utf8",    "-config", dir_ + "/ca.cnf", "-extensions", "ca_ext"});
}

// File names derive from name alone, so issuing twice under one name overwrites the earlier files.
TestPki::Issued TestPki::issue(const std::string& name, const Options& options) {
    Issued out;
    out.name = name;
    std::string base = dir_ + "/" + name;
    out.certPem = base + ".crt";
    out.certDer = base + ".der";
    out.keyPem = base + ".key";
    out.publicKeyPem = base + ".pub";

    // A reused key is copied under the new name and takes precedence over ecKey.
    if (!options.reuseKey.empty()) {
        WriteFile(out.keyPem, ReadFile(options.reuseKey));
    } else if (options.ecKey) {
        RunChecked(
            {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", out.keyPem});
    } else {
        RunChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", out.keyPem});
    }
    RunChecked({"openssl", "pkey", "-in", out.keyPem, "-pubout", "-out", out.publicKeyPem});
    RunChecked({"openssl", "req", "-new", "-key", out.keyPem, "-subj", options.subject, "-utf8", "-config",
                dir_ + "/ca.cnf", "-out", base + ".csr"});

    std::string ext = "[cert_ext]\nbasicConstraints = CA:false\n";
    if (!options.keyUsage.empty()) ext += "keyUsage = " + options.keyUsage + "\n";
    for (const auto& line : options.extensions) ext += line + "\n";
    // These must come last: a section header in them ends cert_ext, and lines after it would no
    // longer belong to the certificate.
    ext += options.extraSections;
    WriteFile(base + ".ext", ext);
    // openssl ca reads the next serial from this file as hexadecimal, so the chosen one must be in
    // place before the signing run.
    if (!options.serialHex.empty()) WriteFile(dir_ + "/serial", options.serialHex + "\n");

    // Both defaults count from the same moment, one day back and 365 days ahead, so the default
    // validity spans 366 days.
    std::time_t now = std::time(nullptr);
    std::string start = options.startDate.empty() ? Utc(now - 86400) : options.startDate;
    std::string end = options.endDate.empty() ? Utc(now + 365 * 86400) : options.endDate;
    // The -batch flag keeps openssl from waiting for confirmation, and -preserveDN keeps the
    // subject's fields in the request's order instead of the policy's.
    RunChecked({"openssl",     "ca",          "-batch",     "-config",     dir_ + "/ca.cnf", "-extfile",  base + ".ext",
                "-extensions", "cert_ext",    "-in",        base + ".csr", "-out",           out.certPem, "-notext",
                "-utf8",       "-preserveDN", "-startdate", start,         "-enddate",       end});
    RunChecked({"openssl", "x509", "-in", out.certPem, "-outform", "DER", "-out", out.certDer});
    if (!options.serialHex.empty()) WriteFile(dir_ + "/serial", std::to_string(2000 + ++counter_) + "\n");
    return out;
}

// The certificate is named .crt in either encoding, so the name does not tell PEM from DER. The
// key stays PEM.
void TestPki::InstallSoftware(const Issued& cert, const std::string& storeDir, bool withKey, bool der) {
    MakeDirs(storeDir);
    WriteFile(storeDir + "/" + cert.name + ".crt", ReadFile(der ? cert.certDer : cert.certPem));
    if (withKey) WriteFile(storeDir + "/" + cert.name + ".key", ReadFile(cert.keyPem));
}

SoftHsmToken::SoftHsmToken(TestEnv& env, const std::string& dir, const std::string& label, const std::string& pin)
    : dir_(dir), label_(label), pin_(pin) {
    MakeDirs(dir_ + "/tokens");
    std::string conf = dir_ + "/softhsm2.conf";
    // An existing configuration is kept, which lets a second token in the same folder join the
    // first.
    if (access(conf.c_str(), F_OK) != 0) {
        WriteFile(conf, "directories.tokendir = " + dir_ +
                            "/tokens\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
    }
    // Must precede softhsm2-util, which finds its token folder through this variable.
    env.setEnv("SOFTHSM2_CONF", conf);
    RunChecked({"softhsm2-util", "--init-token", "--free", "--label", label_, "--so-pin", "12345678", "--pin", pin_});
}

std::string SoftHsmToken::ModulePath() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", "/usr/lib/softhsm/libsofthsm2.so",
          "/usr/lib64/softhsm/libsofthsm2.so", "/usr/lib/aarch64-linux-gnu/softhsm/libsofthsm2.so"}) {
        if (access(path, R_OK) == 0) return path;
    }
    // Empty when no listed path is readable; callers can test for this before using a token.
    return {};
}

// Each object is written by its own pkcs11-tool run, so a failure leaves the earlier ones on the
// token. The token is chosen by label, so labels sharing a folder should differ.
void SoftHsmToken::import(const TestPki::Issued& cert, const std::string& idHex, const std::string& objectLabel,
                          bool withKey, bool withPublicKey) {
    std::string module = ModulePath();
    auto write = [&](const std::string& file, const char* type) {
        RunChecked({"pkcs11-tool", "--module", module, "--token-label", label_, "--login", "--pin", pin_,
                    "--write-object", file, "--type", type, "--id", idHex, "--label", objectLabel});
    };
    write(cert.certDer, "cert");
    if (withKey) write(cert.keyPem, "privkey");
    if (withPublicKey) write(cert.publicKeyPem, "pubkey");
}

}  // namespace qse::test
