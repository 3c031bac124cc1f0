// Cipher contexts: known answers, the residue rule of PADDING_IPS, session-key
// wrapping (checked against OpenSSL and the openssl command), IVs across
// messages, error texts, and random data.
#include "crypto/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "crypto/pkey.h"
#include "crypto/tests/test_keys.h"

using qvn::test::Hex;
using qvn::test::Unhex;

namespace {

// --- reference helpers over OpenSSL ---------------------------------------

// Raw RSA or PKCS#1 v1.5 with a key, as the reference for key wrapping.
std::string RsaOp(EVP_PKEY* key, bool encrypt, int rsa_padding, const std::string& in) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  std::string out(1024, '\0');
  size_t out_len = out.size();
  bool ok = ctx != nullptr && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, rsa_padding) > 0;
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, dst, &out_len, src, in.size())
                      : EVP_PKEY_decrypt(ctx, dst, &out_len, src, in.size())) == 1;
  EVP_PKEY_CTX_free(ctx);
  EXPECT_TRUE(ok);
  out.resize(ok ? out_len : 0);
  return out;
}

// A key block holding a session key of our choice, wrapped as setkey wraps.
QVNCR_KEY WrapKnown(EVP_PKEY* pub, int padding, const std::string& session_key) {
  QVNCR_KEY kb{};
  kb.pkey = pub;
  std::string in = session_key;
  int rsa_pad = RSA_PKCS1_PADDING;
  if (padding == PADDING_IPS) {
    in = std::string(static_cast<size_t>(EVP_PKEY_get_size(pub)) - session_key.size(), '\0') + session_key;
    rsa_pad = RSA_NO_PADDING;
  }
  std::string wrapped = RsaOp(pub, true, rsa_pad, in);
  memcpy(kb.bytes, wrapped.data(), wrapped.size());
  kb.length = wrapped.size();
  return kb;
}

// The session key inside a key block made by setkey.
std::string Unwrap(EVP_PKEY* priv, int padding, const QVNCR_KEY& kb, size_t key_len) {
  std::string wrapped(reinterpret_cast<const char*>(kb.bytes), kb.length);
  std::string plain = RsaOp(priv, false, padding == PADDING_IPS ? RSA_NO_PADDING : RSA_PKCS1_PADDING, wrapped);
  if (plain.size() < key_len) return "";
  if (padding == PADDING_IPS) {
    EXPECT_EQ(plain.substr(0, plain.size() - key_len), std::string(plain.size() - key_len, '\0'));
  }
  return plain.substr(plain.size() - key_len);
}

size_t KeyLen(int cipher) {
  static const size_t len[] = {0, 8, 16, 24, 16, 24, 32};
  return len[cipher];
}

