/*
 * Prints a terminal report of what signing needs on this system and answers the options that only
 * print text. RunTerminalCommand picks the command, and RunDiagnose then runs the sections in a
 * fixed order. The sections share a Findings object: its problems make up the closing list, while
 * warnings are printed and forgotten. The PKCS#11 section must run before the certificate section,
 * because it fills the map of keyless token certificates that explains there why a certificate is
 * not offered. The exit code depends on the browser section alone, so it can be 0 while problems
 * for signing remain.
 */
#include "tools/Diagnose.h"

#include <dirent.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "certs/CertStore.h"
#include "certs/NssDatabases.h"
#include "common/BuildInfo.h"
#include "common/DiagnosticLog.h"
#include "common/OpenSslPtr.h"
#include "common/ProductInfo.h"
#include "common/Redaction.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "common/TextUtil.h"
#include "common/TrustStore.h"
#include "pkcs11/Pkcs11Module.h"
#include "platform/Environment.h"
#include "signing/SoftwareKey.h"
#include "tools/BrowserManifests.h"
#include "tools/CardReport.h"
#include "tools/FlatpakPermission.h"

namespace qse {

namespace {

// The MIME type under which desktops register a handler for a URL scheme. UrlHandler looks it up
// as a key in mimeapps.list files and as an entry of a desktop file's MimeType list.
constexpr const char* kUrlSchemeType = "x-scheme-handler/quiravel";

// Standard output for a terminal. Token labels, certificate names and
// manifest texts come from outside: their control characters are shown as
// "?" so that none can drive the terminal.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass, with no buffer, yields the length, and the second fills a string
// of that size, so text of any length is printed whole. A formatting error (a negative size) or an
// empty result prints nothing.
void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up the argument list it is given, so it works on a copy and leaves
    // args fresh for the second pass.
    va_list copy;
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size > 0) {
        // One byte more than the text, for the terminating NUL that vsnprintf writes; pop_back
        // removes it again so that it does not turn up in the output.
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.pop_back();
        // Newlines stay because the report's own layout needs them; a tab or an escape character
        // becomes "?". Bytes from 0x80 up pass unchanged, so UTF-8 names survive. The cast
        // matters: as signed chars those bytes would be negative and count as below 0x20.
        for (char& c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) c = '?';
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    va_end(args);
}

// What the report found missing for signing, and what is only worth a look.
struct Findings {
    // Kept in the order found, without the "    ! " mark, since RunDiagnose prints them again as a
    // list. Empty at the end means "Ready for signing."
    std::vector<std::string> problems;
    // Prints the text at once, under the section it belongs to, and keeps it for the closing list.
    void problem(const std::string& text) {
        Print("    ! %s\n", text.c_str());
        problems.push_back(text);
    }
    // Looks the same on the terminal as a problem but is not kept, so it changes neither the
    // closing list nor the verdict. Being static, it can be called where no Findings object is at
    // hand, as in ReportToken.
    static void warning(const std::string& text) { Print("    ! %s\n", text.c_str()); }
};

// Splits and trims, dropping parts that are empty or blank: "a; b;;" split at ';' gives "a" and
// "b". A text with nothing in it gives an empty list, which callers rely on to tell that nothing
// was named.
std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The last part sets stop to the text's size, so start becomes size + 1 and the loop ends.
    // With start equal to the size, after a trailing separator, one more empty part is cut and
    // dropped.
    while (start <= text.size()) {
        std::size_t stop = text.find(separator, start);
        if (stop == std::string::npos) stop = text.size();
        std::string part = text.substr(start, stop - start);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t' || part.back() == '\r')) part.pop_back();
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.erase(0, 1);
        if (!part.empty()) parts.push_back(part);
        start = stop + 1;
    }
    return parts;
}

// Resolves symbolic links and relative parts. An empty result means the path could not be
// resolved, for instance because nothing is there.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The resolved path of the running program, the one the manifests and the link handler are
// compared with. The fallback, when /proc gives no answer, is built from the program's folder and
// is not empty either, so an unresolvable handler path cannot equal it.
std::string SelfPath() {
    std::string self = RealPath("/proc/self/exe");
    return self.empty() ? platform::ExecutableDir() + "/quiravel-signing-extension" : self;
}

void Heading(const char* title) {
    Print("\n%s\n", title);
}

// ---- Settings -------------------------------------------------------------

