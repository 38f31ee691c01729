/*
 * Carries out the terminal commands that import a PKCS #12 file into the software store, list the
 * store and remove entries from it. RunStoreCommand picks the command and turns exceptions that
 * reach it into a message and exit code 1. An import settles its arguments and folders first, then
 * reads the file, then asks for the password, and writes only after that. ReadPassword relies on
 * EchoOff, which shares savedTerminal and echoOff with a signal handler, so only one EchoOff may
 * live at a time.
 */
#include "tools/StoreCommands.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "certs/CertRecord.h"
#include "certs/CertStore.h"
#include "certs/SoftwareStoreWriter.h"
#include "common/Secret.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "common/TrustStore.h"
#include "platform/RegularFile.h"

namespace qse {

namespace {

constexpr const char* kProgram = "quiravel-signing-extension";
constexpr std::size_t kMaxPassword = 1024;
// No PKCS #12 file of a person's certificate comes near this.
constexpr std::uint64_t kMaxPkcs12File = 16 << 20;

int Usage(const std::string& problem) {
    std::cerr << kProgram << ": " << problem << "\n"
              << "usage: " << kProgram << " --import-pkcs12 FILE [--with-chain]\n"
              << "       " << kProgram << " --list-store\n"
              << "       " << kProgram << " --remove-from-store IDENTIFIER\n";
    return 2;
}

int Fail(const std::string& message) {
    std::cerr << kProgram << ": " << message << "\n";
    return 1;
}

// The terminal's settings while echo is off, for the signal handler.
struct termios savedTerminal;
// Set only after echo has been switched off, so that the handler and the destructor do not write
// settings to a terminal that was left as it was. The type is one that a signal handler may read.
volatile sig_atomic_t echoOff = 0;

extern "C" void RestoreEchoAndDie(int signal) {
    if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    ::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so the raised one takes effect on return. With
    // the default action back in place, the process then ends by that signal, and the caller sees
    // the true cause.
    raise(signal);
}

// Echo off on the terminal of standard input while it lives, also when an
// interrupt ends the process.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // Line mode lets the terminal handle the erase keys itself, so that read gets the line as
        // corrected.
        quiet.c_lflag |= ICANON;
        struct sigaction action {};
        action.sa_handler = RestoreEchoAndDie;
        sigemptyset(&action.sa_mask);
        // The handlers go in before echo goes off, so that an interrupt during the prompt finds
        // the one that restores it. The former actions are kept for the destructor.
        for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &action, &previous_[i]);
        // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt
        // do not become part of the password.
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) echoOff = 1;
    }
    ~EchoOff() {
        // Echo comes back while the handlers still stand; giving them up first would let an
        // interrupt in between leave the terminal silent.
        if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoOff = 0;
        for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr int kSignals[4] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    struct sigaction previous_[4]{};
};

// The password: asked on the terminal without echo, or the first line of
// standard input when that is not a terminal. Read a byte at a time, so
// that no buffer keeps a copy.
std::optional<Secret> ReadPassword(const std::string& prompt, std::string& error) {
    // With input from a pipe or file there is neither prompt nor echo change, and echo stays
    // empty. Otherwise its destructor restores the terminal on each return below.
    bool terminal = isatty(STDIN_FILENO) == 1;
    std::optional<EchoOff> echo;
    if (terminal) {
        // Echo goes off before the prompt shows, so nothing typed after it
        // is echoed.
        echo.emplace();
        std::cerr << prompt << std::flush;
    }
    Secret password = Secret::WithCapacity(kMaxPassword);
    bool readAny = false;
    for (;;) {
        char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        // A signal that was handled without ending the process is no read error; the read is
        // simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("the password cannot be read: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        readAny = true;
        if (c == '\n') break;
        // Checked after the newline test, so a password that exactly fills the capacity is
        // accepted when the line ends there. One more byte is an error, not a silent cut.
        if (password.size() == password.capacity()) {
            c = 0;
            error = "the password is longer than " + std::to_string(kMaxPassword) + " bytes";
            return std::nullopt;
        }
        password.append(std::string_view(&c, 1));
        c = 0;
    }
    // The Enter key was not echoed, so the cursor still stands behind the prompt.
    if (terminal) std::cerr << "\n";
    // Empty input without even a newline means that no password was supplied. A lone newline
    // counts as an empty password, and so does end of input at a terminal.
    if (!readAny && !terminal) {
        error = "no password on standard input (its first line is the password)";
        return std::nullopt;
    }
    // A line from a file written on another system.
    if (!password.empty() && password.view().back() == '\r') {
        Secret trimmed = Secret::WithCapacity(password.size());
        trimmed.append(password.view().substr(0, password.size() - 1));
        return trimmed;
    }
    return password;
}

