#include "tasks/CertificateLogin.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "certs/CertStore.h"
#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/Redaction.h"
#include "common/Settings.h"
#include "common/SignException.h"
#include "signing/PrivateKey.h"
#include "tasks/SignerTask.h"

namespace qse {

namespace {

// The signer dialog's task kind for a login.
constexpr int kLoginTaskKind = 7;

// The user's choice in the signer dialog: the identifier, or why there is none.
struct Choice {
    NetLogin::Answer answer = NetLogin::Answer::NotHandled;
    std::string id;
};

Choice AskUser(CertStore& store, const std::string& target) {
    SignerDialogRequest request;
    request.taskKind = kLoginTaskKind;
    // The caption shows the address without the secrets a URL may carry.
    request.loginTarget = RedactUrl(target);
    ReadSetting(kSettingsKey, &request.rememberedId, nullptr, "LastLoginCert");
    std::uint32_t showAll = 0;
    request.showAll = ReadSetting(kSettingsKey, nullptr, &showAll, "ShowAllCerts") && showAll != 0;
    // The first list is built before the dialog, so that a store failure
    // ends the choice there; the dialog's own calls never throw into it.
    std::map<bool, std::vector<CertRow>> lists;
    ConnectSignerDialog(request, store, {}, lists);

    SignerDialogResult result = GetDialogs().signer(request);
    Choice choice;
    if (!result.shown) {
        Log(LogBox::None, nullptr, "Client certificate: the certificate choice could not be shown");
        return choice;
    }
    if (result.cancelled) {
        Log(LogBox::None, nullptr, "Client certificate: choice cancelled");
        choice.answer = NetLogin::Answer::Cancelled;
        return choice;
    }
    if (result.showAllToStore) WriteSetting(kSettingDword, nullptr, *result.showAllToStore ? 1 : 0, "ShowAllCerts");
    if (result.chosenId.empty()) return choice;
    WriteSetting(kSettingString, &result.chosenId, 0, "LastLoginCert");
    choice.answer = NetLogin::Answer::Retry;
    choice.id = result.chosenId;
    return choice;
}

}  // namespace

std::string ParentUrl(const std::string& url) {
    std::string parent = url;
    if (!parent.empty() && parent.back() == '/') parent.pop_back();
    std::size_t slash = parent.rfind('/');
    if (slash == std::string::npos) return parent;
    if (slash > 0 && parent[slash - 1] == '/') return parent;  // the scheme's "//": nothing left to cut
    parent.erase(slash);
    return parent;
}

CertificateLogin::CertificateLogin(CertChoiceMap* choices) : choices_(choices) {}
CertificateLogin::~CertificateLogin() = default;

NetLogin::Answer CertificateLogin::clientCertificateNeeded(NetRound& round, ClientCertificate& certificate) {
    const std::string parent = ParentUrl(round.url());
    try {
        if (!store_) store_ = CertStore::Open();
        std::string id;
        if (choices_) {
            if (auto it = choices_->find(parent); it != choices_->end()) id = it->second;
        }
        if (!id.empty()) {
            Log(LogBox::None, nullptr, "Client certificate for %s: the one used there before",
                RedactUrl(parent).c_str());
        } else {
            Choice choice = AskUser(*store_, parent);
            if (choice.answer != Answer::Retry) return choice.answer;
            id = choice.id;
        }

        std::optional<CertRecord> record = store_->findForSigning(id);
        if (!record) {
            Log(LogBox::None, nullptr, "Client certificate %s: not in the store", id.c_str());
            return Answer::NotHandled;
        }
        EvpPkeyPtr key = OpenPrivateKey(*record)->evpKey();
        X509* x509 = record->certificate();
        if (!x509 || X509_up_ref(x509) != 1) return Answer::NotHandled;
        certificate.certificate.reset(x509, X509_free);
        certificate.key.reset(key.release(), EVP_PKEY_free);
        certificate.id = id;
        Log(LogBox::None, nullptr, "Client certificate %s for %s", id.c_str(), RedactUrl(parent).c_str());
        return Answer::Retry;
    } catch (const CSignException& e) {
        // A store or key that does not open leaves the request without a
        // certificate; the server decides what that means.
        Log(LogBox::None, &e, "Client certificate for %s not set", RedactUrl(parent).c_str());
    } catch (const std::exception& e) {
        Log(LogBox::None, nullptr, "Client certificate for %s not set: %s", RedactUrl(parent).c_str(), e.what());
    }
    return Answer::NotHandled;
}

void CertificateLogin::succeeded(NetRound& round) {
    const ClientCertificate* used = round.clientCertificate();
    if (!used || !choices_ || used->id.empty()) return;
    (*choices_)[ParentUrl(round.url())] = used->id;
}

}  // namespace qse
