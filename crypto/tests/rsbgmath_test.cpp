// Big numbers: the documented examples, error codes through the recovery
// point, and random differential checks against OpenSSL's BN.
#include "crypto/rsbgmath.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace rsbg;

namespace {

// Runs f with the recovery point set; returns 0, or the error code raised.
// Nothing in f's frames may have a destructor (the error jumps over them).
// The caller's recovery point is restored afterwards, so calls may nest.
template <class F>
int BigCall(F&& f) {
  jmp_buf saved;
  memcpy(saved, jumper, sizeof(jmp_buf));
  if (setjmp(jumper) != 0) {
    memcpy(jumper, saved, sizeof(jmp_buf));
    return ultimo_error;
  }
  f();
  memcpy(jumper, saved, sizeof(jmp_buf));
  return 0;
}

// A session of the big-number module: inicio .. final around each test.
class BigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(BigCall([] { inicio(512, 16); }), 0); }
  void TearDown() override {
    for (big b : made_) libera_big(b);
    final();
  }
  big Make(const std::string& hex = "0") {
    big b = crea_big(0);
    made_.push_back(b);
    if (BigCall([&] { strtobig(hex.c_str(), b); }) != 0) ADD_FAILURE() << "bad hex " << hex;
    return b;
  }
  static std::string Str(const big a) {
    std::vector<char> text(static_cast<size_t>(LONG_MAX_OUT) + 2);
    bigtostr(a, text.data());
    return text.data();
  }
  std::vector<big> made_;
};

TEST(BigSetup, LimitsAndRefusals) {
  ASSERT_EQ(BigCall([] { inicio(512, 16); }), 0);
  EXPECT_EQ(LONGITUD_MAX, 128);
  EXPECT_EQ(LONG_MAX_OUT, 512);
  EXPECT_EQ(Base, 16);
  final();
  EXPECT_EQ(LONGITUD_MAX, 0);
  ASSERT_EQ(BigCall([] { inicio(100, 10); }), 0);
  EXPECT_EQ(LONGITUD_MAX, 21);  // ceil(100 * ln 10 / ln 65536) = ceil(20.76)
  EXPECT_EQ(LONG_MAX_OUT, 102);  // ceil(21 * 4.816)
  final();

  testing::internal::CaptureStdout();
  EXPECT_EQ(BigCall([] { inicio(10, 17); }), BIG_BASE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\241\241ERROR 1!! - Base fuera de limites\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(BigCall([] { inicio(10, 1); }), BIG_BASE);
  EXPECT_EQ(BigCall([] { inicio(4097, 16); }), BIG_CIFRAS);
  EXPECT_EQ(BigCall([] { inicio(0, 16); }), BIG_CIFRAS);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(mens_error[4], "Overflow: tama\xf1o maximo de big sobrepasado");
}

TEST_F(BigTest, DocumentedExamples) {
  big r = Make();
  testing::internal::CaptureStdout();
  EXPECT_EQ(BigCall([&] { resta(Make("5"), Make("7"), r); }), BIG_UNDERFLOW);
  EXPECT_EQ(BigCall([&] { strtobig("12G4", r); }), BIG_DIGITO);
  EXPECT_EQ(BigCall([&] { strtobig("12-4", r); }), BIG_DIGITO);
  EXPECT_EQ(BigCall([&] { fija_modulo(Make("1f0")); }), BIG_MONTGOMERY);
  EXPECT_EQ(BigCall([&] { cociente(Make("5"), Make("0"), r); }), BIG_DIV_CERO);
  EXPECT_EQ(BigCall([&] { modulo(Make("5"), Make("0"), r); }), BIG_DIV_CERO);
  EXPECT_EQ(BigCall([&] { small_div(Make("5"), 0, r); }), BIG_DIV_CERO);
  EXPECT_EQ(BigCall([&] { rand_mod(r, Make("0")); }), BIG_DIV_CERO);
  EXPECT_EQ(BigCall([&] { decr(Make("0"), 1); }), BIG_UNDERFLOW);
  // 2^1024 * 2^1024 does not fit 128 words.
  big p = Make("1" + std::string(256, '0'));
  EXPECT_EQ(BigCall([&] { producto(p, p, r); }), BIG_OVERFLOW);
  std::string too_long(513, 'f');
  EXPECT_EQ(BigCall([&] { strtobig(too_long.c_str(), r); }), BIG_OVERFLOW);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("\241\241ERROR 5!! - Underflow: resultado negativo\n"), std::string::npos);
  EXPECT_NE(printed.find("\241\241ERROR 9!! - Montgomery no puede aplicarse\n"), std::string::npos);

  ASSERT_EQ(BigCall([&] { fija_modulo(Make("1f1")); }), 0);  // 497
  ASSERT_EQ(BigCall([&] { expo_mod(Make("4"), Make("d"), r); }), 0);
  EXPECT_EQ(Str(r), "1bd");  // 445
  ASSERT_EQ(BigCall([&] { expo_mod(Make("4"), Make("0"), r); }), 0);
  EXPECT_EQ(Str(r), "1");

  ASSERT_EQ(BigCall([&] { strtobig("10000", r); }), 0);
  EXPECT_EQ(Str(r), "10000");
  ASSERT_EQ(BigCall([&] { strtobig("00aBcD", r); }), 0);
  EXPECT_EQ(Str(r), "abcd");
  EXPECT_EQ(Str(Make("0")), "0");
  EXPECT_EQ(LongBits(Make("0")), 0);
  EXPECT_EQ(LongBits(Make("10000")), 17);
}

