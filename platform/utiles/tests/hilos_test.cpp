#include "platform/utiles/hilos.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/utiles/version.h"

namespace {

TEST(Hilos, CreateAndJoin) {
  EXPECT_EQ(ThreadInit(), 1);
  static std::atomic<int> runs{0};
  static int five = 5;
  pthread_t t[4];
  for (auto& th : t) {
    ASSERT_NE(ThreadCreate(
                  &th,
                  [](void* arg) -> void* {
                    runs += *static_cast<int*>(arg);
                    return nullptr;
                  },
                  &five),
              0);
  }
  for (auto& th : t) EXPECT_EQ(ThreadJoin(th), 0);
  EXPECT_EQ(runs.load(), 20);
  EXPECT_EQ(ThreadCreate(nullptr, nullptr, nullptr), 0);
}

TEST(Version, TextAndBanner) {
  EXPECT_STREQ(Version(), "QUIRVEN 5.2.0");
  testing::internal::CaptureStderr();
  Banner(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("QUIRVEN 5.2.0", 0), 0u);
}

}  // namespace
