/*
 * Builds a small certificate chain with openssl and produces signed messages and encrypted
 * parameters for tests. The TaskSigner constructor leaves the CA, the signer key and the signer
 * certificate on disk, and sign() later reads them by path, so the folder must outlive the
 * object's use. trustSettings() names the folder that holds the CA certificate, which lets a
 * program under test accept the signer. The free functions wrap such results into the text a
 * request carries.
 */
#include "tests/support/SignedTask.h"

#include "common/Base64Coder.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {

TaskSigner::TaskSigner(const std::string& dir, bool expiredSigner, const std::string& signerExtensions,
                       const std::vector<std::string>& signerKey)
    : dir_(dir) {
    MakeDirs(dir + "/roots");
    caKey_ = dir + "/ca.key";
    // The CA certificate goes into the folder that trustSettings() names; its key and the signer's
    // files stay outside, so the signer has to be accepted through the CA.
    caCert_ = dir + "/roots/ca.pem";
    signerKey_ = dir + "/signer.key";
    signerCert_ = dir + "/signer.pem";
    RunChecked({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey_, "-out", caCert_, "-days",
                "30", "-subj", "/CN=Test Task CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
    std::vector<std::string> request = {"openssl", "req"};
    // The caller's key options come directly after "req", so another key type can replace the
    // default RSA 2048 without touching the rest.
    request.insert(request.end(), signerKey.begin(), signerKey.end());
    request.insert(request.end(),
                   {"-nodes", "-keyout", signerKey_, "-out", dir + "/signer.csr", "-subj", "/CN=Test Task Signer"});
    RunChecked(request);
    // Written before the branch because both ways of issuing the certificate read it.
    WriteFile(dir + "/signer.ext", signerExtensions);
    if (expiredSigner) {
        // A validity in the past needs the ca command.
        MakeDirs(dir + "/ca/newcerts");
        // The ca command keeps its records in files: an empty index and a first serial number must
        // exist before it runs.
        WriteFile(dir + "/ca/index.txt", "");
        WriteFile(dir + "/ca/serial", "1000\n");
        WriteFile(dir + "/ca.cnf",
                  "[ca]\ndefault_ca=test\n[test]\ndir=" + dir +
                      "/ca\ndatabase=$dir/index.txt\nnew_certs_dir=$dir/newcerts\nserial=$dir/serial\n"
                      "default_md=sha256\npolicy=any\nunique_subject=no\n[any]\ncommonName=optional\n");
        // The validity runs from 1 January to 1 February 2020, so it has ended whatever day the
        // test runs. The batch option avoids the confirmation prompts.
        RunChecked({"openssl",
                    "ca",
                    "-batch",
                    "-config",
                    dir + "/ca.cnf",
                    "-cert",
                    caCert_,
                    "-keyfile",
                    caKey_,
                    "-in",
                    dir + "/signer.csr",
                    "-out",
                    signerCert_,
                    "-startdate",
                    "20200101000000Z",
                    "-enddate",
                    "20200201000000Z",
                    "-extfile",
                    dir + "/signer.ext",
                    "-notext"});
    } else {
        RunChecked({"openssl", "x509", "-req", "-in", dir + "/signer.csr", "-CA", caCert_, "-CAkey", caKey_,
                    "-CAcreateserial", "-days", "30", "-out", signerCert_, "-extfile", dir + "/signer.ext"});
    }
}

std::string TaskSigner::sign(const std::string& content) const {
    return sign(content, {"-nodetach", "-outform", "DER"});
}

std::string TaskSigner::sign(const std::string& content, const std::vector<std::string>& form) const {
    // Shared by all signers in the process, so two signers in one folder do not overwrite each
    // other's files: task1.xml and task1.xml.p7, then task2.xml and so on.
    static int counter = 0;
    std::string in = dir_ + "/task" + std::to_string(++counter) + ".xml";
    std::string out = in + ".p7";
    WriteFile(in, content);
    // The binary option stops openssl from converting line endings, so the content is signed byte
    // for byte.
    std::vector<std::string> command = {"openssl", "cms", "-sign", "-binary"};
    command.insert(command.end(), form.begin(), form.end());
    command.insert(command.end(), {"-in", in, "-signer", signerCert_, "-inkey", signerKey_, "-out", out});
    RunChecked(command);
    return ReadFile(out);
}

std::string TaskSigner::trustSettings() const {
    return "[Platform]\nSystemTrustStore=sz:\nTrustedRootsDir=sz:" + dir_ + "/roots\n";
}

// With no salt and a fixed IV, equal input gives equal output. Padding always adds 1 to 16 bytes:
// 16 plain bytes become 32 encrypted ones, or 44 Base64 characters. The scratch names are fixed,
// so a later call in the same folder replaces them.
std::string EncryptAccessParameter(const std::string& dir, const std::string& passphrase, const std::string& plain) {
    WriteFile(dir + "/plain", plain);
    RunChecked({"openssl", "enc", "-aes-256-cbc", "-md", "sha256", "-nosalt", "-pass", "pass:" + passphrase, "-iv",
                "35303335323731383530333532373138", "-in", dir + "/plain", "-out", dir + "/cipher"});
    return Base64Encode(ReadFile(dir + "/cipher"));
}

// The extra text is inserted as it is, so it must already be well-formed XML; Base64 has no
// characters that need escaping.
std::string InlinePackageRequest(const std::string& packageDer, const std::string& extra) {
    return "<task type=\"x\"><package-data>" + Base64Encode(packageDer) + "</package-data>" + extra + "</task>";
}

}  // namespace qse::test
