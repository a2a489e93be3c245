// Checks of the envelope operations whose behaviour differs per program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TolHolder.h"
#include "TypTolV2Signature.h"
#include "TypV2CryptoInterface.h"
#include "TypV2InstanceCreator.h"

// The base identifier of sender alice in session 123.
inline std::string BaseIdentifier() {
  TypV2InstanceCreatorUnix creator;
  TypV2CryptoInterface base;
  EXPECT_EQ(base.InitCreate(&creator, "", ""), 0);
  base.SetSessionID(123);
  char id[kTolMessageIdArea] = {};
  base.GetIDMessage(id, "alice", "bob", nullptr, nullptr, "s");
  base.Kill();
  return id;
}

// The RED routing XML of a message given the ready destination text "<D>ready</D>".
inline std::string RoutingWithReadyDestination() {
  TypV2InstanceCreatorUnix creator;
  TypV2CryptoInterface base;
  EXPECT_EQ(base.InitCreate(&creator, "", ""), 0);
  char* out = nullptr;
  EXPECT_EQ(base.Low_GetBasicServiceXML(&out, "u1", "alice", "bob", nullptr, nullptr, nullptr, "abc",
                                        "2018-05-23 10:20:30", "X", 0, "<D>ready</D>"),
            0);
  base.Kill();
  std::string s = out != nullptr ? out : "";
  std::free(out);
  return s;
}

// The N element GetDF writes for a file named a:b*.txt, signed by signer.
inline std::string AttachmentNameElement(TypV2InstanceCreator& creator, TypTolV2Signature* signer,
                                         const std::string& folder) {
  const std::string path = folder + "a:b*.txt";
  std::ofstream(path) << "data";
  auto envelope = TolHold(creator.newTypV2CryptoInterface());
  EXPECT_EQ(envelope.InitCreate(&creator, folder.c_str(), folder.c_str()), 0);
  unsigned char* content = nullptr;
  uint64_t length = 0;
  std::vector<char> xml(kTolAttachmentXmlArea, '\0');
  EXPECT_EQ(envelope->GetDF(signer, path.c_str(), &content, &length, xml.data()), 0);
  std::free(content);
  const std::string s = xml.data();
  const size_t a = s.find("<N>");
  const size_t b = s.find("</N>");
  return a == std::string::npos || b == std::string::npos ? "<absent>" : s.substr(a + 3, b - a - 3);
}
