#include "common/ResText.h"

#include <cstdlib>

#include "res/StringTable.h"

namespace qse {

namespace {

const StringEntry* FindEntry(int id) {
    // The table is sorted by id.
    std::size_t lo = 0, hi = kStringTableSize;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (kStringTable[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < kStringTableSize && kStringTable[lo].id == id) return &kStringTable[lo];
    return nullptr;
}

const char* TextIn(const StringEntry& entry, LanguageId language) {
    switch (language) {
        case LanguageId::Czech: return entry.czech;
        case LanguageId::Slovak: return entry.slovak;
        default: return entry.english;
    }
}

LanguageId LanguageFromLocaleVariables() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view v(value);
        if (v.starts_with("cs")) return LanguageId::Czech;
        if (v.starts_with("sk")) return LanguageId::Slovak;
        return LanguageId::English;
    }
    return LanguageId::English;
}

}  // namespace

LanguageId ResolvedLanguage() {
    LanguageId language = CurrentLanguage();
    return language == LanguageId::UserDefault ? LanguageFromLocaleVariables() : language;
}

bool LoadResStringIn(LanguageId language, int id, std::string& text) {
    text.clear();
    const StringEntry* entry = FindEntry(id);
    if (!entry) return false;
    const char* value = TextIn(*entry, language);
    if (!value || !*value) return false;
    text = value;
    return true;
}

bool LoadResString(int id, std::string& text) {
    LanguageId language = CurrentLanguage();
    if (language != LanguageId::UserDefault) return LoadResStringIn(language, id, text);
    // The user's default language falls back to English like the platform's lookup.
    return LoadResStringIn(LanguageFromLocaleVariables(), id, text) || LoadResStringIn(LanguageId::English, id, text);
}

std::string LoadResStringOrMissing(int id) {
    std::string text;
    if (!LoadResString(id, text)) return "???";
    return text;
}

std::string FormatText(std::string_view pattern, const std::vector<std::string>& inserts) {
    std::string out;
    out.reserve(pattern.size() + 64);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 >= pattern.size()) return {};
        char next = pattern[i + 1];
        if (next >= '1' && next <= '9') {
            std::size_t j = i + 1;
            int number = 0;
            // At most two digits name an insert, as the platform's formatter reads them.
            while (j < pattern.size() && j < i + 3 && pattern[j] >= '0' && pattern[j] <= '9')
                number = number * 10 + (pattern[j++] - '0');
            if (number < 1 || static_cast<std::size_t>(number) > inserts.size()) return {};
            out += inserts[static_cast<std::size_t>(number) - 1];
            i = j - 1;
        } else if (next == '0') {
            return out;  // "%0" ends the output
        } else if (next == 'n') {
            out += '\n';
            ++i;
        } else {
            out += next;  // "%%" and any other escaped character stand for themselves
            ++i;
        }
    }
    return out;
}

std::string FormatPrintf(std::string_view pattern, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') {
                if (next < args.size()) out += args[next];
                ++next;
                ++i;
                continue;
            }
            if (pattern[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::string FormatResString(int id, const std::vector<std::string>& inserts) {
    return FormatText(LoadResStringOrMissing(id), inserts);
}

}  // namespace qse
