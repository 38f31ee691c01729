#pragma once
#include <map>
#include <optional>
#include <string>

// Whether this build runs under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define QSE_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QSE_TEST_UNDER_ASAN 1
#endif
#endif

namespace qse::test {

// A private folder for one test with HOME, XDG_* and TMP pointed into it;
// the previous environment comes back and the folder is removed afterwards.
class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    std::string tmpDir() const { return path("tmp"); }
    // Creates the empty log file that switches the diagnostic log on.
    std::string enableLog() const;
    std::string logPath() const { return path("tmp/SealdeskE.log"); }
    // The log file decoded from UTF-16LE.
    std::string readLog() const;
    // Writes the user settings file.
    void writeUserSettings(const std::string& content) const;
    void writeSystemSettings(const std::string& content) const;
    void setEnv(const std::string& name, const std::optional<std::string>& value);
    // Unsets the proxy variables and the display, so that transfers go
    // straight to the test's local server and no dialog reaches a screen.
    void clearProxiesAndDisplay();

private:
    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string ReadFile(const std::string& path);
// A text as an XML attribute value (between quotation marks): line breaks
// kept as character references.
std::string XmlAttribute(const std::string& text);
// The text between two markers; empty when either is absent.
std::string TextBetween(const std::string& text, const std::string& open, const std::string& close);
void WriteFile(const std::string& path, const std::string& content);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);
// UTF-16LE bytes to UTF-8.
std::string FromUtf16Le(const std::string& bytes);

}  // namespace qse::test
