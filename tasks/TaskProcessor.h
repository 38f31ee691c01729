#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/Base64Coder.h"

namespace qse {

enum class TaskKind : int {
    NoTask = 0, Unknown = 1, GetPluginInfo = 2, ListCerts = 3, ChooseCert = 4, Sign = 5,
    Attachment = 6, Send = 7, CreateCertRequest = 8, MakePfx = 9, CheckApp = 10, PdfFile = 11
};

enum class TaskStatus : int { Ok = 0, Cancelled = 1, Failed = 2 };

TaskKind taskNameToKind(const std::string& name);

// How a task reaches the host.
struct DownloadOptions {
    bool isDocument = false;       // the input is the task document, not a URL
    bool showWaitDialog = true;
    bool appResponseForm = false;  // the combined result form of the URL launch
};

class XmlDocument;
class SignContext;
struct SignParameters;
class CertList;

// Parses task documents, runs their handlers and builds the result documents.
// One per process; fields carry over between the tasks of a chain.
class TaskProcessor {
public:
    TaskProcessor();
    ~TaskProcessor();
    TaskProcessor(const TaskProcessor&) = delete;
    TaskProcessor& operator=(const TaskProcessor&) = delete;

    // Runs a task document: 0 with the result document (empty for checkapp),
    // 1 when the text is not XML (no result) or tasks are disabled (empty).
    int runTask(const std::string& taskText, std::optional<std::string>& result);
    // The result document of the current task, or nothing.
    std::optional<std::string> buildResult();

    // Downloads (or takes) a task and runs it; always gives a result text.
    void DownloadTask(const std::string& input, std::string& result, const DownloadOptions* options = nullptr);
    // Verifies an inline signed task package and runs its content.
    void RunTaskPackage(const std::string& package, std::string& result);

    // Handlers of the task kinds.
    void runListCerts();
    void runChooseCert();
    void runSign();
    void runAttachment();
    void runSend();
    void runCreateCertRequest();
    void runMakePfx();
    void runPdfFile();
    // The signer dialog and the run with the confirmed certificate, shared by
    // choosecert and sign; preselectId overrides the remembered choice.
    void runSignerDialogFlow(TaskKind kind, const std::string& preselectId = {});

    std::unique_ptr<SignContext> signContext;
    Base64Coder coder;
    std::unique_ptr<CertList> certList;
    bool tasksEnabled = true;
    std::uint32_t secureProtocols = 0;
    std::unique_ptr<XmlDocument> taskDocument;
    TaskKind taskKind = TaskKind::NoTask;
    std::string taskName;
    std::string docId;
    std::string responseUrl;
    bool contentReady = false;
    std::string attachmentContent;
    std::string certFilter, previewUrl, listFormat;
    bool appResponseForm = false;
    TaskStatus status = TaskStatus::Ok;
    std::string attachmentPath, attachmentName, attachBehaviour;
    std::int32_t scanDpi = 0;
    // Outputs of the send task.
    std::string sendStatusCode, sendHeaders, sendBody;
    // Client certificates chosen for logins: URL without its last segment -> identifier.
    std::map<std::string, std::string> CertChoiceMap;
    // Output of the certificate request task.
    std::string certRequestText;
    std::string pdfData;
    std::int32_t areaCode = 0;
    std::string areaCoords;

    // Whether the running task's content came signed (an inline package or a
    // signed download) rather than as a server's unsigned follow-up answer.
    // Signing without asking the user is allowed only for verified content.
    bool contentVerified = false;
    // Whether the last task that DownloadTask or RunTaskPackage took came
    // from a verified package (kept after the run, unlike contentVerified).
    bool lastTaskVerified = false;
    // The origin that the URL launch may post unverified content's results
    // to ("scheme://host:port"); empty: none known yet.
    std::string runOrigin;

private:
    void dispatch();
    void readEnvelope();
};

// What the signing context of a task of this kind reads from the task
// document: the "alg" and "hshalg" attributes and the text of "//data".
SignParameters ReadSignParameters(TaskKind kind, XmlDocument* taskDocument);

// The signed content of a PKCS #7 signed task message whose signer chains to
// a trusted root; throws CSignException(-18) otherwise.
std::string VerifySignedTask(const std::string& message);

}  // namespace qse
