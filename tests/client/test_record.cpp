/*
 * Checks the connection record that a window keeps behind fsemaphore, an object that holds the
 * shared fields and is also the permit to touch them. The start values come first, then the
 * permit: refused to a second thread while held, free again after release. The last test has four
 * threads contend for it and expects every increment to survive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FakeWindow.h"

TEST(ConnectionRecord, StartValues) {
  FakeWindow w;
  semholder hold(w);
  const typconnexionsdata& r = *w.fsemaphore;
  EXPECT_FALSE(r.fconnected);
  EXPECT_EQ(r.flastidreceivedok, -1);
  EXPECT_EQ(r.flastackid, -1);
  EXPECT_EQ(r.flastidsentok, -1);
  EXPECT_EQ(r.fcurrentpemserveur, "serveur.vesk.a.118.pem");
  EXPECT_EQ(r.fproduction, 1);
  EXPECT_EQ(r.fsequencenum, 1);
  EXPECT_EQ(r.fcurrentplateforme, 1);
  EXPECT_EQ(r.fnbser, 0);
}

TEST(ConnectionRecord, HeldPermitRefusesASecondTaker) {
  FakeWindow w;
  w.semlock();
  bool other = true;
  std::thread t([&] { other = w.fsemaphore->TrySignal(); });
  t.join();
  EXPECT_FALSE(other);
  w.semunlock();
  std::thread t2([&] {
    other = w.fsemaphore->TrySignal();
    if (other) w.fsemaphore->Release();
  });
  t2.join();
  EXPECT_TRUE(other);
}

TEST(ConnectionRecord, HoldersNeverOverlap) {
  FakeWindow w;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        semholder hold(w);
        // fetch_add returns the count before it, so anything but 0 means another holder is inside.
        if (inside.fetch_add(1) != 0) overlap = true;
        w.fsemaphore->fsequencenum++;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  semholder hold(w);
  EXPECT_EQ(w.fsemaphore->fsequencenum, 1 + 4 * 2000);
}