// Reference CBC / ECB with OpenSSL; single DES runs as K||K||K triple DES so
// the reference needs no legacy provider.
std::string Ref(int cipher, bool ecb, const std::string& key, const std::string& iv, const std::string& data,
                bool encrypt, bool pad) {
  static const char* cbc[] = {"", "DES-EDE3-CBC", "DES-EDE-CBC", "DES-EDE3-CBC", "AES-128-CBC", "AES-192-CBC",
                              "AES-256-CBC"};
  static const char* ebc[] = {"", "DES-EDE3-ECB", "DES-EDE-ECB", "DES-EDE3-ECB"};
  std::string k = cipher == ALG_CIF_DES ? key + key + key : key;
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, ecb ? ebc[cipher] : cbc[cipher], nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string ivb = iv.empty() ? std::string(16, '\0') : iv;
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, c, reinterpret_cast<const unsigned char*>(k.data()),
                               ecb ? nullptr : reinterpret_cast<const unsigned char*>(ivb.data()), encrypt ? 1 : 0,
                               nullptr),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  std::string out(data.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EXPECT_EQ(EVP_CipherUpdate(ctx, o, &n1, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size())),
            1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, o + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// One message through a context: the given updates, then final.
struct Pass {
  bool ok = false;
  std::string out;
  std::string err;
};

Pass Message(QVNCR_CTX* ctx, const std::vector<std::string>& pieces) {
  Pass p;
  char err[256] = "";
  for (const auto& piece : pieces) {
    std::string out(piece.size() + 32, '\0');
    int n = -1;
    if (!QVNCR_CTX_cipher_update(ctx, reinterpret_cast<const unsigned char*>(piece.data()),
                                 static_cast<int>(piece.size()), reinterpret_cast<unsigned char*>(out.data()), &n,
                                 err)) {
      p.err = err;
      return p;
    }
    p.out += out.substr(0, static_cast<size_t>(n));
  }
  std::string out(32, '\0');
  int n = -1;
  if (!QVNCR_CTX_cipher_final(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, err)) {
    p.err = err;
    return p;
  }
  p.out += out.substr(0, static_cast<size_t>(n));
  p.ok = true;
  return p;
}

std::string Random(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
  return s;
}

class CipherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    priv_ = crtest::LoadPrivate(crtest::kKey1024Pem);
    pub_ = crtest::PublicOf(priv_);
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(priv_);
    EVP_PKEY_free(pub_);
  }

  // An enciphering context and its session key.
  QVNCR_CTX* Encipher(int cipher, int padding, std::string* session_key) {
    QVNCR_KEY kb{};
    kb.pkey = pub_;
    char err[256] = "";
    QVNCR_CTX* ctx = QVNCR_CTX_setkey(cipher, padding, &kb, err);
    EXPECT_NE(ctx, nullptr) << err;
    EXPECT_EQ(kb.length, 128u);
    *session_key = Unwrap(priv_, padding, kb, KeyLen(cipher));
    last_block_ = kb;
    return ctx;
  }
  // A deciphering context for a chosen session key.
  QVNCR_CTX* Decipher(int cipher, int padding, const std::string& session_key) {
    QVNCR_KEY kb = WrapKnown(pub_, padding, session_key);
    kb.pkey = priv_;
    char err[256] = "";
    QVNCR_CTX* ctx = QVNCR_CTX_getkey(cipher, padding, &kb, err);
    EXPECT_NE(ctx, nullptr) << err;
    return ctx;
  }

  static EVP_PKEY* priv_;
  static EVP_PKEY* pub_;
  QVNCR_KEY last_block_{};
};
EVP_PKEY* CipherTest::priv_ = nullptr;
EVP_PKEY* CipherTest::pub_ = nullptr;

// --- known answers -----------------------------------------------------------

struct Kat {
  const char* name;
  int cipher;
  bool ecb;  // each block enciphered on its own (a message of one block, zero IV)
  const char* key;
  const char* iv;  // CBC only
  const char* plain;
  const char* cipher_text;
};

