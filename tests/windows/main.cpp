// The window tests run with one application object; listing the tests needs no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "VeskWebPage.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The web engine runs as in the client.
  veskwebengineflags();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const int status = RUN_ALL_TESTS();
  // The windows' web profiles end while the application is whole, as the client's do.
  const int alive = veskendwebpages();
  if (alive != 0) {
    std::fprintf(stderr, "%d web profile(s) still alive at the application's end\n", alive);
    return 1;
  }
  return status;
}
