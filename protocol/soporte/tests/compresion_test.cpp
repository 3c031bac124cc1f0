// Run-length coder: the cases of the wire as a table.
#include "protocol/soporte/compresion.h"

#include <gtest/gtest.h>

#include "common/estado/alarma.h"
#include "common/testkit/testkit.h"
#include "protocol/soporte/tests/caja.h"

namespace qvn::test {
namespace {

using V = std::vector<unsigned char>;

V Rep(size_t n, unsigned char b) { return V(n, b); }
// The first vector is taken by value, so the caller's stays as it was; the expansion table builds
// several cases on one prefix.
V Cat(V a, const V& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs of three to 254 equal bytes become FF, count, byte, while an FF in the data is doubled and
// not counted as a run. The count stops at 254 because 255 would look like a doubled FF: 300 bytes
// split into 254 and 46 (2E). When the mode includes 4, a code that is no shorter than the body,
// or does not fit, leaves the body as it was with flag 0.
TEST(Compresion, CompressTable) {
  struct Caso {
    const char* nombre;
    V cuerpo;
    int modo;
    int resultado;
    int flag;
    V codigo;  // empty with `igual`: the body stays
    bool igual;
    bool alarma;
  };
  const Caso casos[] = {
      {"cuatro 41", Rep(4, 0x41), 1, 0, 1, {0xFF, 0x04, 0x41}, false, false},
      {"cuatro 41 modo 4", Rep(4, 0x41), 4, 0, 1, {0xFF, 0x04, 0x41}, false, false},
      {"dos 41 modo 4", Rep(2, 0x41), 4, 0, 0, {}, true, false},
      {"dos 41 modo 1", Rep(2, 0x41), 1, 0, 1, {0x41, 0x41}, false, false},
      {"300 iguales", Rep(300, 'b'), 1, 0, 1, {0xFF, 0xFE, 'b', 0xFF, 0x2E, 'b'}, false, false},
      {"255 iguales", Rep(255, 'b'), 1, 0, 1, {0xFF, 0xFE, 'b', 'b'}, false, false},
      {"tres FF", Rep(3, 0xFF), 1, 0, 1, Rep(6, 0xFF), false, false},
      {"41 FF modo 1", Rep(41, 0xFF), 1, 0, 1, Rep(82, 0xFF), false, true},
      {"40 FF modo 1", Rep(40, 0xFF), 1, 0, 1, Rep(80, 0xFF), false, false},
      {"41 FF modo 4", Rep(41, 0xFF), 4, 0, 0, {}, true, false},
      {"41 FF modo 5 (bit 4)", Rep(41, 0xFF), 5, 0, 0, {}, true, false},
      {"vacio modo 4", {}, 4, 0, 0, {}, true, false},
      {"vacio modo 1", {}, 1, 0, 1, {}, false, false},
      {"mezcla", {1, 2, 2, 3, 3, 3, 0xFF, 4}, 1, 0, 1, {1, 2, 2, 0xFF, 3, 3, 0xFF, 0xFF, 4}, false, false},
      // 5300 x FF codes to 10600 bytes: the coder stops at 10476.
      {"no cabe modo 1", Rep(5300, 0xFF), 1, -1, 0, {}, false, false},
      {"no cabe modo 4", Rep(5300, 0xFF), 4, 0, 0, {}, true, false},
  };
  Installation inst;
  for (const auto& k : casos) {
    Caja c;
    c.Cuerpo(k.cuerpo, "SFP");
    // Neither 0 nor 1, so each case proves that Compress sets the flag.
    c.flag = 9;
    StderrCapture err(inst.path("err"));
    EXPECT_EQ(Compress(c.u(), k.modo), k.resultado) << k.nombre;
    const std::string alarma = err.Stop();
    EXPECT_EQ(c.flag, k.flag) << k.nombre;
    // A code that does not fit fails in mode 1, and the unit is then left empty.
    if (k.resultado < 0) {
      EXPECT_EQ(c.longitud, 0) << k.nombre;
    } else if (k.igual) {
      // An unchanged body keeps its SFP code, while a coded one gets the placeholder.
      EXPECT_EQ(c.CuerpoLeido(), k.cuerpo) << k.nombre;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(c.datos), 3), "SFP") << k.nombre;
    } else {
      EXPECT_EQ(c.CuerpoLeido(), k.codigo) << k.nombre;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(c.datos), 3), "---") << k.nombre;
    }
    EXPECT_EQ(alarma.find("T_SSDU (Ln=41 Ln comprimida=82)") != std::string::npos, k.alarma)
        << k.nombre << alarma;
  }
}

