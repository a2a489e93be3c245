/*
 * Builds the names and numbers that key files and message identifiers are made of. The year codes
 * come from the local clock and feed both the key name and the private-key search, so the same
 * user gets other names when the year turns. The search needs the factory given to InitCreate; the
 * other methods work without it.
 */
#include "TypKeyUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "TolClock.h"
#include "TolHolder.h"
#include "TolRandom.h"
#include "TolSafeName.h"
#include "TolStatus.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"

namespace {

constexpr size_t kYearCodeArea = 4;
constexpr size_t kTimeStampArea = 32;

// Years since 1900 as a 16-bit number, from the library's local clock.
int16_t YearsSince1900() { return static_cast<int16_t>(TolLocalTime().tm_year); }

// Returns the characters actually written, so a cut text gives the shorter count: "118" in an area
// of 4 gives 3.
int CopyOut(const std::string& text, char* out, size_t area) {
  if (out == nullptr || area == 0) return 0;
  const size_t n = text.size() < area ? text.size() : area - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

std::string TypKeyUtils::YearCertText() {
  const int16_t years = YearsSince1900();
  // tm_year is 118 in 2018 and stays so; a value below 90, such as 18, is lifted to 118.
  return std::to_string(static_cast<int16_t>(years < 90 ? years + 100 : years));
}

std::string TypKeyUtils::YearTolvenarKeyText() {
  const int16_t years = YearsSince1900();
  return std::to_string(static_cast<int16_t>(years < 90 ? years + 200 : years + 100));
}

int TypKeyUtils::InitCreate(TypV2InstanceCreator* creator) {
  // Borrowed, not owned: Kill leaves it alone, so it must outlive the searches.
  creator_ = creator;
  return TOL_OK;
}

int TypKeyUtils::Kill() { return TOL_OK; }

uint64_t TypKeyUtils::GetTailleIV(uint64_t padLength, uint64_t keyAreaLength) {
  // 1,000,000 bytes hold 244 whole pages, so 3904 + 4096 = 8000, rounded down to 4096; 1,048,576
  // bytes give 8192.
  const uint64_t size = (((padLength + keyAreaLength) >> 12) << 4) + 4096;
  return size & ~static_cast<uint64_t>(4095);
}

int TypKeyUtils::GetYearCert(char* out) { return CopyOut(YearCertText(), out, kYearCodeArea); }

int TypKeyUtils::GetYearTolvenarKey(char* out) { return CopyOut(YearTolvenarKeyText(), out, kYearCodeArea); }

int TypKeyUtils::GetTolvenarKeyName(const char* user, char* out) {
  if (out == nullptr) return TOL_ERR_NAME;
  out[0] = '\0';
  if (user == nullptr || !TolNameIsSafe(user)) return TOL_ERR_NAME;
  const std::string name = std::string(user) + "." + YearCertText();
  if (name.size() > kTolKeyNameMax) return TOL_ERR_NAME;
  CopyOut(name, out, kTolKeyNameMax + 1);
  return TOL_OK;
}

int TypKeyUtils::GetSignPrivateKey(const char* user, const char* folder, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (out == nullptr || user == nullptr || folder == nullptr || creator_ == nullptr) {
    return TOL_ERR_NO_PRIVATE_KEY_FILE;
  }
  // An identity that could name another folder or a hidden file finds nothing.
  if (!TolNameIsSafe(user)) return TOL_ERR_NO_PRIVATE_KEY_FILE;

  auto file = TolHold(creator_->newTypV2FileRef());
  if (file.InitCreate() != TOL_OK) return TOL_ERR_NO_PRIVATE_KEY_FILE;
  const std::string year = YearCertText();
  for (char letter = 'z'; letter >= 'a'; --letter) {
    const std::string candidate = std::string(user) + "." + letter + "." + year + ".key";
    // The length is the same for each letter, so the search can end here. With a three-digit year
    // code the user may have 34 characters.
    if (candidate.size() > kTolKeyNameMax) return TOL_ERR_NO_PRIVATE_KEY_FILE;
    // The folder ends with its separator; nothing is inserted. The file object
    // refuses a path of 256 characters or more, which is then never found.
    const std::string path = std::string(folder) + candidate;
    if (file->SetFileName(path.c_str()) != TOL_OK) continue;
    // The first hit wins, so a key lettered 'c' hides 'b' and 'a'.
    if (file->Exists() == TOL_OK) {
      CopyOut(candidate, out, kTolKeyNameMax + 1);
      return TOL_OK;
    }
  }
  return TOL_ERR_NO_PRIVATE_KEY_FILE;
}

int TypKeyUtils::GetTimeStamp(char* out) {
  const std::tm t = TolLocalTime();
  const long number = TolRandomNumber();
  char text[kTimeStampArea];
  // At most 3 + 5 + 10 digits and two dots, 20 characters, so the area of 32 holds it.
  std::snprintf(text, sizeof text, "%d.%d.%ld", t.tm_yday, t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec, number);
  return CopyOut(text, out, kTimeStampArea);
}