bool IsSecretName(const std::string& name) {
    // The match is by substring and ignores case, so it leans towards hiding: "UserPIN" is hidden,
    // and so is "Mapping", which happens to contain "pin".
    std::string lower;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // before the call.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"pass", "secret", "pin", "credential", "privatekey", "cookie"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Shows a settings file line by line for reading only; nothing parsed here is used by the rest of
// the report. Values pass through IsSecretName and RedactUrl first, because users tend to hand
// such a report on to others.
void ReportSettingsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is saved before Print runs, as the calls inside Print may change it.
        int error = errno;
        Print("  %s: %s\n", path.c_str(), error == ENOENT ? "not there" : std::strerror(error));
        return;
    }
    Print("  %s: read\n", path.c_str());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        // Trailing blanks are already gone, so npos here means an empty line. It has to be tested
        // first, since line[first] would otherwise be out of range.
        if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
        line = line.substr(first);
        if (line.front() == '[' && line.back() == ']') {
            Print("    %s\n", line.c_str());
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            // Without a "=" there is no name for IsSecretName to judge, so the line is given by
            // its number and its text is not shown.
            Print("    (line %d is not understood)\n", number);
            continue;
        }
        std::string name = line.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::string value = line.substr(eq + 1);
        // For an empty or blank value find_first_not_of returns npos; min turns that into the
        // value's length, and the value becomes empty.
        value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
        // The type prefix stays in the value that is shown. "dword:1" is printed as it is, while a
        // plain "1" gets the remark that it is ignored.
        bool typed = value.rfind("sz:", 0) == 0 || value.rfind("dword:", 0) == 0;
        std::string shown = IsSecretName(name) ? "[hidden]" : RedactUrl(value);
        Print("    %s = %s%s\n", name.c_str(), shown.c_str(), typed ? "" : "   (no sz: or dword: type: ignored)");
    }
}

// ---- Trust ----------------------------------------------------------------

int CountCertificates(X509_STORE* store) {
    int count = 0;
    // The store keeps ownership of this list, so it is not freed here. It can hold revocation
    // lists beside certificates, which is why the loop checks each object's type.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
    return count;
}