// Primality: small primes count as prime (7 among them), composites and
// Carmichael numbers do not.
TEST_F(BigTest, Primality) {
  struct Case {
    const char* hex;
    int prime;
  } cases[] = {
      {"0", 0},    {"1", 0},    {"2", 1},    {"3", 1},    {"4", 0},   {"7", 1},   {"9", 0},
      {"21d", 1},  // 541
      {"223", 1},  // 547
      {"231", 0},  // 561 = 3 * 11 * 17
      {"451", 0},  // 1105
      {"6c1", 0},  // 1729
      {"3b9aca07", 1},  // 1000000007
      {"7fffffffffffffffffffffffffffffff", 1},  // 2^127 - 1
      {"fffffffffffffffffffffffffffffffe", 0},
      {"10000000000000000000000000000000d", 0},  // 2^128 + 13 = 3 * 3 * ...
  };
  for (const auto& c : cases) {
    int got = -1;
    big a = Make(c.hex);
    ASSERT_EQ(BigCall([&] { got = es_primo(a); }), 0) << c.hex;
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, c.hex);
    EXPECT_EQ(got, BN_check_prime(bn, nullptr, nullptr)) << c.hex;
    EXPECT_EQ(got, c.prime) << c.hex;
    BN_free(bn);
  }
}

// Differential checks against OpenSSL's BN on random operands of 1 to 64
// words, with values near word boundaries mixed in.
class BigDifferential : public BigTest {
 protected:
  std::mt19937_64 rng_{20240611};

  std::string RandomHex(int max_words) {
    int words = 1 + static_cast<int>(rng_() % static_cast<unsigned>(max_words));
    std::string s;
    static const char* digits = "0123456789abcdef";
    int kind = static_cast<int>(rng_() % 6);
    for (int i = 0; i < words * 4; i++) {
      char d = digits[rng_() % 16];
      if (kind == 0) d = 'f';                  // all ones
      if (kind == 1 && i > 0) d = '0';         // a power-of-two-like value
      s += d;
    }
    return s;
  }
  static BIGNUM* Bn(const std::string& hex) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex.c_str());
    return b;
  }
  static std::string Lower(BIGNUM* b) {
    char* h = BN_bn2hex(b);
    std::string s = h;
    OPENSSL_free(h);
    for (auto& ch : s) ch = static_cast<char>(tolower(ch));
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
  }
};

TEST_F(BigDifferential, ArithmeticAgreesWithOpenssl) {
  BN_CTX* ctx = BN_CTX_new();
  big a = Make(), b = Make(), r = Make(), q = Make();
  for (int i = 0; i < 300; i++) {
    std::string ha = RandomHex(64), hb = RandomHex(i % 2 ? 64 : 8);
    SCOPED_TRACE(ha + " / " + hb);
    ASSERT_EQ(BigCall([&] { strtobig(ha.c_str(), a); strtobig(hb.c_str(), b); }), 0);
    BIGNUM *A = Bn(ha), *B = Bn(hb), *R = BN_new(), *Q = BN_new();
    EXPECT_EQ(Str(a), Lower(A));
    EXPECT_EQ(compara(a, b), BN_cmp(A, B));
    EXPECT_EQ(LongBits(a), BN_num_bits(A));

    ASSERT_EQ(BigCall([&] { suma(a, b, r); }), 0);
    BN_add(R, A, B);
    EXPECT_EQ(Str(r), Lower(R)) << "suma";
    if (BN_cmp(A, B) >= 0) {
      ASSERT_EQ(BigCall([&] { resta(a, b, r); }), 0);
      BN_sub(R, A, B);
      EXPECT_EQ(Str(r), Lower(R)) << "resta";
    }
    ASSERT_EQ(BigCall([&] { producto(a, b, r); }), 0);
    BN_mul(R, A, B, ctx);
    EXPECT_EQ(Str(r), Lower(R)) << "producto";
    if (!BN_is_zero(B)) {
      ASSERT_EQ(BigCall([&] { cociente(a, b, q); modulo(a, b, r); }), 0);
      BN_div(Q, R, A, B, ctx);
      EXPECT_EQ(Str(q), Lower(Q)) << "cociente";
      EXPECT_EQ(Str(r), Lower(R)) << "modulo";
      ASSERT_EQ(BigCall([&] { mcd(a, b, r); }), 0);
      BN_gcd(R, A, B, ctx);
      EXPECT_EQ(Str(r), Lower(R)) << "mcd";
      // Inverse where one exists, 0 where none does.
      ASSERT_EQ(BigCall([&] { inverso(a, b, r); }), 0);
      if (BN_is_one(B)) {
        EXPECT_EQ(Str(r), "0");
      } else if (BN_mod_inverse(R, A, B, ctx) != nullptr) {
        EXPECT_EQ(Str(r), Lower(R)) << "inverso";
      } else {
        EXPECT_EQ(Str(r), "0");
      }
    }
    word w = static_cast<word>(rng_() % 65535 + 1);
    ASSERT_EQ(BigCall([&] { small_mult(a, w, r); }), 0);
    BN_mul_word(BN_copy(R, A), w);
    EXPECT_EQ(Str(r), Lower(R)) << "small_mult";
    word rem = 0;
    ASSERT_EQ(BigCall([&] { rem = small_div(a, w, q); }), 0);
    BN_copy(Q, A);
    EXPECT_EQ(rem, BN_div_word(Q, w));
    EXPECT_EQ(Str(q), Lower(Q)) << "small_div";

    // Bytes round trip.
    std::vector<unsigned char> bytes(140);
    bigtokey(a, bytes.data(), 140);
    std::vector<unsigned char> ref(140);
    BN_bn2binpad(A, ref.data(), 140);
    EXPECT_EQ(bytes, ref);
    ASSERT_EQ(BigCall([&] { keytobig(bytes.data(), 140, r); }), 0);
    EXPECT_EQ(igual(r, a), 1);
    BN_free(A);
    BN_free(B);
    BN_free(R);
    BN_free(Q);
  }
  BN_CTX_free(ctx);
}

