// A test with a private temporary folder and small helpers to put and read its files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class FileFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-test-files-XXXXXX";
    // mkdtemp writes the unique suffix into its argument, so tmpl has to be a writable array and
    // dir_ is copied only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload reports a failed removal here instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of the statement, so the bytes can be read by the
    // next call. An existing file is truncated and keeps its mode.
    std::ofstream(P(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    // An absent file reads as an empty string; Present tells the two apart.
    std::ifstream in(P(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Present(const std::string& name) const { return access(P(name).c_str(), F_OK) == 0; }
  // The folder's entries, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};