const Kat kKats[] = {
    {"DES ECB FIPS 81", ALG_CIF_DES, true, "0123456789abcdef", "",
     "4e6f77206973207468652074696d6520666f7220616c6c20", "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"DES CBC FIPS 81", ALG_CIF_DES, false, "0123456789abcdef", "1234567890abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20", "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"DES single block", ALG_CIF_DES, true, "133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
    {"TDES 3-key ECB SP 800-67", ALG_CIF_TD3, true, "0123456789abcdef23456789abcdef01456789abcdef0123", "",
     "5468652071756663 6b2062726f776e20 666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    {"AES-128 FIPS-197 C.1", ALG_CIF_AES128, true, "000102030405060708090a0b0c0d0e0f", "",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192 FIPS-197 C.2", ALG_CIF_AES192, true, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256 FIPS-197 C.3", ALG_CIF_AES256, true,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"AES-128 CBC SP 800-38A", ALG_CIF_AES128, false, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"AES-192 CBC SP 800-38A", ALG_CIF_AES192, false, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"AES-256 CBC SP 800-38A", ALG_CIF_AES256, false,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// Deciphering contexts with a known session key reproduce the published
// plaintexts. ECB vectors go through one-block messages (CBC from a zero IV
// is ECB on a single block); the DES family uses PADDING_IPS there (whole
// blocks are plain CBC). CBC vectors use PADDING_PKCS and an IV, with the
// padding block appended by the reference (whose first blocks must be the
// published ones).
TEST_F(CipherTest, KnownAnswersDecipher) {
  for (const auto& k : kKats) {
    SCOPED_TRACE(k.name);
    std::string key = Unhex(k.key), plain = Unhex(k.plain), ct = Unhex(k.cipher_text);
    int block = QVNCR_cipher_block(k.cipher);
    if (k.ecb) {
      int padding = block == 8 ? PADDING_IPS : PADDING_PKCS;
      QVNCR_CTX* ctx = Decipher(k.cipher, padding, key);
      ASSERT_NE(ctx, nullptr);
      for (size_t off = 0; off < ct.size(); off += static_cast<size_t>(block)) {
        std::string c = ct.substr(off, static_cast<size_t>(block));
        if (padding == PADDING_PKCS) {
          // The one-block message with its padding block, from the reference.
          std::string full = Ref(k.cipher, false, key, "", plain.substr(off, static_cast<size_t>(block)), true, true);
          ASSERT_EQ(Hex(full.substr(0, c.size())), Hex(c));
          c = full;
        }
        Pass p = Message(ctx, {c});
        ASSERT_TRUE(p.ok) << p.err;
        EXPECT_EQ(Hex(p.out), Hex(plain.substr(off, static_cast<size_t>(block))));
      }
      QVNCR_CTX_cleanup(ctx);
    } else {
      std::string iv = Unhex(k.iv);
      std::string full = Ref(k.cipher, false, key, iv, plain, true, true);
      ASSERT_EQ(Hex(full.substr(0, ct.size())), Hex(ct));
      QVNCR_CTX* ctx = Decipher(k.cipher, PADDING_PKCS, key);
      ASSERT_NE(ctx, nullptr);
      char err[256];
      ASSERT_EQ(QVNCR_CTX_iv_new(ctx, iv.data(), static_cast<int>(iv.size()), err), 1) << err;
      Pass p = Message(ctx, {full.substr(0, 13), full.substr(13)});
      ASSERT_TRUE(p.ok) << p.err;
      EXPECT_EQ(Hex(p.out), Hex(plain));
      QVNCR_CTX_cleanup(ctx);
    }
  }
}

// Enciphering contexts made by setkey: the wrapped session key has the
// cipher's length (DES keys with odd parity), the output matches OpenSSL with
// that key, and the matching getkey context deciphers it, for every cipher and
// padding, over several messages with pieces of awkward sizes.
TEST_F(CipherTest, SetkeyAndGetkeyEveryCipherAgreesWithReference) {
  for (int cipher = 1; cipher <= 6; cipher++) {
    for (int padding : {PADDING_IPS, PADDING_PKCS}) {
      if (padding == PADDING_IPS && cipher > 3) continue;
      SCOPED_TRACE("cipher " + std::to_string(cipher) + " padding " + std::to_string(padding));
      std::string key;
      QVNCR_CTX* enc = Encipher(cipher, padding, &key);
      ASSERT_NE(enc, nullptr);
      ASSERT_EQ(key.size(), KeyLen(cipher));
      for (unsigned char b : key) EXPECT_EQ(__builtin_popcount(b) % 2, 1) << "odd parity";
      QVNCR_KEY kb = last_block_;
      kb.pkey = priv_;
      char err[256] = "";
      QVNCR_CTX* dec = QVNCR_CTX_getkey(cipher, padding, &kb, err);
      ASSERT_NE(dec, nullptr) << err;
      for (size_t len : {size_t{0}, size_t{5}, size_t{16}, size_t{20}, size_t{1000}, size_t{8195}}) {
        if (len == 0 && padding == PADDING_IPS) continue;
        std::string plain = Random(len);
        std::vector<std::string> pieces;
        if (padding == PADDING_IPS) {
          // Only the last piece may hold a partial block.
          size_t head = len / 16 * 8;
          pieces = {plain.substr(0, head), plain.substr(head)};
        } else {
          pieces = {plain.substr(0, len / 3), plain.substr(len / 3)};
        }
        Pass c = Message(enc, pieces);
        ASSERT_TRUE(c.ok) << c.err;
        if (padding == PADDING_PKCS) {
          EXPECT_EQ(Hex(c.out), Hex(Ref(cipher, false, key, "", plain, true, true)));
        } else {
          EXPECT_EQ(c.out.size(), len);
          size_t full = len / 8 * 8;
          EXPECT_EQ(Hex(c.out.substr(0, full)), Hex(Ref(cipher, false, key, "", plain.substr(0, full), true, false)));
        }
        Pass d = Message(dec, {c.out.substr(0, c.out.size() / 16 * 8), c.out.substr(c.out.size() / 16 * 8)});
        ASSERT_TRUE(d.ok) << d.err;
        EXPECT_EQ(Hex(d.out), Hex(plain));
      }
      QVNCR_CTX_cleanup(enc);
      QVNCR_CTX_cleanup(dec);
    }
  }
}

// The residue rule: N bytes give N bytes; the tail is XORed with the
// encipherment of the last full cipher block, or of a zero block when the
// message is shorter than a block.
TEST_F(CipherTest, ResidueRuleOfIpsPadding) {
  for (int cipher : {ALG_CIF_DES, ALG_CIF_TD2, ALG_CIF_TD3}) {
    SCOPED_TRACE(cipher);
    std::string key;
    QVNCR_CTX* enc = Encipher(cipher, PADDING_IPS, &key);
    ASSERT_NE(enc, nullptr);

    std::string p20 = Unhex("000102030405060708090a0b0c0d0e0f10111213");
    Pass c20 = Message(enc, {p20});
    ASSERT_TRUE(c20.ok) << c20.err;
    ASSERT_EQ(c20.out.size(), 20u);
    std::string cbc = Ref(cipher, false, key, "", p20.substr(0, 16), true, false);
    EXPECT_EQ(Hex(c20.out.substr(0, 16)), Hex(cbc));
    std::string mask = Ref(cipher, true, key, "", c20.out.substr(8, 8), true, false);
    std::string tail = p20.substr(16);
    for (int i = 0; i < 4; i++) tail[static_cast<size_t>(i)] ^= mask[static_cast<size_t>(i)];
    EXPECT_EQ(Hex(c20.out.substr(16)), Hex(tail));

    std::string p5 = "hola!";
    Pass c5 = Message(enc, {p5});
    ASSERT_TRUE(c5.ok) << c5.err;
    std::string zero_mask = Ref(cipher, true, key, "", std::string(8, '\0'), true, false);
    std::string expect5 = p5;
    for (int i = 0; i < 5; i++) expect5[static_cast<size_t>(i)] ^= zero_mask[static_cast<size_t>(i)];
    EXPECT_EQ(Hex(c5.out), Hex(expect5));

    // The same 20 bytes in two updates (8 + 12) give the same output.
    Pass split = Message(enc, {p20.substr(0, 8), p20.substr(8)});
    ASSERT_TRUE(split.ok) << split.err;
    EXPECT_EQ(Hex(split.out), Hex(c20.out));

    QVNCR_CTX* dec = Decipher(cipher, PADDING_IPS, key);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(Message(dec, {c20.out}).out, p20);
    EXPECT_EQ(Message(dec, {c5.out}).out, p5);
    EXPECT_EQ(Message(dec, {c20.out.substr(0, 16), c20.out.substr(16)}).out, p20);

    // Only the last update of a message may hold a partial block.
    Pass bad = Message(enc, {p20, std::string(8, 'x')});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err, "[CRCipherUpdate]:longitud de datos no valida con IPS padding");
    QVNCR_CTX_cleanup(enc);
    QVNCR_CTX_cleanup(dec);
  }
}

TEST_F(CipherTest, PkcsPaddingOutputSizesAndBlockSizes) {
  std::string key;
  QVNCR_CTX* ctx = Encipher(ALG_CIF_AES128, PADDING_PKCS, &key);
  ASSERT_NE(ctx, nullptr);
  unsigned char out[64];
  int n = -1;
  char err[256];
  std::string plain = Random(20);
  ASSERT_EQ(QVNCR_CTX_cipher_update(ctx, reinterpret_cast<const unsigned char*>(plain.data()), 20, out, &n, err), 1);
  EXPECT_EQ(n, 16);
  ASSERT_EQ(QVNCR_CTX_cipher_final(ctx, out + 16, &n, err), 1);
  EXPECT_EQ(n, 16);
  QVNCR_CTX_cleanup(ctx);

  const int expected[] = {0, 8, 8, 8, 16, 16, 16, 0};
  for (int c = 0; c <= 7; c++) EXPECT_EQ(QVNCR_cipher_block(c), expected[c]) << c;
  EXPECT_EQ(QVNCR_cipher_block(-1), 0);
}

// Without OpenSSL's legacy provider single DES runs as triple DES with the
// key repeated, and still gives the published answers.
TEST_F(CipherTest, SingleDesWithoutTheLegacyProvider) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OPENSSL_MODULES", "/nonexistent", 1);
  EXPECT_EXIT(
      {
        QVNCR_CTX* ctx = Decipher(ALG_CIF_DES, PADDING_IPS, Unhex("133457799bbcdff1"));
        Pass p = Message(ctx, {Unhex("85e813540f0ab405")});
        QVNCR_CTX_cleanup(ctx);
        exit(p.ok && Hex(p.out) == "0123456789abcdef" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("OPENSSL_MODULES");
}

// An IV stored before the first message is where every message starts; one
// set while a message runs starts the next one; after iv_cleanup restarts
// keep the IV of the last start.
TEST_F(CipherTest, IvAcrossMessages) {
  std::string key;
  QVNCR_CTX* ctx = Encipher(ALG_CIF_TD3, PADDING_PKCS, &key);
  ASSERT_NE(ctx, nullptr);
  std::string iv1 = Unhex("1122334455667788"), iv2 = Unhex("8877665544332211");
  std::string plain = Random(40);
  char err[256];
  ASSERT_EQ(QVNCR_CTX_iv_new(ctx, iv1.data(), 8, err), 1) << err;
  std::string with_iv1 = Ref(ALG_CIF_TD3, false, key, iv1, plain, true, true);
  EXPECT_EQ(Hex(Message(ctx, {plain}).out), Hex(with_iv1));
  EXPECT_EQ(Hex(Message(ctx, {plain}).out), Hex(with_iv1));

  // Set in the middle of a message: this one goes on, the next starts from iv2.
  unsigned char out[64];
  int n;
  ASSERT_EQ(QVNCR_CTX_cipher_update(ctx, reinterpret_cast<const unsigned char*>(plain.data()), 16, out, &n, err), 1);
  ASSERT_EQ(QVNCR_CTX_iv_new(ctx, iv2.data(), 8, err), 1) << err;
  Pass rest = Message(ctx, {plain.substr(16)});
  ASSERT_TRUE(rest.ok);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 16) + rest.out), Hex(with_iv1));
  std::string with_iv2 = Ref(ALG_CIF_TD3, false, key, iv2, plain, true, true);
  EXPECT_EQ(Hex(Message(ctx, {plain}).out), Hex(with_iv2));

  QVNCR_CTX_iv_cleanup(ctx);
  EXPECT_EQ(Hex(Message(ctx, {plain}).out), Hex(with_iv2));
  QVNCR_CTX_cleanup(ctx);

  // Without any IV every message starts from zero.
  ctx = Encipher(ALG_CIF_AES256, PADDING_PKCS, &key);
  std::string zero_iv = Ref(ALG_CIF_AES256, false, key, "", plain, true, true);
  EXPECT_EQ(Hex(Message(ctx, {plain}).out), Hex(zero_iv));
  EXPECT_EQ(Hex(Message(ctx, {plain}).out), Hex(zero_iv));
  QVNCR_CTX_cleanup(ctx);
}

TEST_F(CipherTest, RefusalsAndTheirTexts) {
  char err[256] = "";
  QVNCR_KEY kb{};
  kb.pkey = pub_;
  EXPECT_EQ(QVNCR_CTX_setkey(5, PADDING_IPS, &kb, err), nullptr);
  EXPECT_STREQ(err, "[CRSetKey]:IPS padding no disponible para cifrado - 5");
  EXPECT_EQ(QVNCR_CTX_setkey(7, PADDING_PKCS, &kb, err), nullptr);
  EXPECT_STREQ(err, "[CRSetKey]:algoritmo cifrado invalido - 7");
  EXPECT_EQ(QVNCR_CTX_setkey(0, PADDING_PKCS, &kb, err), nullptr);
  EXPECT_STREQ(err, "[CRSetKey]:algoritmo cifrado invalido - 0");

  kb = WrapKnown(pub_, PADDING_PKCS, std::string(16, 'k'));
  kb.pkey = priv_;
  EXPECT_EQ(QVNCR_CTX_getkey(9, PADDING_PKCS, &kb, err), nullptr);
  EXPECT_STREQ(err, "[CRGetKey]:algoritmo cifrado invalido - 9");
  EXPECT_EQ(QVNCR_CTX_getkey(4, PADDING_IPS, &kb, err), nullptr);
  EXPECT_STREQ(err, "[CRGetKey]:IPS padding no disponible para cifrado - 4");
  // A 16-byte key is not a 24-byte one.
  EXPECT_EQ(QVNCR_CTX_getkey(ALG_CIF_TD3, PADDING_PKCS, &kb, err), nullptr);
  EXPECT_STREQ(err, "[CRGetKey]:longitud de clave erronea");
  // A key block longer than the block can hold is refused before any reading.
  kb.length = PKEY_MAX_SIZE + 1;
  EXPECT_EQ(QVNCR_CTX_getkey(ALG_CIF_AES128, PADDING_PKCS, &kb, err), nullptr);
  EXPECT_STREQ(err, "[CRGetKey]:longitud de bloque de clave invalida (513)");
  // A damaged PKCS#1 block does not open.
  kb = WrapKnown(pub_, PADDING_PKCS, std::string(16, 'k'));
  kb.pkey = priv_;
  kb.bytes[5] ^= 1;
  EXPECT_EQ(QVNCR_CTX_getkey(ALG_CIF_AES128, PADDING_PKCS, &kb, err), nullptr);
  EXPECT_EQ(std::string(err).rfind("[CRGetKey]:", 0), 0u) << err;

  std::string key;
  QVNCR_CTX* des = Encipher(ALG_CIF_DES, PADDING_PKCS, &key);
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(QVNCR_CTX_iv_new(des, std::string(16, 'i').data(), 16, err), 0);
  EXPECT_STREQ(err, "[CRCipherIV][NBytes 16]:necesario IV de 8 bytes");
  unsigned char out[32];
  int n;
  EXPECT_EQ(QVNCR_CTX_cipher_final(des, out, &n, err), 0);
  EXPECT_STREQ(err, "[CRCipherFinal]:No partial block");
  ASSERT_TRUE(Message(des, {"abc"}).ok);
  EXPECT_EQ(QVNCR_CTX_cipher_final(des, out, &n, err), 0);
  EXPECT_STREQ(err, "[CRCipherFinal]:No partial block");
  QVNCR_CTX_cleanup(des);

  QVNCR_CTX* ips = Encipher(ALG_CIF_TD2, PADDING_IPS, &key);
  ASSERT_NE(ips, nullptr);
  EXPECT_EQ(QVNCR_CTX_iv_new(ips, std::string(8, 'i').data(), 8, err), 0);
  EXPECT_STREQ(err, "[CRCipherIV]:incompatible con padding IPS");
  QVNCR_CTX_cleanup(ips);

  // Deciphering garbage with block padding fails at the final.
  QVNCR_CTX* dec = Decipher(ALG_CIF_AES128, PADDING_PKCS, std::string(16, 'k'));
  Pass p = Message(dec, {std::string(32, 'g')});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err.rfind("[CRCipherFinal]:", 0), 0u) << p.err;
  QVNCR_CTX_cleanup(dec);
  QVNCR_CTX_cleanup(nullptr);
}

