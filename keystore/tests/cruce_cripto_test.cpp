// Cross-check of the two DES paths of the system: the cryptographic
// library's cipher contexts (DES family with length-preserving padding) and
// the key store's CBC operations give the same bytes for the same keys.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>

#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "keystore/tests/ckds_prueba.h"

namespace {

using ckds_prueba::CkdsTest;
using qvn::test::Hex;

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The session key inside a key block wrapped by raw RSA (the key is the
// tail of the modulus-size block).
std::string SessionKey(EVP_PKEY* pkey, const QVNCR_KEY& kb, size_t key_len) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  std::string out(kb.length, '\0');
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_decrypt(ctx, U(out), &len, kb.bytes, kb.length), 1);
  EVP_PKEY_CTX_free(ctx);
  out.resize(len);
  return out.substr(out.size() - key_len);
}

std::string CryptoPasa(QVNCR_CTX* ctx, const std::string& in) {
  std::string out(in.size() + 16, '\0');
  int n = 0, m = 0;
  char err[QVNCR_ERR_SIZE] = {};
  EXPECT_EQ(QVNCR_CTX_cipher_update(ctx, reinterpret_cast<const unsigned char*>(in.data()),
                                    static_cast<int>(in.size()), U(out), &n, err),
            1)
      << err;
  EXPECT_EQ(QVNCR_CTX_cipher_final(ctx, U(out) + n, &m, err), 1) << err;
  out.resize(static_cast<size_t>(n + m));
  return out;
}

TEST_F(CkdsTest, SameBytesAsTheCryptoLibrary) {
  CreaAlmacen();
  ASSERT_EQ(QVNCR_Init(), 1);
  char err[QVNCR_ERR_SIZE] = {};
  EVP_PKEY* rsa = QVNCR_PKEY_new_rsa(1024, err);
  ASSERT_NE(rsa, nullptr) << err;
  std::string data(8192 + 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
  for (int cipher : {1, 2, 3}) {
    SCOPED_TRACE(cipher);
    QVNCR_KEY kb{};
    kb.pkey = rsa;
    QVNCR_CTX* enc = QVNCR_CTX_setkey(cipher, PADDING_IPS, &kb, err);
    ASSERT_NE(enc, nullptr) << err;
    const std::string from_crypto = CryptoPasa(enc, data);
    ASSERT_EQ(from_crypto.size(), data.size());

    const std::string key = SessionKey(rsa, kb, static_cast<size_t>(8 * cipher));
    DesKeySet set{};
    set.n = cipher;
    for (int i = 0; i < cipher; ++i) {
      BytesToBlock(reinterpret_cast<const unsigned char*>(key.data()) + 8 * i, &set.k[i]);
      ASSERT_EQ(EncipherHMK(&set.k[i]), CKDS_OK);
    }
    std::string from_store = data;
    const long len = static_cast<long>(from_store.size());
    const int rc = cipher == 1 ? CifrarDES(&set.k[0], U(from_store), len, nullptr, CKDS_MODO_CBC)
                               : CifrarTDES(&set, U(from_store), len, nullptr, CKDS_MODO_CBC);
    ASSERT_EQ(rc, CKDS_OK);
    EXPECT_EQ(Hex(from_store), Hex(from_crypto));

    // And the library deciphers what the key store enciphered.
    QVNCR_KEY rb = kb;
    QVNCR_CTX* dec = QVNCR_CTX_getkey(cipher, PADDING_IPS, &rb, err);
    ASSERT_NE(dec, nullptr) << err;
    EXPECT_EQ(CryptoPasa(dec, from_store), data);
    QVNCR_CTX_cleanup(enc);
    QVNCR_CTX_cleanup(dec);
  }
  QVNCR_PKEY_free(rsa);
}

}  // namespace
