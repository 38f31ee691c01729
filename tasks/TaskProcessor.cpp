#include "tasks/TaskProcessor.h"

#include <fstream>
#include <iterator>

#include "certs/CertList.h"
#include "common/DiagnosticLog.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "common/SignException.h"
#include "signing/SignContext.h"
#include "xml/XmlDocument.h"

namespace qse {

TaskKind taskNameToKind(const std::string& name) {
    static const std::map<std::string, TaskKind> kNames = {
        {"getplugininfo", TaskKind::GetPluginInfo}, {"listcerts", TaskKind::ListCerts},
        {"choosecert", TaskKind::ChooseCert},       {"sign", TaskKind::Sign},
        {"attachment", TaskKind::Attachment},       {"send", TaskKind::Send},
        {"createcertrequest", TaskKind::CreateCertRequest}, {"makepfx", TaskKind::MakePfx},
        {"checkapp", TaskKind::CheckApp}};
    auto it = kNames.find(name);
    return it == kNames.end() ? TaskKind::Unknown : it->second;
}

TaskProcessor::TaskProcessor() = default;
TaskProcessor::~TaskProcessor() = default;

namespace {

void LogError(const CSignException& e) {
    Log(LogBox::Error, &e, "%s", LoadResStringOrMissing(121).c_str());
}

const char* StatusText(TaskStatus status) {
    switch (status) {
        case TaskStatus::Ok: return "ok";
        case TaskStatus::Cancelled: return "cancel";
        case TaskStatus::Failed: return "error";
    }
    return nullptr;
}

std::string ReadAttachmentContent(const std::string& path, Base64Coder& coder) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CSignException(-30, FormatResString(218, {path}));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CSignException(-30, FormatResString(218, {path}));
    return coder.Encode(bytes);
}

}  // namespace

void TaskProcessor::readEnvelope() {
    XmlNode root = taskDocument->documentElement();
    XmlNode taskElement;
    if (root.baseName() == "Envelope") {
        XmlNode task = taskDocument->selectNode("//task");
        if (!task) {
            taskKind = TaskKind::NoTask;
            return;
        }
        taskElement = task.firstChildElement();
    } else {
        taskElement = root;
    }
    taskName = taskElement.baseName();
    if (auto v = taskElement.attributeText("doc-id")) docId = *v;
    if (auto v = taskElement.attributeText("response-url")) responseUrl = *v;
    taskKind = taskNameToKind(taskName);
}

void TaskProcessor::dispatch() {
    switch (taskKind) {
        case TaskKind::GetPluginInfo: status = TaskStatus::Ok; break;
        case TaskKind::ListCerts: runListCerts(); break;
        case TaskKind::ChooseCert: runChooseCert(); break;
        case TaskKind::Sign: runSign(); break;
        case TaskKind::Attachment: runAttachment(); break;
        case TaskKind::Send: runSend(); break;
        case TaskKind::CreateCertRequest: runCreateCertRequest(); break;
        case TaskKind::MakePfx: runMakePfx(); break;
        case TaskKind::PdfFile: runPdfFile(); break;
        case TaskKind::CheckApp: break;
        default: status = TaskStatus::Failed; break;
    }
}

int TaskProcessor::runTask(const std::string& taskText, std::optional<std::string>& result) {
    Log(LogBox::None, nullptr, "XML: %s", taskText.c_str());
    try {
        taskDocument = XmlDocument::createTaskDocument();
        if (!taskDocument->loadText(taskText)) return 1;
        readEnvelope();
        if (!tasksEnabled) {
            result = std::string();
            return 1;
        }
        dispatch();
    } catch (const CSignException& e) {
        status = TaskStatus::Failed;
        LogError(e);
    } catch (const XmlError&) {
        throw;  // the channel that called reports the XML library's failures
    } catch (const std::exception&) {
        status = TaskStatus::Failed;
        LogError(CSignException::unknown());
    }

    try {
        result = buildResult();
    } catch (const CSignException& e) {
        status = TaskStatus::Failed;
        LogError(e);
        try {
            result = buildResult();
        } catch (const XmlError&) {
            throw;
        } catch (const std::exception&) {
            LogError(CSignException::unknown());
            return 0;
        }
    }
    return 0;
}

