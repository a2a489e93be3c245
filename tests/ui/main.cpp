// The Qt tests run on a display and a session bus of their own.
#include <gtest/gtest.h>

#include <cstdio>

#include "UiTestEnv.h"
#include "VeskApp.h"
#include "VeskWebPage.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  UiTestEnv env;
  if (!env.ok()) {
    std::fprintf(stderr, "test environment: %s\n", env.error().c_str());
    return 1;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  VeskApp app(argc, argv);
  app.startservices();
  const int status = RUN_ALL_TESTS();
  // The views' web profiles end while the application is whole.
  const int alive = veskendwebpages();
  if (alive != 0) {
    std::fprintf(stderr, "%d web profile(s) still alive at the application's end\n", alive);
    return 1;
  }
  return status;
}
