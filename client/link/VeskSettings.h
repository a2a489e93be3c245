// The service's settings, all in one place: the discovery URLs, the query suffix's fixed values,
// the test-platform marker, and the two settings read from the environment at start.
#pragma once

#include <string>

#include "VeskSite.h"

namespace vesksettings {

// Built-in discovery endpoints, chosen when building (-DVESK_DISCOVERY_URLS). Without that
// option they are placeholders in the ".invalid" domain, which never resolves, so a client
// without VESK_DISCOVERY_URLS finds no server.
inline constexpr const char* kDiscoveryUrl1 = vesksite::kDiscoveryUrl1;
inline constexpr const char* kDiscoveryUrl2 = vesksite::kDiscoveryUrl2;
// The site's web host (-DVESK_SITE_HOST; "www.vesk.invalid" without it).
inline constexpr const char* kSiteHost = vesksite::kSiteHost;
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
