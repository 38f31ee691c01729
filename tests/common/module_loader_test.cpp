// The program's side of the module entry, with modules built for the test:
// one that speaks the program's interface version and one that answers with
// another.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "common/DiagnosticLog.h"
#include "common/Dialogs.h"
#include "common/ModuleInterface.h"
#include "common/NetStatus.h"
#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "platform/ModuleLoader.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestModule.h"

namespace qse::test {
namespace {

const std::string kOtherVersion = std::to_string(kModuleInterfaceVersion + 1);
const std::string kVersion = std::to_string(kModuleInterfaceVersion);

// The logger is made once per process, on first use: each case runs in a
// fresh child, which writes what it found to a file.
std::string InChild(const TestEnv& env, const std::function<std::string()>& body) {
    std::string out = env.path("child.txt");
    RunInChild([&] { WriteFile(out, body()); });
    return ReadFile(out);
}

TEST(ModuleLoader, AModuleUsesTheProgramsLogSwitchLanguageAndDialogs) {
    TestEnv env;
    env.enableLog();
    std::string transcript = env.path("boxes.txt");
    std::string seen = InChild(env, [&] {
        SetLanguage("sk");
        SetDebug(true);
        SetCurrentLoginType("hotp");
        OverrideProductInfoForTesting("Probe", "9.8.7.6");
        SetDialogs(std::make_unique<ScriptedDialogs>(std::vector<std::string>{"certproblem yes"}, transcript));
        auto api = reinterpret_cast<const TestModuleApi*>(LoadModuleAt(QSE_TEST_MODULE_CURRENT, "Test"));
        return api ? api->probe(121) : std::string("not loaded");
    });
    std::string slovak;
    ASSERT_TRUE(LoadResStringIn(LanguageId::Slovak, 121, slovak));
    EXPECT_EQ(seen, "debug=on language=1051 text=" + slovak + " product=Probe 9.8.7.6 certproblem=yes login=hotp");
    EXPECT_NE(env.readLog().find("Test module: a line of the program's log"), std::string::npos) << env.readLog();
    std::string boxes = ReadFile(transcript);
    EXPECT_NE(boxes.find("messagebox: warning|Probe (64b) 9.8.7.6|Test module: a box of the program's dialogs"),
              std::string::npos)
        << boxes;
    EXPECT_NE(boxes.find("certproblem: example.test|expired"), std::string::npos) << boxes;
}

TEST(ModuleLoader, RefusedOrMissingModulesAreNotUsed) {
    TestEnv env;
    env.enableLog();
    struct Case {
        const char* name;
        std::string path;
        std::string line;  // the log line that tells why
    };
    const Case cases[] = {
        {"another interface version", QSE_TEST_MODULE_OTHER,
         std::string("Test module not available: ") + QSE_TEST_MODULE_OTHER + " has interface version " +
             kOtherVersion + ", not " + kVersion},
        {"no module entry", QSE_CHATTY_PKCS11,
         "Test module not available: " QSE_CHATTY_PKCS11 ": undefined symbol: qse_module_entry"},
        {"no file", env.path("missing.so"), "Test module not available: " + env.path("missing.so")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(env.logPath(), "");
        std::string seen =
            InChild(env, [&] { return LoadModuleAt(c.path, "Test") ? std::string("loaded") : std::string("refused"); });
        EXPECT_EQ(seen, "refused");
        EXPECT_NE(env.readLog().find(c.line), std::string::npos) << env.readLog();
    }
}

TEST(ModuleLoader, AModuleRefusesAProgramOfAnotherVersion) {
    auto entry = reinterpret_cast<ModuleEntry>(platform::ModuleSymbolAt(QSE_TEST_MODULE_CURRENT, kModuleEntrySymbol));
    ASSERT_NE(entry, nullptr);
    HostServices older = ProgramServices();
    older.version = kModuleInterfaceVersion - 1;
    EXPECT_EQ(entry(kModuleInterfaceVersion + 1, &ProgramServices()), nullptr);
    EXPECT_EQ(entry(kModuleInterfaceVersion, &older), nullptr);
    EXPECT_EQ(entry(kModuleInterfaceVersion, nullptr), nullptr);
    const ModuleTable* table = entry(kModuleInterfaceVersion, &ProgramServices());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->version, kModuleInterfaceVersion);
}

// The real executable in a tree of its own whose module folder holds a
// module of another version: it is refused with a log line, and the request
// goes on as it does without the module.
TEST(ModuleLoader, TheProgramRefusesAModuleOfAnotherVersion) {
    TestEnv env;
    env.enableLog();
    const std::string exe = PrivateHostCopy(env.root());
    ASSERT_FALSE(exe.empty());
    std::string moduleDir = env.path("lib/quiravel-signing-extension");
    MakeDirs(moduleDir);
    // A task request runs in the tasks module and reads its XML before it
    // reaches the network: these two are there for every case before their own.
    WriteFile(moduleDir + "/qse-tasks.so", ReadFile(QSE_TASKS_MODULE));
    WriteFile(moduleDir + "/qse-xml.so", ReadFile(QSE_XML_MODULE));

    struct Case {
        const char* module;
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> extraEnv;
        std::string errorWithout = {};  // on standard error without the module
    };
    const Case cases[] = {
        {"qse-net.so",
         "Network",
         {exe, "chrome-extension://id/"},
         RequestFrame("<request><task>http://127.0.0.1:9/task.p7</task></request>"),
         {}},
        {"qse-ui.so", "Dialogs", {exe, "about", "en"}, "", {"DISPLAY=:4242", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
        // Without XML no request document can be made: the task fails with
        // its error, and the process ends in order.
        {"qse-xml.so",
         "XML",
         {exe, "chrome-extension://id/"},
         RequestFrame("<request><task>http://127.0.0.1:9/task.p7</task></request>"),
         {"DISPLAY=", "WAYLAND_DISPLAY="},
         "Could not create XML document. (-14)"},
        // Without the tasks module a task request gets an error reply
        // (Channel.ControlRequestsNeedNoModule).
        {"qse-tasks.so",
         "Tasks",
         {exe, "chrome-extension://id/"},
         RequestFrame("<request><task>http://127.0.0.1:9/task.p7</task></request>"),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        std::string module = moduleDir + "/" + c.module;
        unlink(module.c_str());
        WriteFile(env.logPath(), "");
        ProcessResult missing = RunProcess(c.args, c.input, c.extraEnv);
        EXPECT_EQ(missing.exitCode, 0) << missing.err;
        EXPECT_NE(env.readLog().find(std::string(c.what) + " module not available: "), std::string::npos);
        EXPECT_NE(missing.err.find(c.errorWithout), std::string::npos) << missing.err;

        WriteFile(module, ReadFile(QSE_TEST_MODULE_OTHER));
        WriteFile(env.logPath(), "");
        ProcessResult refused = RunProcess(c.args, c.input, c.extraEnv);
        EXPECT_EQ(refused.exitCode, 0) << refused.err;
        EXPECT_NE(env.readLog().find(std::string(c.what) + " module not available: " + env.path("bin/../") +
                                     "lib/quiravel-signing-extension/" + c.module + " has interface version " +
                                     kOtherVersion + ", not " + kVersion),
                  std::string::npos)
            << env.readLog();
        // As without the module.
        EXPECT_EQ(refused.out, missing.out);
        EXPECT_EQ(refused.err, missing.err);
    }
}

}  // namespace
}  // namespace qse::test
