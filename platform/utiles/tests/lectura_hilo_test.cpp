// Bytes read ahead by a thread: every byte in order from any offset across
// block boundaries, the end, a failed read at its place, and starting again
// elsewhere (what was read ahead dropped, the file read afresh).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/utiles/lectura_hilo.h"

namespace {

std::vector<unsigned char> Datos(size_t n, uint32_t x = 12345) {
  std::vector<unsigned char> d(n);
  for (auto& c : d) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 24);
  }
  return d;
}

// A file in memory; reads that reach `falla` fail (EIO) without a byte.
struct Fichero {
  std::mutex mu;
  std::vector<unsigned char> d;
  long long falla = -1;
  int lecturas = 0;
  LecturaEnHilo::Productor Productor() {
    return [this](unsigned char* destino, size_t n, long long pos) -> long long {
      std::lock_guard<std::mutex> l(mu);
      ++lecturas;
      if (falla >= 0 && pos + static_cast<long long>(n) > falla) {
        errno = EIO;
        return -1;
      }
      if (pos >= static_cast<long long>(d.size())) return 0;
      const size_t k = std::min(n, d.size() - static_cast<size_t>(pos));
      std::memcpy(destino, d.data() + pos, k);
      return static_cast<long long>(k);
    };
  }
};

// Sizes around the 1 MB block, starting offsets, and the piece sizes read.
struct Caso {
  size_t total;
  size_t desde;
  size_t pieza;
};
const Caso kCasos[] = {{0, 0, 1},           {1, 0, 1},
                       {(1 << 20) - 1, 0, 4093}, {1 << 20, 0, 1 << 20},
                       {(1 << 20) + 1, 132, 10011}, {(9 << 20) + 777, 5000, 10011},
                       {(9 << 20) + 777, (4 << 20) + 3, 3 << 20}, {100, 100, 7}};

TEST(LecturaEnHilo, TheReaderGetsEveryByteInOrderToTheEnd) {
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.desde) + "/" + std::to_string(c.pieza));
    Fichero f;
    f.d = Datos(c.total);
    LecturaEnHilo l;
    ASSERT_TRUE(l.Inicia(static_cast<long long>(c.desde), f.Productor()));
    std::vector<unsigned char> visto, pieza(c.pieza);
    size_t k;
    while ((k = l.Lee(pieza.data(), pieza.size())) == pieza.size()) visto.insert(visto.end(), pieza.begin(), pieza.end());
    visto.insert(visto.end(), pieza.begin(), pieza.begin() + static_cast<long>(k));
    EXPECT_TRUE(visto == std::vector<unsigned char>(f.d.begin() + static_cast<long>(c.desde), f.d.end()));
    EXPECT_TRUE(l.Fin());
    EXPECT_FALSE(l.Error());
    EXPECT_EQ(l.Lee(pieza.data(), 1), 0u);  // the end stays
    l.Para();
    EXPECT_FALSE(l.Activo());
  }
}

// A failed read shows where it happened: the bytes before it come, then a
// short count with the error; the reader never gets a byte past it.
TEST(LecturaEnHilo, AFailedReadEndsTheBytesAtItsBlock) {
  Fichero f;
  f.d = Datos(6 << 20);
  f.falla = (3 << 20) + 10;  // inside the block at 3 MB
  LecturaEnHilo l;
  ASSERT_TRUE(l.Inicia(0, f.Productor()));
  std::vector<unsigned char> b((3 << 20) - 5);
  ASSERT_EQ(l.Lee(b.data(), b.size()), b.size());
  EXPECT_FALSE(l.Error());
  EXPECT_EQ(l.Lee(b.data(), 10), 5u);
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 5, f.d.begin() + (3 << 20) - 5));
  EXPECT_TRUE(l.Error());
  EXPECT_FALSE(l.Fin());
  EXPECT_EQ(l.Lee(b.data(), 10), 0u);
  // Not running: nothing, and no end or error to report.
  l.Para();
  EXPECT_EQ(l.Lee(b.data(), 10), 0u);
  EXPECT_FALSE(l.Error());
  EXPECT_FALSE(l.Fin());
}

// Starting again drops what was read ahead: after the file changed, the
// reader sees the new bytes, at the new offset; stopping a thread that
// waits for the reader with every block full ends it.
TEST(LecturaEnHilo, StartingAgainReadsTheFileAfresh) {
  Fichero f;
  f.d = Datos(8 << 20, 1);
  LecturaEnHilo l;
  ASSERT_TRUE(l.Inicia(0, f.Productor()));
  std::vector<unsigned char> b(1000);
  ASSERT_EQ(l.Lee(b.data(), b.size()), b.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), f.d.begin()));
  {
    std::lock_guard<std::mutex> g(f.mu);
    f.d = Datos(8 << 20, 2);
  }
  for (const long long desde : {0LL, 500LL, (5LL << 20) + 1}) {
    SCOPED_TRACE(desde);
    ASSERT_TRUE(l.Inicia(desde, f.Productor()));
    ASSERT_EQ(l.Lee(b.data(), b.size()), b.size());
    EXPECT_TRUE(std::equal(b.begin(), b.end(), f.d.begin() + desde));
  }
  l.Para();
  EXPECT_FALSE(l.Activo());
  // Never read from: stopped at once too.
  ASSERT_TRUE(l.Inicia(0, f.Productor()));
  l.Para();
  EXPECT_FALSE(l.Activo());
}

}  // namespace
