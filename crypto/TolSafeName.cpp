/*
 * Refuses a leading dot first, then scans for separators and zero bytes.
 */
#include "TolSafeName.h"

bool TolNameIsSafe(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;  // also "." and ".."
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}
