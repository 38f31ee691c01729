// A module for the loader's test, built like the program's own modules (its
// own copy of common, nothing taken from the executable). Built with
// QSE_TEST_MODULE_OTHER_VERSION it answers with another interface version.
#include "common/DiagnosticLog.h"
#include "common/FetchUrl.h"
#include "common/ModuleInterface.h"
#include "common/NetStatus.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "tests/support/TestModule.h"

namespace qse::test {
namespace {

std::string Probe(int textId) {
    Log(LogBox::None, nullptr, "Test module: %s", "a line of the program's log");
    Log(LogBox::Warning, nullptr, "Test module: %s", "a box of the program's dialogs");
    std::string loginType;
    StandardNetCallback()(62, loginType);
    return std::string("debug=") + (DebugEnabled() ? "on" : "off") +
           " language=" + std::to_string(static_cast<int>(CurrentLanguage())) +
           " text=" + LoadResStringOrMissing(textId) + " product=" + GetProductName() + " " + GetProductVersion() +
           " certproblem=" + (AskCertificateProblem("example.test", "expired") ? "yes" : "no") + " login=" + loginType;
}

#ifdef QSE_TEST_MODULE_OTHER_VERSION
constexpr int kVersion = kModuleInterfaceVersion + 1;
#else
constexpr int kVersion = kModuleInterfaceVersion;
#endif

const TestModuleApi kApi{{kVersion}, Probe};

}  // namespace
}  // namespace qse::test

QSE_MODULE_ENTRY const qse::ModuleTable* qse_module_entry(int version, const qse::HostServices* host) {
#ifndef QSE_TEST_MODULE_OTHER_VERSION
    if (!qse::AcceptHost(version, host)) return nullptr;
#else
    (void)version;
    (void)host;
#endif
    return &qse::test::kApi.header;
}
