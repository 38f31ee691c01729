#include <windows.h>
// (the system headers below need the types of windows.h)
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/ModuleLoader.h"
#include "platform/OwnerOnlyAccess.h"
#include "platform/Process.h"
#include "platform/RegularFile.h"
#include "platform/StdoutDiversion.h"
#include "platform/WideText.h"

namespace qse::platform {
namespace {

// A private folder of the test, removed with what it holds.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        path_ = NarrowPath(base) + "qse-platform-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter_++);
        CreateDirectoryW(Widen(path_).c_str(), nullptr);
    }
    ~TempFolder() {
        std::wstring pattern = Widen(path_ + "/*");
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") DeleteFileW((Widen(path_ + "/") + name).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(Widen(path_).c_str());
    }
    const std::string& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::string path_;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> SplitAtZeros(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            parts.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Arguments reach the program exactly as given, whatever they hold.
TEST(WindowsProcess, ArgumentsArriveAsGiven) {
    const std::vector<std::vector<std::string>> cases = {
        {"3", "plain"},
        {"0", "with space", "", "two  spaces"},
        {"0", "say \"hi\"", "\"", "\"\""},
        {"0", "C:\\trailing\\", "C:\\with space\\", "a\\\\\"b", "end\\\\"},
        {"0", "tab\tand\nline", "čeština ∑"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{"qse-argument-echo.exe"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        int code = RunForOutput(QSE_ARGUMENT_ECHO, argv, 1 << 16, 30, output);
        EXPECT_EQ(code, std::stoi(args[0]));
        EXPECT_EQ(SplitAtZeros(output), args);
    }
}

TEST(WindowsProcess, RunForOutputKeepsAtMostTheLimit) {
    std::string output;
    EXPECT_EQ(RunForOutput(QSE_ARGUMENT_ECHO, {"echo", "0", "0123456789"}, 4, 30, output), 0);
    EXPECT_EQ(output, std::string("0\0"
                                  "01",
                                  4));
}

TEST(WindowsProcess, AMissingProgramIsNotStarted) {
    std::string output;
    EXPECT_EQ(RunForOutput("Z:/nonexistent/program.exe", {"program"}, 100, 30, output), -1);
    ChildProcess child;
    EXPECT_FALSE(child.start("Z:/nonexistent/program.exe", {"program"}, {}));
    EXPECT_EQ(errno, ENOENT);
}

// The child gets this process's environment with the given entries in
// place of those of the same names, and its exit code comes back.
TEST(WindowsChildProcess, EnvironmentReplacedAndExitCode) {
    SetEnvironmentVariableW(L"QSE_ECHO", L"parent");
    ChildProcess child;
    ASSERT_TRUE(child.start(QSE_ARGUMENT_ECHO, {"echo", "7"}, {"qse_echo=child"}));
    ChildEnd end = child.wait();
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.exitCode, 7);
    EXPECT_EQ(end.signal, 0);
    SetEnvironmentVariableW(L"QSE_ECHO", nullptr);
}

// Checks an access list: protected from inheritance, one entry, the user's,
// allowing full access.
void ExpectOwnerOnly(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sid));
    EXPECT_EQ(std::wstring(sid), UserSid());
    LocalFree(sid);
}

TEST(WindowsAtomicFile, ReplacesTheFileWhole) {
    TempFolder folder;
    std::string path = folder.path() + "/settings.dat";
    ASSERT_TRUE(WriteFileAtomically(path, "first"));
    ASSERT_TRUE(WriteFileAtomically(path, std::string("second\0with zero\r\n", 18)));
    EXPECT_EQ(ReadWhole(path), std::string("second\0with zero\r\n", 18));
    // Nothing is left beside it.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Widen(folder.path() + "/*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// The access list the files are created with; and the file's own, where the
// file system keeps access lists (Wine keeps them only where it can store
// them, and otherwise shows a made-up default list).
TEST(WindowsAtomicFile, OnlyTheOwnerHasAccess) {
    OwnerOnlyAccess access;
    ASSERT_NE(access.descriptor(), nullptr);
    ExpectOwnerOnly(access.descriptor());

    TempFolder folder;
    std::string path = folder.path() + "/key.dat";
    ASSERT_TRUE(WriteFileAtomically(path, "secret"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, &descriptor),
              ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    if (control & SE_DACL_PROTECTED)
        ExpectOwnerOnly(descriptor);
    else
        std::printf("the file system keeps no access list: only the one files are created with is checked\n");
    LocalFree(descriptor);
}

TEST(WindowsAtomicFile, FailsInAFolderThatIsNotThere) {
    TempFolder folder;
    EXPECT_FALSE(WriteFileAtomically(folder.path() + "/missing/file", "x"));
}

TEST(WindowsRegularFile, ReadsFilesAndRefusesEverythingElse) {
    TempFolder folder;
    std::string path = folder.path() + "/data.bin";
    std::string content("\x1a\r\n\0bytes", 9);
    ASSERT_TRUE(WriteFileAtomically(path, content));
    RegularFile file = RegularFile::open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file.size(), content.size());
    std::string bytes;
    EXPECT_TRUE(file.readAll(100, bytes));
    EXPECT_EQ(bytes, content);
    EXPECT_FALSE(file.readAll(3, bytes));
    EXPECT_EQ(errno, EFBIG);

    EXPECT_FALSE(RegularFile::open(folder.path()));
    EXPECT_FALSE(RegularFile::open(folder.path() + "/missing"));
    EXPECT_EQ(errno, ENOENT);
    // A pipe with no one writing: refused at once, not waited on.
    std::wstring pipeName = L"\\\\.\\pipe\\qse-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(RegularFile::open(Narrow(pipeName)));
    EXPECT_EQ(errno, EINVAL);
    CloseHandle(pipe);
}

TEST(WindowsEnvironment, FoldersAndVariables) {
    SetEnvironmentVariableW(L"QSE_EMPTY", L"");
    EXPECT_EQ(GetEnv("QSE_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(GetEnv("QSE_SURELY_UNSET"), std::nullopt);
    SetEnvironmentVariableW(L"QSE_EMPTY", nullptr);

    std::string exe = ExecutableDir();
    EXPECT_NE(exe.find('/'), std::string::npos);
    EXPECT_EQ(exe.find('\\'), std::string::npos);
    EXPECT_FALSE(HomeDir().empty());
    EXPECT_FALSE(UserConfigDir().empty());

    wchar_t saved[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", L"C:/qse-tmp");
    EXPECT_EQ(TempDir(), "C:/qse-tmp");
    SetEnvironmentVariableW(L"TMP", saved[0] ? saved : nullptr);
    EXPECT_GE(OsMajorVersion(), 5);
}

TEST(WindowsModuleLoader, LoadsAnExportedFunction) {
    std::string error;
    auto* answer = reinterpret_cast<int (*)()>(ModuleSymbolAt(QSE_TEST_DLL, "qse_test_answer", &error));
    ASSERT_NE(answer, nullptr) << error;
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(ModuleSymbolAt(QSE_TEST_DLL, "qse_no_such_symbol", &error), nullptr);
    EXPECT_NE(error.find("qse_no_such_symbol"), std::string::npos);
    EXPECT_EQ(ModuleSymbolAt("Z:/nonexistent/module.dll", "x", &error), nullptr);
    EXPECT_NE(error.find("module.dll"), std::string::npos);
}

// While diverted, what is written to standard output (a megabyte of it,
// more than a pipe holds) goes nowhere and never blocks; afterwards the
// stream is the one it was.
TEST(WindowsStdoutDiversion, SwallowsOutputAndRestoresTheStream) {
    HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD typeBefore = GetFileType(before);
    {
        StdoutDiversion diversion;
        ASSERT_TRUE(diversion.active());
        EXPECT_NE(GetStdHandle(STD_OUTPUT_HANDLE), before);
        std::string chunk(4096, 'x');
        for (int i = 0; i < 256; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fflush(stdout);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), chunk.data(), 4096, &written, nullptr));
    }
    std::fflush(stdout);
    EXPECT_EQ(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)), typeBefore);
    EXPECT_GE(_fileno(stdout), 0);
    std::printf("standard output is back\n");
}

}  // namespace
}  // namespace qse::platform