TEST_F(CipherTest, KeyBlockSizeFollowsTheRsaKey) {
  EVP_PKEY* big = crtest::LoadPrivate(crtest::kKey2048Pem);
  QVNCR_KEY kb{};
  kb.pkey = big;
  char err[256];
  for (int padding : {PADDING_IPS, PADDING_PKCS}) {
    QVNCR_CTX* enc = QVNCR_CTX_setkey(ALG_CIF_TD3, padding, &kb, err);
    ASSERT_NE(enc, nullptr) << err;
    EXPECT_EQ(kb.length, 256u);
    QVNCR_CTX* dec = QVNCR_CTX_getkey(ALG_CIF_TD3, padding, &kb, err);
    ASSERT_NE(dec, nullptr) << err;
    std::string plain = Random(77);
    EXPECT_EQ(Message(dec, {Message(enc, {plain}).out}).out, plain);
    QVNCR_CTX_cleanup(enc);
    QVNCR_CTX_cleanup(dec);
  }
  EVP_PKEY_free(big);
}

// The provider table drives the library's contexts as the cipher task does.
TEST_F(CipherTest, ProviderTableRoundTrip) {
  const QVNCR_OPS& ops = QVNCR_RSA_OPS;
  QVNCR_KEY kb{};
  kb.pkey = pub_;
  char err[256];
  void* enc = ops.setkey(ALG_CIF_AES256, PADDING_PKCS, &kb, err);
  ASSERT_NE(enc, nullptr) << err;
  kb.pkey = priv_;
  void* dec = ops.getkey(ALG_CIF_AES256, PADDING_PKCS, &kb, err);
  ASSERT_NE(dec, nullptr) << err;
  std::string iv(16, 'v');
  ASSERT_EQ(ops.iv_new(enc, iv.data(), 16, err), 1);
  ASSERT_EQ(ops.iv_new(dec, iv.data(), 16, err), 1);
  std::string plain = Random(50);
  unsigned char c[96], p[96];
  int n1, n2, m1, m2;
  ASSERT_EQ(ops.cipher_update(enc, reinterpret_cast<const unsigned char*>(plain.data()), 50, c, &n1, err), 1);
  ASSERT_EQ(ops.cipher_final(enc, c + n1, &n2, err), 1);
  ASSERT_EQ(ops.cipher_update(dec, c, n1 + n2, p, &m1, err), 1);
  ASSERT_EQ(ops.cipher_final(dec, p + m1, &m2, err), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), static_cast<size_t>(m1 + m2)), plain);
  ops.cleanup(enc);
  ops.cleanup(dec);
}

