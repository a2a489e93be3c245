// Sets or unsets an environment variable for the life of the object.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : fname(name) {
    if (const char* old = std::getenv(name)) fold = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (fold) {
      setenv(fname, fold->c_str(), 1);
    } else {
      unsetenv(fname);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* fname;
  std::optional<std::string> fold;
};
