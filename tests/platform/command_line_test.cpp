#include <gtest/gtest.h>

#include "platform/CommandLine.h"

namespace {

// The command lines that the Windows run time's parser takes back into the
// same arguments (the rules of CommandLineToArgvW).
TEST(QuoteCommandLine, QuotesWhatTheParserWouldSplitOrStrip) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    } cases[] = {
        {{"prog.exe", "plain"}, "prog.exe plain"},
        {{"C:/Program Files/x.exe", "a b"}, "\"C:/Program Files/x.exe\" \"a b\""},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
        {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "back\\slash"}, "p back\\slash"},
        {{"p", "tab\there"}, "p \"tab\there\""},
        {{"p", "\""}, "p \"\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(qse::platform::QuoteCommandLine(c.argv), c.line) << c.line;
}

}  // namespace
