// A test with a private temporary folder and small helpers to put and read its files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class FileFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesk-test-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string P(const std::string& name) { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& content) {
    std::ofstream(P(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(P(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Present(const std::string& name) { return access(P(name).c_str(), F_OK) == 0; }

  std::string dir_;
};
