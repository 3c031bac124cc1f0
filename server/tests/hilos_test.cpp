// Recursive mutexes and the thread base class.
#include "server/core/hilos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace qvn::srv {
namespace {

// Runs the given function inside Run and hands it the thread object, so a test can call Thread's
// methods from the thread itself. terminado is set only if the function returns; an exception
// leaves it false.
class HiloDePrueba : public Thread {
 public:
  explicit HiloDePrueba(std::function<void(HiloDePrueba&)> cuerpo) : cuerpo_(std::move(cuerpo)) {}
  std::atomic<bool> terminado{false};

 protected:
  void Run() override {
    cuerpo_(*this);
    terminado = true;
  }

 private:
  std::function<void(HiloDePrueba&)> cuerpo_;
};

TEST(Mutex, IsRecursiveAndFreeAfterAsManyUnlocks) {
  Mutex m;
  ASSERT_TRUE(m.Lock());
  ASSERT_TRUE(m.Lock());
  ASSERT_TRUE(m.Unlock());
  ASSERT_TRUE(m.Unlock());
  // If one lock were still held, otro would block and the join would hang.
  std::atomic<bool> tomado{false};
  std::thread otro([&] {
    BloqueoMutex b(m);
    tomado = true;
  });
  otro.join();
  EXPECT_TRUE(tomado);
  // It throws even though nobody holds the mutex by now.
  EXPECT_THROW(m.LockTimed(10), std::runtime_error);
}

TEST(Mutex, ScopedLockKeepsOtherThreadsOut) {
  Mutex m;
  std::atomic<bool> dentro{false};
  // Declared outside the block so that the join comes after b is released; joining inside would
  // deadlock.
  std::thread otro;
  {
    BloqueoMutex b(m);
    otro = std::thread([&] {
      BloqueoMutex b2(m);
      dentro = true;
    });
    // A late otro can only make this check pass too easily, never fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(dentro);
  }
  otro.join();
  EXPECT_TRUE(dentro);
}

TEST(Thread, OperationsFromTheThreadItself) {
  // Both start at the opposite of the expected value, so a body that never ran fails the test.
  // They are read only after Join, so they need not be atomic.
  bool join_propio = true, vivo_propio = false;
  HiloDePrueba h([&](HiloDePrueba& yo) {
    join_propio = yo.Join();
    vivo_propio = yo.IsAlive();
    yo.Stop(5);  // returns at once from the thread itself
    yo.SetState(0);
  });
  EXPECT_EQ(h.GetState(), 0);
  h.Start();
  ASSERT_TRUE(h.Join());
  EXPECT_TRUE(h.terminado);
  EXPECT_FALSE(join_propio);
  EXPECT_TRUE(vivo_propio);
  EXPECT_EQ(h.GetState(), 0);
}

TEST(Thread, StateIsOneWhileRunning) {
  std::atomic<bool> seguir{false};
  HiloDePrueba h([&](HiloDePrueba&) {
    while (!seguir) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  h.Start();
  EXPECT_EQ(h.GetState(), 1);
  EXPECT_TRUE(h.IsAlive());
  // Must come before Join, or the body would loop forever.
  seguir = true;
  ASSERT_TRUE(h.Join());
}

TEST(Thread, AnExceptionLeavingRunIsReportedAndTheProcessGoesOn) {
  testing::internal::CaptureStderr();
  HiloDePrueba h([](HiloDePrueba&) { throw std::logic_error("x"); });
  h.Start();
  ASSERT_TRUE(h.Join());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("]:Run exception\n"), std::string::npos) << err;
  // rfind from position 0 tests that the text starts with the prefix.
  EXPECT_EQ(err.rfind("[THREAD ", 0), 0u) << err;
  EXPECT_FALSE(h.terminado);
}

TEST(Thread, ObjectDeletedByItsOwnThreadAsItsLastAct) {
  std::atomic<bool> hecho{false};
  struct Autodestruible : Thread {
    std::atomic<bool>* hecho;
    void Run() override {
      SetState(0);
      // The member dies with the object, so its pointer is copied to the stack before the delete.
      std::atomic<bool>* h = hecho;
      delete this;
      *h = true;
    }
  };
  auto* a = new Autodestruible;
  a->hecho = &hecho;
  // hecho must be set before this call, and a must not be used after it, since the thread may
  // already have deleted the object.
  a->Start();
  // A deadline rather than a count of sleeps: a loaded machine may start
  // the thread late.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!hecho && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(hecho);
}

}  // namespace
}  // namespace qvn::srv