// Counts the two separate sets of roots, those for task packages and those for TLS. A missing task
// root is a problem that ends up in the closing list, a missing TLS root just a warning.
void ReportTrust(Findings& findings) {
    Heading("Trust");
    std::string rootsDir = TrustedRootsDir();
    X509StorePtr roots = LoadTaskPackageRoots();
    // A null store counts as no roots, and so ends in the same finding as an empty folder.
    int rootCount = roots ? CountCertificates(roots.get()) : 0;
    struct stat st {};
    bool folder = stat(rootsDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    Print("  Roots that may sign task packages: %s, %s%d root%s\n", rootsDir.c_str(),
          folder ? "" : "not a readable folder, ", rootCount, rootCount == 1 ? "" : "s");
    if (rootCount == 0)
        findings.problem(
            "no root for task packages: no signed task of a form can be verified (put the form "
            "provider's task-signing root into " +
            rootsDir + ")");

    // Either a folder with one file per certificate or a single bundle file. With neither kind,
    // form stays empty and the count 0, which leads to the warning below; a folder that cannot be
    // opened ends there too.
    SystemTrustSource system = SystemTrustStoreSource();
    int systemCount = 0;
    const char* form = "";
    if (system.kind == SystemTrustSource::Kind::HashedFolder) {
        // Counted by name only: the host opens these files when a chain needs one.
        if (DIR* d = opendir(system.path.c_str())) {
            while (dirent* e = readdir(d)) systemCount += IsHashedCertificateName(e->d_name);
            closedir(d);
        }
        form = "hashed folder, ";
    } else if (system.kind == SystemTrustSource::Kind::Bundle) {
        // A scratch store that exists for the count alone; it is released at the end of this
        // block.
        X509StorePtr store(X509_STORE_new());
        if (store) systemCount = AddCertificatesFromFile(store.get(), system.path.c_str());
        form = "bundle file, ";
    }
    Print("  Trust store for TLS: %s, %s%d root%s (and the roots above)\n",
          system.path.empty() ? "(none)" : system.path.c_str(), form, systemCount, systemCount == 1 ? "" : "s");
    if (systemCount == 0) Findings::warning("no TLS roots: downloads over https will fail");
}

// ---- PKCS#11 --------------------------------------------------------------

std::string YesNo(bool value) {
    // Callers pass a masked flag word such as flags & CKF_USER_PIN_LOCKED; any nonzero value
    // converts to true.
    return value ? "yes" : "no";
}

// Thumbprints of token certificates that have no key object the store can
// see, with where they are.
using KeylessOnTokens = std::map<std::string, std::string>;

// Prints the token's state, then pairs its certificates with key objects through their shared
// CKA_ID. It makes no login call, so private keys that the token hides until login are not seen. A
// certificate without any key object goes into keyless under its thumbprint, for
// ReportCertificates to look up.
void ReportToken(const std::shared_ptr<Pkcs11Module>& module, const Pkcs11Token& token, KeylessOnTokens& keyless) {
    Print("    slot %lu: token \"%s\" (%s, %s, serial %s)\n", static_cast<unsigned long>(token.slot),
          token.label.c_str(), token.manufacturer.c_str(), token.model.c_str(), token.serial.c_str());
    Print("      initialised: %s, PIN pad: %s, PIN count low: %s, PIN final try: %s, PIN locked: %s\n",
          YesNo(token.initialized()).c_str(), YesNo(token.protectedAuthenticationPath()).c_str(),
          YesNo(token.flags & CKF_USER_PIN_COUNT_LOW).c_str(), YesNo(token.flags & CKF_USER_PIN_FINAL_TRY).c_str(),
          YesNo(token.flags & CKF_USER_PIN_LOCKED).c_str());
    // A token that is not initialised has nothing to list, so no session is opened on it.
    if (!token.initialized()) return;
    // The report goes on after this warning, since certificates can often be read even when the
    // PIN is locked.
    if (token.flags & CKF_USER_PIN_LOCKED) Findings::warning("the PIN is locked: this token cannot sign");
    try {
        Pkcs11Session session(module, token.slot);
        int certificates = 0;
        for (CK_OBJECT_HANDLE object : session.findObjects(CKO_CERTIFICATE)) {
            auto type = session.ulongAttribute(object, CKA_CERTIFICATE_TYPE);
            auto value = session.attribute(object, CKA_VALUE);
            // A certificate object that does not state its type is taken as X.509. One of another
            // type, or without a value, is skipped and not counted, so a token holding nothing
            // else still gets the "no certificate visible" line.
            if ((type && *type != CKC_X_509) || !value) continue;
            ++certificates;
            std::string id = session.attribute(object, CKA_ID).value_or(std::string());
            std::string label = session.attribute(object, CKA_LABEL).value_or(std::string());
            bool privateKey = !session.findObjects(CKO_PRIVATE_KEY, &id).empty();
            // A public key object is enough to count as having a key: many tokens show it without
            // login while the private key with the same CKA_ID stays hidden.
            bool publicKey = !session.findObjects(CKO_PUBLIC_KEY, &id).empty();
            Print("      certificate \"%s\" (CKA_ID %s): ", label.c_str(), HexText(id).c_str());
            if (privateKey || publicKey) {
                Print("%s key object with its CKA_ID\n", privateKey ? "private" : "public");
                continue;
            }
            Print(
                "no private or public key object with its CKA_ID (a private key may stay hidden until "
                "login): not offered\n");
            // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a
            // separate variable. If the bytes do not parse, the result is null and nothing is
            // recorded.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(value->data());
            X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(value->size())));
            if (certificate) {
                CertRecord record(certificate.get());
                // If the same certificate lies without a key on two tokens, the one read later
                // replaces the earlier.
                keyless[record.thumbprint()] = "token \"" + token.label + "\"";
            }
        }
        if (certificates == 0) Print("      no certificate visible without login\n");
    } catch (const Pkcs11Error& e) {
        // The error is caught here, within one token, so the module's other tokens are still
        // reported.
        Findings::warning(std::string("the token cannot be read: ") + e.what());
    }
}

// Reports each module and its tokens, and hands the loaded modules back through keep. A module
// that fails is reported and the loop goes on with the next.
void ReportModules(const CertStoreSources& sources, Findings& findings, KeylessOnTokens& keyless,
                   std::vector<std::shared_ptr<Pkcs11Module>>& keep) {
    Heading("PKCS#11 modules");
    if (sources.modules.empty()) {
        Print("  none%s\n",
              sources.modulesNamed ? " (Pkcs11Modules names none)" : " (the p11-kit proxy module is not installed)");
        return;
    }
    for (const auto& path : sources.modules) {
        Print("  %s\n", path.c_str());
        try {
            auto module = Pkcs11Module::Acquire(path);
            // Stored before the tokens are read, so the caller holds the module even if reading
            // them throws.
            keep.push_back(module);
            auto tokens = module->tokens();
            if (tokens.empty()) Print("    no token present\n");
            for (const auto& token : tokens) ReportToken(module, token, keyless);
        } catch (const Pkcs11Error& e) {
            // A failure counts as a problem if the settings name the modules, because the user
            // asked for them. For the default module it is a warning, since signing may work
            // without it.
            std::string text = std::string("cannot be used: ") + e.what();
            if (sources.modulesNamed)
                findings.problem(text);
            else
                Findings::warning(text);
        }
    }
}

