// The createcertrequest task: a new RSA key under a password the user
// chooses, a certificate request for the subject the task names (returned
// to the form), and the key kept in its key file until makepfx.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/Base64Coder.h"
#include "common/Dialogs.h"
#include "common/KeyFileIo.h"
#include "common/ResText.h"
#include "common/SignException.h"
#include "keys/KeyFiles.h"
#include "keys/KeyGen.h"
#include "tasks/KeyTasks.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

struct AttributeLimit {
    const char* oid;
    const char* label;
    std::size_t limit;  // UTF-8 bytes; 0: none
};

constexpr AttributeLimit kLimits[] = {
    {"2.5.4.3", "Common Name", 64},
    {"2.5.4.5", "Device Serial Number", 1024},
    {"2.5.4.6", "Country", 2},
    {"2.5.4.7", "Locality", 128},
    {"2.5.4.8", "State", 128},
    {"2.5.4.9", "Street", 30},
    {"2.5.4.10", "Organization Name", 64},
    {"2.5.4.11", "Organization Unit", 64},
    {"2.5.4.12", "Title", 64},
    {"0.9.2342.19200300.100.1.1", "User ID", 256},
    {"1.2.840.113549.1.9.1", "EMail", 128},
    {"0.9.2342.19200300.100.1.25", "Domain Component", 0},
    {"1.2.840.113549.1.9.2", "Unstructured Name", 1024},
    {"1.2.840.113549.1.9.8", "Unstructured Address", 1024},
};

// A decimal number as the C library reads one: leading blanks and a sign
// allowed, reading stops at the first non-digit; nothing readable gives 0.
int ReadKeyLength(const std::string& text) {
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return -1;
    return static_cast<int>(value);
}

// A filled message of the task, or the kind's general one when it comes out empty.
CSignException Failure(ErrorKind kind, int id, const std::vector<std::string>& inserts = {}) {
    std::string text = FormatResString(id, inserts);
    if (text.empty())
        text = FormatResString(kind == ErrorKind::CertRequestFailed ? StringId::CertRequestFailed
                                                                    : StringId::KeyNotGenerated);
    return CSignException(kind, text);
}

}  // namespace

void CreateCertRequestTask::read(TaskRun& run) {
    // A new request: its PFX may be saved once more.
    run.memory.savedPfxPath.clear();
    XmlNode info = run.document.selectNode("//certinfo");
    if (info) keyLength_ = ReadKeyLength(info.attributeText("pvklen").value_or(""));
    std::size_t position = 0;
    for (XmlNode attribute : run.document.selectNodes("//certinfo/subject/attribute")) {
        ++position;
        std::optional<std::string> oid = attribute.attributeText("oid");
        if (!oid)
            throw Failure(ErrorKind::CertRequestFailed, StringId::AttributeWithoutOid, {std::to_string(position)});
        std::string value = attribute.nodeText();
        for (const AttributeLimit& row : kLimits) {
            if (*oid != row.oid || row.limit == 0 || value.size() <= row.limit) continue;
            throw Failure(ErrorKind::CertRequestFailed, StringId::AttributeTooLong,
                          {*oid, row.label, std::to_string(value.size()), std::to_string(row.limit)});
        }
        subject_.emplace_back(*oid, std::move(value));
    }
}

TaskStatus CreateCertRequestTask::execute(TaskRun&) {
    PasswordRequest ask;
    ask.mode = PasswordMode::NewKey;
    ask.requireNonEmpty = true;
    PasswordResult answer = GetDialogs().password(ask);
    if (!answer.shown) return TaskStatus::Failed;
    if (!answer.ok) return TaskStatus::Cancelled;

    std::optional<GeneratedKey> generated = GenerateRsaKeyPair(answer.password, keyLength_);
    if (!generated) throw Failure(ErrorKind::KeyNotGenerated, StringId::KeyNotGenerated);
    Secret keyText = Secret::Take(generated->pem);
    std::optional<std::string> request = CreateCertRequest(generated->key.get(), subject_);
    if (!request) throw Failure(ErrorKind::CertRequestFailed, StringId::CertRequestFailed);
    requestText = Base64Encode(*request);

    // The key file is named by the key at hand, whose PEM was just made
    // from it under the password (no second decryption needed).
    std::optional<std::string> path = KeyFilePath(generated->key.get());
    if (!path) throw Failure(ErrorKind::KeyNotGenerated, StringId::NoKeyFileName);
    int error = WriteFileAtomically(*path, std::string(keyText.view()), S_IRUSR | S_IWUSR);
    if (error != 0) {
        errno = error;
        throw Failure(ErrorKind::KeyNotGenerated,
                      error == ENOSPC || error == EIO ? StringId::KeyNotSaved : StringId::KeyFileNotCreated, {*path});
    }
    return TaskStatus::Ok;
}

void CreateCertRequestTask::writeResult(ResultForm& form) const {
    XmlNode node = form.target("certrequest");
    if (form.combined()) node.setAttribute("result", "ok");
    node.setNodeText(requestText);
}

std::unique_ptr<Task> MakeCreateCertRequestTask() {
    return std::make_unique<CreateCertRequestTask>();
}

}  // namespace qse