// Montgomery exponentiation against BN_mod_exp, 1024-bit odd moduli
// included; expo_bis and expo agree too.
TEST_F(BigDifferential, ModularExponentiationAgreesWithOpenssl) {
  BN_CTX* ctx = BN_CTX_new();
  big b = Make(), e = Make(), m = Make(), r = Make();
  for (int i = 0; i < 60; i++) {
    std::string hm = RandomHex(i < 20 ? 64 : 8);
    hm.back() = "13579bdf"[rng_() % 8];  // odd
    if (hm.find_first_not_of('0') == std::string::npos || hm == std::string(hm.size() - 1, '0') + "1") hm = "3";
    std::string hb = RandomHex(64), he = RandomHex(i < 20 ? 64 : 4);
    SCOPED_TRACE(hb + " ^ " + he + " mod " + hm);
    BIGNUM *B = Bn(hb), *E = Bn(he), *M = Bn(hm), *R = BN_new();
    BN_mod_exp(R, B, E, M, ctx);
    ASSERT_EQ(BigCall([&] {
                strtobig(hm.c_str(), m);
                strtobig(hb.c_str(), b);
                strtobig(he.c_str(), e);
                fija_modulo(m);
                expo_mod(b, e, r);
              }),
              0);
    if (BN_is_zero(E)) {
      EXPECT_EQ(Str(r), "1");
    } else {
      EXPECT_EQ(Str(r), Lower(R)) << "expo_mod";
    }
    // Montgomery form: bigtomon(x) = x R mod N with R = 65536^k, montobig undoes it.
    BIGNUM *X = BN_new(), *RR = BN_new(), *XR = BN_new();
    BN_mod(X, B, M, ctx);
    BN_set_bit(RR, 16 * long_N);
    BN_mod_mul(XR, X, RR, M, ctx);
    big x = Make(Lower(X)), xm = Make();
    ASSERT_EQ(BigCall([&] { bigtomon(x, xm); }), 0);
    EXPECT_EQ(Str(xm), Lower(XR)) << "bigtomon";
    ASSERT_EQ(BigCall([&] { montobig(xm, r); }), 0);
    EXPECT_EQ(Str(r), Lower(X)) << "montobig";
    ASSERT_EQ(BigCall([&] { reduce(xm, r); }), 0);
    EXPECT_EQ(Str(r), Lower(X)) << "reduce";
    BN_free(X);
    BN_free(RR);
    BN_free(XR);
    if (i >= 20) {
      ASSERT_EQ(BigCall([&] { expo_bis(b, e, m, r); }), 0);
      EXPECT_EQ(Str(r), Lower(R)) << "expo_bis";
    }
    BN_free(B);
    BN_free(E);
    BN_free(M);
    BN_free(R);
  }
  // expo without modulus on small operands.
  ASSERT_EQ(BigCall([&] { strtobig("3", b); strtobig("50", e); expo(b, e, r); }), 0);
  BIGNUM *B = Bn("3"), *E = Bn("50"), *R = BN_new();
  BN_exp(R, B, E, ctx);
  EXPECT_EQ(Str(r), Lower(R));  // 3^80
  BN_free(B);
  BN_free(E);
  BN_free(R);
  BN_CTX_free(ctx);
}

TEST_F(BigTest, RandomBelowModulus) {
  big m = Make("30001"), a = Make();
  bool high = false, low = false;
  for (int i = 0; i < 400; i++) {
    ASSERT_EQ(BigCall([&] { rand_mod(a, m); }), 0);
    ASSERT_LT(compara(a, m), 0);
    if (a[0] == 2) high = true;
    if (a[0] == 1) low = true;
  }
  EXPECT_TRUE(high && low);
}

}  // namespace
