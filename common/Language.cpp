// The process's UI language: kept once, in the program; modules read it
// through the host services.
#include <atomic>
#include <clocale>

#include "common/ResText.h"

namespace qse {

namespace {

std::atomic<int> gLanguage{static_cast<int>(LanguageId::UserDefault)};

// Takes the first name that the system has installed; if none is, the locale stays as it was.
void SetRuntimeLocale(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::setlocale(LC_ALL, name)) return;
}

}  // namespace

// Only the first two characters count and case matters: "cs" and "cs-CZ" both select Czech, while
// "CS" returns false and leaves language and locale unchanged. The language is set even when no
// matching locale is installed.
bool SetLanguage(std::string_view code) {
    std::string_view prefix = code.substr(0, 2);
    if (prefix == "cs") {
        gLanguage = static_cast<int>(LanguageId::Czech);
        SetRuntimeLocale({"cs_CZ.UTF-8", "cs_CZ.utf8", "cs_CZ"});
    } else if (prefix == "en") {
        gLanguage = static_cast<int>(LanguageId::English);
        SetRuntimeLocale({"en_US.UTF-8", "en_US.utf8", "C.UTF-8"});
    } else if (prefix == "sk") {
        gLanguage = static_cast<int>(LanguageId::Slovak);
        SetRuntimeLocale({"sk_SK.UTF-8", "sk_SK.utf8", "sk_SK"});
    } else {
        return false;
    }
    return true;
}

LanguageId CurrentLanguage() {
    return static_cast<LanguageId>(gLanguage.load());
}

}  // namespace qse