// ---- Certificates ---------------------------------------------------------

// A date as YYYY-MM-DD, whatever the locale.
std::string Day(const std::string& iso) {
    // The first ten characters of an ISO date and time are its date: "2031-04-05T10:00:00Z" gives
    // "2031-04-05".
    return iso.empty() ? std::string("(none)") : iso.substr(0, 10);
}

// Every place the NSS databases were looked for, and what each holds.
void ReportNssDatabases(const NssDatabaseList& list, const CertStore* store) {
    Heading("NSS databases");
    if (list.named) Print("  the ones NssDatabases names\n");
    if (list.places.empty()) Print("  none\n");
    // labels[i] belongs to list.folders[i]; the search for this place's label further down depends
    // on the two having the same order.
    std::vector<std::string> labels = NssTokenLabels(list.folders);
    for (const NssDatabasePlace& place : list.places) {
        Print("  %s (%s): ", place.path.c_str(), place.origin.c_str());
        // A place with an outcome already has its whole answer in that text, so neither the store
        // nor the labels are consulted.
        if (!place.outcome.empty()) {
            Print("%s\n", place.outcome.c_str());
            continue;
        }
        if (!store) {
            Print("not read: the store cannot be opened\n");
            continue;
        }
        std::string leftOut;
        for (const auto& skipped : store->nssDatabasesLeftOut())
            if (skipped.folder == place.path) leftOut = skipped.why;
        if (!leftOut.empty()) {
            Print("not read: %s\n", leftOut.c_str());
            continue;
        }
        std::string label;
        for (std::size_t i = 0; i < list.folders.size(); ++i)
            if (list.folders[i] == place.path) label = labels[i];
        // Records do not name their database folder. They are matched by three things together: a
        // PKCS#11 key, the NSS softoken library as its module, and the token label that belongs to
        // this folder.
        std::vector<std::string> names;
        for (const CertRecord& record : store->certificatesReadSoFar()) {
            const auto& key = record.keyLocation();
            if (key && key->source == KeyLocation::Source::Pkcs11 && key->modulePath == kNssSoftokenLibrary &&
                key->tokenLabel == label)
                names.push_back("\"" + record.displayName() + "\"");
        }
        // The first name is led in by ": " and later ones by ", ", so two names give: read, 2
        // certificates with a key: "A", "B". With no name the line ends after "key".
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? ": " : ", ") + name;
        Print("read, %zu certificate%s with a key%s\n", names.size(), names.size() == 1 ? "" : "s", joined.c_str());
    }
}

