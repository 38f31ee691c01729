#include "ui/UiText.h"

#include "common/ProductInfo.h"
#include "common/ResText.h"

namespace qse::ui {

QString ResText(int id) {
    return QString::fromStdString(LoadResStringOrMissing(id));
}

QString ResFormat(int id, const std::vector<std::string>& inserts) {
    return QString::fromStdString(FormatResString(id, inserts));
}

QString TaskCaption(const std::string& taskText) {
    return ResFormat(104, {GetProductName(), BuildBitsText(), GetProductVersion(), taskText});
}

QString TaskCaption(int taskTextId) {
    return TaskCaption(LoadResStringOrMissing(taskTextId));
}

namespace {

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

QString LocalText(UiText text) {
    const LocalEntry& entry = kLocalTexts[static_cast<int>(text)];
    switch (ResolvedLanguage()) {
        case LanguageId::Czech: return QString::fromUtf8(entry.czech);
        case LanguageId::Slovak: return QString::fromUtf8(entry.slovak);
        default: return QString::fromUtf8(entry.english);
    }
}

const std::vector<int>& DialogStringIds() {
    static const std::vector<int> ids = {
        102, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120,
        121, 131, 135, 152, 156, 160, 161, 162, 163, 164, 168, 169, 181, 182, 185, 186, 187, 188,
        189, 190, 205, 207, 208, 209, 211, 212, 213, 214, 240, 241, 242, 243, 244, 245,
    };
    return ids;
}

}  // namespace qse::ui
