// The signer dialog and the signing context, shared by choosecert and sign.
#include "tasks/SignerTask.h"

#include <cstdint>
#include <map>

#include "certs/CertList.h"
#include "certs/CertStore.h"
#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/ErrorReport.h"
#include "common/FetchUrl.h"
#include "common/Redaction.h"
#include "common/ResText.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "common/TaskServers.h"
#include "common/TextUtil.h"
#include "signing/SignContext.h"
#include "signing/SigningEngine.h"

namespace qse {

namespace {

// Closes the store on every way out of execute, a thrown failure included. The context itself
// stays alive, since writeResult still reads the signature and the certificate from it.
struct StoreCloser {
    SignContext& context;
    ~StoreCloser() { context.closeStore(); }
};

bool IsWebUrl(const std::string& url) {
    for (std::string_view scheme : {"http://", "https://"})
        if (url.size() > scheme.size() && EqualsIgnoreCase(std::string_view(url).substr(0, scheme.size()), scheme))
            return true;
    return false;
}

}  // namespace

// CertRow is filled by position, so the values here must follow the order of its fields.
std::vector<CertRow> SignerDialogRows(CertStore& store, const std::string& filter, bool showAll) {
    CertList list(store, filter, showAll);
    std::vector<CertRow> rows;
    for (const CertRecord& record : list.records())
        rows.push_back({record.displayName(), record.issuerCommonName(), record.validFromShort(), record.validToShort(),
                        record.friendlyName(), record.identifier()});
    return rows;
}

// request.showAll must be set before the call, as it picks which of the two lists is built at
// once. The callbacks keep references to store and lists, but their own copy of filter.
void ConnectSignerDialog(SignerDialogRequest& request, CertStore& store, const std::string& filter,
                         std::map<bool, std::vector<CertRow>>& lists) {
    lists[request.showAll] = SignerDialogRows(store, filter, request.showAll);
    request.listCertificates = [&store, &lists, filter](bool all) {
        // A state already built is answered with a copy from lists, so switching back and forth
        // does not read the store again.
        if (auto it = lists.find(all); it != lists.end()) return it->second;
        try {
            // The right side is evaluated before lists[all] makes an entry, so a failed build
            // leaves nothing behind and the next call for this state tries again.
            return lists[all] = SignerDialogRows(store, filter, all);
        } catch (const std::exception&) {
            ReportError(CurrentError());
        }
        return std::vector<CertRow>{};
    };
    request.viewCertificate = [&store](const std::string& id) {
        try {
            ViewCertificate(store, id);
        } catch (const std::exception&) {
            ReportError(CurrentError());
        }
    };
}

SignParameters ReadSignParameters(TaskKind kind, XmlDocument* taskDocument) {
    SignParameters parameters;
    if (kind == TaskKind::Sign)
        parameters.action = SignParameters::Action::Sign;
    else if (kind == TaskKind::ChooseCert)
        parameters.action = SignParameters::Action::ReadCertificate;
    if (!taskDocument) return parameters;
    XmlNode data = taskDocument->selectNode("//data");
    if (!data) return parameters;
    parameters.data = SignParameters::Data{};
    parameters.data->algorithm = data.attributeText("alg");
    parameters.data->hashAlgorithm = data.attributeText("hshalg");
    // The decoded bytes may lie in the document's own buffer, so the document must outlast the
    // parameters; the node's text may be spent and cannot be counted on a second time.
    parameters.data->hasText = DecodeNodeText(data, parameters.data->bytes);
    return parameters;
}

SignerTask::SignerTask(TaskKind kind) : kind_(kind) {}
SignerTask::~SignerTask() = default;

void SignerTask::read(TaskRun& run) {
    parameters_ = std::make_unique<SignParameters>(ReadSignParameters(kind_, &run.document));
    if (XmlNode certificate = run.document.selectNode("//certificate")) {
        // Stays unset when the attribute is missing, whereas a missing id becomes an empty string,
        // the same as an empty one.
        filter_ = certificate.attributeText("filter");
        certificateId_ = certificate.attributeText("id").value_or(std::string());
    }
    if (XmlNode preview = run.document.selectNode("//preview"))
        previewUrl_ = preview.attributeText("url").value_or(std::string());
}

TaskStatus SignerTask::execute(TaskRun& run) {
    context_ = std::make_unique<SignContext>();
    StoreCloser closer{*context_};
    // Moves out the parameters that read() stored, so read() must come first, and again before any
    // second execute.
    bool complete = context_->setParameters(std::move(*parameters_));
    return executeWithContext(run, complete);
}

TaskStatus SignerTask::runSignerDialogFlow(TaskRun& run, const std::string& preselectId) {
    CertStore& store = context_->store();
    SignerDialogRequest request;
    request.taskKind = static_cast<int>(kind_);
    request.filter = run.memory.certFilter;
    request.previewUrl = previewUrl_;
    request.rememberedId = preselectId;
    if (request.rememberedId.empty()) ReadSetting(kSettingsKey, &request.rememberedId, nullptr, "LastSignCert");
    std::uint32_t showAll = 0;
    request.showAll = ReadSetting(kSettingsKey, nullptr, &showAll, "ShowAllCerts") && showAll != 0;
    // The first list is built here, so that a store failure fails the task
    // before any dialog; the dialog's own calls never throw into it.
    const std::string filter = run.memory.certFilter;
    std::map<bool, std::vector<CertRow>> lists;
    ConnectSignerDialog(request, store, filter, lists);
    // A preview is fetched from the task servers only, and for content that
    // no signature vouches for, from the origin of its run.
    request.fetchPreview = [policy = ContentPolicy(run.contentVerified, run.runOrigin, true)](
                               const std::string& url) -> std::optional<std::string> {
        Log(LogBox::None, nullptr, "Preview URL: %s", RedactUrl(url).c_str());
        // A preview is a web page's: never a local file, a device or FTP.
        if (!IsWebUrl(url)) {
            Log(LogBox::None, nullptr, "Preview address refused: not an http or https address");
            return std::nullopt;
        }
        if (!TaskServerAllowed(url, "preview")) return std::nullopt;
        NetResponse response;
        if (FetchUrl(url, response, StringId::DownloadingPreview, true, nullptr, &policy) == 0) return std::nullopt;
        return Utf8ToWide(response.body);
    };

    SignerDialogResult result = GetDialogs().signer(request);
    if (result.cancelled) return TaskStatus::Cancelled;
    if (result.showAllToStore) WriteSetting(kSettingDword, nullptr, *result.showAllToStore ? 1 : 0, "ShowAllCerts");
    // Remembered before signing, so that the choice survives a failed signing.
    WriteSetting(kSettingString, &result.chosenId, 0, "LastSignCert");
    return context_->run(result.chosenId) == 0 ? TaskStatus::Ok : TaskStatus::Failed;
}

// context_ is null when execute never ran; the elements are then written with empty values. A
// choosecert result has no SignatureValue.
void SignerTask::writeResult(ResultForm& form) const {
    static const std::string kEmpty;
    if (kind_ == TaskKind::Sign)
        form.child("SignatureValue").setNodeText(context_ ? context_->signatureText() : kEmpty);
    XmlNode cert = form.child("X509Certificate");
    cert.setAttribute("id", context_ ? context_->certificateId() : kEmpty);
    cert.setNodeText(context_ ? context_->certificateText() : kEmpty);
}

}  // namespace qse
