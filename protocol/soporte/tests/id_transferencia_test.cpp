// Transfer identifier: both wire forms.
#include "protocol/soporte/id_transferencia.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/testkit/testkit.h"

namespace qvn::test {
namespace {

// Checks that TID_Format and TID_Scan agree on an 18-byte form for kind 'l' and a 12-byte form for
// kind 's'. Id fills a record, TID_Format writes it, and TID_Scan reads the bytes into a cleared
// record. The reader's tipo has to be set before the call, because the accepted length is judged
// by it.
T_Id_Transporte Id(char tipo, const char* a, const char* b, const char* aplic, char prefijo = 0) {
  T_Id_Transporte id{};
  id.tipo = tipo;
  id.red = 4;
  std::strcpy(id.codigo_a, a);
  std::strcpy(id.codigo_b, b);
  std::strcpy(id.aplic, aplic);
  id.prefijo = prefijo;
  return id;
}

TEST(IdTransferencia, LongFormBothWays) {
  const T_Id_Transporte id = Id('l', "A1234567B", "C7654321D", "APLIC1");
  unsigned char b[18];
  ASSERT_EQ(TID_Format(&id, b), 18);
  // codigo_b is written first and codigo_a second, six bytes each, so the reader gets them the
  // other way round: its codigo_a is the writer's codigo_b.
  EXPECT_EQ(Hex(b, 18), "430765432144" "410123456742" + Hex(std::string("APLIC1")));
  T_Id_Transporte leido{};
  leido.tipo = 'l';
  ASSERT_EQ(TID_Scan(b, 18, &leido), 1);
  EXPECT_STREQ(leido.codigo_a, "C7654321D");
  EXPECT_STREQ(leido.codigo_b, "A1234567B");
  EXPECT_STREQ(leido.aplic, "APLIC1");
}

TEST(IdTransferencia, ShortFormCarriesThePrefix) {
  const T_Id_Transporte id = Id('s', "A1234567B", "", "APL", '3');
  unsigned char b[12];
  ASSERT_EQ(TID_Format(&id, b), 12);
  // The prefix takes the half byte that is 0 in the long form: 41 01 becomes 41 31. The
  // application is filled with zeros to six bytes.
  EXPECT_EQ(Hex(b, 12), "413123456742" "41504c000000");
  T_Id_Transporte leido{};
  leido.tipo = 's';
  ASSERT_EQ(TID_Scan(b, 12, &leido), 1);
  EXPECT_STREQ(leido.codigo_b, "A1234567B");
  EXPECT_EQ(leido.prefijo, '3');
  EXPECT_STREQ(leido.aplic, "APL");
  EXPECT_STREQ(leido.codigo_a, "");
}

TEST(IdTransferencia, WrongKindOrLengthRefused) {
  unsigned char b[18] = {};
  struct Caso {
    char tipo;
    int longitud;
    int resultado;
  };
  for (const Caso& k : {Caso{'s', 18, 0}, Caso{'l', 12, 0}, Caso{'l', 17, 0}, Caso{'x', 18, 0}, Caso{'s', 12, 1}}) {
    T_Id_Transporte id{};
    id.tipo = k.tipo;
    EXPECT_EQ(TID_Scan(b, k.longitud, &id), k.resultado) << k.tipo << k.longitud;
  }
  const T_Id_Transporte raro = Id('x', "A1234567B", "C7654321D", "APLIC1");
  unsigned char sin_tocar[18];
  std::memset(sin_tocar, 0xAA, sizeof sin_tocar);
  EXPECT_EQ(TID_Format(&raro, sin_tocar), 0);
  EXPECT_EQ(sin_tocar[0], 0xAA);
}

}  // namespace
}  // namespace qvn::test
