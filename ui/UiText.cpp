/*
 * Supplies the dialogs with their texts as QString. Most come from the string resources by id; the
 * few in the table below are held here in three languages and chosen by ResolvedLanguage(). Task
 * captions build on the resource functions, so all of them share one pattern.
 */
#include "ui/UiText.h"

#include "common/ProductInfo.h"
#include "common/ResText.h"

namespace qse::ui {

QString ResText(int id) {
    return QString::fromStdString(LoadResStringOrMissing(id));
}

// The inserts fill the text's placeholders by position, so their order matters. They are UTF-8, as
// is the text that comes back.
QString ResFormat(int id, const std::vector<std::string>& inserts) {
    return QString::fromStdString(FormatResString(id, inserts));
}

// Takes finished text, for captions with a part known only at run time, such as a login target.
// The task text goes in last, after product name, bits and version.
QString TaskCaption(const std::string& taskText) {
    return ResFormat(StringId::ProductCaption, {GetProductName(), BuildBitsText(), GetProductVersion(), taskText});
}

QString TaskCaption(int taskTextId) {
    return TaskCaption(LoadResStringOrMissing(taskTextId));
}

namespace {

// One text in each language. A further language needs a member here, a value in every row and a
// case in LocalText().
struct LocalEntry {
    const char* english;
    const char* czech;
    const char* slovak;
};

// Indexed by UiText.
const LocalEntry kLocalTexts[] = {
    {"Yes", "Ano", "Áno"},
    {"No", "Ne", "Nie"},
    {"Serial number", "Sériové číslo", "Sériové číslo"},
    {"SHA-1 fingerprint", "Otisk SHA-1", "Odtlačok SHA-1"},
    {"SHA-256 fingerprint", "Otisk SHA-256", "Odtlačok SHA-256"},
    {"Key usage", "Použití klíče", "Použitie kľúča"},
    {"Qualified certificate", "Kvalifikovaný certifikát", "Kvalifikovaný certifikát"},
    {"The certificate of the server %1 could not be verified:\n%2\n\nDo you want to continue anyway?",
     "Certifikát serveru %1 nelze ověřit:\n%2\n\nChcete přesto pokračovat?",
     "Certifikát servera %1 nie je možné overiť:\n%2\n\nChcete napriek tomu pokračovať?"},
    {"Close", "Zavřít", "Zavrieť"},
};

}  // namespace

// The enum value is used as the index without a range check, so a new UiText needs its row at the
// same position. Placeholders such as %1 are returned unfilled, for the caller to replace.
QString LocalText(UiText text) {
    const LocalEntry& entry = kLocalTexts[static_cast<int>(text)];
    switch (ResolvedLanguage()) {
        case LanguageId::Czech: return QString::fromUtf8(entry.czech);
        case LanguageId::Slovak: return QString::fromUtf8(entry.slovak);
        // Any language without its own column gets English.
        default: return QString::fromUtf8(entry.english);
    }
}

// The resource ids that belong to the dialogs. The list is kept by hand, so an id newly used in a
// dialog has to be added here. Texts from LocalText() have no resource id and do not appear.
const std::vector<int>& DialogStringIds() {
    // Built once, on the first call; the returned reference stays valid until the program ends.
    static const std::vector<int> ids = {
        StringId::ProductLine,
        StringId::ProductCaption,
        StringId::Attachment,
        StringId::SignData,
        StringId::ChooseCertificate,
        StringId::Authentication,
        StringId::CertificateList,
        StringId::DataBeingSigned,
        StringId::Sign,
        StringId::Ok,
        StringId::DownloadingRequest,
        StringId::IssuedTo,
        StringId::IssuedBy,
        StringId::ExpirationDate,
        StringId::IssueDate,
        StringId::FriendlyName,
        StringId::Cancel,
        StringId::View,
        StringId::Error,
        StringId::Certificate,
        StringId::SendSms,
        StringId::LogInTo,
        StringId::Warning,
        StringId::PasswordLabel,
        StringId::ConfirmPasswordLabel,
        StringId::KeyPasswordCaption,
        StringId::PfxPasswordCaption,
        StringId::PasswordMismatch,
        StringId::EmptyPassword,
        StringId::SavePfxCaption,
        StringId::AllFilesFilter,
        StringId::PfxFilesFilter,
        StringId::PasswordAsciiOnly,
        StringId::DownloadingPreview,
        StringId::AboutCaption,
        StringId::AboutText,
        StringId::LaterVersionRequired,
        StringId::FunctionNotInVersion,
        StringId::ServerAsksForLogin,
        StringId::UserName,
        StringId::Password,
        StringId::SmsCode,
        StringId::Code,
        StringId::ApplicationUpdate,
        StringId::DownloadInstallation,
        StringId::ShowAllCertificates,
        StringId::ScanRequestedBy,
        StringId::ScannerLabel,
        StringId::Scan,
        StringId::RequesterPage,
        StringId::RequesterPageWithTask,
        StringId::AccessoryScanner,
    };
    return ids;
}

}  // namespace qse::ui
