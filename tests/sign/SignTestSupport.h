#pragma once
// Shared helpers of the signature and sealing tests: child processes without
// a shell, keys and certificates made with the openssl command line.
#include <string>
#include <utility>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the arguments; `env` is added to a copy of this
// process's environment from which TOLVENAR_* is removed.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env = {},
                     const std::string& cwd = "");

// openssl with the arguments; fails the current test when it does not exit with 0.
std::string Openssl(const std::vector<std::string>& args);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
std::string Base64Decode(const std::string& text);  // line feeds allowed
std::string Base64Encode(const std::string& data);
std::string Hex(const std::string& data);

// Certificate year code of today ("126" in 2026).
std::string CertYearCode();

// Keys made by the build (openssl), installed under today's key names in a
// private temporary folder once per test program and removed at its end.
struct KeySet {
  std::string folder;      // ends with "/"
  std::string user2048;    // identity of the 2048-bit key (DES-EDE3, password kPassword)
  std::string user3072;    // identity of the 3072-bit key (not encrypted)
  std::string userBadPem;  // identity whose key file is not a key
  std::string password;    // the 2048-bit key's password
  std::string KeyFile(const std::string& user) const;   // folder + name.z.year.key
  std::string CertFile(const std::string& user) const;  // folder + name.z.year.pem
  std::string Stem(const std::string& user) const;      // name.z.year
};

const KeySet& Keys();

// A fresh private folder (0700) below the key set's folder, ending with "/".
std::string NewFolder();

// Data recovered from a raw PKCS#1 v1.5 type-1 block with the certificate.
std::string OpensslRecover(const std::string& certPath, const std::string& block);

// Copy of the 2048-bit key protected with `password` (empty: not encrypted),
// written as folder + user.z.year.key, with its certificate beside it.
void CopyKey(const std::string& folder, const std::string& user, const std::string& password);

// Parts of a SIGN element: N value and S value (line feeds kept).
struct SignParts {
  bool ok = false;
  std::string name;
  std::string s;
};
SignParts SplitSign(const std::string& element);
