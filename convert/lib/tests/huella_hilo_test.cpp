// A file's digest computed in a thread: the digest of bytes handed over in
// pieces against the digest of the whole at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/lib/huella_hilo.h"
#include "crypto/mdigest.h"

namespace {

std::vector<unsigned char> Datos(size_t n) {
  std::vector<unsigned char> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>((i * 131) ^ (i >> 13));
  return d;
}

// Total sizes around the 1 MB block and the piece sizes they are handed in.
const struct {
  size_t total;
  size_t pieza;
} kCasos[] = {{0, 1}, {1, 1}, {(1 << 20) - 1, 4093}, {1 << 20, 1 << 20}, {(1 << 20) + 1, 10011},
              {(7 << 20) / 2, 4093}, {9 << 20, 3 << 20}};

TEST(HuellaEnHilo, DigestEqualsTheDigestOfTheWhole) {
  for (const int hash : {1, 2}) {
    for (const auto& c : kCasos) {
      SCOPED_TRACE(std::to_string(hash) + ": " + std::to_string(c.total) + "/" + std::to_string(c.pieza));
      const auto d = Datos(c.total);
      char err[QVNCR_ERR_SIZE] = {};
      unsigned char esperado[64], obtenido[64];
      size_t ln_esperado = sizeof esperado, ln_obtenido = sizeof obtenido;
      ASSERT_EQ(QVNCR_MD_hash(hash, d.data(), d.size(), esperado, &ln_esperado, err), 1) << err;
      HuellaEnHilo h;
      ASSERT_TRUE(h.Inicia(QVNCR_MD_new(hash, err), err)) << err;
      for (size_t i = 0; i < d.size(); i += c.pieza) {
        ASSERT_TRUE(h.Anade(d.data() + i, std::min(c.pieza, d.size() - i), err)) << err;
      }
      ASSERT_EQ(h.Termina(obtenido, &ln_obtenido, err), 1) << err;
      EXPECT_FALSE(h.Activa());
      ASSERT_EQ(ln_obtenido, ln_esperado);
      EXPECT_EQ(std::string(obtenido, obtenido + ln_obtenido), std::string(esperado, esperado + ln_esperado));
    }
  }
  // A digest abandoned half way leaves nothing running.
  char err[QVNCR_ERR_SIZE] = {};
  HuellaEnHilo h;
  ASSERT_TRUE(h.Inicia(QVNCR_MD_new(2, err), err));
  const auto d = Datos(3 << 20);
  EXPECT_TRUE(h.Anade(d.data(), d.size(), err));
  h.Abandona();
  EXPECT_FALSE(h.Activa());
}

}  // namespace
