/*
 * Checks the 18-byte packed key of a CSB record, the functions that move key and body to and from
 * a stream, and the tables that turn letters and names into stored codes. Packing tests compare
 * hex images; the stream test writes three records to one file and reads them back through a
 * second offset, then shortens the file to see the error code.
 */
#include "convert/lib/csb_clave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"

using qvn::test::Hex;
using qvn::test::Unhex;

namespace {

// Hex text has two digits a byte, so position 30 in it is byte 15, where the total length begins.
std::string Pack(const ClaveCSB& c) {
  unsigned char b[CSB_LN_CLAVE];
  EXPECT_EQ(CSB_PackClave(&c, b), 0);
  return Hex(b, sizeof b);
}

TEST(ClaveCsb, PacksGoldenBytes) {
  ClaveCSB dato{12, 0, 3, CSB_DATO, 0, 100};
  // The last field counts key and body together: 18 + 100 is packed as 00 01 18.
  EXPECT_EQ(Pack(dato), "000000000012" "00" "000000000003" "02" "00" "000118");
  // Header record: 222 bytes of body give the total 240.
  ClaveCSB cab{1, 0, 0, CSB_CABECERA, 0, 222};
  EXPECT_EQ(Pack(cab).substr(30), "000240");
  // The highest record and file numbers that their 12 and 2 digits hold.
  ClaveCSB sinc{999999999999ULL, 99, 0, CSB_SINCRONISMO, 1, 0};
  EXPECT_EQ(Pack(sinc), "999999999999" "99" "000000000000" "03" "01" "000018");
}

TEST(ClaveCsb, RefusesFieldsThatDoNotFit) {
  unsigned char b[CSB_LN_CLAVE];
  // The filler shows whether a refused key touched the output.
  memset(b, 0xAA, sizeof b);
  const ClaveCSB malas[] = {
      {1000000000000ULL, 0, 0, 2, 0, 0},  // 13 digits
      {1, 100, 0, 2, 0, 0},               // file number of 3 digits
      {1, 0, 0, 2, 0, CSB_MAX_CUERPO + 1},
      {1, 0, 0, -1, 0, 0},
  };
  for (const ClaveCSB& c : malas) EXPECT_EQ(CSB_PackClave(&c, b), -1);
  EXPECT_EQ(b[0], 0xAA) << "nothing written on failure";
}

// A stored total of 18 or more loses the 18 bytes of the key: 118 gives a body of 100.
TEST(ClaveCsb, UnpacksLengthRules) {
  struct Caso {
    const char* hex;
    int longitud;
  } casos[] = {
      {"000000000012 00 000000000003 02 00 000118", 100},
      {"000000000001 00 000000000000 00 00 000018", 0},  // body 0
      {"000000000001 00 000000000000 00 00 000017", 17}, // 17 or less stays as read
      {"000000000000 00 000000000000 00 00 000000", 0},  // zero padding
  };
  for (const Caso& c : casos) {
    std::string b = Unhex(c.hex);
    ClaveCSB k;
    ASSERT_EQ(CSB_UnpackClave(reinterpret_cast<const unsigned char*>(b.data()), &k), 0) << c.hex;
    EXPECT_EQ(k.longitud, c.longitud) << c.hex;
  }
  std::string b = Unhex("000000000012 00 000000000003 02 00 000118");
  ClaveCSB k;
  CSB_UnpackClave(reinterpret_cast<const unsigned char*>(b.data()), &k);
  EXPECT_EQ(k.nreg, 12u);
  EXPECT_EQ(k.contador, 3u);
  EXPECT_EQ(k.id, CSB_DATO);
  // The nibble A in the record number is no decimal digit.
  std::string malo = Unhex("00000000001A 00 000000000003 02 00 000118");
  EXPECT_EQ(CSB_UnpackClave(reinterpret_cast<const unsigned char*>(malo.data()), &k), -1);
}

TEST(ClaveCsb, UnpackBcdNumbers) {
  const unsigned char seis[] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12};
  EXPECT_EQ(UnpackBCDLong(seis, 6), 123456789012ULL);
  EXPECT_EQ(UnpackBCDNum(seis, 3), 123456u);
  const unsigned char siete[] = {0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(UnpackBCDLong(siete, 7), 0u) << "more than 6 bytes gives 0";
  // A bad nibble gives 0 here, with no separate error value.
  const unsigned char malo[] = {0x1F};
  EXPECT_EQ(UnpackBCDNum(malo, 1), 0u);
}

class LeerRegistro : public qvn::test::InstallationTest {};

TEST_F(LeerRegistro, WritesAndReadsRecordsInSequence) {
  std::string path = inst_.path("tmp/a.csb");
  FILE* f = fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  long off = 0;
  unsigned char cuerpo[300];
  for (int i = 0; i < 300; i++) cuerpo[i] = static_cast<unsigned char>(i);
  ClaveCSB a{1, 0, 0, CSB_CABECERA, 0, 222};
  ClaveCSB b{2, 1, 0, CSB_SINCRONISMO, 1, 0};
  ClaveCSB c{3, 1, 7, CSB_DATO, 0, 300};
  ASSERT_EQ(CSB_EscribirRegistro(f, &off, &a, cuerpo), 0);
  EXPECT_EQ(off, 240);
  ASSERT_EQ(CSB_EscribirRegistro(f, &off, &b, nullptr), 0);
  ASSERT_EQ(CSB_EscribirRegistro(f, &off, &c, cuerpo), 0);
  // The bodies of 222, 0 and 300 bytes have 18 key bytes in front.
  EXPECT_EQ(off, 240 + 18 + 318);

  unsigned char leido[400];
  ClaveCSB k;
  long r = 0;
  ASSERT_EQ(CSB_LeerRegistro(f, &r, &k, leido, sizeof leido), 0);
  EXPECT_EQ(k.longitud, 222);
  ASSERT_EQ(CSB_LeerRegistro(f, &r, &k, leido, sizeof leido), 0);
  EXPECT_EQ(k.id, CSB_SINCRONISMO);
  EXPECT_EQ(r, 258) << "a body of 0 is not read";
  ASSERT_EQ(CSB_LeerRegistro(f, &r, &k, leido, sizeof leido), 0);
  EXPECT_EQ(k.contador, 7u);
  EXPECT_EQ(memcmp(leido, cuerpo, 300), 0);

  // 258 is 240 + 18, the start of the third record; its 300-byte body misses the 299-byte buffer
  // by one, and the offset must not move, so the same record can be read again.
  long off2 = 258;
  EXPECT_EQ(CSB_LeerRegistro(f, &off2, &k, leido, 299), -4) << "body longer than the buffer";
  EXPECT_EQ(off2, 258);
  EXPECT_EQ(CSB_LeerRegistro(f, &r, &k, leido, sizeof leido), -3) << "end of file";
  long neg = -5;
  EXPECT_EQ(CSB_LeerRegistro(f, &neg, &k, leido, sizeof leido), -7);
  EXPECT_EQ(CSB_LeerRegistro(nullptr, &r, &k, leido, sizeof leido), -2);
  fclose(f);

  // A body cut short by the end of the file.
  std::string datos = qvn::test::ReadFile(path);
  qvn::test::WriteFile(path, datos.substr(0, datos.size() - 1));
  f = fopen(path.c_str(), "rb");
  long p = 258;
  // Just 299 of the 300 body bytes are left, which counts as end of file.
  EXPECT_EQ(CSB_LeerRegistro(f, &p, &k, leido, sizeof leido), -3);
  fclose(f);
}

TEST(CodigosCsb, Tables) {
  // vuelta is the letter the code reads back as, which may differ: 'H' is written as 0 and comes
  // back as 'F'.
  struct Letra {
    int letra, codigo, vuelta;
  } formatos[] = {{'F', 0, 'F'}, {'H', 0, 'F'}, {'V', 1, 'V'}, {'B', 3, 'B'}, {'X', 15, ' '}};
  for (const Letra& l : formatos) {
    EXPECT_EQ(formato_to_csb(l.letra), l.codigo);
    EXPECT_EQ(formato_from_inicio(l.codigo), l.vuelta);
  }
  // No letter above produces code 2.
  EXPECT_EQ(formato_from_inicio(2), 'V');
  Letra alfabetos[] = {{'A', 0, 'A'}, {'E', 1, 'E'}, {'N', 2, 'N'}, {'x', 2, 'N'}};
  for (const Letra& l : alfabetos) {
    EXPECT_EQ(alfabeto_to_csb(l.letra), l.codigo);
    EXPECT_EQ(alfabeto_from_csb(l.codigo), l.vuelta);
  }
  struct Nombre {
    const char* nombre;
    int codigo;
  } cifrados[] = {{"", 0},    {"DES", 1}, {"TD2", 4}, {"TD3", 5},
                  {"AES", 6}, {"AE2", 7}, {"AE3", 8}, {"des", -1}};
  for (const Nombre& n : cifrados) EXPECT_EQ(cifrado_to_csb(n.nombre), n.codigo) << n.nombre;
  EXPECT_EQ(cifrado_to_csb(nullptr), 0);
  EXPECT_STREQ(cifrado_from_csb(4), "TD2");
  // Codes 2 and 3 have a placeholder name, while 9, past the last cipher, has none.
  EXPECT_STREQ(cifrado_from_csb(2), "-");
  EXPECT_STREQ(cifrado_from_csb(3), "-");
  EXPECT_STREQ(cifrado_from_csb(0), "");
  EXPECT_EQ(cifrado_from_csb(9), nullptr);
  // Names match by exact case; others give 255, where the cipher table gives -1.
  Nombre hashes[] = {{"", 0}, {"sha1", 1}, {"sha256", 2}, {"SHA1", 255}, {"sha", 255}};
  for (const Nombre& n : hashes) EXPECT_EQ(hash_to_csb(n.nombre), n.codigo) << n.nombre;
  EXPECT_STREQ(hash_from_csb(2), "sha256");
  EXPECT_EQ(hash_from_csb(3), nullptr);
}

}  // namespace
