#include "tasks/TaskTable.h"

#include <array>
#include <string_view>

namespace qse {

// The task classes, one file each; a kind's factory is declared beside its row.
std::unique_ptr<Task> MakeGetPluginInfoTask();
std::unique_ptr<Task> MakeListCertsTask();
std::unique_ptr<Task> MakeChooseCertTask();
std::unique_ptr<Task> MakeSignTask();
std::unique_ptr<Task> MakeAttachmentTask();
std::unique_ptr<Task> MakeSendTask();
std::unique_ptr<Task> MakeCreateCertRequestTask();
std::unique_ptr<Task> MakeMakePfxTask();
std::unique_ptr<Task> MakeCheckAppTask();
std::unique_ptr<Task> MakePdfFileTask();

namespace {

// A new kind is its task file, its factory's line above, its row here and
// its file's line in the build's source list of tasks. Its number is the
// next after the last row's; it gets a name in TaskKind only when other code
// asks for that kind by name.
// clang-format off
constexpr std::array kRows = {
    //           kind                         name                 result root     service              failure info    task
    TaskKindRow{TaskKind::NoTask,            nullptr,             "response",     "service",           nullptr,        nullptr},
    TaskKindRow{TaskKind::Unknown,           nullptr,             "response",     "service",           "unknown task", nullptr},
    TaskKindRow{TaskKind::GetPluginInfo,     "getplugininfo",     "plugininfo",   "PluginInfo",        nullptr,        MakeGetPluginInfoTask},
    TaskKindRow{TaskKind::ListCerts,         "listcerts",         "response",     "service",           nullptr,        MakeListCertsTask},
    TaskKindRow{TaskKind::ChooseCert,        "choosecert",        "certificate",  "Signer",            nullptr,        MakeChooseCertTask},
    TaskKindRow{TaskKind::Sign,              "sign",              "signresponse", "Signer",            nullptr,        MakeSignTask},
    TaskKindRow{TaskKind::Attachment,        "attachment",        "attachment",   "Attachment",        nullptr,        MakeAttachmentTask},
    TaskKindRow{TaskKind::Send,              "send",              "sendresult",   "Sender",            nullptr,        MakeSendTask},
    TaskKindRow{TaskKind::CreateCertRequest, "createcertrequest", "certrequest",  "CreateCertRequest", nullptr,        MakeCreateCertRequestTask},
    TaskKindRow{TaskKind::MakePfx,           "makepfx",           "makepfx",      "MakePfx",           nullptr,        MakeMakePfxTask},
    TaskKindRow{TaskKind::CheckApp,          "checkapp",          nullptr,        "service",           nullptr,        MakeCheckAppTask},
    // The long-term signer bridge, under a name of this program's own.
    TaskKindRow{TaskKind::PdfFile,           "pdffile",           "pdfarea",      "service",           nullptr,        MakePdfFileTask},
};
// clang-format on

constexpr bool RowsInKindOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
    return true;
}
constexpr bool NamesUnique() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        for (std::size_t j = i + 1; j < kRows.size(); ++j)
            if (kRows[i].name && kRows[j].name && std::string_view(kRows[i].name) == kRows[j].name) return false;
    return true;
}
static_assert(RowsInKindOrder(), "one row per task kind, in the order of their numbers");
static_assert(kRows.size() > static_cast<std::size_t>(TaskKind::PdfFile), "a row for every named task kind");
static_assert(NamesUnique(), "a task name leads to one kind");

}  // namespace

std::span<const TaskKindRow> TaskKindTable() {
    return kRows;
}

const TaskKindRow& TaskKindRowOf(TaskKind kind) {
    auto index = static_cast<std::size_t>(kind);
    // A number past the table gets the NoTask row, whose null factory makes runCurrentTask set the
    // status to Failed.
    return index < kRows.size() ? kRows[index] : kRows[static_cast<std::size_t>(TaskKind::NoTask)];
}

// The match is case-sensitive: "send" gives Send, while "Send" gives Unknown. Null names are
// tested first because a std::string must not be compared with a null pointer.
TaskKind taskNameToKind(const std::string& name) {
    for (const TaskKindRow& row : kRows)
        if (row.name && name == row.name) return row.kind;
    return TaskKind::Unknown;
}

}  // namespace qse
