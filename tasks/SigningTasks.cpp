// The choosecert and sign tasks: the signer dialog and the signing context.
#include <cstdint>
#include <map>

#include "certs/CertList.h"
#include "certs/CertStore.h"
#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/FetchUrl.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "common/TextUtil.h"
#include "signing/SignContext.h"
#include "signing/SigningEngine.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"

namespace qse {

namespace {

// Token modules are not kept loaded past the task that needed them.
struct StoreCloser {
    // Refers to the processor, not to a context: the body replaces signContext while this guard
    // lives, and the destructor must close the store of the one in place at the end. It is null
    // when the body failed before making one.
    TaskProcessor& processor;
    ~StoreCloser() {
        if (processor.signContext) processor.signContext->closeStore();
    }
};

// The handler convention: a failure marks the task failed and goes on to runTask.
template <typename Body>
void RunHandler(TaskProcessor& processor, Body body) {
    // Made before the try block, so the store is closed after a handler has set the status, and
    // also when the body returns normally.
    StoreCloser closer{processor};
    try {
        body();
    } catch (const CSignException&) {
        processor.status = TaskStatus::Failed;
        throw;
    } catch (const XmlError&) {
        processor.status = TaskStatus::Failed;
        throw;
    } catch (const std::exception&) {
        // Any other standard exception is replaced by the general CSignException; the two types
        // above pass on unchanged, so their details survive.
        processor.status = TaskStatus::Failed;
        throw CSignException::unknown();
    }
}

void NewSignContext(TaskProcessor& processor, TaskKind kind, bool* complete = nullptr) {
    // The old context is destroyed before the new one is constructed; assigning alone would have
    // both alive for a moment.
    processor.signContext.reset();
    processor.signContext = std::make_unique<SignContext>();
    bool ok = processor.signContext->setParameters(ReadSignParameters(kind, processor.taskDocument.get()));
    if (complete) *complete = ok;
}

// Nothing comes back both for a missing element and for a missing attribute, so callers can keep
// the value they already have.
std::optional<std::string> Attribute(XmlDocument& document, const char* element, const char* name) {
    XmlNode node = document.selectNode(std::string("//") + element);
    if (!node) return std::nullopt;
    return node.attributeText(name);
}

bool IsWebUrl(const std::string& url) {
    for (std::string_view scheme : {"http://", "https://"})
        if (url.size() > scheme.size() && EqualsIgnoreCase(std::string_view(url).substr(0, scheme.size()), scheme))
            return true;
    return false;
}

// Reads the store anew on each call; runSignerDialogFlow keeps the results, so there it runs again
// only for a show-all state not yet built.
std::vector<CertRow> Rows(CertStore& store, const std::string& filter, bool showAll) {
    CertList list(store, filter, showAll);
    std::vector<CertRow> rows;
    for (const CertRecord& record : list.records())
        rows.push_back({record.displayName(), record.issuerCommonName(), record.validFromShort(), record.validToShort(),
                        record.friendlyName(), record.identifier()});
    return rows;
}

}  // namespace

SignParameters ReadSignParameters(TaskKind kind, XmlDocument* taskDocument) {
    SignParameters parameters;
    if (kind == TaskKind::Sign)
        parameters.action = SignParameters::Action::Sign;
    else if (kind == TaskKind::ChooseCert)
        parameters.action = SignParameters::Action::ReadCertificate;
    if (!taskDocument) return parameters;
    XmlNode data = taskDocument->selectNode("//data");
    if (!data) return parameters;
    parameters.data.emplace();
    parameters.data->algorithm = data.attributeText("alg");
    parameters.data->hashAlgorithm = data.attributeText("hshalg");
    // The text goes on still encoded; this function decodes nothing.
    parameters.data->base64 = data.nodeText();
    return parameters;
}

void TaskProcessor::runChooseCert() {
    RunHandler(*this, [this] {
        NewSignContext(*this, TaskKind::ChooseCert);
        // The field belongs to the processor, so a URL left by an earlier task would otherwise
        // reach this dialog. certFilter is not cleared: a task without a filter works with the one
        // last given.
        previewUrl.clear();
        if (auto filter = Attribute(*taskDocument, "certificate", "filter")) certFilter = *filter;
        if (auto url = Attribute(*taskDocument, "preview", "url")) previewUrl = *url;
        runSignerDialogFlow(TaskKind::ChooseCert);
    });
}

// The context is made first, because its setParameters tells whether the task is complete. A
// verified task with a certificate id is then signed without a dialog; otherwise the dialog runs,
// with the id, if there is one, as the preselected certificate.
void TaskProcessor::runSign() {
    RunHandler(*this, [this] {
        bool complete = false;
        NewSignContext(*this, TaskKind::Sign, &complete);
        previewUrl.clear();
        // Nothing is signed, and no certificate asked for, when the task does
        // not say completely what to sign.
        if (!complete) {
            status = TaskStatus::Failed;
            throw CSignException(-1, LoadResStringOrMissing(221));
        }
        std::string preselect;
        if (XmlNode certificate = taskDocument->selectNode("//certificate")) {
            std::string id = certificate.attributeText("id").value_or(std::string());
            // Both conditions are needed: a verified task without an id still asks the user, and
            // an id from unverified content does not sign by itself.
            if (!id.empty() && contentVerified) {
                // The task came signed by a trusted sender: sign as it says.
                status = signContext->run(id) == 0 ? TaskStatus::Ok : TaskStatus::Failed;
                // Leaves the lambda, not the guard around it: RunHandler still closes the store.
                // The task's filter and preview URL are not read on this path.
                return;
            }
            // Unverified content only suggests the certificate; the user decides.
            preselect = id;
            if (auto filter = certificate.attributeText("filter")) certFilter = *filter;
        }
        if (auto url = Attribute(*taskDocument, "preview", "url")) previewUrl = *url;
        runSignerDialogFlow(TaskKind::Sign, preselect);
    });
}

// Expects a context made by NewSignContext and reports its outcome through status. A thrown
// failure is left to RunHandler, which sets Failed.
void TaskProcessor::runSignerDialogFlow(TaskKind kind, const std::string& preselectId) {
    CertStore& store = signContext->store();
    SignerDialogRequest request;
    request.taskKind = static_cast<int>(kind);
    request.filter = certFilter;
    request.previewUrl = previewUrl;
    request.rememberedId = preselectId;
    // A certificate suggested by the task wins; the stored choice is read when there is none.
    if (request.rememberedId.empty()) ReadSetting(kSettingsKey, &request.rememberedId, nullptr, "LastSignCert");
    std::uint32_t showAll = 0;
    // A missing setting counts as false, as does a stored zero.
    request.showAll = ReadSetting(kSettingsKey, nullptr, &showAll, "ShowAllCerts") && showAll != 0;
    // The first list is built here, so that a store failure fails the task
    // before any dialog; the dialog's own calls never throw into it.
    const std::string filter = certFilter;
    // Holds at most two entries, one for each show-all state. The callbacks refer to it, so they
    // are valid just until this function returns.
    std::map<bool, std::vector<CertRow>> lists;
    lists[request.showAll] = Rows(store, filter, request.showAll);
    request.listCertificates = [&store, &lists, filter](bool all) {
        if (auto it = lists.find(all); it != lists.end()) return it->second;
        try {
            // Rows runs before the map entry is made, so after a failure the dialog gets an empty
            // list that is not kept, and asking again builds it anew.
            return lists[all] = Rows(store, filter, all);
        } catch (const CSignException& e) {
            Log(LogBox::Error, &e, "%s", LoadResStringOrMissing(121).c_str());
        } catch (const std::exception&) {
            Log(LogBox::Error, nullptr, "%s", LoadResStringOrMissing(151).c_str());
        }
        return std::vector<CertRow>{};
    };
    request.fetchPreview = [](const std::string& url) -> std::optional<std::string> {
        Log(LogBox::None, nullptr, "Preview URL: %s", RedactUrl(url).c_str());
        // A preview is a web page's: never a local file, a device or FTP.
        if (!IsWebUrl(url)) {
            Log(LogBox::None, nullptr, "Preview address refused: not an http or https address");
            return std::nullopt;
        }
        NetResponse response;
        if (FetchUrl(url, response, 186, true) == 0) return std::nullopt;
        return Utf8ToWide(response.body);
    };
    request.viewCertificate = [&store](const std::string& id) {
        try {
            ViewCertificate(store, id);
        } catch (const CSignException& e) {
            Log(LogBox::Error, &e, "%s", LoadResStringOrMissing(121).c_str());
        }
    };

    SignerDialogResult result = GetDialogs().signer(request);
    if (result.cancelled) {
        status = TaskStatus::Cancelled;
        return;
    }
    // When unset, the old setting stays; otherwise true is stored as 1 and false as 0.
    if (result.showAllToStore) WriteSetting(kSettingDword, nullptr, *result.showAllToStore ? 1 : 0, "ShowAllCerts");
    // Remembered before signing, so that the choice survives a failed signing.
    WriteSetting(kSettingString, &result.chosenId, 0, "LastSignCert");
    status = signContext->run(result.chosenId) == 0 ? TaskStatus::Ok : TaskStatus::Failed;
}

}  // namespace qse
