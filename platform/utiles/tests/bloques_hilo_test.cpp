// Bytes handed to a thread in blocks: order, the last partial block, a
// consumer that refuses, and waiting for the blocks handed over while the
// thread goes on.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/utiles/bloques_hilo.h"

namespace {

std::vector<unsigned char> Datos(size_t n) {
  std::vector<unsigned char> d(n);
  uint32_t x = 12345;
  for (auto& c : d) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 24);
  }
  return d;
}

// Total sizes around a block and the piece sizes they are handed in.
struct Caso {
  size_t total;
  size_t pieza;
};
constexpr size_t kB = BloquesEnHilo::kBloque;
const Caso kCasos[] = {{0, 1},      {1, 1}, {kB - 1, 4093}, {kB, kB}, {kB + 1, 10011}, {(1 << 20) + 1, 10011},
                       {7 << 19, 4093}, {9 << 20, 3 << 20}};

TEST(BloquesEnHilo, TheConsumerGetsEveryByteInOrder) {
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.pieza));
    const auto d = Datos(c.total);
    std::vector<unsigned char> visto;
    BloquesEnHilo b;
    ASSERT_TRUE(b.Inicia([&](const unsigned char* p, size_t n) {
      visto.insert(visto.end(), p, p + n);
      return true;
    }));
    for (size_t i = 0; i < d.size(); i += c.pieza) EXPECT_TRUE(b.Anade(d.data() + i, std::min(c.pieza, d.size() - i)));
    EXPECT_TRUE(b.Termina());
    EXPECT_FALSE(b.Activo());
    EXPECT_TRUE(visto == d);
  }
}

// Blocks are had as the bytes reach them and kept: one object started again
// for small and large files in turn (past all its blocks, round and round)
// gives each file whole.
TEST(BloquesEnHilo, AStartAgainAfterFilesOfAnySizeGivesEachWhole) {
  BloquesEnHilo b;
  for (const Caso& c : {Caso{1, 1}, Caso{3 * kB + 5, 10011}, Caso{kB - 1, 4093}, Caso{(9 << 20) + 7, 65536},
                        Caso{0, 1}, Caso{(5 << 20) + 3, 4093}}) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.pieza));
    const auto d = Datos(c.total);
    std::vector<unsigned char> visto;
    ASSERT_TRUE(b.Inicia([&](const unsigned char* p, size_t n) {
      visto.insert(visto.end(), p, p + n);
      return true;
    }));
    for (size_t i = 0; i < d.size(); i += c.pieza) EXPECT_TRUE(b.Anade(d.data() + i, std::min(c.pieza, d.size() - i)));
    EXPECT_TRUE(b.Termina());
    EXPECT_TRUE(visto == d);
  }
}

TEST(BloquesEnHilo, ARefusedBlockStopsTheRestAndIsReported) {
  const auto d = Datos(6 << 20);
  int bloques = 0;
  BloquesEnHilo b;
  ASSERT_TRUE(b.Inicia([&](const unsigned char*, size_t) { return ++bloques < 2; }));
  bool aceptado = true;
  for (size_t i = 0; i < d.size() && aceptado; i += 4093) aceptado = b.Anade(d.data() + i, std::min<size_t>(4093, d.size() - i));
  EXPECT_FALSE(b.Termina());
  EXPECT_EQ(bloques, 2);  // nothing after the refused block
  // Abandoned while blocks are pending: the thread ends, nothing is consumed.
  bloques = 0;
  ASSERT_TRUE(b.Inicia([&](const unsigned char*, size_t) { return ++bloques > 0; }));
  EXPECT_TRUE(b.Anade(d.data(), d.size()));
  b.Abandona();
  EXPECT_FALSE(b.Activo());
  EXPECT_LE(static_cast<size_t>(bloques), d.size() / BloquesEnHilo::kBloque);
}

// Each wait returns once the consumer holds every byte added before it, and
// the thread then takes what follows; a refusal shows at the next wait.
TEST(BloquesEnHilo, WaitingForTheBlocksHandedOverKeepsTheThread) {
  const auto d = Datos((5 << 20) + 777);
  std::vector<unsigned char> visto;
  BloquesEnHilo b;
  EXPECT_TRUE(b.Drena());  // not running: nothing refused
  ASSERT_TRUE(b.Inicia([&](const unsigned char* p, size_t n) {
    visto.insert(visto.end(), p, p + n);
    return true;
  }));
  EXPECT_TRUE(b.Drena());  // nothing handed over yet
  // Waits after less than a block, after blocks and a part, and twice in a row.
  size_t dado = 0;
  for (const size_t hasta : {size_t{100}, size_t{(2 << 20) + 5}, size_t{(2 << 20) + 5}, d.size()}) {
    for (; dado < hasta; dado += std::min<size_t>(10011, hasta - dado)) {
      ASSERT_TRUE(b.Anade(d.data() + dado, std::min<size_t>(10011, hasta - dado)));
    }
    ASSERT_TRUE(b.Drena());
    ASSERT_TRUE(b.Activo());
    ASSERT_EQ(visto.size(), hasta);
  }
  EXPECT_TRUE(b.Termina());
  EXPECT_TRUE(visto == d);

  int bloques = 0;
  ASSERT_TRUE(b.Inicia([&](const unsigned char*, size_t) { return ++bloques < 2; }));
  EXPECT_TRUE(b.Anade(d.data(), 10));
  EXPECT_TRUE(b.Drena());
  EXPECT_TRUE(b.Anade(d.data(), 10));
  EXPECT_FALSE(b.Drena());
  EXPECT_FALSE(b.Anade(d.data(), 10));
  EXPECT_FALSE(b.Termina());
  EXPECT_EQ(bloques, 2);
}

// A signal sent to the process while the caller's thread blocks it waits
// for that thread, even while the block thread is working: it is not taken
// by the block thread.
std::atomic<int> senales{0};
std::atomic<bool> en_principal{false};
pthread_t principal;
void AlSenal(int) {
  senales += 1;
  en_principal = pthread_equal(pthread_self(), principal) != 0;
}

TEST(BloquesEnHilo, TheThreadTakesNoSignalOfTheProcess) {
  principal = pthread_self();
  struct sigaction sa {}, previa {};
  sa.sa_handler = AlSenal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &sa, &previa), 0);
  BloquesEnHilo b;
  int bloques = 0;
  ASSERT_TRUE(b.Inicia([&](const unsigned char*, size_t) { return ++bloques > 0; }));
  sigset_t usr2, antes;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &antes), 0);
  kill(getpid(), SIGUSR2);
  // The thread wakes and returns from the kernel for each block: it would
  // take a signal it does not block there.
  const auto d = Datos(3 * BloquesEnHilo::kBloque);
  EXPECT_TRUE(b.Anade(d.data(), d.size()));
  EXPECT_TRUE(b.Drena());
  EXPECT_EQ(bloques, 3);
  EXPECT_EQ(senales.load(), 0);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &antes, nullptr), 0);
  EXPECT_EQ(senales.load(), 1);
  EXPECT_TRUE(en_principal.load());
  EXPECT_TRUE(b.Termina());
  sigaction(SIGUSR2, &previa, nullptr);
}

}  // namespace