// Opens the store once for both the NSS section and the certificate list, then gives for each
// certificate whether it would be offered and, if not, why.
void ReportCertificates(const CertStoreSources& sources, const NssDatabaseList& nss, const KeylessOnTokens& keyless,
                        Findings& findings) {
    std::unique_ptr<CertStore> store;
    // Points into the store's own list, so it may be used only while store is alive and not null.
    const std::vector<CertRecord>* records = nullptr;
    std::string failure;
    try {
        store = CertStore::Open(sources);
        records = &store->certificates();
    } catch (const CSignException& e) {
        std::string detail = e.detail().value_or("");
        failure = e.message().value_or("") + (detail.empty() ? "" : " (" + detail + ")");
        // certificates() can throw after Open has succeeded. Dropping the store makes both
        // failures look alike to the code below, which tests just for null.
        store.reset();
    }
    // Comes before the check for a failed store, so the NSS places are printed in either case.
    ReportNssDatabases(nss, store.get());

    Heading("Certificates");
    struct stat st {};
    bool folder = stat(sources.softwareDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    Print("  Software store: %s%s\n", sources.softwareDir.c_str(), folder ? "" : " (not there)");
    if (!store) {
        findings.problem("the certificate store cannot be opened: " + failure);
        return;
    }
    int offered = 0;
    for (const CertRecord& record : *records) {
        Print("  \"%s\" issued by \"%s\", valid %s to %s", record.displayName().c_str(),
              record.issuerCommonName().c_str(), Day(record.validFromIso()).c_str(), Day(record.validToIso()).c_str());
        if (!record.friendlyName().empty()) Print(", \"%s\"", record.friendlyName().c_str());
        if (!record.providerName().empty()) Print(", %s", record.providerName().c_str());
        Print("\n");

        // Reasons add up: an expired certificate without a key shows both, joined by "; ".
        std::vector<std::string> reasons;
        // X509_cmp_current_time gives a positive value for a time still to come, a negative one
        // for a time that has passed, and 0 on error. An unreadable date therefore adds no reason.
        if (record.notBefore() && X509_cmp_current_time(record.notBefore()) > 0) reasons.push_back("not valid yet");
        if (record.notAfter() && X509_cmp_current_time(record.notAfter()) < 0) reasons.push_back("expired");
        if (!record.hasPrivateKeyInfo()) {
            // The most telling explanation wins: a token that holds the certificate but no key
            // object, then a missing .key file, then the system's text for the error. An error
            // number of 0 is worded as a missing file.
            auto token = keyless.find(record.thumbprint());
            if (token != keyless.end())
                reasons.push_back("no key: no key object with its CKA_ID on " + token->second);
            else if (record.keyError() == ENOENT && !record.friendlyName().empty())
                reasons.push_back("no key: no file " + record.friendlyName() + ".key beside it");
            else
                reasons.push_back(std::string("no key: ") +
                                  std::strerror(record.keyError() ? record.keyError() : ENOENT));
        }
        if (!reasons.empty()) {
            std::string joined;
            for (const auto& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
            Print("    not offered: %s\n", joined.c_str());
            continue;
        }
        // The store pairs a key file with its certificate by name alone.
        const auto& key = *record.keyLocation();
        std::string keyNote;
        if (key.source == KeyLocation::Source::Software) {
            // Cuts the name after the last slash. Without a slash rfind gives npos, and npos + 1
            // is 0, so the whole text is kept.
            std::string keyName = key.keyFile.substr(key.keyFile.rfind('/') + 1);
            // The continue statements in this switch go on with the next certificate, so a wrong
            // or unreadable key is not counted as offered. An encrypted key cannot be compared
            // without its password; it stays offered, with a note.
            switch (CheckKeyFile(key.keyFile, record.certificate())) {
                case KeyFileMatch::Matches: break;
                case KeyFileMatch::OtherKey:
                    Print(
                        "    key does not match: %s holds the key of another certificate; a signature made with it "
                        "would not verify\n",
                        keyName.c_str());
                    continue;
                case KeyFileMatch::Unreadable:
                    Print("    key cannot be used: %s is not a private key that can be read\n", keyName.c_str());
                    continue;
                case KeyFileMatch::Encrypted:
                    keyNote = " (" + keyName + " is encrypted: whether it matches shows when its password is given)";
                    break;
            }
        }
        // 0x40 is the non-repudiation bit in the first byte of the X.509 key usage. A byte of 0xC0
        // (digital signature and non-repudiation) passes, 0x80 (digital signature alone) does not,
        // and 0 is shown as "not given".
        if (!(record.keyUsageByte() & 0x40)) {
            Print("    offered only with \"Show all certificates\": key usage %s%s\n",
                  record.keyUsageByte() ? "without non-repudiation" : "not given", keyNote.c_str());
            continue;
        }
        Print("    offered%s\n", keyNote.c_str());
        ++offered;
    }
    if (records->empty()) Print("  no certificate\n");
    // Certificates offered only with "Show all certificates" are not in the count, so a store
    // holding nothing else still gets this problem.
    if (offered == 0) findings.problem("no certificate is offered for signing");
}

// ---- Browsers -------------------------------------------------------------

std::vector<std::string> BuildIds(const char* list) {
    // A build that names no ids gives an empty list, for which RegisterAdvice prints a placeholder
    // instead.
    return SplitList(list, ',');
}

// The registration command as this installation has it.
std::string RegisterCommand() {
    std::string beside = platform::ExecutableDir() + "/quiravel-signing-extension-register";
    // The full path is used when the command lies beside this program and may be run; otherwise
    // the bare name is left for the shell to find in PATH.
    return access(beside.c_str(), X_OK) == 0 ? beside : std::string("quiravel-signing-extension-register");
}

// What to run so that a browser can start this program: the registration
// with the extension ids (the build's, when it names some).
// For the browser families installed, or both when none is.
std::string RegisterAdvice() {
    bool chromium = false, firefox = false;
    for (const auto& place : ManifestPlaces())
        if (!BrowserInstalled(place).empty()) (place.firefox ? firefox : chromium) = true;
    // With no browser found, the advice covers both families, so that the command is complete
    // whichever gets installed.
    if (!chromium && !firefox) chromium = firefox = true;
    std::string command = RegisterCommand();
    // Each id repeats the option: "a,b" for --chrome-extension gives " --chrome-extension a
    // --chrome-extension b". The leading space lets the result be appended to the command
    // directly.
    auto options = [&](const char* option, const char* list, const char* placeholder) {
        auto ids = BuildIds(list);
        if (ids.empty()) return std::string(" ") + option + " " + placeholder;
        std::string text;
        for (const auto& id : ids) text += std::string(" ") + option + " " + id;
        return text;
    };
    if (chromium) command += options("--chrome-extension", QSE_CHROME_EXTENSION_IDS, "EXTENSION_ID");
    if (firefox) command += options("--firefox-extension", QSE_FIREFOX_EXTENSION_IDS, "ADD-ON_ID");
    return command;
}

std::string PermissionText(const FlatpakPermission& permission) {
    switch (permission.grant) {
        case FlatpakPermission::Grant::Granted: return "granted";
        case FlatpakPermission::Grant::NotGranted: return "not granted";
        case FlatpakPermission::Grant::CannotTell: break;
    }
    return "cannot tell";
}

// Whether an installed browser can start this program through its
// manifest; when none can, the one finding says what to do.
bool ReportBrowsers(Findings& findings) {
    Heading("Browsers");
    Print("  Host name: %s\n", QSE_NATIVE_HOST_NAME);
    auto checks = CheckManifests(QSE_NATIVE_HOST_NAME, SelfPath(), BuildIds(QSE_CHROME_EXTENSION_IDS),
                                 BuildIds(QSE_FIREFOX_EXTENSION_IDS));
    // Needed before the loop that prints, because it decides how other browsers' faults weigh. If
    // one browser works, a fault in another installed one is a problem of its own; if none works,
    // the faults are warnings and a single finding at the end sums them up.
    bool anyCan = false;
    for (const auto& check : checks) anyCan = anyCan || check.canStart;
    const ManifestCheck* locked = nullptr;  // right, installed, and kept in its sandbox
    bool emptyOnly = true;                  // every installed browser's manifest only lacks extensions
    for (const auto& check : checks) {
        Print("  %s (%s): %s\n", check.browser.c_str(), check.perUser ? "this user" : "every user", check.file.c_str());
        for (const auto& note : check.notes) Print("    %s\n", note.c_str());
        for (const auto& problem : check.problems) {
            if (anyCan && !check.installed.empty())
                findings.problem(check.file + ": " + problem);
            else
                Findings::warning(problem);
        }
        if (check.installed.empty()) {
            Print("    the browser is not installed\n");
        } else {
            Print("    browser: %s\n", check.installed.c_str());
            if (!check.right && !check.allowsNoExtension) emptyOnly = false;
        }
        if (!check.flatpakApp.empty() && check.right && !check.installed.empty()) {
            Print("    permission to start programs outside its sandbox (%s): %s, from %s\n", kFlatpakHostBusName,
                  PermissionText(check.permission).c_str(), check.permission.source.c_str());
            // Keeps the first such browser. The pointer refers to an element of checks, which is
            // not changed afterwards.
            if (!check.canStart && !locked) locked = &check;
        }
        Print("    %s this program\n", check.canStart ? "can start" : "cannot start");
    }
    if (checks.empty()) {
        Print("  no browser has a manifest for this host; looked in:\n");
        for (const auto& place : ManifestPlaces()) Print("    %s\n", ManifestFolder(place).c_str());
    }
    if (anyCan) return true;

    std::string finding = "no installed browser can start this program: ";
    // A locked browser comes first because its manifest is already right: registering again would
    // change nothing, and the permission is what is lacking.
    if (locked) {
        finding += locked->browser + " may not start programs outside its sandbox" +
                   (locked->permission.grant == FlatpakPermission::Grant::CannotTell ? " (cannot tell)" : "") +
                   "; allowing it lets the browser run any program of this user: flatpak override --user "
                   "--talk-name=" +
                   kFlatpakHostBusName + " " + locked->flatpakApp;
    } else {
        // checks covers browsers that have a manifest, so it cannot tell whether a browser without
        // one is installed; that is looked up from all the known places.
        bool installedManifest = false, installedBrowser = false;
        for (const auto& check : checks) installedManifest = installedManifest || !check.installed.empty();
        for (const auto& place : ManifestPlaces())
            installedBrowser = installedBrowser || !BrowserInstalled(place).empty();
        if (!installedBrowser)
            finding +=
                "no browser it works with is installed (Chrome, Chromium, Brave, Edge, Vivaldi or Firefox, "
                "as a program in PATH, a Flatpak or a Snap)";
        else if (!installedManifest)
            finding +=
                checks.empty() ? "no browser has a manifest for it" : "no installed browser has a manifest for it";
        else if (emptyOnly)
            finding += "its manifests allow no extension yet";
        else
            finding += "its manifests are not right (see above)";
        // The remaining cases end in the same advice, since registering writes the manifests that
        // are absent, empty or wrong.
        finding += "; register it with the extension's id: " + RegisterAdvice();
    }
    findings.problem(finding);
    return false;
}

// ---- quiravel:// ----------------------------------------------------------

std::vector<std::string> EnvList(const char* name, const char* fallback) {
    auto value = platform::GetEnv(name);
    std::vector<std::string> list = SplitList(value && !value->empty() ? *value : fallback, ':');
    for (auto& entry : list)
        while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    return list;
}

// The value of a key in a section of a desktop-entry style file.
std::optional<std::string> KeyFileValue(const std::string& path, const std::string& section, const std::string& key) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inSection = line == "[" + section + "]";
            continue;
        }
        // Desktop files may repeat a key such as Exec in their action sections, so keys outside
        // the wanted section must not match.
        if (!inSection) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        std::string value = line.substr(eq + 1);
        value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
        return value;
    }
    return std::nullopt;
}

