/*
 * Checks the byte layout of a serialised RegistroRel and its round trip through a file. Ejemplo
 * supplies the same filled record to both tests, with only the path varying. The first test turns
 * it into bytes and compares fixed offsets; the second writes three records, reads them back in
 * order, then damages the file to see how the reader reports it.
 */
#include "convert/lib/registro_rel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"

using qvn::test::Hex;

namespace {

RegistroRel Ejemplo(const char* path) {
  RegistroRel r;
  REL_Limpiar(&r);
  REL_CopiarTexto(r.path, sizeof r.path, path);
  r.formato = 'V';
  r.alfabeto_local = 'A';
  r.alfabeto_csb = 'E';
  r.delimitador = 'U';
  r.comprimido = 1;
  r.vcifrado = 5;
  REL_CopiarTexto(r.cifrado, sizeof r.cifrado, "AES");
  r.firmado = 1;
  REL_CopiarTexto(r.hash, sizeof r.hash, "sha256");
  r.ln_digest = 32;
  // Fills exactly ln_digest bytes, so offsets 296 and 327 below are the first and last digest
  // bytes.
  memset(r.digest, 0xD1, 32);
  r.ln_registro = 4020;
  r.registros = 3;
  r.reg_datos = 4;
  r.tamano = 1000;
  r.bytes = 1006;
  r.bytes_csb = 800;
  REL_CopiarTexto(r.fecha, sizeof r.fecha, "05032024");
  REL_CopiarTexto(r.hora, sizeof r.hora, "170409");
  r.resultado = 64;
  REL_CopiarTexto(r.nombre, sizeof r.nombre, "f.txt");
  REL_CopiarTexto(r.aplicacion_ff, sizeof r.aplicacion_ff, "APPFF");
  r.atributo = 2;
  return r;
}

TEST(RegistroRel, GoldenOffsets) {
  RegistroRel r = Ejemplo("/datos/f.txt");
  unsigned char b[REL_LN_REGISTRO];
  REL_ABytes(&r, b);
  std::string s(reinterpret_cast<char*>(b), sizeof b);
  // The explicit length 13 brings the terminator into the comparison; built without a length, the
  // string would stop before it.
  EXPECT_EQ(s.substr(0, 13), std::string("/datos/f.txt\0", 13));
  EXPECT_EQ(Hex(b + 256, 12), "56000000" "41000000" "45000000");  // host order (little-endian)
  EXPECT_EQ(Hex(b + 268, 3), "550105");
  EXPECT_EQ(s.substr(271, 8), std::string("AES\0\0\0\0\0", 8));
  EXPECT_EQ(b[279], 1);
  EXPECT_EQ(s.substr(280, 8), std::string("sha256\0\0", 8));
  EXPECT_EQ(Hex(b + 288, 8), "2000000000000000");
  EXPECT_EQ(b[296], 0xD1);
  EXPECT_EQ(b[327], 0xD1);
  // 4020 is 0x0fb4, so the low byte b4 comes first in an 8-byte field.
  EXPECT_EQ(Hex(b + 328, 8), "b40f000000000000");
  EXPECT_EQ(Hex(b + 336, 8), "0300000000000000");
  EXPECT_EQ(Hex(b + 344, 8), "0400000000000000");
  EXPECT_EQ(Hex(b + 352, 8), "e803000000000000");
  EXPECT_EQ(Hex(b + 360, 8), "ee03000000000000");
  EXPECT_EQ(Hex(b + 368, 8), "2003000000000000");
  EXPECT_EQ(s.substr(376, 16), std::string("05032024\0" "170409\0", 16));
  EXPECT_EQ(Hex(b + 392, 2), "4000");
  EXPECT_EQ(s.substr(394, 6), std::string("f.txt\0", 6));
  EXPECT_EQ(s.substr(650, 6), std::string("APPFF\0", 6));
  // Two zero bytes at 714, then the 4-byte atributo at 716, which ends the record at 720.
  EXPECT_EQ(Hex(b + 714, 6), "000002000000");
}

class FicheroRel : public qvn::test::InstallationTest {};

TEST_F(FicheroRel, ThreeRecordsAreExactly2160Bytes) {
  std::string path = inst_.path("tmp/PRES1R.rel");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const char* p : {"/a", "/b", "/c"}) {
    RegistroRel r = Ejemplo(p);
    ASSERT_EQ(REL_Escribir(f, &r), 0);
  }
  fclose(f);
  EXPECT_EQ(qvn::test::ReadFile(path).size(), 2160u);

  f = fopen(path.c_str(), "rb");
  RegistroRel r;
  for (const char* p : {"/a", "/b", "/c"}) {
    ASSERT_EQ(REL_Leer(f, &r), 1);
    EXPECT_STREQ(r.path, p);
    EXPECT_EQ(r.ln_registro, 4020u);
    EXPECT_EQ(r.resultado, 64);
  }
  // At a record boundary the end of the file gives 0, not an error.
  EXPECT_EQ(REL_Leer(f, &r), 0);
  fclose(f);

  // A partial record and unterminated texts read from outside.
  std::string datos = qvn::test::ReadFile(path).substr(0, 720 + 100);
  // Overwrites all 256 path bytes, terminator included; the length of 255 expected below means the
  // reader puts one back in the last byte.
  datos.replace(0, 256, std::string(256, 'x'));
  qvn::test::WriteFile(path, datos);
  f = fopen(path.c_str(), "rb");
  ASSERT_EQ(REL_Leer(f, &r), 1);
  EXPECT_EQ(strlen(r.path), 255u);
  // Only 100 bytes are left, so this is a cut record (-1) and not a clean end (0).
  EXPECT_EQ(REL_Leer(f, &r), -1);
  fclose(f);
}

}  // namespace