std::optional<std::string> TaskProcessor::buildResult() {
    std::unique_ptr<XmlDocument> doc = XmlDocument::createPlainDocument();
    if (!doc) return std::nullopt;
    if (taskKind == TaskKind::CheckApp) {
        Log(LogBox::None, nullptr, "Result xml: %s", "");
        return std::string();
    }

    const char* root = "<response></response>";
    if (appResponseForm) {
        root = "<appresponse></appresponse>";
    } else {
        switch (taskKind) {
            case TaskKind::GetPluginInfo: root = "<plugininfo></plugininfo>"; break;
            case TaskKind::Sign: root = "<signresponse></signresponse>"; break;
            case TaskKind::ChooseCert: root = "<certificate></certificate>"; break;
            case TaskKind::Attachment: root = "<attachment></attachment>"; break;
            case TaskKind::Send: root = "<sendresult></sendresult>"; break;
            case TaskKind::CreateCertRequest: root = "<certrequest></certrequest>"; break;
            case TaskKind::MakePfx: root = "<makepfx></makepfx>"; break;
            case TaskKind::PdfFile: root = "<pdfarea></pdfarea>"; break;
            default: break;
        }
    }
    doc->loadText(root);
    XmlNode rootElement = doc->documentElement();
    if (const char* s = StatusText(status)) rootElement.setAttribute("result", s);

    auto child = [&](const char* name) { return rootElement.appendChild(doc->createElement(name)); };
    // Outputs that the combined form puts into a child and the separate form into the root.
    auto target = [&](const char* name) { return appResponseForm ? child(name) : rootElement; };

    if (status == TaskStatus::Ok) {
        switch (taskKind) {
            case TaskKind::GetPluginInfo: {
                XmlNode info = child(appResponseForm ? "plugininfo" : "summary");
                info.setAttribute("name", appResponseForm ? "sea" : "ocx");
                info.setAttribute("version", GetApplicationVersion());
                break;
            }
            case TaskKind::Sign:
            case TaskKind::ChooseCert: {
                static const std::string kEmpty;
                if (taskKind == TaskKind::Sign)
                    child("SignatureValue").setNodeText(signContext ? signContext->signatureText() : kEmpty);
                XmlNode cert = child("X509Certificate");
                cert.setAttribute("id", signContext ? signContext->certificateId() : kEmpty);
                cert.setNodeText(signContext ? signContext->certificateText() : kEmpty);
                break;
            }
            case TaskKind::ListCerts: {
                XmlNode list = child("listcerts");
                list.setAttribute("format", listFormat);
                list.setNodeText(listFormat == "JSON" && certList ? certList->json() : std::string());
                break;
            }
            case TaskKind::Attachment: {
                XmlNode node = target("attachment");
                node.setAttribute("name", attachmentName);
                node.setNodeText(contentReady ? attachmentContent : ReadAttachmentContent(attachmentPath, coder));
                break;
            }
            case TaskKind::Send: {
                XmlNode node = target("sendresult");
                node.setAttribute("result", "ok");
                node.setAttribute("retcode", sendStatusCode);
                node.setAttribute("headers", sendHeaders);
                node.setNodeText(sendBody);
                break;
            }
            case TaskKind::CreateCertRequest: {
                XmlNode node = target("certrequest");
                if (appResponseForm) node.setAttribute("result", "ok");
                node.setNodeText(certRequestText);
                break;
            }
            case TaskKind::MakePfx:
                if (appResponseForm) child("makepfx").setAttribute("result", "ok");
                break;
            case TaskKind::PdfFile: child("area").setAttribute("coords", areaCoords); break;
            default: break;
        }
    }
    if (status == TaskStatus::Failed && taskKind == TaskKind::Unknown)
        rootElement.setAttribute("errorinfo", "unknown task");

    std::string text = doc->serialize();
    Log(LogBox::None, nullptr, "Result xml: %s", text.c_str());
    return text;
}

}  // namespace qse
