// The address-book tests' connection record: connected (or not) with directory servers, and
// the reading back of a page URL's clear block with the second connection password.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"

inline constexpr char kSuffix[] = "?version=1&os=7&sv=2.0.7&sign=vksg";

// One level of %XX decoding.
inline std::string percentdecode(const std::string& text) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

inline std::string replaceall(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class AddressBook : public testing::Test {
 protected:
  void SetUp() override { fpassword = Window1Store::generateaespass(); }

  void connect(const std::vector<std::string>& directories) {
    semholder hold(core);
    typconnexionsdata& r = *core.fsemaphore;
    r.fconnected = true;
    r.fdefaultargs = kSuffix;
    r.fconnexionid = "4242";
    r.fpasswordpagesperso = fpassword;
    r.fpassword = Window1Store::generateaespass();
    r.fserveursannuaire = directories;
    r.fnbserannuaire = static_cast<int64_t>(directories.size());
  }

  // The clear block a page URL carries, read back with the second connection password.
  std::string clearblockof(const std::string& url, const std::string& directory) {
    const std::string head = directory + "veskGestionAnnuaire.php" + kSuffix + "&payload=";
    EXPECT_EQ(url.compare(0, head.size(), head), 0) << url;
    const std::string encoded = url.substr(head.size());
    EXPECT_EQ(encoded.find('+'), std::string::npos);
    const std::string payload = percentdecode(encoded);
    const std::string prefix = "<ID>4242</ID>";
    EXPECT_EQ(payload.compare(0, prefix.size(), prefix), 0) << payload;
    const std::string cipher = replaceall(payload.substr(prefix.size()), "%20", "+");
    EXPECT_EQ(cipher.find("%"), std::string::npos);
    return core.aesutil(cipher, fpassword, 1);
  }

  WindowsCore core;
  std::string fpassword;
};
