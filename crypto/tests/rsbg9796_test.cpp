// ISO/IEC 9796-1 signatures: round trips over key and message sizes, the
// form of the opened signature checked by an independent construction,
// and every refusal code.
#include "crypto/rsbg9796.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crypto/tests/test_keys.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct RsaHex {
  std::string n, e, d;
  BIGNUM* N = nullptr;
  BIGNUM* E = nullptr;
};

std::string HexParam(EVP_PKEY* key, const char* name, BIGNUM** keep = nullptr) {
  BIGNUM* bn = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
  char* h = BN_bn2hex(bn);
  std::string s = h;
  OPENSSL_free(h);
  if (keep) {
    *keep = bn;
  } else {
    BN_free(bn);
  }
  return s;
}

RsaHex Components(EVP_PKEY* key) {
  RsaHex r;
  r.n = HexParam(key, OSSL_PKEY_PARAM_RSA_N, &r.N);
  r.e = HexParam(key, OSSL_PKEY_PARAM_RSA_E, &r.E);
  r.d = HexParam(key, OSSL_PKEY_PARAM_RSA_D);
  return r;
}

EVP_PKEY* NewKey(int bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
  EVP_PKEY_generate(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

int Sign(const Bytes& msg, int len, std::string n, std::string d, Bytes* sig) {
  sig->assign(128, 0);
  return xSignatureISO9796(msg.data(), len, n.data(), d.data(), sig->data());
}

int Check(const Bytes& msg, int len, std::string n, std::string e, const Bytes& sig) {
  return xCheckSignatureISO9796(msg.data(), len, n.data(), e.data(), sig.data());
}

Bytes Message(size_t n, unsigned char seed) {
  Bytes m(n);
  for (size_t i = 0; i < n; i++) m[i] = static_cast<unsigned char>(seed + i * 37);
  return m;
}

class Iso9796Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = crtest::LoadPrivate(crtest::kKey1024Pem);
    rsa_ = new RsaHex(Components(key_));
  }
  static void TearDownTestSuite() {
    BN_free(rsa_->N);
    BN_free(rsa_->E);
    delete rsa_;
    EVP_PKEY_free(key_);
  }
  static EVP_PKEY* key_;
  static RsaHex* rsa_;
};
EVP_PKEY* Iso9796Test::key_ = nullptr;
RsaHex* Iso9796Test::rsa_ = nullptr;

