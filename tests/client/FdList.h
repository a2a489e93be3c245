// What the helper vesk_fdlist printed: its descriptors and what each is ("N -> target").
#pragma once

#include <map>
#include <sstream>
#include <string>

inline std::map<int, std::string> fdlistread(const std::string& out) {
  std::map<int, std::string> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow != std::string::npos) found[std::stoi(line.substr(0, arrow))] = line.substr(arrow + 4);
  }
  return found;
}
