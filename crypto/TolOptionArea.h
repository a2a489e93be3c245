// The value of one command-line option, held in an area of AreaSize bytes
// (terminating NUL included): a longer value is marked, not kept.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

template <std::size_t AreaSize>
struct TolOptionArea {
  std::string value;
  bool given = false;
  bool tooLong = false;
  void set(const char* arg) {
    given = true;
    tooLong = std::strlen(arg) >= AreaSize;
    if (!tooLong) value = arg;
  }
  // Secrets may come from the environment so that they stay off the command
  // line; read only when the option was not given.
  void fromEnvironment(const char* variable) {
    if (given) return;
    if (const char* env = std::getenv(variable)) {
      tooLong = std::strlen(env) >= AreaSize;
      if (!tooLong) value = env;
    }
  }
};
