/*
 * Runs the thread helpers for real, checking that started threads do their work and can be joined,
 * and that the signal-blocking one leaves its creator's mask alone.
 */
#include "platform/utiles/hilos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "platform/utiles/version.h"

namespace {

TEST(Hilos, CreateAndJoin) {
  EXPECT_EQ(ThreadInit(), 1);
  static std::atomic<int> runs{0};
  static int five = 5;
  pthread_t t[4];
  for (auto& th : t) {
    // Success here is a non-zero result, the reverse of pthread_create, while ThreadJoin gives 0.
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
  // Read only after every join, so no addition is pending: 4 threads times 5 is 20.
  EXPECT_EQ(runs.load(), 20);
  EXPECT_EQ(ThreadCreate(nullptr, nullptr, nullptr), 0);
}

// The thread holds every process signal back but a fault's; the caller's
// own mask is left as it was.
TEST(Hilos, HiloSinSenalesSoloRecibeFallos) {
  sigset_t antes, despues, del_hilo;
  // With a null new set, pthread_sigmask only reports the current mask and changes nothing.
  pthread_sigmask(SIG_SETMASK, nullptr, &antes);
  std::thread t;
  ASSERT_TRUE(HiloSinSenales(&t, [&del_hilo] { pthread_sigmask(SIG_SETMASK, nullptr, &del_hilo); }));
  t.join();
  pthread_sigmask(SIG_SETMASK, nullptr, &despues);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD, SIGPIPE}) EXPECT_EQ(sigismember(&del_hilo, s), 1) << s;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) EXPECT_EQ(sigismember(&del_hilo, s), 0) << s;
  for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&despues, s), sigismember(&antes, s)) << s;
}

TEST(Version, TextAndBanner) {
  EXPECT_STREQ(Version(), "QUIRVEN 5.2.0");
  testing::internal::CaptureStderr();
  Banner(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("QUIRVEN 5.2.0", 0), 0u);
}

}  // namespace
