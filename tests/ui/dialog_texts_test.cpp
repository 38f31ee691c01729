#include <gtest/gtest.h>

#include "common/ResText.h"
#include "ui/UiText.h"

using namespace qse;

namespace {

// Every text a dialog shows must exist in all three languages; a missing one
// would read "???" in that language.
TEST(DialogTextsTest, EveryDialogTextExistsInEveryLanguage) {
    struct Language {
        LanguageId id;
        const char* name;
    };
    for (const Language& language : {Language{LanguageId::English, "English"}, Language{LanguageId::Czech, "Czech"},
                                     Language{LanguageId::Slovak, "Slovak"}}) {
        std::string missing;
        for (int id : ui::DialogStringIds()) {
            std::string text;
            if (!LoadResStringIn(language.id, id, text)) missing.append(" ").append(std::to_string(id));
        }
        EXPECT_TRUE(missing.empty()) << language.name << " texts missing:" << missing;
    }
}

}  // namespace
