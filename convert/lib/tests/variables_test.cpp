/*
 * Checks the variable codec against bytes written out by hand, then by reading back what the
 * writers produce, and finally with cut or oversized input. The fixture gives each test a zeroed
 * buffer, a position at 0 and no current attributes. Position checks matter as much as the values,
 * since callers chain variables through the same position.
 */
#include "convert/lib/variables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"

using qvn::test::Hex;
using qvn::test::Unhex;

namespace {

// The current attributes live in thread storage and outlast a test, so SetUp clears them;
// otherwise a treatment set in one test would appear in the bytes of the next.
class Variables : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int t = 0; t < 3; t++) VAR_SetAtributo(t, VAR_ATR_AUSENTE);
  }
  unsigned char buf[1024] = {};
  int pos = 0;
};

TEST_F(Variables, WritersGoldenBytes) {
  const unsigned char uno = 1;
  ASSERT_EQ(VAR_Send(17, 1, &uno, buf, sizeof buf, &pos), 0);
  // Start 01, id 0x11 (17), one attribute (1, 1), then kind 1, length 1 and the value 01.
  EXPECT_EQ(Hex(buf, pos), "0111010101010101");

  pos = 0;
  std::string v300(300, 'z');
  ASSERT_EQ(VAR_Send(3, 300, v300.data(), buf, sizeof buf, &pos), 0);
  // 300 is 0x012c, too long for a 1-byte length, so kind 2 and two length bytes follow the five
  // bytes of head and attribute.
  EXPECT_EQ(Hex(buf, 8), "0103010101" "02012c");
  EXPECT_EQ(pos, 8 + 300);

  pos = 0;
  ASSERT_EQ(VAR_Send(7, 0, nullptr, buf, sizeof buf, &pos), 0);
  EXPECT_EQ(Hex(buf, pos), "010701010100") << "a null value writes no value";

  pos = 0;
  VAR_SetAtributo(VAR_ATR_TRATAMIENTO, 11);
  ASSERT_EQ(VAR_SendTratamiento(9, 1, &uno, buf, sizeof buf, &pos), 0);
  // Only the treatment is set, so the attribute count is 1 and type 2 is left out.
  EXPECT_EQ(Hex(buf, pos), "01090100" "0b" "010101");
  pos = 0;
  // Filling the buffer with another byte proves that the writer itself puts the zeros there.
  memset(buf, 'z', sizeof buf);
  VAR_SetAtributo(VAR_ATR_TIPO, 5);
  ASSERT_EQ(VAR_SendTratamiento(16, 20, nullptr, buf, sizeof buf, &pos), 0);
  EXPECT_EQ(Hex(buf, pos), "011002000b0205" "0114" + std::string(40, '0')) << "null value: zero bytes";

  pos = 0;
  ASSERT_EQ(VAR_SendResult(4, 3, buf, sizeof buf, &pos), 0);
  EXPECT_EQ(Hex(buf, pos), "010401000300");

  pos = 0;
  ASSERT_EQ(VAR_SendTipo(2, 1, &uno, 9, buf, sizeof buf, &pos), 0);
  EXPECT_EQ(Hex(buf, pos), "01020201010209" "010101");
}

TEST_F(Variables, WritersRespectTheBufferEnd) {
  std::string v(100, 'a');
  pos = 2;
  // The variable takes 3 + 2 + 2 + 100 = 107 bytes; from position 2 it needs a capacity of 109, so
  // 108 is one short.
  EXPECT_EQ(VAR_Send(1, 100, v.data(), buf, 108, &pos), VAR_ERR);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(VAR_Send(1, 100, v.data(), buf, 109, &pos), 0);
  EXPECT_EQ(pos, 109);
  pos = 0;
  EXPECT_EQ(VAR_Send(1, 70000, v.data(), buf, sizeof buf, &pos), VAR_ERR);
}

