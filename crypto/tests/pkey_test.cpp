// RSA keys: the key directory, key files (modes, formats, pass phrases,
// the openssl command reading them), import and export of components, and
// signatures with every padding.
#include "crypto/pkey.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "crypto/mdigest.h"
#include "crypto/tests/test_keys.h"

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::RunProgram;
using qvn::test::WriteFile;

namespace {

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string Param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return "";
  char* h = BN_bn2hex(bn);
  std::string s = h;
  OPENSSL_free(h);
  BN_free(bn);
  return s;
}

class KeyFileTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    key_ = crtest::LoadPrivate(crtest::kKey1024Pem);
    ASSERT_EQ(PKEY_SetStore(inst_.data().c_str()), 0);
    store_ = inst_.data() + "/cfg/.rsa";
  }
  void TearDown() override { EVP_PKEY_free(key_); }
  EVP_PKEY* key_ = nullptr;
  std::string store_;
};

TEST_F(KeyFileTest, StoreDirectoryIsMadeBelowCfg) {
  EXPECT_EQ(std::string(PKEY_GetStore()), store_);
  struct stat st {};
  ASSERT_EQ(stat(store_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(PKEY_SetStore(inst_.data().c_str()), 0);  // already there

  // Without cfg the directory cannot be made.
  std::string bare = inst_.path("tmp/bare");
  ASSERT_EQ(mkdir(bare.c_str(), 0755), 0);
  EXPECT_EQ(PKEY_SetStore(bare.c_str()), -1);

  // No directory: below the working directory.
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(inst_.home().c_str()), 0);
  ASSERT_EQ(rmdir(store_.c_str()), 0);
  EXPECT_EQ(PKEY_SetStore(nullptr), 0);
  EXPECT_STREQ(PKEY_GetStore(), "./cfg/.rsa");
  EXPECT_TRUE(FileExists(store_));
  ASSERT_EQ(chdir(cwd), 0);

  // A path past 255 characters leaves no key directory at all.
  EXPECT_EQ(PKEY_SetStore(std::string(300, 'x').c_str()), -1);
  EXPECT_STREQ(PKEY_GetStore(), "");
}

// Private key files are the owner's alone, even over an existing wider file;
// public ones are readable by the group, whatever the umask. Formats:
// SubjectPublicKeyInfo, encrypted or plain PKCS#8.
TEST_F(KeyFileTest, WriteAndReadEveryKindOfFile) {
  char err[256] = "untouched";
  const mode_t mascara = ::umask(0);
  WriteFile(store_ + "/priv.pem", "old");
  chmod((store_ + "/priv.pem").c_str(), 0644);
  ASSERT_EQ(QVNCR_PKEY_write(key_, nullptr, "priv.pem", 0, "secreto", err), 1) << err;
  ASSERT_EQ(QVNCR_PKEY_write(key_, nullptr, "plain.pem", 0, nullptr, err), 1) << err;
  ASSERT_EQ(QVNCR_PKEY_write(key_, nullptr, "pub.pem", 1, nullptr, err), 1) << err;
  ::umask(mascara);
  EXPECT_STREQ(err, "untouched");
  EXPECT_EQ(Mode(store_ + "/priv.pem"), 0600);
  EXPECT_EQ(Mode(store_ + "/plain.pem"), 0600);
  EXPECT_EQ(Mode(store_ + "/pub.pem"), 0640);
  EXPECT_TRUE(StartsWith(ReadFile(store_ + "/priv.pem"), "-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  EXPECT_TRUE(StartsWith(ReadFile(store_ + "/plain.pem"), "-----BEGIN PRIVATE KEY-----"));
  EXPECT_TRUE(StartsWith(ReadFile(store_ + "/pub.pem"), "-----BEGIN PUBLIC KEY-----"));
  EXPECT_EQ(ReadFile(store_ + "/priv.pem").find("secreto"), std::string::npos);

  struct Read {
    const char* dir;
    const char* name;
    int pub;
    const char* pass;
    bool has_private;
  } reads[] = {
      {nullptr, "priv.pem", 0, "secreto", true},
      {nullptr, "plain.pem", 0, nullptr, true},
      {nullptr, "plain.pem", 0, "ignored", true},
      {nullptr, "pub.pem", 1, nullptr, false},
      {nullptr, "pub.pem", 0x10001, nullptr, false},  // only the low 16 bits count
  };
  std::string n = Param(key_, OSSL_PKEY_PARAM_RSA_N);
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    EVP_PKEY* k = QVNCR_PKEY_read(r.dir, r.name, r.pub, r.pass, err);
    ASSERT_NE(k, nullptr) << err;
    EXPECT_EQ(Param(k, OSSL_PKEY_PARAM_RSA_N), n);
    EXPECT_EQ(!Param(k, OSSL_PKEY_PARAM_RSA_D).empty(), r.has_private);
    EXPECT_EQ(QVNCR_PKEY_size(k), 128);
    QVNCR_PKEY_free(k);
  }
  // An explicit directory.
  EVP_PKEY* k = QVNCR_PKEY_read(store_.c_str(), "pub.pem", 1, nullptr, err);
  ASSERT_NE(k, nullptr) << err;
  QVNCR_PKEY_free(k);
  EXPECT_EQ(QVNCR_PKEY_size(nullptr), 0);
  QVNCR_PKEY_free(nullptr);
}

TEST_F(KeyFileTest, ReadFailures) {
  char err[256];
  ASSERT_EQ(QVNCR_PKEY_write(key_, nullptr, "priv.pem", 0, "secreto", err), 1) << err;
  std::string path = store_ + "/priv.pem";

  struct Case {
    const char* name;
    int pub;
    const char* pass;
    std::string prefix;
  } cases[] = {
      {"priv.pem", 0, "otra", "[PKEY_read][" + path + "]:"},
      {"priv.pem", 0, nullptr, "[PKEY_read][" + path + "]:"},  // never prompts
      {"priv.pem", 1, nullptr, "[PKEY_read][" + path + "]:"},  // not a public key
      {"none.pem", 1, nullptr, "[PKEY_read][" + store_ + "/none.pem]:No such file or directory"},
      {"junk.pem", 0, nullptr, "[PKEY_read][" + store_ + "/junk.pem]:"},
  };
  WriteFile(store_ + "/junk.pem", "-----BEGIN PRIVATE KEY-----\nnot base64 !!\n-----END PRIVATE KEY-----\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + (c.pass ? c.pass : "null"));
    err[0] = '\0';
    EXPECT_EQ(QVNCR_PKEY_read(nullptr, c.name, c.pub, c.pass, err), nullptr);
    EXPECT_TRUE(StartsWith(err, c.prefix)) << err;
    EXPECT_GT(strlen(err), c.prefix.size() - 1);
    EXPECT_EQ(std::string(err).find("secreto"), std::string::npos);
  }
  std::string long_name(250, 'n');
  EXPECT_EQ(QVNCR_PKEY_read(nullptr, long_name.c_str(), 1, nullptr, err), nullptr);
  EXPECT_EQ(std::string(err), "[PKEY_read][" + store_ + "]:File name too long");
}

TEST_F(KeyFileTest, DeleteAndWriteFailures) {
  char err[256];
  ASSERT_EQ(QVNCR_PKEY_write(key_, nullptr, "pub.pem", 1, nullptr, err), 1);
  EXPECT_EQ(QVNCR_PKEY_delete(nullptr, "pub.pem", err), 1);
  EXPECT_FALSE(FileExists(store_ + "/pub.pem"));
  EXPECT_EQ(QVNCR_PKEY_delete(nullptr, "pub.pem", err), 0);
  EXPECT_EQ(std::string(err), "[PKEY_delete][" + store_ + "/pub.pem]:No such file or directory");
  EXPECT_EQ(QVNCR_PKEY_write(key_, inst_.path("nodir").c_str(), "pub.pem", 1, nullptr, err), 0);
  EXPECT_EQ(std::string(err), "[PKEY_write][" + inst_.path("nodir") + "/pub.pem]:No such file or directory");
}

// A key file made at a directory's descriptor is made there and then:
// nothing already under the name is written through, a link planted there
// (to a file outside the directory) least of all. Each half gets its mode.
TEST_F(KeyFileTest, WriteAtMakesANewFileAndFollowsNoLink) {
  const std::string victima = inst_.path("victima");
  WriteFile(victima, "de otro\n");
  ASSERT_EQ(symlink(victima.c_str(), (store_ + "/enlace").c_str()), 0);
  ASSERT_EQ(symlink(inst_.path("no-hay").c_str(), (store_ + "/colgante").c_str()), 0);
  WriteFile(store_ + "/fichero", "ya estaba\n");
  const int dir = open(store_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  char err[256];
  for (const int publica : {0, 1}) {
    for (const char* nombre : {"enlace", "colgante", "fichero"}) {
      SCOPED_TRACE(std::string(nombre) + (publica ? " publica" : " privada"));
      EXPECT_EQ(QVNCR_PKEY_write_at(key_, dir, store_.c_str(), nombre, publica, publica ? nullptr : "pw", err), 0);
      EXPECT_EQ(std::string(err), "[PKEY_write][" + store_ + "/" + nombre + "]:File exists");
    }
  }
  EXPECT_EQ(ReadFile(victima), "de otro\n");
  EXPECT_FALSE(FileExists(inst_.path("no-hay")));
  EXPECT_EQ(ReadFile(store_ + "/fichero"), "ya estaba\n");
  ASSERT_EQ(QVNCR_PKEY_write_at(key_, dir, store_.c_str(), "priv.pem", 0, "pw", err), 1) << err;
  ASSERT_EQ(QVNCR_PKEY_write_at(key_, dir, store_.c_str(), "pub.pem", 1, nullptr, err), 1) << err;
  close(dir);
  EXPECT_EQ(Mode(store_ + "/priv.pem"), 0600);
  EXPECT_EQ(Mode(store_ + "/pub.pem"), 0640);
  EVP_PKEY* k = QVNCR_PKEY_read(nullptr, "priv.pem", 0, "pw", err);
  EXPECT_NE(k, nullptr) << err;
  QVNCR_PKEY_free(k);
}

// Files the library writes are read by the openssl command, and files the
// command writes are read by the library.
TEST_F(KeyFileTest, OpensslCommandReadsAndWritesTheSameFiles) {
  char err[256];
  ASSERT_EQ(QVNCR_PKEY_write(key_, nullptr, "pub.pem", 1, nullptr, err), 1);
  ASSERT_EQ(QVNCR_PKEY_write(key_, nullptr, "priv.pem", 0, "clave de paso", err), 1);
  auto r = RunProgram({"openssl", "pkey", "-pubin", "-in", store_ + "/pub.pem", "-noout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({"openssl", "pkey", "-in", store_ + "/priv.pem", "-passin", "pass:clave de paso", "-noout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({"openssl", "pkey", "-in", store_ + "/priv.pem", "-passin", "pass:mala", "-noout"});
  EXPECT_NE(r.exit_code, 0);

  r = RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-aes-128-cbc",
                  "-pass", "pass:abc", "-out", store_ + "/theirs.pem"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EVP_PKEY* k = QVNCR_PKEY_read(nullptr, "theirs.pem", 0, "abc", err);
  ASSERT_NE(k, nullptr) << err;
  EXPECT_EQ(QVNCR_PKEY_size(k), 128);
  QVNCR_PKEY_free(k);
}

// No key directory set: no file is looked for below "/".
TEST(KeyStoreUnsetDeathTest, KeyFilesNeedAKeyDirectory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char err[256] = "";
        bool ok = PKEY_GetStore()[0] == '\0' && QVNCR_PKEY_read(nullptr, "pub.pem", 1, nullptr, err) == nullptr &&
                  std::string(err) == "[PKEY_read][pub.pem]:directorio de claves no definido";
        EVP_PKEY* key = crtest::LoadPrivate(crtest::kKey1024Pem);
        ok = ok && QVNCR_PKEY_write(key, nullptr, "pub.pem", 1, nullptr, err) == 0 &&
             std::string(err) == "[PKEY_write][pub.pem]:directorio de claves no definido" &&
             QVNCR_PKEY_delete(nullptr, "pub.pem", err) == 0;
        EVP_PKEY_free(key);
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// --- components --------------------------------------------------------------

class RsaKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = crtest::LoadPrivate(crtest::kKey1024Pem);
    big_ = crtest::LoadPrivate(crtest::kKey2048Pem);
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(key_);
    EVP_PKEY_free(big_);
  }
  static EVP_PKEY* key_;
  static EVP_PKEY* big_;
};
EVP_PKEY* RsaKeyTest::key_ = nullptr;
EVP_PKEY* RsaKeyTest::big_ = nullptr;

TEST_F(RsaKeyTest, ExportNeedsRoomForTheWholeModulus) {
  char n[600], e[600], err[256];
  EXPECT_EQ(QVNCR_PKEY_export_rsa(key_, n, e, 256, err), 0);
  EXPECT_STREQ(err, "[PKEY_export]:256-256");
  ASSERT_EQ(QVNCR_PKEY_export_rsa(key_, n, e, 257, err), 1);
  EXPECT_EQ(std::string(n), Param(key_, OSSL_PKEY_PARAM_RSA_N));
  EXPECT_EQ(strlen(n), 256u);
  EXPECT_STREQ(e, "010001");
  ASSERT_EQ(QVNCR_PKEY_export_rsa(big_, n, e, sizeof n, err), 1);
  EXPECT_EQ(strlen(n), 512u);

  EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(QVNCR_PKEY_export_rsa(ec, n, e, sizeof n, err), 0);
  EXPECT_STREQ(err, "[PKEY_export]:No es clave rsa");
  EVP_PKEY_free(ec);
}

// (n, e) gives the public key; (n, e, d) gives back the whole private key
// (primes, larger first, and CRT values), whose signatures verify with the
// public key alone, and the other way round.
TEST_F(RsaKeyTest, ImportRebuildsThePrivateKeyFromItsExponents) {
  char err[256];
  for (EVP_PKEY* orig : {key_, big_}) {
    std::string n = Param(orig, OSSL_PKEY_PARAM_RSA_N), e = Param(orig, OSSL_PKEY_PARAM_RSA_E),
                d = Param(orig, OSSL_PKEY_PARAM_RSA_D);
    for (auto& c : d) c = static_cast<char>(tolower(c));  // either case
    EVP_PKEY* pub = QVNCR_PKEY_import_rsa(n.c_str(), e.c_str(), nullptr, err);
    ASSERT_NE(pub, nullptr) << err;
    EXPECT_EQ(Param(pub, OSSL_PKEY_PARAM_RSA_D), "");
    EVP_PKEY* priv = QVNCR_PKEY_import_rsa(n.c_str(), e.c_str(), d.c_str(), err);
    ASSERT_NE(priv, nullptr) << err;
    std::string p1 = Param(orig, OSSL_PKEY_PARAM_RSA_FACTOR1), q1 = Param(orig, OSSL_PKEY_PARAM_RSA_FACTOR2);
    std::string p2 = Param(priv, OSSL_PKEY_PARAM_RSA_FACTOR1), q2 = Param(priv, OSSL_PKEY_PARAM_RSA_FACTOR2);
    EXPECT_TRUE((p1 == p2 && q1 == q2) || (p1 == q2 && q1 == p2));
    BIGNUM *P = nullptr, *Q = nullptr;
    BN_hex2bn(&P, p2.c_str());
    BN_hex2bn(&Q, q2.c_str());
    EXPECT_GT(BN_cmp(P, Q), 0);
    BN_free(P);
    BN_free(Q);

    unsigned char digest[32], sig[256];
    size_t dlen = sizeof digest;
    ASSERT_EQ(QVNCR_MD_hash(2, "datos", 5, digest, &dlen, err), 1);
    size_t slen = sizeof sig;
    ASSERT_EQ(QVNCR_PKEY_sign(priv, 2, digest, dlen, PKEY_PADDING_PKCS1, sig, &slen, err), 1) << err;
    EXPECT_EQ(QVNCR_PKEY_verify(pub, 2, digest, dlen, PKEY_PADDING_PKCS1, sig, slen, err), 1) << err;
    EXPECT_EQ(QVNCR_PKEY_verify(orig, 2, digest, dlen, PKEY_PADDING_PKCS1, sig, slen, err), 1) << err;
    slen = sizeof sig;
    ASSERT_EQ(QVNCR_PKEY_sign(orig, 2, digest, dlen, PKEY_PADDING_PKCS1, sig, &slen, err), 1) << err;
    EXPECT_EQ(QVNCR_PKEY_verify(pub, 2, digest, dlen, PKEY_PADDING_PKCS1, sig, slen, err), 1) << err;
    QVNCR_PKEY_free(pub);
    QVNCR_PKEY_free(priv);
  }
}

TEST_F(RsaKeyTest, ImportRefusals) {
  char err[256];
  std::string n = Param(key_, OSSL_PKEY_PARAM_RSA_N), e = Param(key_, OSSL_PKEY_PARAM_RSA_E),
              d = Param(key_, OSSL_PKEY_PARAM_RSA_D);
  EXPECT_EQ(QVNCR_PKEY_import_rsa(n.c_str(), nullptr, nullptr, err), nullptr);
  EXPECT_STREQ(err, "[PKEY_import]:argumento invalido");
  EXPECT_EQ(QVNCR_PKEY_import_rsa(n.c_str(), nullptr, d.c_str(), err), nullptr);
  EXPECT_STREQ(err, "[PKEY_import]:argumento invalido");
  EXPECT_EQ(QVNCR_PKEY_import_rsa("12Z4", e.c_str(), nullptr, err), nullptr);
  EXPECT_STREQ(err, "[PKEY_import]:texto hexadecimal invalido");
  EXPECT_EQ(QVNCR_PKEY_import_rsa("", e.c_str(), nullptr, err), nullptr);
  EXPECT_TRUE(StartsWith(err, "[PKEY_import]:")) << err;

  // A private exponent that does not belong to (n, e) is refused (a search
  // that ran for minutes would meet the test's own time-out).
  std::string wrong = d;
  wrong[wrong.size() - 3] = wrong[wrong.size() - 3] == '1' ? '2' : '1';
  EXPECT_EQ(QVNCR_PKEY_import_rsa(n.c_str(), e.c_str(), wrong.c_str(), err), nullptr);
  EXPECT_STREQ(err, "[PKEY_import]:factorizeRSA");
  EXPECT_EQ(QVNCR_PKEY_import_rsa(n.c_str(), e.c_str(), "2", err), nullptr);
  EXPECT_STREQ(err, "[PKEY_import]:factorizeRSA");
}

// --- signatures --------------------------------------------------------------

TEST_F(RsaKeyTest, SignAndVerifyWithEveryPadding) {
  struct Case {
    const char* name;
    int hash;
    int padding;
    size_t data_len;
  } cases[] = {
      {"PKCS#1 SHA-1", 1, PKEY_PADDING_PKCS1, 20},   {"PKCS#1 SHA-256", 2, PKEY_PADDING_PKCS1, 32},
      {"X9.31 SHA-1", 1, PKEY_PADDING_X931, 20},     {"X9.31 SHA-256", 2, PKEY_PADDING_X931, 32},
      {"ISO 9796-1 SHA-1", 1, PKEY_PADDING_ISO9796, 20}, {"ISO 9796-1 SHA-256", 2, PKEY_PADDING_ISO9796, 32},
      {"ISO 9796-1 any data", 0, PKEY_PADDING_ISO9796, 64}, {"raw", 0, 0, 128},
  };
  EVP_PKEY* pub = crtest::PublicOf(key_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> data(c.data_len);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 7 + 1);
    data[0] = 0x01;  // raw values must stay below the modulus
    unsigned char sig[200];
    size_t slen = sizeof sig;
    char err[256] = "";
    ASSERT_EQ(QVNCR_PKEY_sign(key_, c.hash, data.data(), data.size(), c.padding, sig, &slen, err), 1) << err;
    EXPECT_EQ(slen, 128u);
    EXPECT_EQ(QVNCR_PKEY_verify(pub, c.hash, data.data(), data.size(), c.padding, sig, slen, err), 1) << err;

    auto tampered = data;
    tampered.back() ^= 0x10;
    EXPECT_EQ(QVNCR_PKEY_verify(pub, c.hash, tampered.data(), tampered.size(), c.padding, sig, slen, err), 0);
    std::string e = err;
    EXPECT_TRUE(e == "[PKEY_verify]:Firma invalida" || e == "[PKEY_verify][iso9796]:rc=18") << e;
    sig[60] ^= 0x04;
    EXPECT_EQ(QVNCR_PKEY_verify(pub, c.hash, data.data(), data.size(), c.padding, sig, slen, err), 0);
    EXPECT_TRUE(StartsWith(err, "[PKEY_verify]")) << err;
  }
  EVP_PKEY_free(pub);
}

TEST_F(RsaKeyTest, SignatureRefusals) {
  unsigned char data[64] = {1}, sig[300];
  char err[256];
  size_t slen = 100;
  EXPECT_EQ(QVNCR_PKEY_sign(key_, 1, data, 20, PKEY_PADDING_PKCS1, sig, &slen, err), 0);
  EXPECT_STREQ(err, "[PKEY_sign][128 bytes]:buffer de firma insuficiente - 100");
  slen = sizeof sig;
  EXPECT_EQ(QVNCR_PKEY_sign(big_, 1, data, 20, PKEY_PADDING_ISO9796, sig, &slen, err), 0);
  EXPECT_STREQ(err, "[PKEY_sign][iso9796]:longitud clave invalida - 256");
  slen = sizeof sig;
  EXPECT_EQ(QVNCR_PKEY_sign(key_, 1, data, 65, PKEY_PADDING_ISO9796, sig, &slen, err), 0);
  EXPECT_STREQ(err, "[PKEY_sign][iso9796]:rc=18");
  slen = sizeof sig;
  EXPECT_EQ(QVNCR_PKEY_sign(key_, 2, data, 20, PKEY_PADDING_PKCS1, sig, &slen, err), 0);  // not a SHA-256 value
  EXPECT_TRUE(StartsWith(err, "[PKEY_sign]:")) << err;
  EVP_PKEY* pub = crtest::PublicOf(key_);
  slen = sizeof sig;
  EXPECT_EQ(QVNCR_PKEY_sign(pub, 1, data, 20, PKEY_PADDING_ISO9796, sig, &slen, err), 0);
  EXPECT_TRUE(StartsWith(err, "[PKEY_sign]:")) << err;

  EXPECT_EQ(QVNCR_PKEY_verify(pub, 1, data, 20, PKEY_PADDING_PKCS1, sig, 127, err), 0);
  EXPECT_STREQ(err, "[PKEY_verify][128 bytes]:longitud de firma invalida - 127");
  EXPECT_EQ(QVNCR_PKEY_verify(big_, 1, data, 20, PKEY_PADDING_ISO9796, sig, 256, err), 0);
  EXPECT_STREQ(err, "[PKEY_verify][iso9796]:longitud de clave invalida - 256");
  EVP_PKEY_free(pub);
}

// A PKCS#1 signature made here verifies with the openssl command.
class SignInteropTest : public qvn::test::InstallationTest {};

TEST_F(SignInteropTest, PkcsSignatureVerifiesWithOpensslCommand) {
  EVP_PKEY* key = crtest::LoadPrivate(crtest::kKey1024Pem);
  ASSERT_EQ(PKEY_SetStore(inst_.data().c_str()), 0);
  char err[256];
  ASSERT_EQ(QVNCR_PKEY_write(key, nullptr, "pub.pem", 1, nullptr, err), 1) << err;
  std::string pub = inst_.data() + "/cfg/.rsa/pub.pem";
  for (int hash : {1, 2}) {
    unsigned char digest[32], sig[128];
    size_t dlen = sizeof digest, slen = sizeof sig;
    ASSERT_EQ(QVNCR_MD_hash(hash, "fichero de pagos", 16, digest, &dlen, err), 1);
    ASSERT_EQ(QVNCR_PKEY_sign(key, hash, digest, dlen, PKEY_PADDING_PKCS1, sig, &slen, err), 1) << err;
    WriteFile(inst_.path("digest.bin"), std::string(reinterpret_cast<char*>(digest), dlen));
    WriteFile(inst_.path("sig.bin"), std::string(reinterpret_cast<char*>(sig), slen));
    auto r = RunProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-in", inst_.path("digest.bin"),
                         "-sigfile", inst_.path("sig.bin"), "-pkeyopt",
                         std::string("digest:") + (hash == 1 ? "sha1" : "sha256")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Signature Verified Successfully"), std::string::npos) << r.out;
  }
  EVP_PKEY_free(key);
}

TEST(NewKey, GeneratesWithExponent65537) {
  char err[256];
  EVP_PKEY* k = QVNCR_PKEY_new_rsa(1024, err);
  ASSERT_NE(k, nullptr) << err;
  EXPECT_EQ(QVNCR_PKEY_size(k), 128);
  EXPECT_EQ(Param(k, OSSL_PKEY_PARAM_RSA_E), "010001");
  QVNCR_PKEY_free(k);
  EXPECT_EQ(QVNCR_PKEY_new_rsa(100, err), nullptr);
  EXPECT_TRUE(StartsWith(err, "[PKEY_new]:")) << err;
}

}  // namespace
