// The envelope as tolvenaraescryptpub carries it: identifiers without a
// letter, attachment names unchanged, no ready destination text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "SignTestSupport.h"
#include "TolHolder.h"
#include "TolStatus.h"
#include "TypTolV2Signature.h"
#include "TypV2CryptoInterface.h"
#include "TypV2InstanceCreator.h"

namespace {

TEST(AesPubBuild, EnvelopeDifferences) {
  TypV2InstanceCreatorUnix creator;
  TypV2CryptoInterface base;
  ASSERT_EQ(base.InitCreate(&creator, "", ""), 0);
  char id[kTolMessageIdArea];
  // Setting the session number makes the bracketed part predictable. The pattern must match the
  // whole identifier, so a T before the name would fail.
  base.SetSessionID(7);
  base.GetIDMessage(id, "alice", nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(alice\[7\]\.\d+\.\d+\.\d+)"))) << id;

  char* xml = nullptr;
  // The last argument offers a finished destination text. The routing must name bob, taken from
  // the separate argument, and hold nothing of the finished text.
  ASSERT_EQ(base.Low_GetBasicServiceXML(&xml, "u1", "alice", "bob", "", "", nullptr, "", "d", "X",
                                        0, "<D>ready</D>"),
            0);
  const std::string routing = xml;
  std::free(xml);
  EXPECT_NE(routing.find("<F>alice</F>"), std::string::npos);
  EXPECT_NE(routing.find("<D>bob</D><CC></CC>"), std::string::npos);
  EXPECT_EQ(routing.find("ready"), std::string::npos);

  const std::string folder = NewFolder();
  CopyKey(folder, "alice", "");
  // The name is joined on without a separator, so NewFolder has to return a path that ends in a
  // slash for the attachment to be called a:b.
  std::ofstream(folder + "a:b") << "x";
  auto signer = TolHold(creator.newTypTolV2Signature());
  ASSERT_EQ(signer.InitCreate(&creator, "alice", folder.c_str(), ""), 0);
  unsigned char* content = nullptr;
  uint64_t length = 0;
  std::vector<char> pj(kTolAttachmentXmlArea, '\0');
  ASSERT_EQ(base.GetDF(signer.get(), (folder + "a:b").c_str(), &content, &length, pj.data()), 0);
  std::free(content);
  // The colon survives: a:b is YTpi in Base64. SIGN begins directly with N, without a V element
  // before it.
  EXPECT_EQ(std::string(pj.data()).rfind("<AT><N>" + Base64Encode("a:b") + "</N></AT><SIGN><N>alice.z.", 0), 0u)
      << pj.data();
  base.Kill();
}

}  // namespace
