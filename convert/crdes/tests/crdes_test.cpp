// The DES key provider: exchange keys made under a key-store label, and
// streams ciphered through the provider's table.
#include <cstring>
#include <string>

#include "convert/crdes/crdes.h"
#include "keystore/tests/ckds_prueba.h"

namespace {

using ckds_prueba::CkdsTest;
using qvn::test::Hex;

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

class CrdesTest : public CkdsTest {
 protected:
  QVNCR_KEY Bloque(const char* label) {
    QVNCR_KEY kb{};
    kb.pkey = const_cast<char*>(label);
    return kb;
  }
  char err_[QVNCR_ERR_SIZE] = {};
};

std::string Pasa(const QVNCR_OPS& ops, void* ctx, const std::string& in, const std::vector<int>& pieces) {
  std::string out;
  size_t at = 0;
  char err[QVNCR_ERR_SIZE] = {};
  for (int n : pieces) {
    std::string piece(static_cast<size_t>(n), '\0');
    int got = -1;
    EXPECT_EQ(ops.cipher_update(ctx, reinterpret_cast<const unsigned char*>(in.data()) + at, n, U(piece), &got, err),
              1)
        << err;
    EXPECT_EQ(got, n);
    out += piece;
    at += static_cast<size_t>(n);
  }
  int fin = -1;
  unsigned char tail[8];
  EXPECT_EQ(ops.cipher_final(ctx, tail, &fin, err), 1);
  EXPECT_EQ(fin, 0);
  return out;
}

// For each cipher id the exchange key is n keys under the label (8 x n
// bytes); a stream of 8192 + 8192 + 20 bytes enciphers to the same length
// and deciphers with updates of the same sizes; the context serves a second
// message from a fresh chaining value.
TEST_F(CrdesTest, RoundTripPerCipher) {
  CreaAlmacen();
  std::string data(8192 * 2 + 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const std::vector<int> pieces = {8192, 8192, 20};
  for (const char* label : {ckds_prueba::kSimpleLabel, ckds_prueba::kDobleLabel}) {
    for (int cipher : {1, 2, 3}) {
      SCOPED_TRACE(std::string(label) + " cipher " + std::to_string(cipher));
      QVNCR_KEY kb = Bloque(label);
      void* enc = QVNCR_DES_OPS.setkey(cipher, PADDING_IPS, &kb, err_);
      ASSERT_NE(enc, nullptr) << err_;
      EXPECT_EQ(kb.length, static_cast<uint64_t>(8 * cipher));
      const std::string c1 = Pasa(QVNCR_DES_OPS, enc, data, pieces);
      const std::string c2 = Pasa(QVNCR_DES_OPS, enc, data, {static_cast<int>(data.size())});
      EXPECT_EQ(c1.size(), data.size());
      EXPECT_NE(c1, data);
      EXPECT_EQ(Hex(c1), Hex(c2));  // pieces and whole agree; final restarts the chain

      QVNCR_KEY rb = Bloque(label);
      rb.length = kb.length;
      std::memcpy(rb.bytes, kb.bytes, kb.length);
      void* dec = QVNCR_DES_OPS.getkey(cipher, PADDING_IPS, &rb, err_);
      ASSERT_NE(dec, nullptr) << err_;
      EXPECT_EQ(Pasa(QVNCR_DES_OPS, dec, c1, pieces), data);
      QVNCR_DES_OPS.cleanup(enc);
      QVNCR_DES_OPS.cleanup(dec);
    }
  }
  QVNCR_DES_OPS.cleanup(nullptr);
  EXPECT_EQ(QVNCR_DES_OPS.iv_new, nullptr);
}

// The enciphering agrees with the key store's own CBC over the session keys
// recovered in master-key form.
TEST_F(CrdesTest, SameBytesAsTheKeyStore) {
  CreaAlmacen();
  QVNCR_KEY kb = Bloque(ckds_prueba::kDobleLabel);
  void* enc = QVNCR_DES_setkey(3, PADDING_IPS, &kb, err_);
  ASSERT_NE(enc, nullptr) << err_;
  std::string data = "twenty-one bytes here";
  const std::string c = Pasa(QVNCR_DES_OPS, enc, data, {21});
  DesKeySet set{};
  set.n = 3;
  for (int i = 0; i < 3; ++i) {
    DesBlock under_label;
    BytesToBlock(kb.bytes + 8 * i, &under_label);
    ASSERT_EQ(RecipherKey(&under_label, &set.k[i], ckds_prueba::kDobleLabel), CKDS_OK);
  }
  ASSERT_EQ(CifrarTDES(&set, U(data), 21, nullptr, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_EQ(Hex(c), Hex(data));
  QVNCR_DES_cleanup(enc);
}

TEST_F(CrdesTest, Errors) {
  CreaAlmacen();
  struct Case {
    const char* what;
    int cipher;
    const char* label;
    int length;  // exchange key length for getkey; -1: setkey
    std::string text;
  };
  const Case cases[] = {
      {"AES id", 4, ckds_prueba::kSimpleLabel, -1, "[AUTH DES]: argumento invalido (alg=4)"},
      {"AES id on getkey", 4, ckds_prueba::kSimpleLabel, 8, "[AUTH DES]: argumento invalido (alg=4)"},
      {"unknown label", 1, "NOEXISTE000000", -1, "[AUTH DES][setkey][GenDesKey][NOEXISTE000000]:error SELVALib (rc=97)"},
      {"three keys read as two", 2, ckds_prueba::kSimpleLabel, 24, "[AUTH DES][getkey]:clave invalida (ln=24)"},
      {"unknown label on getkey", 1, "NOEXISTE000000", 8,
       "[AUTH DES][getkey][Recipher][NOEXISTE000000]:error SELVALib (rc=97)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVNCR_KEY kb = Bloque(c.label);
    std::memset(err_, 0, sizeof err_);
    void* ctx;
    if (c.length < 0) {
      ctx = QVNCR_DES_setkey(c.cipher, PADDING_IPS, &kb, err_);
    } else {
      kb.length = static_cast<uint64_t>(c.length);
      ctx = QVNCR_DES_getkey(c.cipher, PADDING_IPS, &kb, err_);
    }
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(std::string(err_), c.text);
  }
}

TEST_F(CrdesTest, NoStore) {
  QVNCR_KEY kb = Bloque(ckds_prueba::kSimpleLabel);
  EXPECT_EQ(QVNCR_DES_setkey(1, PADDING_IPS, &kb, err_), nullptr);
  EXPECT_EQ(std::string(err_), "[AUTH DES][setkey][carga_hmk][APLSIMPLE00001]:error SELVALib (rc=92)");
}

}  // namespace
