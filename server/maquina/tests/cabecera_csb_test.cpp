// The CSB header read back from record 1 of a buffer file.
#include "server/maquina/cabecera_csb.h"

#include <gtest/gtest.h>

#include "common/testkit/testkit.h"
#include "server/quirveng/tests/tampones_prueba.h"

namespace qvn::srv {
namespace {

using qvn::test::DatosTampon;
using qvn::test::EscribeTampon;

// Gives each test one buffer path inside the test installation; the file does not exist until a
// test writes it with EscribeTampon.
class Cabecera : public qvn::test::InstallationTest {
 protected:
  std::string ruta_ = inst_.path("tmp/L/R/APE");
  // Offset of the header body in the file: record 1, its number, the prefix.
  static constexpr long kCabecera = fichero_tampon::OFF_PRIMER_REGISTRO + 12 + CSB_LN_CLAVE;
  // Mode "r+b" overwrites bytes in place and keeps the rest, but needs an existing file. A failed
  // ASSERT here leaves only this helper, not the test that called it.
  void Parchea(long off, const std::string& bytes) {
    FILE* f = std::fopen(ruta_.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, off, SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};

// The last case shows that an empty first name ends the list: "APLIC2" after it is not reported,
// yet the version is still read.
TEST_F(Cabecera, ApplicationNamesAndVersion) {
  struct Caso {
    std::vector<std::string> nombres;
    bool ebcdic;
    std::vector<std::string> esperadas;
  } casos[] = {
      {{"APLIC1", "APLIC2"}, false, {"APLIC1", "APLIC2"}},
      {{"APL1", "B"}, false, {"APL1", "B"}},
      {{"APLIC1", "APLIC2"}, true, {"APLIC1", "APLIC2"}},
      {{"", "APLIC2"}, false, {}},
  };
  for (const Caso& c : casos) {
    DatosTampon d;
    d.aplicaciones = c.nombres;
    d.ebcdic = c.ebcdic;
    ASSERT_TRUE(EscribeTampon(ruta_, d));
    CabeceraCsb cab(ruta_);
    EXPECT_EQ(cab.Aplicaciones(), c.esperadas);
    EXPECT_EQ(cab.Version(), 52);
    if (!c.esperadas.empty()) {
      EXPECT_TRUE(cab.AplicacionCargada(c.esperadas[0]));
      // A two-letter prefix such as "AP" must not match, which pins the comparison to the whole
      // name.
      EXPECT_FALSE(cab.AplicacionCargada(c.esperadas[0].substr(0, 2)));
    }
  }
  // Version digits 0415 give 41; digits that are not packed BCD give 0.
  Parchea(kCabecera + CAB_OFF_VERSION, std::string("\x04\x15", 2));
  EXPECT_EQ(CabeceraCsb(ruta_).Version(), 41);
  // The low half of 0x0A is 10, which is not a decimal digit.
  Parchea(kCabecera + CAB_OFF_VERSION, std::string("\x0A\x15", 2));
  EXPECT_EQ(CabeceraCsb(ruta_).Version(), 0);
}

TEST_F(Cabecera, RefusedRecords) {
  unsigned char cab[CAB_LN];
  // Must run before any buffer is written, because it checks that a missing file has its own
  // result, distinct from kCabeceraInvalida.
  EXPECT_EQ(LeerCabeceraCsb(ruta_.c_str(), cab), kCabeceraSinFichero);
  struct Caso {
    const char* que;
    int longitud_prefijo;
    int longitud;
    bool cabecera;
  } casos[] = {
      {"prefix length 239", 239, 4020, true},
      {"prefix length 241", 241, 4020, true},
      {"record length below a header", CAB_LN_TOTAL, 12 + 239, true},
      {"record length beyond the records", CAB_LN_TOTAL, 9999 + 13, false},
      {"no record 1", CAB_LN_TOTAL, 4020, false},
  };
  // Each case departs from an acceptable buffer in its prefix length, its record length or the
  // presence of record 1. The prefix lengths 239 and 241 show that a near miss on either side is
  // refused, not just a wild value.
  for (const Caso& c : casos) {
    DatosTampon d;
    d.aplicaciones = {"AP1"};
    d.longitud_prefijo = c.longitud_prefijo;
    d.longitud = c.longitud;
    d.cabecera = c.cabecera;
    ASSERT_TRUE(EscribeTampon(ruta_, d)) << c.que;
    EXPECT_EQ(LeerCabeceraCsb(ruta_.c_str(), cab), kCabeceraInvalida) << c.que;
    // Building the object over a refused record must not throw; it answers version 0 and no
    // applications.
    CabeceraCsb vacia(ruta_);
    EXPECT_EQ(vacia.Version(), 0);
    EXPECT_TRUE(vacia.Aplicaciones().empty());
  }
  // The accepting side of the length limit: 12 + 239 was refused above, and 12 + CAB_LN_TOTAL must
  // be read.
  DatosTampon d;
  d.longitud = 12 + CAB_LN_TOTAL;  // the shortest record that holds a header
  d.aplicaciones = {"AP1"};
  ASSERT_TRUE(EscribeTampon(ruta_, d));
  EXPECT_EQ(LeerCabeceraCsb(ruta_.c_str(), cab), kCabeceraLeida);
}

}  // namespace
}  // namespace qvn::srv
