// The one check for names that come from outside (identities, key and
// certificate names, conversation names) before they become part of a path.
#pragma once

#include <string_view>

// False for the empty name, ".", "..", a name beginning with ".", and a name
// holding "/", "\" or a zero byte.
bool TolNameIsSafe(std::string_view name);
