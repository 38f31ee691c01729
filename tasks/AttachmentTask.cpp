// The attachment task: a file the user picks, or a document that the scan
// accessory scans, handed back in the result as Base64 with its name.
#include "tasks/AttachmentTask.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Base64Coder.h"
#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "common/ScanAccessory.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "platform/ModuleLoader.h"
#include "platform/RegularFile.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

// A file is read in whole chunks of this size. It is a multiple of 3, so the
// Base64 texts of the chunks join without padding into the text of the file.
constexpr std::size_t kChunkSize = 16191;
constexpr std::int32_t kDefaultScanDpi = 300;

// A resolution as the task gives it: its leading decimal digits, 0 when it
// starts with none (a number past the 32-bit range stays at the largest).
std::int32_t ReadDpi(const std::string& text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = std::min<std::int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<std::int32_t>(value);
}

// The accessory's code for the UI language; null for a language it has no
// code for, the user's default among them.
const char* AccessoryLanguage(LanguageId language) {
    switch (language) {
        case LanguageId::Czech: return "cz";
        case LanguageId::English: return "en";
        case LanguageId::Slovak: return "sk";
        default: return nullptr;
    }
}

// Whether a table answered for a version has what that version needs.
bool Complete(const qse_scan_accessory_table* table, int version) {
    if (!table || table->version != version || !table->scan || !table->free_pdf || !table->set_language) return false;
    return version < QSE_SCAN_ACCESSORY_VERSION || (table->list_devices && table->free_devices && table->scan_device);
}

// The table of the accessory that the ScanAccessory setting names, or null
// (with the reason in the log) when there is none to be had: in the version
// that lists its devices, else in the first version.
const qse_scan_accessory_table* LoadScanAccessory() {
    std::optional<std::string> path = ReadPlatformSetting("ScanAccessory");
    std::string reason;
    if (!path || path->empty()) {
        reason = "no ScanAccessory setting";
    } else if (void* symbol = platform::ModuleSymbolAt(*path, QSE_SCAN_ACCESSORY_ENTRY, &reason)) {
        auto entry = reinterpret_cast<qse_scan_accessory_entry>(symbol);
        reason = *path + " refuses interface versions " + std::to_string(QSE_SCAN_ACCESSORY_VERSION) + " and " +
                 std::to_string(QSE_SCAN_ACCESSORY_VERSION_1);
        for (int version : {QSE_SCAN_ACCESSORY_VERSION, QSE_SCAN_ACCESSORY_VERSION_1}) {
            const qse_scan_accessory_table* table = entry(version);
            if (Complete(table, version)) return table;
            // A table that is there but unusable is the answer; an older
            // version is not tried past it.
            if (table) {
                reason = *path + " has another interface version or an incomplete table";
                break;
            }
        }
    }
    Log(LogBox::None, nullptr, "Scan accessory not available: %s", reason.c_str());
    return nullptr;
}

// Who asks for the scan, as the dialog names them: the run's server, where
// the result goes; otherwise the browser page that handed over the task,
// with the server the task came from when it was downloaded.
std::string Requester(const TaskRun& run) {
    if (!run.runOrigin.empty()) return run.runOrigin;
    if (!run.taskOrigin.empty()) return FormatResString(StringId::RequesterPageWithTask, {run.taskOrigin});
    return FormatResString(StringId::RequesterPage);
}

// The accessory's devices: the names to scan with and the labels for the
// user. An accessory of the first version chooses its device itself.
struct DeviceList {
    std::vector<std::string> names, labels;
};

[[noreturn]] void ThrowCallFailed(const char* call, int code) {
    throw CSignException(ErrorKind::Unknown, {}, 0,
                         std::string("The scan accessory's ") + call + " call failed (" + std::to_string(code) + ")");
}

DeviceList ListDevices(const qse_scan_accessory_table& accessory) {
    DeviceList list;
    if (accessory.version < QSE_SCAN_ACCESSORY_VERSION) {
        list.names.emplace_back();
        list.labels.push_back(FormatResString(StringId::AccessoryScanner));
        return list;
    }
    qse_scan_device* devices = nullptr;
    std::uint32_t count = 0;
    int failed = accessory.list_devices(&devices, &count);
    // Whatever the accessory handed out goes back to it.
    auto release = [&accessory](qse_scan_device* p) { accessory.free_devices(p); };
    std::unique_ptr<qse_scan_device, decltype(release)> owned(devices, release);
    if (failed) ThrowCallFailed("device list", failed);
    if (!devices && count > 0) ThrowCallFailed("device list", -1);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A device without a name cannot be asked for by it.
        if (!devices[i].name || !*devices[i].name) continue;
        list.names.emplace_back(devices[i].name);
        list.labels.emplace_back(devices[i].label && *devices[i].label ? devices[i].label : devices[i].name);
    }
    return list;
}

// Fails the task as a failed read, with the reason in the log.
[[noreturn]] void ThrowTooLarge(const std::string& reason) {
    Log(LogBox::None, nullptr, "Attachment refused: %s", reason.c_str());
    errno = EFBIG;
    throw CSignException::unknown();
}

