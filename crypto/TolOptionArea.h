// The value of one command-line option, held in an area of AreaSize bytes
// (terminating NUL included): a longer value is marked, not kept.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <string>

#include "getopt2.h"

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

struct TolOptionFlags {
  int verbose = 0;  // -v
  int print = 0;    // -x
};

// The option loop of the front ends: each letter with an area takes its
// argument, -v and -x set the flags, a refused option prints "Wrong choice".
// Returns whether any word at all was given.
template <std::size_t AreaSize>
bool TolReadOptions(int argc, char* argv[], const char* options,
                    std::initializer_list<std::pair<char, TolOptionArea<AreaSize>*>> areas,
                    TolOptionFlags* flags) {
  bool argumentsGiven = false;
  for (;;) {
    const char* arg = nullptr;
    const int c = getopt2(argc, argv, options, &arg);
    if (c == -1 && arg == nullptr) break;
    argumentsGiven = true;
    if (c == 'v') {
      flags->verbose = 1;
    } else if (c == 'x') {
      flags->print = 1;
    } else if (c == '?') {
      std::printf("\nWrong choice\n");
    } else {
      for (const auto& [letter, area] : areas) {
        if (c == letter && arg != nullptr) area->set(arg);
      }
    }
  }
  return argumentsGiven;
}
