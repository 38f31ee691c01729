#include <gtest/gtest.h>

#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"

namespace {

// A display that is named but cannot be opened must not end the host (Qt
// would abort); the host falls back to the headless dialogs.
TEST(DialogsModuleTest, UnreachableDisplayFallsBackToTheHeadlessDialogs) {
    qse::test::TestEnv env;
    env.enableLog();
    auto result = qse::test::RunProcess({qse::test::HostExe(), "about", "en"}, {},
                                        {"DISPLAY=:4242", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("About Quiravel Signing Extension"), std::string::npos) << result.err;
    EXPECT_NE(env.readLog().find("Dialogs module not available: the display cannot be opened"), std::string::npos)
        << env.readLog();
}

}  // namespace
