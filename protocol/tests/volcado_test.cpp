// Dump-signal hook: banner and hooks in slot order per delivery, the 30-slot
// limit, a new DBGInit emptying the table, and the precondition checks.
#include "protocol/volcado.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/testkit/testkit.h"

namespace {

// Drives the dump hooks both through real signals sent to this process and through a direct call
// to the launcher. The hooks add to a shared counter, and after a real signal a test waits on that
// counter before it reads the captured stderr. The fixture clears the counter before each of its
// tests, and every such test calls DBGInit before it installs hooks.
std::atomic<int> g_llamadas{0};
std::atomic<int> g_ultima_senal{0};

void HookA(int sig) {
  std::fprintf(stderr, "A%d\n", sig);
  g_ultima_senal = sig;
  // Counted last, so a waiter that sees the total knows this hook's text and signal number are
  // already written.
  ++g_llamadas;
}
void HookB(int) {
  std::fprintf(stderr, "B\n");
  ++g_llamadas;
}
void HookCuenta(int) { ++g_llamadas; }

// Waits (generously) until the hooks have been called `n` times in total.
bool EsperaLlamadas(int n) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_llamadas.load() < n) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // True means the count reached at least n; extra calls are not noticed here.
  return true;
}

class VolcadoTest : public ::testing::Test {
 protected:
  void SetUp() override { g_llamadas = 0; }
  qvn::test::Installation inst_;
};

TEST_F(VolcadoTest, DosSenalesDanDosVolcadosConBannerYHooksEnOrden) {
  static const char kBanner[] = "-- prueba: dump requested by user --";
  DBGInit(SIGUSR1, kBanner);
  ASSERT_EQ(DBGInstallHook(HookA), 0);
  ASSERT_EQ(DBGInstallHook(HookB), 0);
  std::string salida;
  {
    qvn::test::StderrCapture captura(inst_.path("err"));
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(EsperaLlamadas(2));
    // Sent only after both hooks of the first dump have run, because identical pending signals can
    // merge into one and the count would then never reach 4.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(EsperaLlamadas(4));
    salida = captura.Stop();
  }
  std::string uno = std::string(kBanner) + ":\nA" + std::to_string(SIGUSR1) + "\nB\n";
  EXPECT_EQ(salida, uno + uno);
  EXPECT_EQ(g_ultima_senal.load(), SIGUSR1);
}

TEST_F(VolcadoTest, TreintaHuecosElSiguienteDevuelveUnoYLosTreintaCorren) {
  DBGInit(SIGUSR2, "t");
  for (int i = 0; i < DBG_MAX_HOOKS; ++i) ASSERT_EQ(DBGInstallHook(HookCuenta), 0) << i;
  // The refused hook must also leave the table as it was, which the count of exactly 30 below
  // confirms.
  EXPECT_EQ(DBGInstallHook(HookCuenta), 1);
  qvn::test::StderrCapture captura(inst_.path("err"));
  DBGHookLauncher(SIGUSR2);
  // No wait is needed: the launcher is called directly and must have run its hooks by the time it
  // returns.
  EXPECT_EQ(g_llamadas.load(), 30);
  EXPECT_EQ(captura.Stop(), "t:\n");
}

TEST_F(VolcadoTest, SegundoInitVaciaLaTablaYCambiaDeSenal) {
  DBGInit(SIGUSR1, "uno");
  ASSERT_EQ(DBGInstallHook(HookB), 0);
  DBGInit(SIGUSR2, "dos");
  ASSERT_EQ(DBGInstallHook(HookCuenta), 0);
  std::string salida;
  {
    qvn::test::StderrCapture captura(inst_.path("err"));
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    ASSERT_TRUE(EsperaLlamadas(1));
    salida = captura.Stop();
  }
  EXPECT_EQ(salida, "dos:\n");  // HookB, registered before, no longer runs
}

TEST(VolcadoMuerteTest, PrecondicionesRotasDetienenElPrograma) {
  // This style runs the test binary afresh for each death check, so the child does not depend on
  // threads that a plain fork would not copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(DBGInit(0, "x"), "sig > 0 && msg != NULL");
  EXPECT_DEATH(DBGInit(SIGUSR1, nullptr), "sig > 0 && msg != NULL");
  EXPECT_DEATH(DBGInstallHook(nullptr), "hook != NULL");
}

}  // namespace
