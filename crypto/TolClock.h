// Local date and time for the whole library.
// Every year code, date text and time stamp reads the clock through here, so a
// test can pin the library to a fixed local date and time.
#pragma once

#include <ctime>

// The current local date and time (the pinned one while a test has set it).
std::tm TolLocalTime();

// Pins the library's clock to a local date and time (month 1-12, day 1-31).
// Day of the year and day of the week are filled in from the date.
void TolClockFix(int year, int month, int day, int hour, int minute, int second);

// Back to the machine's clock.
void TolClockRelease();