// A zero count, or a code that ends inside an escape, is refused and leaves longitud at 0. Mode 4
// goes by the flag: with 0, the bytes FF 00 41 are plain data and stay. The limit of 10493 holds
// for runs and single bytes alike.
TEST(Compresion, ExpandTable) {
  struct Caso {
    const char* nombre;
    V codigo;
    int modo;
    int flag;
    int resultado;
    size_t largo;  // expanded length when done
  };
  // 10493 = 41 runs of 254 and 79; 10494 one byte more.
  V largo;
  for (int i = 0; i < 41; ++i) largo = Cat(largo, {0xFF, 0xFE, 'x'});
  const Caso casos[] = {
      {"cuatro 41", {0xFF, 0x04, 0x41}, 1, 1, 0, 4},
      {"FF FF", {0xFF, 0xFF, 0x41}, 1, 1, 0, 2},
      {"cuenta 0", {0xFF, 0x00, 0x41}, 1, 1, -1, 0},
      {"termina en FF", {0x41, 0xFF}, 1, 1, -1, 0},
      {"termina tras la cuenta", {0x41, 0xFF, 0x05}, 1, 1, -1, 0},
      {"vacio", {}, 1, 1, 0, 0},
      {"modo 4 sin flag: nada", {0xFF, 0x00, 0x41}, 4, 0, 0, 3},
      {"10493 bytes", Cat(largo, {0xFF, 79, 'y'}), 1, 1, 0, 10493},
      {"10494 bytes", Cat(largo, {0xFF, 80, 'y'}), 1, 1, -1, 0},
      {"10494 bytes sueltos", Cat(Cat(largo, {0xFF, 79, 'y'}), {'z'}), 4, 1, -1, 0},
  };
  for (const auto& k : casos) {
    Caja c;
    c.Cuerpo(k.codigo, "SFP");
    c.flag = k.flag;
    EXPECT_EQ(Expand(c.u(), k.modo), k.resultado) << k.nombre;
    EXPECT_EQ(c.longitud, static_cast<int32_t>(k.largo)) << k.nombre;
    EXPECT_EQ(c.flag, k.flag) << k.nombre;
  }
}

TEST(Compresion, RoundTripAndTheLargestUnit) {
  V cuerpo;
  // One group of five in seven is FF and the other neighbours differ, so the code grows by one
  // byte for each FF: 9000 + 1290 = 10290, still under the coder's limit.
  for (int i = 0; i < 9000; ++i) cuerpo.push_back(static_cast<unsigned char>((i / 5) % 7 == 0 ? 0xFF : i % 3));
  Caja c;
  c.Cuerpo(cuerpo);
  ASSERT_EQ(Compress(c.u(), 1), 0);
  ASSERT_EQ(Expand(c.u(), 1), 0);
  EXPECT_EQ(c.CuerpoLeido(), cuerpo);

  // The largest code (10478 bytes) with code, session code and trailer fits
  // the data area without touching flag or index.
  Caja g;
  // Each FF takes two bytes: 2 x 5237 + 2 = 10476, exactly the limit.
  g.Cuerpo(Cat(Rep(5237, 0xFF), {1, 2}));
  g.pdu = 17;
  ASSERT_EQ(Compress(g.u(), 1), 0);
  EXPECT_EQ(g.longitud, 10476);
  Caja h;
  // After 10474 + 1 bytes the coder is still under its limit, so the run of three 2s goes in whole
  // and the code ends at 10478.
  h.Cuerpo(Cat(Rep(5237, 0xFF), {1, 2, 2, 2}));
  h.pdu = 17;
  ASSERT_EQ(Compress(h.u(), 1), 0);
  EXPECT_EQ(h.longitud, kMaxCodigoComprimido);
  // Counts the three code bytes, which ClaveToData would otherwise add. Session code and trailer
  // then bring 10481 to 10505.
  h.longitud += 3;
  Perfil_sesion p{};
  InsertSession(h.u(), &p);
  InsertCrc(1, h.u(), 1, 0);
  EXPECT_EQ(h.longitud, 10505);
  EXPECT_LE(h.longitud, kAreaUnidad);
  EXPECT_EQ(h.pdu, 17);
}

// An unknown protocol gives -1 and a log line with its number; the log is closed before it is
// read.
TEST(Compresion, ToVarConexion) {
  Installation inst;
  ELogOpen(1, inst.path("log/t.log").c_str());
  EXPECT_EQ(ToVarConexion(4), 5);
  EXPECT_EQ(ToVarConexion(2), -1);
  ELogClose();
  EXPECT_NE(ReadFile(inst.path("log/t.log")).find("Protocolo desconocido: 2\n"), std::string::npos);
}

}  // namespace
}  // namespace qvn::test