// Round trips over moduli whose truncation drops from 2 to 10 bits of the
// redundancy string; the longest message each allows, and one byte more.
TEST(Iso9796, RoundTripsOverKeyAndMessageSizes) {
  struct Case {
    int bits;
    int max_z;  // (ks + 3) / 16
  } cases[] = {{512, 32}, {1000, 62}, {1020, 63}, {1024, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EVP_PKEY* key = NewKey(c.bits);
    ASSERT_NE(key, nullptr);
    RsaHex k = Components(key);
    for (int z : {1, 2, 20, 32, c.max_z}) {
      if (z > c.max_z) continue;
      SCOPED_TRACE(z);
      Bytes msg = Message(static_cast<size_t>(z), static_cast<unsigned char>(z * 3));
      Bytes sig;
      ASSERT_EQ(Sign(msg, z, k.n, k.d, &sig), 0);
      EXPECT_EQ(Check(msg, z, k.n, k.e, sig), 0);
    }
    Bytes longer = Message(static_cast<size_t>(c.max_z + 1), 1), sig;
    if (c.max_z < 64) {
      EXPECT_EQ(Sign(longer, c.max_z + 1, k.n, k.d, &sig), E9796_LONG_MODULO);
    }
    BN_free(k.N);
    BN_free(k.E);
    EVP_PKEY_free(key);
  }
}

// The opened signature (by OpenSSL's exponentiation) is the intermediate
// integer the standard prescribes, built here byte by byte for a 1024-bit
// modulus: 64 message bytes repeated cyclically, each followed by its shadow,
// the shadow of the top message byte XORed with 1, the top two bits cleared
// and the next set, the last byte made of its low nibble and 6. The signature
// is the smaller of the two roots, and n - s checks too.
TEST_F(Iso9796Test, OpenedSignatureHasTheStandardForm) {
  static const unsigned char pi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF,
                                       0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
  for (size_t z : {size_t{20}, size_t{32}, size_t{7}}) {
    SCOPED_TRACE(z);
    Bytes msg = Message(z, 0xA5);
    Bytes sig;
    ASSERT_EQ(Sign(msg, static_cast<int>(z), rsa_->n, rsa_->d, &sig), 0);

    Bytes expect(128);  // big-endian; pair i (from the right) at bytes 127-2i+1, 127-2i+2
    for (size_t i = 0; i < 64; i++) {
      unsigned char m = msg[z - 1 - (i % z)];
      unsigned char s = static_cast<unsigned char>(pi[m >> 4] << 4 | pi[m & 0xF]);
      if (i == z - 1) s ^= 1;
      expect[127 - 2 * i] = m;
      expect[126 - 2 * i] = s;
    }
    expect[0] = static_cast<unsigned char>((expect[0] & 0x3F) | 0x40);
    expect[127] = static_cast<unsigned char>((expect[127] & 0x0F) << 4 | 0x6);

    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* s = BN_bin2bn(sig.data(), 128, nullptr);
    BIGNUM* half = BN_new();
    BN_rshift1(half, rsa_->N);
    EXPECT_LE(BN_cmp(s, half), 0) << "the smaller root";
    BIGNUM* opened = BN_new();
    BN_mod_exp(opened, s, rsa_->E, rsa_->N, ctx);
    BIGNUM* other = BN_new();
    BN_sub(other, rsa_->N, opened);
    Bytes a(128), b(128);
    BN_bn2binpad(opened, a.data(), 128);
    BN_bn2binpad(other, b.data(), 128);
    EXPECT_TRUE(a == expect || b == expect);

    // n - s is accepted as well.
    BIGNUM* ns = BN_new();
    BN_sub(ns, rsa_->N, s);
    Bytes nsig(128);
    BN_bn2binpad(ns, nsig.data(), 128);
    EXPECT_EQ(Check(msg, static_cast<int>(z), rsa_->n, rsa_->e, nsig), 0);
    for (BIGNUM* x : {s, half, opened, other, ns}) BN_free(x);
    BN_CTX_free(ctx);
  }
}

TEST_F(Iso9796Test, RefusalsAndTheirCodes) {
  Bytes msg = Message(20, 9);
  Bytes sig;
  ASSERT_EQ(Sign(msg, 20, rsa_->n, rsa_->d, &sig), 0);
  ASSERT_EQ(Check(msg, 20, rsa_->n, rsa_->e, sig), 0);

  Bytes changed = msg;
  changed[19] ^= 0x01;
  EXPECT_EQ(Check(changed, 20, rsa_->n, rsa_->e, sig), E9796_HASH);
  EXPECT_EQ(Check(msg, 19, rsa_->n, rsa_->e, sig), E9796_HASH);  // a shorter message

  // Any flipped bit of the signature is refused.
  for (int bit : {0, 7, 100, 511, 1000, 1015}) {
    Bytes bad = sig;
    bad[static_cast<size_t>(127 - bit / 8)] ^= static_cast<unsigned char>(1 << (bit % 8));
    EXPECT_NE(Check(msg, 20, rsa_->n, rsa_->e, bad), 0) << bit;
  }
  EXPECT_NE(Check(msg, 20, rsa_->n, rsa_->e, Bytes(128, 0)), 0);
  EXPECT_EQ(Check(msg, 20, rsa_->n, rsa_->e, Bytes(128, 0xFF)), E9796_FIRMA);  // not below n
  // Another key's signature.
  EVP_PKEY* other = NewKey(1024);
  RsaHex o = Components(other);
  EXPECT_NE(Check(msg, 20, o.n, o.e, sig), 0);
  BN_free(o.N);
  BN_free(o.E);
  EVP_PKEY_free(other);

  Bytes big(65, 1), out;
  EXPECT_EQ(Sign(big, 65, rsa_->n, rsa_->d, &out), E9796_HASH);
  EXPECT_EQ(Check(big, 65, rsa_->n, rsa_->e, sig), E9796_HASH);
  EXPECT_EQ(Sign(msg, -1, rsa_->n, rsa_->d, &out), E9796_HASH);
  EXPECT_EQ(Sign(msg, 0, rsa_->n, rsa_->d, &out), E9796_LONG_CERO);

  std::string bad_n = rsa_->n;
  bad_n[10] = 'G';
  EXPECT_EQ(Sign(msg, 20, bad_n, rsa_->d, &out), E9796_FORMATO);
  EXPECT_EQ(Check(msg, 20, bad_n, rsa_->e, sig), E9796_FORMATO);
  EXPECT_EQ(Sign(msg, 20, rsa_->n, "1x", &out), E9796_FORMATO);
  EXPECT_EQ(Sign(msg, 20, "0" + rsa_->n, rsa_->d, &out), E9796_LONG_CLAVE);
  EXPECT_EQ(Check(msg, 20, rsa_->n, std::string(257, '1'), sig), E9796_LONG_CLAVE);
  EXPECT_EQ(Sign(msg, 20, "", rsa_->d, &out), E9796_LONG_CERO);

  // An even modulus: the big-number error comes back with its printed line.
  std::string even = rsa_->n;
  even.back() = '0';
  testing::internal::CaptureStdout();
  EXPECT_EQ(Sign(msg, 20, even, rsa_->d, &out), 9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\241\241ERROR 9!! - Montgomery no puede aplicarse\n");
  EXPECT_EQ(Error9796, 9);
  EXPECT_STREQ(taberr9796[9], "Montgomery no puede aplicarse");
  EXPECT_STREQ(taberr9796[17], "Error en Chequeo de Redundancia");
}

// Texts are taken in either case and upper-cased in place.
TEST_F(Iso9796Test, HexTextsAreUpperCasedInPlace) {
  std::string n = rsa_->n, d = rsa_->d, e = rsa_->e;
  for (auto* s : {&n, &d, &e})
    for (auto& c : *s) c = static_cast<char>(tolower(c));
  Bytes msg = Message(32, 4), sig(128);
  ASSERT_EQ(xSignatureISO9796(msg.data(), 32, n.data(), d.data(), sig.data()), 0);
  EXPECT_EQ(n, rsa_->n);
  EXPECT_EQ(d, rsa_->d);
  ASSERT_EQ(xCheckSignatureISO9796(msg.data(), 32, n.data(), e.data(), sig.data()), 0);
  EXPECT_EQ(Error9796, 0);
}

}  // namespace

namespace {

// The big-number module is process-wide: signatures and checks from several
// threads at once must still all come out right (they take turns).
TEST_F(Iso9796Test, ThreadsTakeTurns) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 5; i++) {
        Bytes msg = Message(20, static_cast<unsigned char>(t * 16 + i)), sig;
        if (Sign(msg, 20, rsa_->n, rsa_->d, &sig) == 0 && Check(msg, 20, rsa_->n, rsa_->e, sig) == 0) good++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 20);
}

}  // namespace
