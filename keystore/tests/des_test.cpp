// The DES block primitive against published vectors and against OpenSSL's
// triple DES, and the block/text conversions.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cstring>
#include <string>

#include "common/testkit/testkit.h"
#include "keystore/des.h"

namespace {

using qvn::test::Hex;
using qvn::test::Unhex;

// A failed conversion does not stop the test, because EXPECT_TRUE only records it; the block
// starts zeroed, so the caller still compares a defined value.
DesBlock B(const std::string& hex) {
  DesBlock b{};
  EXPECT_TRUE(HexToBlock(hex.c_str(), &b));
  return b;
}

// The buffer takes 16 digits and the terminator. The text comes out in upper case, so expected
// values in the tests must be written that way.
std::string H(DesBlock b) {
  char out[17];
  BlockToHex(&b, out);
  return out;
}

// Three-key triple DES (EDE3) ECB of one block through OpenSSL; with
// K1 = K2 = K3 it is single DES.
std::string OpensslEde3(const std::string& k1, const std::string& k2, const std::string& k3, const std::string& in,
                        bool encrypt) {
  const std::string key = k1 + k2 + k3;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                              nullptr, encrypt ? 1 : 0),
            1);
  // With padding off, the single update below returns all eight bytes in both directions and no
  // final call is needed. With padding on, deciphering would hold the block back and leave out
  // unfilled.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  unsigned char out[8];
  int len = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(in.data()), 8), 1);
  EVP_CIPHER_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(out), 8);
}

std::string Bytes(DesBlock b) {
  unsigned char out[8];
  BlockToBytes(&b, out);
  return std::string(reinterpret_cast<char*>(out), 8);
}

DesBlock FromBytes(const std::string& s) {
  DesBlock b;
  BytesToBlock(reinterpret_cast<const unsigned char*>(s.data()), &b);
  return b;
}

TEST(Des, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      // "Now is the time for all " in ECB, block by block.
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
      {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},
  };
  for (const Case& c : cases) {
    DesSchedule ks;
    const DesBlock key = B(c.key);
    const DesBlock plain = B(c.plain);
    DesBlock out;
    // This call passes the key with the flag 1 and fills ks. The deciphering call below passes a
    // null key and 0, so it depends on the schedule left here and must come second.
    des_block(&plain, &key, 1, &ks, DES_CIFRAR, &out);
    EXPECT_EQ(H(out), c.cipher) << c.key << " " << c.plain;
    DesBlock back;
    des_block(&out, nullptr, 0, &ks, DES_DESCIFRAR, &back);
    EXPECT_EQ(H(back), c.plain);
  }
}

// The 32 random bytes of each round are cut into three 8-byte keys and one input block. The keys
// need no parity adjustment, since DES ignores the lowest bit of each key byte.
TEST(Des, MatchesOpensslOnRandomKeysAndBlocks) {
  for (int i = 0; i < 200; ++i) {
    unsigned char r[32];
    ASSERT_EQ(getrandom(r, sizeof r, 0), static_cast<ssize_t>(sizeof r));
    const std::string k1(reinterpret_cast<char*>(r), 8), k2(reinterpret_cast<char*>(r + 8), 8),
        k3(reinterpret_cast<char*>(r + 16), 8), in(reinterpret_cast<char*>(r + 24), 8);
    DesSchedule s1, s2, s3;
    const DesBlock b1 = FromBytes(k1), b2 = FromBytes(k2), b3 = FromBytes(k3);
    des_schedule(&b1, &s1);
    des_schedule(&b2, &s2);
    des_schedule(&b3, &s3);
    const DesBlock x = FromBytes(in);
    // Single DES is EDE3 with three equal keys.
    EXPECT_EQ(Hex(Bytes(DesCifraBloque(s1, x))), Hex(OpensslEde3(k1, k1, k1, in, true)));
    // The same random block serves as ciphertext here: any eight bytes are a valid DES block, so
    // deciphering can be compared without enciphering first.
    EXPECT_EQ(Hex(Bytes(DesDescifraBloque(s1, x))), Hex(OpensslEde3(k1, k1, k1, in, false)));
    // The calls nest inside out: encipher with the first key, decipher with the second, encipher
    // with the third. With equal keys the first two steps cancel out, which is why EDE3 can stand
    // in for single DES above.
    const DesBlock ede3 = DesCifraBloque(s3, DesDescifraBloque(s2, DesCifraBloque(s1, x)));
    EXPECT_EQ(Hex(Bytes(ede3)), Hex(OpensslEde3(k1, k2, k3, in, true)));
  }
}

TEST(Des, Conversions) {
  DesBlock b;
  EXPECT_TRUE(HexToBlock("0123456789abcdef", &b));
  // The first four bytes go to h[0] with the first byte as the most significant, whatever the byte
  // order of the machine.
  EXPECT_EQ(b.h[0], 0x01234567u);
  EXPECT_EQ(b.h[1], 0x89ABCDEFu);
  EXPECT_EQ(H(b), "0123456789ABCDEF");
  unsigned char bytes[8];
  BlockToBytes(&b, bytes);
  EXPECT_EQ(Hex(bytes, 8), "0123456789abcdef");
  DesBlock again;
  // Every byte of this value already has odd parity (23 has three set bits, EF has seven), so the
  // text comes back the same even from a conversion that sets parity.
  KeyFromBytes(bytes, &again);
  EXPECT_EQ(H(again), "0123456789ABCDEF");
  const DesBlock before = b;
  // A wrong last digit, a text one digit short and a leading blank must all be refused. The block
  // must also keep its former value, so a conversion may not store half a result before it finds
  // the bad digit.
  for (const char* bad : {"0123456789ABCDEG", "0123456789ABCDE", " 123456789ABCDEF"}) {
    EXPECT_FALSE(HexToBlock(bad, &b)) << bad;
    EXPECT_EQ(H(b), H(before));
  }
}

TEST(Des, OddParity) {
  DesBlock k = B("0000000000000000");
  SetOddParity(&k);
  EXPECT_EQ(H(k), "0101010101010101");
  // Only the last byte is wrong here: F0 has four set bits and becomes F1 with five. The other
  // seven are odd already and must not change.
  k = B("133457799BBCDFF0");
  SetOddParity(&k);
  EXPECT_EQ(H(k), "133457799BBCDFF1");
  unsigned char bytes[8];
  BlockToBytes(&k, bytes);
  EXPECT_TRUE(HasOddParity(bytes));
  // Flipping the lowest bit turns 79, with five set bits, into 78 with four; one even byte is
  // enough for the check to fail.
  bytes[3] ^= 1;
  EXPECT_FALSE(HasOddParity(bytes));
}

}  // namespace