// Appends the Base64 text of the whole file, read from its start in chunks.
// A read error fails the task rather than cut the file short, and so does a
// file that grows past the limit while it is read.
void ReadAttachmentContent(const platform::RegularFile& file, std::uint64_t limit, std::string& out) {
    char chunk[kChunkSize];
    char encoded[kChunkSize / 3 * 4];
    std::uint64_t total = 0;
    for (;;) {
        long n = file.readUpTo(chunk, kChunkSize);
        if (n < 0) throw CSignException::unknown();
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > limit)
            ThrowTooLarge("the file grew past MaxDownloadSize (" + std::to_string(limit) + " bytes) while it was read");
        // Encoded beside and appended: a resize would zero the bytes first.
        const std::size_t length = Base64Coder::EncodedLength(static_cast<std::size_t>(n));
        Base64Coder::EncodeInto(chunk, static_cast<std::size_t>(n), encoded);
        out.append(encoded, length);
        if (static_cast<std::size_t>(n) < kChunkSize) break;
    }
}

}  // namespace

void AttachmentTask::read(TaskRun& run) {
    XmlNode attachment = run.document.selectNode("//attachment");
    if (!attachment) return;
    if (auto behaviour = attachment.attributeText("attachbehav"); behaviour && !behaviour->empty()) contentReady = true;
    if (auto dpi = attachment.attributeText("dpi")) scanDpi = ReadDpi(*dpi);
}

TaskStatus AttachmentTask::execute(TaskRun& run) {
    if (contentReady) {
        TaskStatus status = runScan(run);
        if (status != TaskStatus::Failed) return status;
        contentReady = false;
    }
    FileDialogRequest ask;
    ask.title = FormatResString(StringId::ProductCaption,
                                {GetProductName(), "32", GetProductVersion(), FormatResString(StringId::Attachment)});
    std::optional<std::string> chosen = GetDialogs().openFile(ask);
    if (!chosen) return TaskStatus::Cancelled;
    path = *chosen;
    // The name leaves the process as the UTF-8 bytes of the file name (a name
    // that is not UTF-8 with U+FFFD in its place, as every result value).
    std::size_t slash = chosen->rfind('/');
    name = slash == std::string::npos ? *chosen : chosen->substr(slash + 1);
    return TaskStatus::Ok;
}

void AttachmentTask::writeResult(ResultForm& form) const {
    XmlNode node = form.target("attachment");
    node.setAttribute("name", name);
    if (contentReady) {
        form.streamText(node, content.size(), [this](std::string& out) { out += content; });
        return;
    }
    // The file is opened here, while the result is written: a file that
    // cannot be read fails the task with the system's reason.
    auto file = std::make_shared<platform::RegularFile>(platform::RegularFile::open(path));
    if (!*file) throw CSignException::unknown();
    // An attachment is bounded as a download is, before any of it is read.
    const std::uint64_t limit = MaxDownloadSize();
    if (file->size() > limit)
        ThrowTooLarge("the file has " + std::to_string(file->size()) + " bytes, more than MaxDownloadSize (" +
                      std::to_string(limit) + " bytes)");
    form.streamText(node, Base64Coder::EncodedLength(file->size()),
                    [file, limit](std::string& out) { ReadAttachmentContent(*file, limit, out); });
}

TaskStatus AttachmentTask::runScan(const TaskRun& run) {
    const qse_scan_accessory_table* accessory = LoadScanAccessory();
    if (!accessory) {
        Log(LogBox::Warning, nullptr, "%s", LoadResStringOrMissing(StringId::ScanAccessoryMissing).c_str());
        return TaskStatus::Failed;
    }
    if (const char* code = AccessoryLanguage(CurrentLanguage()))
        if (int failed = accessory->set_language(code)) ThrowCallFailed("language", failed);

    DeviceList devices = ListDevices(*accessory);
    if (devices.names.empty()) {
        // As a scan that found no scanner: the user picks a file instead.
        Log(LogBox::None, nullptr, "Scan not started: the scan accessory lists no scanner");
        return TaskStatus::Failed;
    }
    // Whoever ordered the task, verified or not, the user decides whether a
    // scanner moves and which one; without an answer nothing is scanned.
    ScanDialogRequest ask{Requester(run), devices.labels};
    std::optional<std::size_t> chosen = GetDialogs().chooseScanner(ask);
    if (!chosen || *chosen >= devices.names.size()) {
        Log(LogBox::None, nullptr, "Scan not started: no scanner was chosen (the dialog was cancelled or not shown)");
        return TaskStatus::Cancelled;
    }

    if (scanDpi == 0) scanDpi = kDefaultScanDpi;
    unsigned char* pdf = nullptr;
    std::uint32_t size = 0;
    std::int32_t result = QSE_SCAN_FAILED;
    const std::string& device = devices.names[*chosen];
    int failed = accessory->version < QSE_SCAN_ACCESSORY_VERSION
                     ? accessory->scan(scanDpi, &pdf, &size, &result)
                     : accessory->scan_device(device.c_str(), scanDpi, &pdf, &size, &result);
    // Whatever the accessory handed out goes back to it.
    auto release = [accessory](unsigned char* p) { accessory->free_pdf(p); };
    std::unique_ptr<unsigned char, decltype(release)> owned(pdf, release);
    if (failed) ThrowCallFailed("scan", failed);
    if (result == QSE_SCAN_OK) {
        if (!pdf && size > 0) ThrowCallFailed("scan", -1);
        content = Base64Coder().Encode(pdf, size);
        name = "scan.pdf";
    }
    return static_cast<TaskStatus>(result);
}

std::unique_ptr<Task> MakeAttachmentTask() {
    return std::make_unique<AttachmentTask>();
}

}  // namespace qse