TEST_F(Variables, ReadersRoundTrip) {
  const unsigned char dos[] = {0xAB, 0xCD};
  VAR_Send(5, 2, dos, buf, sizeof buf, &pos);
  VAR_SendResult(6, 1, buf, sizeof buf, &pos);
  VAR_SetAtributo(VAR_ATR_TRATAMIENTO, 15);
  VAR_SendTratamiento(16, 2, dos, buf, sizeof buf, &pos);
  VAR_SendTipo(8, 2, dos, 7, buf, sizeof buf, &pos);
  const int fin = pos;

  int p = 0, id, ln, res;
  const unsigned char* v;
  EXPECT_EQ(VAR_Recv(&id, &v, &ln, buf, fin, &p), 1);
  EXPECT_EQ(id, 5);
  ASSERT_EQ(ln, 2);
  EXPECT_EQ(memcmp(v, dos, 2), 0);
  EXPECT_EQ(VAR_RecvResult(&id, &v, &ln, &res, buf, fin, &p), 0);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(res, 1);
  EXPECT_EQ(v, nullptr);
  // Replaces the 15 left over from writing, so the 15 expected below can only come from the
  // variable read.
  VAR_SetAtributo(VAR_ATR_TRATAMIENTO, 0);
  EXPECT_EQ(VAR_RecvTratamiento(&id, &v, &ln, buf, fin, &p), 0);
  EXPECT_EQ(id, 16);
  EXPECT_EQ(VAR_GetAtributo(VAR_ATR_TRATAMIENTO), 15);
  EXPECT_EQ(VAR_GetAtributo(VAR_ATR_TIPO), VAR_ATR_AUSENTE);
  unsigned char dest[4];
  int tipo;
  EXPECT_EQ(VAR_RecvTipo(&id, dest, sizeof dest, &ln, &tipo, buf, fin, &p), 0);
  EXPECT_EQ(tipo, 7);
  EXPECT_EQ(ln, 2);
  EXPECT_EQ(p, fin);

  // A result variable has no type-1 attribute: VAR_Recv gives 255 and leaves its value.
  p = 0;
  int pr = 0;
  unsigned char r[16];
  VAR_SendResult(6, 1, r, sizeof r, &pr);
  EXPECT_EQ(VAR_Recv(&id, &v, &ln, r, pr, &p), 255);
  // Start, id, count and one attribute make 5 bytes; the kind byte is still unread.
  EXPECT_EQ(p, 5);

  // The 07 is consumed as a bad start and the next byte is taken as an attribute count of 0.
  const unsigned char basura[] = {0x07, 0x00, 0x00};
  p = 0;
  VAR_Recv(&id, &v, &ln, basura, sizeof basura, &p);
  EXPECT_EQ(id, -1) << "a byte other than 0x01 where a variable starts";
}

TEST_F(Variables, ReadersStopAtTheBufferEnd) {
  struct Caso {
    const char* nombre;
    const char* hex;
  } casos[] = {
      {"empty", ""},
      {"id cut", "01"},
      {"attributes cut", "010502 0101"},
      {"kind missing", "01050101 01"},
      {"1-byte length past the end", "0105010101 01 05 aabb"},
      {"2-byte length cut", "0105010101 02 01"},
      {"2-byte length past the end", "0105010101 02 0100 aa"},
  };
  // Every case must fail in all four readers. As a failure leaves p at 0, each reader starts again
  // from the first byte. The longer cases carry the single attribute (1, 1), because VAR_Recv
  // looks at the value only after a type-1 attribute of 0 or 1, and VAR_RecvResult accepts one
  // attribute only.
  for (const Caso& c : casos) {
    std::string b = Unhex(c.hex);
    const unsigned char* p8 = reinterpret_cast<const unsigned char*>(b.data());
    int n = static_cast<int>(b.size());
    int p = 0, id, ln, res, tipo;
    const unsigned char* v;
    unsigned char dest[8];
    EXPECT_EQ(VAR_Recv(&id, &v, &ln, p8, n, &p), VAR_ERR) << c.nombre;
    EXPECT_EQ(p, 0) << c.nombre;
    EXPECT_EQ(VAR_RecvTratamiento(&id, &v, &ln, p8, n, &p), VAR_ERR) << c.nombre;
    EXPECT_EQ(VAR_RecvTipo(&id, dest, sizeof dest, &ln, &tipo, p8, n, &p), VAR_ERR) << c.nombre;
    EXPECT_EQ(VAR_RecvResult(&id, &v, &ln, &res, p8, n, &p), VAR_ERR) << c.nombre;
    EXPECT_EQ(p, 0) << c.nombre;
  }
  // A value longer than the destination, and a result with two attributes.
  std::string largo = Unhex("0105010101 01 09 000102030405060708");
  int p = 0, id, ln, tipo, res;
  unsigned char dest[8];
  const unsigned char* v;
  // Nine value bytes do not fit in the eight of dest; p stays 0 for the next call.
  EXPECT_EQ(VAR_RecvTipo(&id, dest, sizeof dest, &ln, &tipo,
                         reinterpret_cast<const unsigned char*>(largo.data()),
                         static_cast<int>(largo.size()), &p),
            VAR_ERR);
  std::string dos = Unhex("010502 0003 0101 00");
  EXPECT_EQ(VAR_RecvResult(&id, &v, &ln, &res, reinterpret_cast<const unsigned char*>(dos.data()),
                           static_cast<int>(dos.size()), &p),
            VAR_ERR);
}

TEST(VariablesNumeros, PutAndGetBigEndian) {
  uint32_t x = 0x01020304;
  unsigned char b[8];
  VAR_PutNum(&x, 4, b, 4);
  EXPECT_EQ(Hex(b, 4), "01020304");
  VAR_PutNum(&x, 4, b, 2);
  EXPECT_EQ(Hex(b, 2), "0304") << "lowest bytes";
  uint64_t y = 0;
  // Two source bytes widen into eight: the six upper bytes become zero.
  VAR_GetNum(&y, 8, b, 2);
  EXPECT_EQ(y, 0x0304u);
  uint16_t z = 0;
  const unsigned char c[] = {0xAB, 0xCD};
  VAR_GetNum(&z, 2, c, 2);
  EXPECT_EQ(z, 0xABCD);
  EXPECT_STREQ(VAR_Nombre(9), "Cifrado               ");
  EXPECT_STREQ(VAR_Nombre(17), "?");
}

}  // namespace