void PrintRecord(const CertRecord& record) {
    std::cout << "  Identifier:  " << record.identifier() << "\n"
              << "  Subject:     " << NameText(record.subjectName()) << "\n"
              << "  Issuer:      " << NameText(record.issuerName()) << "\n"
              << "  Valid:       " << record.validFromIso() << " to " << record.validToIso()
              << (record.isValidNow() ? "" : " (not valid now)") << "\n";
}

// Returns 2 for wrong arguments and 1 for a failure. With --with-chain the import can succeed and
// the call still return 1, when only the chain could not be added.
int ImportPkcs12(const std::vector<std::string>& args) {
    std::string file;
    bool withChain = false;
    for (const auto& arg : args) {
        // The option may stand before or after the file. A second file name is refused, and a file
        // whose name begins with "--" has to be given with a path, as ./--name.
        if (arg == "--with-chain")
            withChain = true;
        else if (arg.starts_with("--") || !file.empty())
            return Usage("unexpected argument \"" + PrintableText(arg) + "\"");
        else
            file = arg;
    }
    if (file.empty()) return Usage("--import-pkcs12 needs the file to import");

    std::string storeDir = CertStoreSources::FromSettings().softwareDir;
    std::string rootsDir = TrustedRootsDir();
    if (withChain) {
        std::cerr << kProgram << ": warning: --with-chain adds the CA certificates of the file to the task-signing "
                  << "roots (" << PrintableText(rootsDir) << ").\n"
                  << "  A task package signed under one of them may order a signature with your certificates "
                  << "without asking you,\n"
                  << "  and they are trusted for HTTPS connections too. Use this only when your form provider tells "
                  << "you that\n"
                  << "  this certification authority signs its task packages.\n";
        // Tried before the file is read and the password asked, so that an unwritable roots folder
        // stops the command while the store is still unchanged.
        try {
            CheckFolderWritable(rootsDir);
        } catch (const StoreWriteError& e) {
            return Fail(std::string("the task-signing roots cannot be written: ") + e.what() +
                        "; nothing was imported");
        }
    }

    platform::RegularFile input = platform::RegularFile::open(file);
    std::string bytes;
    // The smaller limit applies: a configured download size of 1 MiB also holds for this file, and
    // a larger one does not raise the 16 MiB.
    const std::uint64_t maxSize = std::min(kMaxPkcs12File, MaxDownloadSize());
    if (!input || !input.readAll(maxSize, bytes))
        return Fail(PrintableText(file) + ": cannot be read: " +
                    (errno == EFBIG    ? "larger than " + std::to_string(maxSize) + " bytes"
                     : errno == EINVAL ? std::string("not a regular file")
                                       : std::string(std::strerror(errno))));

    std::string error;
    std::optional<Secret> password = ReadPassword("Password of " + PrintableText(file) + ": ", error);
    if (!password) return Fail(error);

    try {
        Pkcs12Contents contents = ReadPkcs12(bytes, *password);
        // The password that opened the file is passed on to protect the stored key, so the user
        // has no second one to remember.
        ImportedEntry entry =
            ImportIntoSoftwareStore(storeDir, contents.certificate.get(), contents.key.get(), *password);
        CertRecord record(contents.certificate.get());
        std::cout << (entry.replaced ? "Replaced " : "Imported ") << "\"" << PrintableText(entry.name) << "\" in "
                  << PrintableText(storeDir) << "\n";
        PrintRecord(record);
        std::cout << "  The private key is kept encrypted under the password of the file; signing asks for it.\n";
        if (entry.dirShared)
            std::cerr << kProgram << ": warning: " << PrintableText(storeDir)
                      << " may be read by other users (chmod 700 it)\n";
        if (withChain) {
            // Caught here and not by the outer handler, whose message says that nothing was
            // imported; by now the certificate is in the store.
            try {
                WrittenRoots roots = WriteTrustedRootCertificates(rootsDir, contents.chain.get());
                for (const auto& name : roots.written)
                    std::cout << "Added task-signing root " << PrintableText(rootsDir) << "/" << name << "\n";
                for (const auto& name : roots.present)
                    std::cout << "Task-signing root " << PrintableText(rootsDir) << "/" << name
                              << " is already there\n";
                for (const auto& subject : roots.skipped)
                    std::cout << "Not a CA certificate, not added: " << subject << "\n";
                // Roots already there count as found, so this message appears only when the file
                // gave none at all.
                if (roots.written.empty() && roots.present.empty())
                    std::cout << "The file holds no CA certificates; no task-signing root was added.\n";
            } catch (const StoreWriteError& e) {
                return Fail(std::string("the certificate was imported, but its chain was not added: ") + e.what());
            }
        }
    } catch (const StoreWriteError& e) {
        return Fail(PrintableText(file) + ": " + e.what() + "; nothing was imported");
    }
    return 0;
}

