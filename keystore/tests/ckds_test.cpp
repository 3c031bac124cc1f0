// Reading the DES key store: master key, look-ups, key making, and the
// DES / triple-DES buffer operations, checked against published vectors and
// OpenSSL.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "keystore/ckds_registro.h"
#include "keystore/tests/ckds_prueba.h"

namespace {

using ckds_prueba::B;
using ckds_prueba::CkdsTest;
using ckds_prueba::Igual;
using qvn::test::Hex;
using qvn::test::ReadFile;
using qvn::test::Unhex;
using qvn::test::WriteFile;

std::string H(DesBlock b) {
  char out[17];
  BlockToHex(&b, out);
  return out;
}

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// OpenSSL CBC over whole blocks, no padding (cipher: des-ede3-cbc with the
// 24-byte key).
std::string OpensslCbc(const std::string& key24, const std::string& iv, const std::string& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key24.data()),
                              reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0),
            1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(in.size() + 8, '\0');
  int len = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, U(out), &len, reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())),
            1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len));
  return out;
}

TEST_F(CkdsTest, StoreLayoutAndPermissions) {
  CreaAlmacen();
  const std::string data = ReadFile(Almacen());
  ASSERT_EQ(data.size(), 18 * CKDS_REGISTRO);
  for (int r = 0; r < CKDS_REGISTROS_HMK; ++r) {
    char label[15];
    std::snprintf(label, sizeof label, "SI0000000000%02d", r);
    EXPECT_EQ(data.substr(r * CKDS_REGISTRO, 14), label);
    EXPECT_EQ(data[r * CKDS_REGISTRO + CKDS_OFF_FIN], '\n');
  }
  EXPECT_EQ(data.substr(16 * CKDS_REGISTRO, 14), ckds_prueba::kSimpleLabel);
  EXPECT_EQ(data.substr(16 * CKDS_REGISTRO + CKDS_OFF_CLAVE2, 16), CKDS_CLAVE_CERO);
  EXPECT_EQ(data.substr(17 * CKDS_REGISTRO, 14), ckds_prueba::kDobleLabel);
  // Neither the master key nor a labelled key appears in clear.
  for (const char* clear : {ckds_prueba::kHmk1, ckds_prueba::kHmk2, ckds_prueba::kSimple, ckds_prueba::kDoble2}) {
    EXPECT_EQ(data.find(clear), std::string::npos) << clear;
  }
  struct stat st {};
  ASSERT_EQ(stat(Almacen().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(inst_.path("cfg/ckds.kek").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(qvn::test::FileExists(Almacen() + ".tmp"));
}

TEST_F(CkdsTest, FindKeyRecord) {
  CreaAlmacen();
  DesKeySet set{};
  long offset = 0;
  ASSERT_EQ(find_key_record(ckds_prueba::kSimpleLabel, &set, &offset), CKDS_OK);
  EXPECT_EQ(set.n, 1);
  EXPECT_EQ(offset, static_cast<long>(16 * CKDS_REGISTRO + 14));
  ASSERT_EQ(find_key_record(ckds_prueba::kDobleLabel, &set, &offset), CKDS_OK);
  EXPECT_EQ(set.n, 2);
  EXPECT_EQ(offset, static_cast<long>(17 * CKDS_REGISTRO + 14));
  EXPECT_TRUE(Igual(set.k[1], BajoHmk(ckds_prueba::kDoble2)));
  EXPECT_EQ(find_key_record("NOEXISTE000000", &set, nullptr), CKDS_NO_ENCONTRADA);
  // Master-key records are never handed out as keys.
  EXPECT_EQ(find_key_record("SI000000000003", &set, nullptr), CKDS_NO_ENCONTRADA);
}

TEST_F(CkdsTest, MissingStoreThenRetry) {
  EXPECT_EQ(carga_hmk(), CKDS_NO_ABRE);
  DesKeySet set{};
  EXPECT_EQ(find_key_record(ckds_prueba::kSimpleLabel, &set, nullptr), CKDS_NO_ABRE);
  const DesBlock hmk[2] = {B(ckds_prueba::kHmk1), B(ckds_prueba::kHmk2)};
  ASSERT_EQ(CkdsInstalaHMK(hmk), CKDS_OK);
  CkdsOlvidaHMK();
  EXPECT_EQ(carga_hmk(), CKDS_OK);  // a later call tries again
  EXPECT_EQ(carga_hmk(), CKDS_OK);
}

TEST_F(CkdsTest, SingleDesVectorsThroughTheStore) {
  CreaAlmacen();
  const DesBlock key = BajoHmk("0123456789ABCDEF");
  std::string text = "Now is the time for all ";
  ASSERT_EQ(CifrarDES(&key, U(text), 24, nullptr, CKDS_MODO_ECB), CKDS_OK);
  EXPECT_EQ(Hex(text), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
  ASSERT_EQ(DescifrarDES(&key, U(text), 24, nullptr, CKDS_MODO_ECB), CKDS_OK);
  EXPECT_EQ(text, "Now is the time for all ");

  DesBlock icv = B("1234567890ABCDEF");
  ASSERT_EQ(CifrarDES(&key, U(text), 24, &icv, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_EQ(Hex(text), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  EXPECT_EQ(H(icv), "683788499A7C05F6");  // the chaining value goes back
  icv = B("1234567890ABCDEF");
  ASSERT_EQ(DescifrarDES(&key, U(text), 24, &icv, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_EQ(text, "Now is the time for all ");

  const DesBlock k2 = BajoHmk("133457799BBCDFF1");
  std::string block = Unhex("0123456789ABCDEF");
  ASSERT_EQ(CifrarDES(&k2, U(block), 8, nullptr, CKDS_MODO_ECB), CKDS_OK);
  EXPECT_EQ(Hex(block), "85e813540f0ab405");
}

TEST_F(CkdsTest, PartialFinalBlock) {
  CreaAlmacen();
  const DesBlock key = BajoHmk("0123456789ABCDEF");
  const std::string plain = "ABCDEFGHIJKLMNOPQRST";  // 20 bytes
  const std::string k24 = Unhex("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
  const std::string zero(8, '\0');

  // 20 bytes in CBC without a chaining value: two CBC blocks from zero, then
  // the last 4 bytes XORed with the encipherment of the second cipher block.
  std::string c = plain;
  ASSERT_EQ(CifrarDES(&key, U(c), 20, nullptr, CKDS_MODO_CBC), CKDS_OK);
  const std::string full = OpensslCbc(k24, zero, plain.substr(0, 16), true);
  EXPECT_EQ(Hex(c.substr(0, 16)), Hex(full));
  const std::string s = OpensslCbc(k24, zero, full.substr(8, 8), true);
  std::string tail = plain.substr(16);
  for (int i = 0; i < 4; ++i) tail[i] = static_cast<char>(tail[i] ^ s[i]);
  EXPECT_EQ(Hex(c.substr(16)), Hex(tail));
  ASSERT_EQ(DescifrarDES(&key, U(c), 20, nullptr, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_EQ(c, plain);

  // 5 bytes: XOR with the encipherment of a zero block.
  std::string five = "HELLO";
  ASSERT_EQ(CifrarDES(&key, U(five), 5, nullptr, CKDS_MODO_CBC), CKDS_OK);
  const std::string ez = OpensslCbc(k24, zero, zero, true);
  std::string expect = "HELLO";
  for (int i = 0; i < 5; ++i) expect[i] = static_cast<char>(expect[i] ^ ez[i]);
  EXPECT_EQ(Hex(five), Hex(expect));

  // A stream ciphered in pieces with the chaining value carried over equals
  // the whole at once; the partial block resets the chaining value.
  std::string whole = plain;
  ASSERT_EQ(CifrarDES(&key, U(whole), 20, nullptr, CKDS_MODO_CBC), CKDS_OK);
  std::string pieces = plain;
  DesBlock cv{};
  ASSERT_EQ(CifrarDES(&key, U(pieces), 16, &cv, CKDS_MODO_CBC), CKDS_OK);
  ASSERT_EQ(CifrarDES(&key, U(pieces) + 16, 4, &cv, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_EQ(Hex(pieces), Hex(whole));
  EXPECT_EQ(H(cv), "0000000000000000");

  EXPECT_EQ(CifrarDES(&key, nullptr, 0, nullptr, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_EQ(CifrarDES(&key, U(c), -1, nullptr, CKDS_MODO_CBC), CKDS_TAMANO);
}

TEST_F(CkdsTest, TripleDesAgainstOpenssl) {
  CreaAlmacen();
  const char* k[3] = {"0123456789ABCDEF", "23456789ABCDEF01", "456789ABCDEF0123"};
  DesKeySet set{};
  for (int i = 0; i < 3; ++i) set.k[i] = BajoHmk(k[i]);
  const std::string plain = "The quick brown fox jumps over the lazy dog.....";  // 48 bytes
  const std::string iv = Unhex("FEDCBA9876543210");
  struct Case {
    int n;
    std::string key24;
  };
  const Case cases[] = {
      {3, Unhex(std::string(k[0]) + k[1] + k[2])},
      {2, Unhex(std::string(k[0]) + k[1] + k[0])},  // K1 K2 K1
  };
  for (const Case& c : cases) {
    set.n = c.n;
    const DesKeySet before = set;
    std::string buf = plain;
    DesBlock icv = B("FEDCBA9876543210");
    ASSERT_EQ(CifrarTDES(&set, U(buf), static_cast<long>(buf.size()), &icv, CKDS_MODO_CBC), CKDS_OK);
    EXPECT_EQ(Hex(buf), Hex(OpensslCbc(c.key24, iv, plain, true))) << c.n;
    EXPECT_EQ(std::memcmp(&set, &before, sizeof set), 0);  // the set is left as given
    icv = B("FEDCBA9876543210");
    ASSERT_EQ(DescifrarTDES(&set, U(buf), static_cast<long>(buf.size()), &icv, CKDS_MODO_CBC), CKDS_OK);
    EXPECT_EQ(buf, plain);
  }
  // A 13-byte buffer keeps its length and comes back.
  set.n = 2;
  std::string odd = "thirteen byte";
  ASSERT_EQ(CifrarTDES(&set, U(odd), 13, nullptr, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_NE(odd, "thirteen byte");
  ASSERT_EQ(DescifrarTDES(&set, U(odd), 13, nullptr, CKDS_MODO_CBC), CKDS_OK);
  EXPECT_EQ(odd, "thirteen byte");
  for (int n : {1, 0, 4}) {
    set.n = n;
    EXPECT_EQ(CifrarTDES(&set, U(odd), 13, nullptr, CKDS_MODO_CBC), CKDS_TDES_UNA_CLAVE) << n;
  }
}

TEST_F(CkdsTest, TripleDesFromAnEntryWithASingleKeyIsRefused) {
  CreaAlmacen();
  DesKeySet set{};
  ASSERT_EQ(find_key_record(ckds_prueba::kSimpleLabel, &set, nullptr), CKDS_OK);
  std::string buf = "12345678";
  EXPECT_EQ(CifrarTDES(&set, U(buf), 8, nullptr, CKDS_MODO_CBC), CKDS_TDES_UNA_CLAVE);
}

// New keys under single- and double-key labels: the label form deciphers
// (with the label's clear keys) to the key that the master-key form uses,
// the key has odd parity, and RecipherKey / RecipherKeyToLabel convert
// between the two forms.
TEST_F(CkdsTest, GenDesKeyAndRecipher) {
  CreaAlmacen();
  struct Case {
    const char* label;
    int n;
    const char* k1;
    const char* k2;
  };
  const Case cases[] = {{ckds_prueba::kSimpleLabel, 1, ckds_prueba::kSimple, nullptr},
                        {ckds_prueba::kDobleLabel, 2, ckds_prueba::kDoble1, ckds_prueba::kDoble2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DesBlock m{}, l{};
    ASSERT_EQ(GenDesKey(&m, &l, c.label), CKDS_OK);
    DesSchedule s1, s2;
    const DesBlock b1 = B(c.k1);
    des_schedule(&b1, &s1);
    DesBlock clear;
    if (c.n == 1) {
      clear = DesDescifraBloque(s1, l);
    } else {
      const DesBlock b2 = B(c.k2);
      des_schedule(&b2, &s2);
      clear = DesDescifraBloque(s1, DesCifraBloque(s2, DesDescifraBloque(s1, l)));
    }
    unsigned char bytes[8];
    BlockToBytes(&clear, bytes);
    EXPECT_TRUE(HasOddParity(bytes));
    // The master-key form enciphers with that same clear key.
    std::string x = "8 bytes!";
    ASSERT_EQ(CifrarDES(&m, U(x), 8, nullptr, CKDS_MODO_ECB), CKDS_OK);
    DesSchedule sk;
    des_schedule(&clear, &sk);
    std::string p = "8 bytes!";
    DesBlock plain, got;
    BytesToBlock(U(p), &plain);
    BytesToBlock(U(x), &got);
    EXPECT_EQ(H(got), H(DesCifraBloque(sk, plain)));
    DesBlock back{};
    ASSERT_EQ(RecipherKey(&l, &back, c.label), CKDS_OK);
    EXPECT_TRUE(Igual(back, m));
    DesBlock again{};
    ASSERT_EQ(RecipherKeyToLabel(&m, &again, c.label), CKDS_OK);
    EXPECT_TRUE(Igual(again, l));
  }
  DesBlock m{}, l{};
  EXPECT_EQ(GenDesKey(&m, &l, "NOEXISTE000000"), CKDS_NO_ENCONTRADA);
  EXPECT_EQ(RecipherKey(&l, &m, "NOEXISTE000000"), CKDS_NO_ENCONTRADA);
}

TEST_F(CkdsTest, RandomKeysHaveOddParityAndDiffer) {
  unsigned char a[8], b[8];
  ASSERT_EQ(GenRandomKey(a), CKDS_OK);
  ASSERT_EQ(GenRandomKey(b), CKDS_OK);
  EXPECT_TRUE(HasOddParity(a));
  EXPECT_TRUE(HasOddParity(b));
  EXPECT_NE(Hex(a, 8), Hex(b, 8));
}

// Damaged stores are refused with a clear code and detail; the store is
// not touched.
TEST_F(CkdsTest, CorruptStoresAreRefused) {
  CreaAlmacen();
  const std::string good = ReadFile(Almacen());
  const size_t simple = 16 * CKDS_REGISTRO;
  // A digit of master-key record 5 that carries the hidden master key.
  const size_t hidden = 5 * CKDS_REGISTRO + CKDS_OFF_CLAVE1 + CkdsPosicionHMK(5, 1);
  struct Case {
    const char* name;
    std::string data;
    int carga;  // expected from carga_hmk
    int find;   // expected from find_key_record of the single-key label
  };
  auto with = [&](size_t at, char c) {
    std::string d = good;
    d[at] = (d[at] == c) ? static_cast<char>(c + 1) : c;
    return d;
  };
  const Case cases[] = {
      {"key digit not hexadecimal", with(simple + CKDS_OFF_CLAVE1 + 3, 'Z'), CKDS_OK, CKDS_CORRUPTO},
      {"line feed missing", with(simple + CKDS_OFF_FIN, 'X'), CKDS_OK, CKDS_CORRUPTO},
      {"truncated", good.substr(0, good.size() - 10), CKDS_TAMANO, CKDS_TAMANO},
      {"master label damaged", with(3 * CKDS_REGISTRO + 2, 'X'), CKDS_CORRUPTO, CKDS_OK},
      {"hidden master digit changed", with(hidden, hidden % 2 ? '1' : '2'), CKDS_HMK, CKDS_OK},
      {"master records missing", good.substr(16 * CKDS_REGISTRO), CKDS_HMK, CKDS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Almacen(), c.data);
    CkdsOlvidaHMK();
    EXPECT_EQ(carga_hmk(), c.carga) << CkdsDetalleError();
    if (c.carga != CKDS_OK) {
      EXPECT_STRNE(CkdsDetalleError(), "");
    }
    DesKeySet set{};
    EXPECT_EQ(find_key_record(ckds_prueba::kSimpleLabel, &set, nullptr), c.find) << CkdsDetalleError();
    EXPECT_EQ(ReadFile(Almacen()), c.data);
  }
}

TEST_F(CkdsTest, KeyEncryptingKeyIsRequiredAndMayBeNamedBySetting) {
  CreaAlmacen();
  const std::string kek = ReadFile(inst_.path("cfg/ckds.kek"));
  ASSERT_EQ(kek.size(), 49u);
  // Missing: the master key cannot be read.
  std::rename(inst_.path("cfg/ckds.kek").c_str(), inst_.path("tmp/otra.kek").c_str());
  CkdsOlvidaHMK();
  EXPECT_EQ(carga_hmk(), CKDS_HMK);
  EXPECT_NE(std::string(CkdsDetalleError()).find("ckds.kek"), std::string::npos);
  // The setting names where it is.
  setenv("QVN_CKDS_KEK", inst_.path("tmp/otra.kek").c_str(), 1);
  EXPECT_EQ(carga_hmk(), CKDS_OK);
  // Another installation's key-encrypting key does not open this store.
  WriteFile(inst_.path("tmp/otra.kek"), "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\n");
  CkdsOlvidaHMK();
  EXPECT_EQ(carga_hmk(), CKDS_HMK);
  WriteFile(inst_.path("tmp/otra.kek"), "not hexadecimal");
  EXPECT_EQ(carga_hmk(), CKDS_HMK);
  unsetenv("QVN_CKDS_KEK");
}

}  // namespace
