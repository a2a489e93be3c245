// The service's settings, all in one place: the discovery URLs, the query suffix's fixed values,
// the test-platform marker, and the two settings read from the environment at start.
#pragma once

#include <string>

#include "VeskSite.h"

namespace vesksettings {

// The built-in discovery URLs and the site's host (kDiscoveryUrl1, kDiscoveryUrl2, kSiteHost)
// come from the build's options: VeskSite.h, generated.

// The application's short version, sent as "&sv=".
inline constexpr char kShortVersion[] = "2.0.7";
// The fixed value of "&sign=" in every query suffix.
inline constexpr char kSign[] = "vksg";
// A discovery reply that holds this text comes from the test platform.
inline constexpr char kTestSiteMarker[] = "vesk-plateforme-de-test";

struct Settings {
  std::string discovery1 = kDiscoveryUrl1;
  std::string discovery2 = kDiscoveryUrl2;
  // PEM file of further trusted certificates, added to the system's ("" = none).
  std::string cafile;
};

// Settings from the two environment values (nullptr = not set). VESK_DISCOVERY_URLS must be two
// non-empty URLs separated by one blank; any other value is ignored (built-in URLs kept).
Settings fromenvironment(const char* discoveryurls, const char* cafile);

// The settings in force: VESK_DISCOVERY_URLS and VESK_CA_FILE as they were when the program
// started; later changes of the environment are not seen.
const Settings& settings();

}  // namespace vesksettings