std::vector<std::string> ApplicationDirs() {
    // The user's folder comes first, and the order is the precedence: FindDesktopFile takes the
    // first file of a name, so a user's entry hides a system one.
    std::vector<std::string> dirs{platform::UserDataDir() + "/applications"};
    for (const auto& dir : EnvList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        dirs.push_back(dir + "/applications");
    return dirs;
}

std::string FindDesktopFile(const std::string& id) {
    // An id is a bare file name. With a slash in it, the joined path could leave the application
    // folders.
    if (id.find('/') != std::string::npos) return {};
    for (const auto& dir : ApplicationDirs()) {
        std::string path = dir + "/" + id;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return {};
}

// The default application of the scheme as the desktop's MIME rules choose
// it: the mimeapps.list files in their order, then any application that
// declares the type.
std::string UrlHandler(std::string& source) {
    std::vector<std::string> lists;
    std::vector<std::string> desktops;
    if (auto current = platform::GetEnv("XDG_CURRENT_DESKTOP"))
        for (const auto& name : SplitList(*current, ':')) {
            std::string lower;
            for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            desktops.push_back(lower);
        }
    auto addDir = [&](const std::string& dir) {
        // The lists for the current desktop go before the general one of the same folder: for
        // "ubuntu:GNOME" the order is ubuntu-mimeapps.list, gnome-mimeapps.list, mimeapps.list.
        for (const auto& desktop : desktops) lists.push_back(dir + "/" + desktop + "-mimeapps.list");
        lists.push_back(dir + "/mimeapps.list");
    };
    addDir(platform::UserConfigDir());
    for (const auto& dir : EnvList("XDG_CONFIG_DIRS", "/etc/xdg")) addDir(dir);
    for (const auto& dir : ApplicationDirs()) addDir(dir);
    for (const auto& list : lists) {
        auto value = KeyFileValue(list, "Default Applications", kUrlSchemeType);
        if (!value) continue;
        for (const auto& id : SplitList(*value, ';')) {
            // An entry may outlive its application. An id without a desktop file is passed over,
            // and the next id or the next list decides.
            if (!FindDesktopFile(id).empty()) {
                source = list;
                return id;
            }
        }
    }
    for (const auto& dir : ApplicationDirs()) {
        // The smart pointer closes the folder on the early return below as well. A folder that
        // does not exist is skipped.
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d.get())) {
            std::string name = e->d_name;
            // ".desktop" has eight characters, so the size test leaves out a file with no name
            // before the ending.
            if (name.size() > 8 && name.ends_with(".desktop")) names.push_back(name);
        }
        // readdir gives names in no fixed order; sorting makes the choice between several
        // declaring applications the same on every run.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            auto types = KeyFileValue(dir + "/" + name, "Desktop Entry", "MimeType");
            if (!types) continue;
            for (const auto& type : SplitList(*types, ';'))
                if (type == kUrlSchemeType) {
                    source = dir + "/" + name + " (declares the type; no default is set)";
                    return name;
                }
        }
    }
    return {};
}

