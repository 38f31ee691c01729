// The makepfx task: the issued certificate from the form, joined with the
// waiting key of its key file into a PFX file that the user saves; the key
// file goes once the PFX is saved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/KeyFileIo.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "common/SignException.h"
#include "keys/KeyFiles.h"
#include "keys/KeyGen.h"
#include "tasks/KeyTasks.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

// No key file of ours is larger than this.
constexpr std::size_t kMaxKeyFile = 1 << 20;

// Every failure of this task has the kind PfxFailed; the id only selects the text, and an empty
// text falls back to the general PfxFailed message.
CSignException Failure(int id, const std::vector<std::string>& inserts = {}) {
    std::string text = FormatResString(id, inserts);
    if (text.empty()) text = FormatResString(StringId::PfxFailed);
    return CSignException(ErrorKind::PfxFailed, text);
}

// The key file's text; throws the task's messages.
Secret ReadKeyFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
    // keeps a FIFO at this path from blocking the open until a writer comes; the S_ISREG test then
    // rejects it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw Failure(errno == ENOENT ? StringId::KeyFileNotFound : StringId::KeyFileNotOpened, {path});
    struct stat st {};
    // The checks use the open descriptor, not the path, so they hold for the same file that is
    // read below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxKeyFile) {
        close(fd);
        throw Failure(StringId::KeyFileNotOpened, {path});
    }
    Secret text = Secret::WithCapacity(static_cast<std::size_t>(st.st_size));
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        // The capacity asked for is the size fstat gave, so a file that grows meanwhile is refused
        // once a chunk exceeds the room left. With a capacity of exactly 1700, a read of 1800
        // bytes throws KeyNotLoaded.
        if (n < 0 || static_cast<std::size_t>(n) > text.capacity() - text.size()) {
            close(fd);
            throw Failure(StringId::KeyNotLoaded, {path});
        }
        text.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    close(fd);
    return text;
}

}  // namespace

// Without a publickey node the certificates of an earlier run stay in run.memory, and execute
// works with those.
void MakePfxTask::read(TaskRun& run) {
    if (XmlNode node = run.document.selectNode("//publickey")) run.memory.pfxCertificates = node.nodeText();
}

TaskStatus MakePfxTask::execute(TaskRun& run) {
    // Set at the end of a successful run and cleared when createcertrequest reads a new request,
    // so one request gives one saved PFX.
    if (!run.memory.savedPfxPath.empty()) throw Failure(StringId::PfxAlreadySaved, {run.memory.savedPfxPath});
    const std::string& certificates = run.memory.pfxCertificates;
    EvpPkeyPtr publicKey = LoadCertificates(certificates);
    std::optional<std::string> path = publicKey ? KeyFilePath(publicKey.get()) : std::nullopt;
    std::optional<std::string> number = publicKey ? KeyNumber(publicKey.get()) : std::nullopt;
    // Certificates that give no public key leave both values absent, so this one test covers them
    // too.
    if (!path || !number) throw Failure(StringId::NoKeyFileName);

    Secret keyText, password;
    for (;;) {
        // Read anew for each password attempt, so a key file that vanished while the dialog was
        // open ends the task with its message.
        keyText = ReadKeyFile(*path);
        PasswordRequest ask;
        ask.mode = PasswordMode::KeyPassword;
        ask.requireNonEmpty = true;
        PasswordResult answer = GetDialogs().password(ask);
        if (!answer.shown) return TaskStatus::Failed;
        if (!answer.ok) return TaskStatus::Cancelled;
        EvpPkeyPtr key = LoadPrivateKey(answer.password, std::string(keyText.view()));
        if (!key) continue;  // a wrong password: asked again
        // The path was derived from the certificate's key, but the file's content need not match
        // it; the number of the decrypted key must equal the certificate's.
        if (KeyNumber(key.get()) != number) throw Failure(StringId::WrongKeyModulus, {*path});
        password = std::move(answer.password);
        break;
    }

    std::optional<std::string> pfx = MakePfx(password, std::string(keyText.view()), certificates, password);
    if (!pfx) throw Failure(StringId::PfxFailed);

    FileDialogRequest save;
    save.title = FormatResString(StringId::ProductCaption, {GetProductName(), "32", GetProductVersion(),
                                                            FormatResString(StringId::SavePfxCaption)});
    save.filters = {{FormatResString(StringId::PfxFilesFilter), "*.pfx;*.p12"},
                    {FormatResString(StringId::AllFilesFilter), "*.*"}};
    save.defaultSuffix = "pfx";
    Dialogs& dialogs = GetDialogs();
    if (!dialogs.interactive()) return TaskStatus::Failed;
    std::optional<std::string> target = dialogs.saveFile(save);
    if (!target) return TaskStatus::Cancelled;
    if (target->empty()) return TaskStatus::Failed;

    Log(LogBox::None, nullptr, "PFX file path: %s", target->c_str());
    int error = WriteFileAtomically(*target, *pfx, S_IRUSR | S_IWUSR);
    if (error != 0) {
        errno = error;
        throw Failure(error == ENOSPC || error == EIO ? StringId::PfxFileNotSaved : StringId::PfxFileNotCreated,
                      {*target});
    }
    // Only after the PFX is written: each earlier return or throw leaves the key file in place, so
    // makepfx can be run again.
    unlink(path->c_str());
    run.memory.savedPfxPath = *target;
    return TaskStatus::Ok;
}

void MakePfxTask::writeResult(ResultForm& form) const {
    if (form.combined()) form.child("makepfx").setAttribute("result", "ok");
}

std::unique_ptr<Task> MakeMakePfxTask() {
    return std::make_unique<MakePfxTask>();
}

}  // namespace qse
