#include "tasks/EvkSigner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/DiagnosticLog.h"
#include "common/ResText.h"
#include "common/Settings.h"
#include "common/TextUtil.h"
#include "platform/Environment.h"

namespace qse {

namespace {

constexpr const char* kProgramName = "Everkeep";
constexpr const char* kReplyName = "output.io2";
// InstallDir is read into 508 UTF-16 units, its terminator included.
constexpr std::size_t kMaxInstallDirUnits = 507;
// A reply is well below this; a longer one is not a reply of the exchange.
constexpr std::uint64_t kMaxReply = 511;

// One line of the reply from its start, without trailing CR and LF, and
// where the next line starts; absent when the text holds no line at all.
struct Line {
    std::string_view text;
    std::string_view rest;
};

Line SplitLine(std::string_view text) {
    std::size_t end = text.find('\n');
    Line line{text.substr(0, end), end == std::string_view::npos ? std::string_view() : text.substr(end + 1)};
    while (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    return line;
}

// The decimal value at the start of a text as the C library reads it
// (leading blanks, an optional sign, digits up to the first other
// character), held to the 32-bit range; 0 when there are no digits.
std::int32_t LeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Whether the coordinates can go into the result document as they are:
// no control characters, which an XML document cannot carry.
bool PrintableText(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
    }
    return true;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

CSignException EvkFailure(EvkMessage message) {
    // An entry that is there but empty leaves the message to the kind's default.
    return CSignException(ErrorKind::VisualSignature, FormatResString(message), true);
}

void CEvkSigner::sendAreaRequest(const std::string& pdfText) {
    // The count is of UTF-16 units, as the program reads it; the text itself
    // goes as its UTF-8 bytes.
    if (!writeLine("getarea") || !writeLine(std::to_string(Utf16Length(pdfText))) || !writeLine(pdfText))
        throw EvkFailure(kEvkCannotSend);
    if (!closeInput()) throw EvkFailure(kEvkCannotSend);
}

bool CEvkSigner::runProgram(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!child_.start(path, argv, environment)) return false;
    return waitForExit();
}

CEvkSignerFile::CEvkSignerFile() {
    try {
        std::string base = platform::TempDir();
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string folder = base + "/EVKXXXXXX";
        if (!mkdtemp(folder.data())) throw EvkFailure(kEvkCannotSend);
        tempDirectory_ = folder;
        // The user's umask could only take rights away, never give them.
        if (chmod(tempDirectory_.c_str(), S_IRWXU) != 0) throw EvkFailure(kEvkCannotSend);
        std::string request = tempDirectory_ + "/EVKXXXXXX.tmp";
        int fd = mkostemps(request.data(), 4, O_CLOEXEC);  // created new, mode 0600
        if (fd < 0) throw EvkFailure(kEvkCannotSend);
        requestHandle_ = fd;
        requestFileName_ = request;
    } catch (...) {
        cleanup();
        throw;
    }
}

CEvkSignerFile::~CEvkSignerFile() {
    cleanup();
}

bool CEvkSignerFile::writeLine(const std::string& text) {
    // A line whose text did not go out entirely must not count as written.
    return requestHandle_ >= 0 && WriteAll(requestHandle_, text) && WriteAll(requestHandle_, "\n");
}

bool CEvkSignerFile::closeInput() {
    if (requestHandle_ < 0) return true;
    int fd = requestHandle_;
    requestHandle_ = -1;
    return close(fd) == 0;
}

bool CEvkSignerFile::startBridge() {
    std::optional<std::string> installDir = ReadSettingString(kEverkeepKey, "InstallDir", kMaxInstallDirUnits);
    if (!installDir) {
        errno = ENOENT;
        throw EvkFailure(kEvkNotInstalled);
    }
    // The setting names the program's folder with its final slash; its
    // temporary folder is the exchange folder, where the reply then lands.
    std::string program = *installDir + kProgramName;
    if (!runProgram(program, {"/io2", requestFileName_},
                    {"TMP=" + tempDirectory_, "TEMP=" + tempDirectory_, "TMPDIR=" + tempDirectory_})) {
        int error = errno;
        Log(LogBox::None, nullptr, "Signer could not be run: %s: %s", program.c_str(),
            SystemErrorText(static_cast<std::uint32_t>(error)).c_str());
        errno = error;
        return false;
    }
    return true;
}

bool CEvkSignerFile::waitForExit() {
    platform::ChildEnd end = child_.wait();
    if (end.interruptedBy != 0) {
        // This process is being ended; the program was asked to end with it,
        // and the user's document goes before this process does.
        Log(LogBox::None, nullptr, "Signer stopped: this process received signal %d", end.interruptedBy);
        cleanup();
        platform::EndBySignal(end.interruptedBy);
    }
    return end.ended;
}

TaskStatus CEvkSignerFile::readAreaReply(std::int32_t& code, std::string& coords) {
    replyFile_ = platform::RegularFile::open(tempDirectory_ + "/" + kReplyName);
    if (!replyFile_) throw EvkFailure(kEvkCannotRead);
    std::string reply;
    if (!replyFile_.readAll(kMaxReply, reply)) {
        if (errno == EFBIG)
            Log(LogBox::None, nullptr, "Signer response refused: longer than %d bytes", static_cast<int>(kMaxReply));
        throw EvkFailure(kEvkCannotRead);
    }
    if (reply.empty()) {
        errno = ENODATA;
        throw EvkFailure(kEvkCannotRead);
    }
    Log(LogBox::None, nullptr, "Signer response: %s", reply.c_str());
    errno = 0;
    if (!IsValidUtf8(reply)) throw EvkFailure(kEvkWrongFormat);

    if (reply.find('\n') == std::string::npos) throw EvkFailure(kEvkCannotRead);
    Line status = SplitLine(reply);
    TaskStatus result = TaskStatus::Ok;
    if (status.text == "0") {
        code = 0;
    } else {
        code = LeadingInteger(status.text);
        if (code == 0) throw EvkFailure(kEvkWrongFormat);
        result = code == -2 ? TaskStatus::Cancelled : TaskStatus::Failed;
    }

    if (status.rest.empty()) throw EvkFailure(kEvkCannotRead);
    Line area = SplitLine(status.rest);
    if (area.text.empty() || !PrintableText(area.text)) throw EvkFailure(kEvkWrongFormat);
    coords.append(area.text);
    return result;
}

void CEvkSignerFile::closeOutput() {
    replyFile_ = platform::RegularFile();
}

void CEvkSignerFile::cleanup() {
    closeInput();
    closeOutput();
    if (tempDirectory_.empty()) return;
    // The folder is this run's alone: the request, the reply and whatever
    // the program left in its temporary folder go with it.
    std::error_code ignored;
    std::filesystem::remove_all(tempDirectory_, ignored);
    tempDirectory_.clear();
}

}  // namespace qse
