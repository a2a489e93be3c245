// Programs the client starts and leaves running: the desktop's opener of a link or a file.
#pragma once

#include <string>
#include <vector>

// Starts program (a path) with args, no shell, and leaves it running: descriptors 0 (/dev/null),
// 1 and 2 (the client's) alone, a session of its own, every signal unblocked and at its default,
// the client's environment less the TOLVENAR_* variables. Its end is collected by a thread of its
// own. True when it started.
bool VeskStartDetached(const std::string& program, const std::vector<std::string>& args);
