// The Qt tests run on a display and a session bus of their own.
#include <gtest/gtest.h>

#include <cstdio>

#include "UiTestEnv.h"
#include "VeskApp.h"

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
  return RUN_ALL_TESTS();
}
