/*
 * Pins the exact text of network status and timing lines, and the standard callback's answer to a
 * login type request.
 */
#include <gtest/gtest.h>

#include "common/NetStatus.h"
#include "tests/support/TestEnv.h"

namespace qse {
namespace {

TEST(NetStatus, LinesOfReports) {
    EXPECT_EQ(StatusLine(100, "Sending request..."), "IntConn::MyNet_DebugInfo (100) Sending request...");
    EXPECT_EQ(StatusLine(21, ""), "IntConn::MyNet_Download (21)");  // no trailing blank without text
    EXPECT_EQ(StatusLine(25, ""), "IntConn:: (25)");
    EXPECT_EQ(StatusLine(5, "x"), "IntConn:: (5) x");
    EXPECT_EQ(StatusLine(52, "LastError = 0"), "IntConn::MyNet_WININETError (52) LastError = 0");
}

TEST(NetStatus, TimingTextInLocalTime) {
    test::TestEnv env;
    env.setEnv("TZ", "UTC");
    // The C library reads TZ again here, after the change, so local time is UTC.
    tzset();
    tm when{};
    when.tm_year = 2024 - 1900;
    // Months count from 0, so 1 prints as 2, unpadded like day and hour. The 42000000 nanoseconds
    // below become .042.
    when.tm_mon = 1;
    when.tm_mday = 3;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 7;
    timespec t{timegm(&when), 42 * 1000000};
    EXPECT_EQ(TimingText("Read start:", t), "Read start: 2024-2-3 Time 9:05:07.042");
    EXPECT_EQ(TimingText("", t), " 2024-2-3 Time 9:05:07.042");
}

TEST(NetStatus, StandardCallbackAnswersTheLoginTypeRequest) {
    NetCallback callback = StandardNetCallback();
    std::string text = "unknown";
    callback(62, text);
    EXPECT_EQ(text, "unknown");
    SetCurrentLoginType("sms");
    callback(62, text);
    EXPECT_EQ(text, "sms");
    // The login type outlives the callback, so the starting value is put back.
    SetCurrentLoginType("unknown");
}

}  // namespace
}  // namespace qse
