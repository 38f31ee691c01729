#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "res/StringTable.h"

namespace qse {

// Language ids of the string table.
enum class LanguageId : int { UserDefault = 0x0400, Czech = 1029, English = 1033, Slovak = 1051 };

// Chooses the UI language from the first two characters of a code ("cs",
// "en", "sk"); anything else changes nothing and returns false.
bool SetLanguage(std::string_view code);
LanguageId CurrentLanguage();
// The table that the user's default language picks (from the locale variables).
LanguageId ResolvedLanguage();

// The text of a string-table entry in the chosen language; false and an empty
// text when the entry is missing.
bool LoadResString(int id, std::string& text);
// The text, or "???" when the entry is missing.
std::string LoadResStringOrMissing(int id);
// The text of one entry in one language, without fallback; false when missing.
bool LoadResStringIn(LanguageId language, int id, std::string& text);

// Fills "%1"-style inserts ("%%" gives "%"); empty when the pattern names an
// insert that was not given.
std::string FormatText(std::string_view pattern, const std::vector<std::string>& inserts);
// Fills the "%s" placeholders of a table text in order ("%%" gives "%"); a
// safe stand-in for using the text as a printf format.
std::string FormatPrintf(std::string_view pattern, const std::vector<std::string>& args);
// Loads an entry ("???" when missing) and fills its inserts.
std::string FormatResString(int id, const std::vector<std::string>& inserts = {});

}  // namespace qse