int ListStore() {
    CertStoreSources sources = CertStoreSources::FromSettings();
    // With the modules taken out of the configured sources, the listing concerns the software
    // store and does not touch card modules.
    sources.modules.clear();
    sources.modulesNamed = false;
    std::unique_ptr<CertStore> store;
    try {
        store = CertStore::Open(sources);
    } catch (const CSignException&) {
        return Fail(PrintableText(sources.softwareDir) + ": cannot be read");
    }
    const auto& records = store->certificates();
    if (records.empty()) {
        std::cout << "No certificates in " << PrintableText(sources.softwareDir) << "\n";
        return 0;
    }
    std::cout << "Certificates in " << PrintableText(sources.softwareDir) << ":\n";
    for (const auto& record : records) {
        std::cout << "\n" << PrintableText(record.friendlyName()) << "\n";
        PrintRecord(record);
        std::cout << "  Private key: " << (record.hasPrivateKeyInfo() ? "yes" : "no") << "\n";
    }
    return 0;
}

int RemoveFromStore(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("--remove-from-store needs one certificate identifier");
    std::string dir = CertStoreSources::FromSettings().softwareDir;
    try {
        std::vector<std::string> removed = RemoveFromSoftwareStore(dir, args[0]);
        // Nothing removed is a failure, so that a mistyped identifier does not look like success.
        // More than one entry can go under one identifier, and each is named.
        if (removed.empty()) return Fail("no certificate with the identifier " + args[0] + " in " + PrintableText(dir));
        for (const auto& name : removed) std::cout << "Removed \"" << PrintableText(name) << "\"\n";
    } catch (const StoreWriteError& e) {
        return Fail(e.what());
    }
    return 0;
}

}  // namespace

int RunStoreCommand(int argc, char** argv) {
    // Needs argc of at least 2, with argv[1] accepted by IsStoreCommand; a command other than the
    // two tested below is taken as --list-store.
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "--import-pkcs12") return ImportPkcs12(args);
        if (command == "--remove-from-store") return RemoveFromStore(args);
        if (!args.empty()) return Usage("--list-store takes no arguments");
        return ListStore();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

}  // namespace qse
