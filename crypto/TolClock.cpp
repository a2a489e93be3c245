#include "TolClock.h"

#include <mutex>

namespace {

std::mutex clockMutex;
bool clockFixed = false;
std::tm fixedTime{};

}  // namespace

std::tm TolLocalTime() {
  {
    std::lock_guard<std::mutex> lock(clockMutex);
    if (clockFixed) {
      return fixedTime;
    }
  }
  std::tm local{};
  std::time_t now = std::time(nullptr);
  if (localtime_r(&now, &local) == nullptr) {
    local = std::tm{};
    local.tm_year = 70;
    local.tm_mday = 1;
  }
  return local;
}

void TolClockFix(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm normalises the calendar fields without any time-zone or DST shift,
  // which fills tm_yday and tm_wday for the given date.
  std::tm normalised = t;
  if (timegm(&normalised) != static_cast<std::time_t>(-1)) {
    t = normalised;
  }
  t.tm_isdst = 0;
  std::lock_guard<std::mutex> lock(clockMutex);
  fixedTime = t;
  clockFixed = true;
}

void TolClockRelease() {
  std::lock_guard<std::mutex> lock(clockMutex);
  clockFixed = false;
}