// The program an Exec line starts.
std::string ExecProgram(const std::string& exec) {
    std::string program;
    if (!exec.empty() && exec.front() == '"') {
        auto end = exec.find('"', 1);
        program = exec.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        program = exec.substr(0, exec.find(' '));
    }
    if (program.empty() || program.find('/') != std::string::npos) return program;
    std::string found = platform::FindProgram(program);
    return found.empty() ? program : found;
}

bool ReportUrlHandler(Findings& findings) {
    Heading("quiravel:// links");
    std::string source;
    std::string id = UrlHandler(source);
    if (id.empty()) {
        // No handler at all is printed but not recorded as a problem; a handler that starts
        // another program is.
        Print("  no application handles %s\n", kUrlSchemeType);
        return false;
    }
    std::string file = FindDesktopFile(id);
    std::string exec = KeyFileValue(file, "Desktop Entry", "Exec").value_or("");
    Print("  handler: %s (from %s)\n  %s: Exec=%s\n", id.c_str(), source.c_str(), file.c_str(), exec.c_str());
    std::string program = ExecProgram(exec);
    // Both sides are resolved, so a handler that reaches this program through a symbolic link
    // counts as right.
    if (!program.empty() && RealPath(program) == SelfPath()) {
        Print("    right\n");
        return true;
    }
    findings.problem("the handler does not start this program (" + SelfPath() + ")");
    return false;
}

