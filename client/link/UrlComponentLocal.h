// URL-component encoding for the address-book page, kept apart until the request helpers
// (veskrequest::urlcomponent, veskrequest::plusto20) are merged; then this file goes.
#pragma once

#include <string>
#include <string_view>

namespace veskurllocal {

// A-Z a-z 0-9 "-" "." "_" "~" kept, every other byte "%XX" (upper case).
std::string urlcomponent(std::string_view text);

// Every "+" becomes "%20".
std::string plusto20(std::string_view text);

}  // namespace veskurllocal
