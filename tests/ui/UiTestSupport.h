#pragma once
#include <cstdlib>

#include "common/ResText.h"
#include "ui/DialogFrame.h"

namespace qse::test {

// Qt on the offscreen platform (unless a platform was chosen), English texts.
inline void StartQt() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ui::EnsureApplication();
    SetLanguage("en");
}

}  // namespace qse::test
