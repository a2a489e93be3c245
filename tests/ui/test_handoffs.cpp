// The window's hand-offs to the desktop: the site's page to the browser, the attachment to its
// program. The opener they start holds descriptors 0, 1 and 2 alone, none of the web engine's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FdList.h"
#include "UiTestSupport.h"
#include "VeskWebLink.h"

namespace {

TEST(HandOffs, TheOpenerOfALinkOrAFileHoldsNothingOfTheClient) {
  TempDir dir;
  const std::filesystem::path photo = dir.path() / "photo du 3 mai é.jpg";
  std::ofstream(photo) << "x";
  TestWindow w;
  w.setcurrentpj(photo);
  // The web engine at work: the client holds its sockets.
  w.loadhistoryhtml("<html><body>Bonjour</body></html>", dir.path());
  ASSERT_TRUE(waitloaded(w.historyview(), w.historyview()->pageurl()));
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    sockets += std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0;
  }
  EXPECT_GT(sockets, 0);

  VeskLinkOpener opener(nullptr, QStringLiteral(VESK_FDLIST));
  const struct {
    const char* what;
    const char* control;
    QByteArray address;
  } cases[] = {
      {"the site's page", "Canvas1", Window1::siteurl().toEncoded()},
      {"the attachment", "labelpjname", QUrl::fromLocalFile(QString::fromStdString(photo.string())).toEncoded()},
  };
  for (const auto& c : cases) {
    QWidget* control = w.find(c.control);
    ASSERT_NE(control, nullptr) << c.what;
    const std::string said = startedoutput([&] { QTest::mouseClick(control, Qt::LeftButton); });
    // The address as its one argument, and nothing of the client.
    EXPECT_NE(said.find("arg: " + c.address.toStdString() + "\n"), std::string::npos) << c.what << "\n" << said;
    EXPECT_EQ(said.find("arg: "), said.rfind("arg: ")) << said;
    const auto given = fdlistread(said);
    EXPECT_EQ(given.size(), 3u) << c.what << "\n" << said;
    for (const int fd : {0, 1, 2}) EXPECT_EQ(given.count(fd), 1u) << c.what << "\n" << said;
    if (given.count(0) != 0) {
      EXPECT_EQ(given.at(0), "/dev/null");
    }
  }
}

}  // namespace
