/*
 * Builds the settings from two environment values, once, and keeps them until the program ends.
 * The namespace-scope reference at the end forces that first call during static initialisation.
 */
#include "VeskSettings.h"

#include <cstdlib>

namespace vesksettings {

Settings fromenvironment(const char* discoveryurls, const char* cafile) {
  Settings s;
  if (discoveryurls != nullptr) {
    const std::string value(discoveryurls);
    const size_t blank = value.find(' ');
    // Both URLs are replaced or neither: "a b" has its blank at 1, and 2 < 3 passes; "a " fails,
    // as 2 < 2 is false.
    if (blank != std::string::npos && blank > 0 && blank + 1 < value.size() &&
        value.find(' ', blank + 1) == std::string::npos) {
      s.discovery1 = value.substr(0, blank);
      s.discovery2 = value.substr(blank + 1);
    }
  }
  if (cafile != nullptr) s.cafile = cafile;
  return s;
}

const Settings& settings() {
  static const Settings s =
      fromenvironment(std::getenv("VESK_DISCOVERY_URLS"), std::getenv("VESK_CA_FILE"));
  return s;
}

namespace {
// Read while the program starts, before any thread could change the environment.
[[maybe_unused]] const Settings& atstart = settings();
}  // namespace

}  // namespace vesksettings
