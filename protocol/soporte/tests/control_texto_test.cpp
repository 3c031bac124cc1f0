// Control text of a buffer control record, and the zoned sign field.
#include "protocol/soporte/control_texto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"

namespace qvn::test {
namespace {

// Checks the fixed-column text of a buffer control record, 245 characters long, and the
// twelve-character field that carries its sign in the last digit. A full record is written,
// compared with a golden text, cleaned and read back, and must match byte for byte except for the
// one field that is not sent. The writer leaves some columns as NUL, so Control_Sanitize runs
// before Control_StringToStruct; the second test shows its effect on an empty and damaged text.
std::string N(size_t n) { return std::string(n, '\0'); }

// cifrado must be S here, or the key would not be written.
Control_tampon Completo() {
  Control_tampon c{};
  c.formato = 52;
  c.cifrado = 'S';
  std::memcpy(c.clave, "KEY12345", 8);
  c.longitud = 4050;
  c.marca = 'F';
  c.esquema = 5;
  c.algoritmo = 'A';
  c.autenticacion = '2';
  c.ultimo = 7;
  c.total = 100;
  c.confirmados = 5;
  c.completo = 'N';
  c.resultado = 1;
  c.fecha_inicio = 141226;
  c.hora_inicio = 123456;
  c.fecha_fin = 151226;
  c.hora_fin = 235959;
  c.cargado = 'C';
  c.siglo_inicio = 20;
  c.siglo_fin = 20;
  c.fecha_creacion = 131226;
  c.hora_creacion = 101010;
  c.numero = 9;
  c.siglo_creacion = 20;
  std::strcpy(c.IDTransmision, "no viaja");
  return c;
}

// Scheme 5 is written as 400, and authentication goes before the algorithm, giving 2A. The state
// letter C falls at offset 89.
const std::string kTextoCompleto = "0052" "S" "KEY12345" "4050" "F" "400" + N(1) + "2A" + N(2) +
                                   "000000000007" "000000000100" "000000000005" "N" "01"
                                   "141226123456151226235959" "C" + N(24) + "2020131226101010" +
                                   std::string(12, '0') + N(36) + std::string(36, '0') + N(12) + "0009" +
                                   N(6) + "2000" + N(5);

TEST(ControlTexto, GoldenTextAndBack) {
  ASSERT_EQ(kTextoCompleto.size(), kLongControlTexto);
  const Control_tampon c = Completo();
  char texto[kLongControlTexto];
  Control_StructToString(&c, texto);
  EXPECT_EQ(Hex(texto, sizeof texto), Hex(kTextoCompleto));

  Control_Sanitize(texto);
  Control_tampon leido;
  // A pattern other than zero, so that a byte the reader leaves unset breaks the comparison.
  std::memset(&leido, 0x55, sizeof leido);
  Control_StringToStruct(texto, &leido);
  Control_tampon esperado = c;
  std::memset(esperado.IDTransmision, 0, sizeof esperado.IDTransmision);
  EXPECT_EQ(Hex(&leido, sizeof leido), Hex(&esperado, sizeof esperado));
}

TEST(ControlTexto, CleanUpOfAnEmptyOrDamagedText) {
  // Not enciphered: no key written. A peer's empty columns read as zeros.
  Control_tampon c = Completo();
  c.cifrado = 'N';
  c.esquema = 3;
  char texto[kLongControlTexto];
  Control_StructToString(&c, texto);
  EXPECT_EQ(std::string(texto + 5, 8), N(8));
  EXPECT_EQ(std::string(texto + 18, 3), "300");

  char vacio[kLongControlTexto] = {};
  // These are the last four digits of ultimo: x is cleaned to 0, so it reads as 1204. In the same
  // way the 9 at offset 63 reads as 90.
  std::memcpy(vacio + 34, "12x4", 4);  // a non-digit in a digit column
  std::memcpy(vacio + 63, "9", 1);     // a lone digit beside a NUL
  Control_Sanitize(vacio);
  Control_tampon leido;
  Control_StringToStruct(vacio, &leido);
  EXPECT_EQ(leido.formato, 0);
  EXPECT_EQ(leido.cifrado, '0');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(leido.clave), 8), "00000000");
  EXPECT_EQ(leido.ultimo, 1204);
  EXPECT_EQ(leido.resultado, 90);
  EXPECT_EQ(leido.esquema, 0);
  EXPECT_EQ(leido.cargado, '0');
  EXPECT_EQ(leido.algoritmo, 0);
}

TEST(ControlTexto, ZonedSignField) {
  struct Caso {
    int valor;
    std::string zoned;
  };
  for (const Caso& k : {Caso{-5, "00000000000N"}, Caso{0, "00000000000{"}, Caso{5, "00000000000E"},
                        Caso{-1234, "0000000123M"}, Caso{2147483647, "0214748364G"}}) {
    char f[16];
    // Sign and eleven digits make twelve characters: -00000000005 becomes 00000000000N in place.
    std::snprintf(f, sizeof f, "%+.11d", k.valor);
    SignedToZoned(f);
    std::string z(f, 12);
    // Two expected values are written with eleven characters and need a leading zero.
    if (k.zoned.size() == 11) {
      EXPECT_EQ(z, "0" + k.zoned) << k.valor;
    } else {
      EXPECT_EQ(z, k.zoned) << k.valor;
    }
    // Must run before ZonedToSigned, which rewrites the field in place.
    EXPECT_EQ(ZonedToLong(f, 12), k.valor);
    ZonedToSigned(f, 12);
    EXPECT_EQ(std::atoi(f), k.valor);
  }
  // A last byte already in EBCDIC is taken as it is.
  char ebcdic[] = "00000000000\xD7";
  // In the byte D7, D marks a negative number and 7 is the digit.
  EXPECT_EQ(ZonedToLong(ebcdic, 12), -7);
}

}  // namespace
}  // namespace qvn::test
