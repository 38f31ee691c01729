#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/Base64Coder.h"

namespace qse {

enum class TaskKind : int {
    NoTask = 0, Unknown = 1, GetPluginInfo = 2, ListCerts = 3, ChooseCert = 4, Sign = 5,
    Attachment = 6, Send = 7, CreateCertRequest = 8, MakePfx = 9, CheckApp = 10, PdfFile = 11
};

enum class TaskStatus : int { Ok = 0, Cancelled = 1, Failed = 2 };

TaskKind taskNameToKind(const std::string& name);

class XmlDocument;

// Parses task documents, runs their handlers and builds the result documents.
class TaskProcessor {
public:
    TaskProcessor();
    ~TaskProcessor();

    bool tasksEnabled = true;
    std::uint32_t secureProtocols = 0;
    TaskKind taskKind = TaskKind::NoTask;
    std::string taskName;
    std::string docId;
    std::string responseUrl;
    bool appResponseForm = false;
    TaskStatus status = TaskStatus::Ok;
};

}  // namespace qse