// A PKCS#1 key block opens with the openssl command, and the key inside is
// the one the context enciphers with.
class CipherInteropTest : public qvn::test::InstallationTest {};

TEST_F(CipherInteropTest, WrappedKeyOpensWithOpensslCommand) {
  EVP_PKEY* priv = crtest::LoadPrivate(crtest::kKey1024Pem);
  EVP_PKEY* pub = crtest::PublicOf(priv);
  qvn::test::WriteFile(inst_.path("priv.pem"), crtest::kKey1024Pem);
  QVNCR_KEY kb{};
  kb.pkey = pub;
  char err[256];
  QVNCR_CTX* enc = QVNCR_CTX_setkey(ALG_CIF_AES128, PADDING_PKCS, &kb, err);
  ASSERT_NE(enc, nullptr) << err;
  qvn::test::WriteFile(inst_.path("block.bin"), std::string(reinterpret_cast<char*>(kb.bytes), kb.length));
  auto r = qvn::test::RunProgram({"openssl", "pkeyutl", "-decrypt", "-inkey", inst_.path("priv.pem"), "-in",
                                  inst_.path("block.bin"), "-out", inst_.path("key.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string key = qvn::test::ReadFile(inst_.path("key.bin"));
  ASSERT_EQ(key.size(), 16u);
  std::string plain = Random(33);
  EXPECT_EQ(Hex(Message(enc, {plain}).out), Hex(Ref(ALG_CIF_AES128, false, key, "", plain, true, true)));
  QVNCR_CTX_cleanup(enc);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(priv);
}

TEST(Random, TopBitSetAndFreshEveryCall) {
  unsigned char a[16], b[16];
  for (int i = 0; i < 64; i++) {
    ASSERT_EQ(QVNCR_getrandom(a, sizeof a), 1);
    EXPECT_GE(a[0], 0x80);
  }
  ASSERT_EQ(QVNCR_getrandom(b, sizeof b), 1);
  EXPECT_NE(Hex(a, 16), Hex(b, 16));
  unsigned char one;
  ASSERT_EQ(QVNCR_getrandom(&one, 1), 1);
  EXPECT_GE(one, 0x80);
  EXPECT_EQ(QVNCR_getrandom(a, 0), 0);
}

TEST(CipherDeathTest, ProgrammingErrorsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char err[256];
  QVNCR_KEY kb{};
  EXPECT_DEATH(QVNCR_CTX_setkey(1, PADDING_PKCS, &kb, err), "crypto");
  EVP_PKEY* priv = crtest::LoadPrivate(crtest::kKey1024Pem);
  kb.pkey = priv;
  EXPECT_DEATH(QVNCR_CTX_setkey(1, 3, &kb, err), "crypto");
  EXPECT_DEATH(QVNCR_CTX_getkey(1, 0, &kb, err), "crypto");
  int n;
  unsigned char out[8];
  EXPECT_DEATH(QVNCR_CTX_cipher_final(nullptr, out, &n, err), "crypto");
  EVP_PKEY_free(priv);
}

}  // namespace