// ---- The diagnostic log ---------------------------------------------------

void ReportLog() {
    Heading("Diagnostic log");
    std::string path = LogPath();
    if (LogActive())
        Print("  on: %s\n", path.c_str());
    else
        Print("  off (an empty file %s switches it on)\n", path.c_str());
}

void PrintHelp() {
    // This text is passed as the format itself, so a percent sign added to it has to be doubled.
    Print(
        "Usage: quiravel-signing-extension [--diagnose | --version | --help]\n"
        "       quiravel-signing-extension --import-pkcs12 FILE [--with-chain]\n"
        "       quiravel-signing-extension --list-store | --remove-from-store IDENTIFIER\n"
        "       quiravel-signing-extension about [cs | sk | en]\n"
        "\n"
        "The signing helper of web forms. Browsers start it by themselves (native\n"
        "messaging, or a quiravel:// link); it is not meant to be started by hand.\n"
        "\n"
        "  --diagnose  show what the program finds for signing on this system;\n"
        "              the exit code is 0 when an installed browser can start it\n"
        "  --version   show the version\n"
        "  --help      show this text\n"
        "  --import-pkcs12, --list-store, --remove-from-store\n"
        "              bring a .p12 file into the software store, list it, remove an entry\n"
        "  --with-chain\n"
        "              with --import-pkcs12: the file's CA certificates also become\n"
        "              task-signing roots\n"
        "  about       show the About window (in Czech, Slovak or English)\n"
        "\n"
        "The manual page quiravel-signing-extension(1) tells more.\n");
}

}  // namespace

int RunDiagnose() {
    Print("%s %s (%sb)\n", GetProductName().c_str(), GetProductVersion().c_str(), BuildBitsText().c_str());
    Print("Program: %s\n", SelfPath().c_str());
    Findings findings;

    Heading("Settings");
    ReportSettingsFile(SystemSettingsPath());
    ReportSettingsFile(UserSettingsPath());

    ReportTrust(findings);

    CertStoreSources sources = CertStoreSources::FromSettings();
    NssDatabaseList nss = NssDatabaseList::FromSettings();
    // Gives the store the same database folders that the NSS section lists, so the two describe
    // the same places.
    sources.nssDatabases = nss.folders;
    KeylessOnTokens keyless;
    std::vector<std::shared_ptr<Pkcs11Module>> modules;  // kept for the certificates below
    ReportModules(sources, findings, keyless, modules);
    ReportCertificates(sources, nss, keyless, findings);
    // Findings in the card report are part of its text; they do not reach the closing list or the
    // verdict. The text goes in as an argument because reader and token names in it may contain
    // percent signs.
    Print("%s", CardReport().c_str());

    bool browserCanStart = ReportBrowsers(findings);
    ReportUrlHandler(findings);

    ReportLog();

    // Cannot be reached when no browser can start the program, as ReportBrowsers then records a
    // problem itself.
    if (findings.problems.empty()) {
        Print("\nReady for signing.\n");
        return 0;
    }
    Print(browserCanStart ? "\nA browser can start this program; still to do for signing:\n"
                          : "\nNot ready for signing:\n");
    for (const auto& problem : findings.problems) Print("  - %s\n", problem.c_str());
    return browserCanStart ? 0 : 1;
}

// An empty result means the arguments name no command handled here, and the caller has to go on
// with them; a number is the exit code of a command that has run. Only the first argument is
// looked at.
std::optional<int> RunTerminalCommand(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    std::string command = argv[1];
    if (command == "--version") {
        Print("%s %s\n", GetProductName().c_str(), GetProductVersion().c_str());
        return 0;
    }
    if (command == "--help") {
        PrintHelp();
        return 0;
    }
    if (command == "--diagnose") {
        int code = RunDiagnose();
        // Pushes out the buffered report here, so it is complete however the caller ends the
        // process.
        std::fflush(stdout);
        return code;
    }
    return std::nullopt;
}

}  // namespace qse
