#include "platform/utiles/fechas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

namespace {

// Runs `check` with the local time of a zone one hour ahead of UTC, retrying
// once when the clock crossed a second meanwhile.
TEST(Fechas, StampsUseLocalTime) {
  setenv("TZ", "XXX-1", 1);
  tzset();
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t t0 = time(nullptr);
    char log[24];
    LogTimeStamp(log, sizeof log);
    std::string ts = TimeStamp();
    int date = 0, hour = 0, century = 0;
    EXPECT_EQ(GetDateStamp(&date), date);
    EXPECT_EQ(GetTimeStamp(&hour), hour);
    GetCenturyStamp(&century);
    time_t t1 = time(nullptr);
    if (t0 != t1) continue;
    struct tm lt;
    localtime_r(&t0, &lt);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%d", &lt);
    EXPECT_EQ(std::string(log, 8), buf);
    EXPECT_TRUE(std::regex_match(std::string(log), std::regex(R"(\d{8} \d\d:\d\d:\d\d)"))) << log;
    strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &lt);
    EXPECT_EQ(ts, buf);
    EXPECT_EQ(date, lt.tm_mday * 10000 + (lt.tm_mon + 1) * 100 + lt.tm_year % 100);
    EXPECT_EQ(hour, lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec);
    EXPECT_EQ(century, (lt.tm_year + 1900) / 100);
    break;
  }
  // A small buffer is cut and terminated.
  char small[9];
  LogTimeStamp(small, sizeof small);
  EXPECT_EQ(std::string(small).size(), 8u);
  unsetenv("TZ");
  tzset();
}

}  // namespace
