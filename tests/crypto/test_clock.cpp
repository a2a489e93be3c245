/*
 * Checks that a fixed date and time sets the calendar fields TolLocalTime returns, and that
 * releasing it brings back the machine's clock.
 */
#include <gtest/gtest.h>

#include "TolClock.h"

namespace {

TEST(TolClock, FixedDateFillsDayOfYear) {
  struct Case {
    int year, month, day, yday;
  };
  // 2024 is a leap year, so 31 December is day 365 counted from 0.
  const Case cases[] = {{2018, 1, 1, 0}, {2018, 2, 10, 40}, {2024, 12, 31, 365}, {2023, 12, 31, 364}};
  for (const Case& c : cases) {
    TolClockFix(c.year, c.month, c.day, 14, 30, 3);
    const std::tm t = TolLocalTime();
    EXPECT_EQ(t.tm_year, c.year - 1900);
    EXPECT_EQ(t.tm_mon, c.month - 1);
    EXPECT_EQ(t.tm_mday, c.day);
    EXPECT_EQ(t.tm_yday, c.yday);
    // 14 * 3600 + 30 * 60 + 3 = 52203.
    EXPECT_EQ(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec, 52203);
  }
  TolClockRelease();
}

TEST(TolClock, ReleaseReturnsToTheMachineClock) {
  TolClockFix(1995, 6, 1, 0, 0, 0);
  TolClockRelease();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(TolLocalTime().tm_year, local.tm_year);
  EXPECT_GT(TolLocalTime().tm_year, 95);
}

}  // namespace
