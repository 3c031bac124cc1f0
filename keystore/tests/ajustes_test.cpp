// Settings of the key store: the key-file password derivation and the
// default DES key for buffer records.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testkit/testkit.h"
#include "keystore/clave_defecto.h"
#include "keystore/env_passwd.h"

namespace {

using qvn::test::Hex;
using qvn::test::InstallationTest;
using qvn::test::WriteFile;

class AjustesTest : public InstallationTest {
 protected:
  void SetUp() override {
    unsetenv(ENV_PASSWD_SECRETO);
    unsetenv(CLAVE_DES_DEFECTO_ENV);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(AjustesTest, BuiltInDerivation) {
  EXPECT_EQ(env_passwd(nullptr), nullptr);
  EXPECT_EQ(env_passwd("12345678"), nullptr);
  EXPECT_EQ(env_passwd("1234567890"), nullptr);
  const char* code = "B000000X1";
  EXPECT_EQ(env_passwd(code), code);  // eighth character 'X': the code itself
  const char* p = env_passwd("A12345679");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "A12345679");  // no zero: the code unchanged

  // Zeros are replaced; other characters stay; deterministic.
  const std::string a = env_passwd("A00000012");
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(a.substr(7), "12");
  EXPECT_EQ(a.find('0'), std::string::npos);
  EXPECT_EQ(a[0], 'A');
  EXPECT_EQ(env_passwd("A00000012"), a);
  // The eighth digit changes the substitution.
  EXPECT_NE(std::string(env_passwd("A00000092")), a);

  // Two calls share one area: the second result replaces the first.
  const char* first = env_passwd("A00000012");
  const char* second = env_passwd("B00000034");
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::string(first).substr(7), "34");
}

std::string Hmac(const std::string& secret, const std::string& code) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(code.data()), code.size(), mac, &len);
  std::string hex = Hex(mac, 16);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

TEST_F(AjustesTest, ConfiguredSecret) {
  // The default file under cfg is picked up when present.
  WriteFile(inst_.path("cfg/passwd.secret"), "secreto de la instalacion\n");
  const char* p = env_passwd("A00000012");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), Hmac("secreto de la instalacion", "A00000012"));
  // Every code goes through the secret, also those that were their own password.
  EXPECT_EQ(std::string(env_passwd("B000000X1")), Hmac("secreto de la instalacion", "B000000X1"));

  // The setting names another file.
  WriteFile(inst_.path("tmp/otro"), "otro");
  setenv(ENV_PASSWD_SECRETO, inst_.path("tmp/otro").c_str(), 1);
  EXPECT_EQ(std::string(env_passwd("A00000012")), Hmac("otro", "A00000012"));

  // A configured secret that cannot be used never falls back to the built-in rule.
  setenv(ENV_PASSWD_SECRETO, inst_.path("tmp/falta").c_str(), 1);
  EXPECT_EQ(env_passwd("A00000012"), nullptr);
  WriteFile(inst_.path("tmp/vacio"), "\n");
  setenv(ENV_PASSWD_SECRETO, inst_.path("tmp/vacio").c_str(), 1);
  EXPECT_EQ(env_passwd("A00000012"), nullptr);
}

TEST_F(AjustesTest, DefaultBufferKey) {
  unsigned char k[8];
  ASSERT_TRUE(ClaveDesDefecto(k));
  EXPECT_EQ(Hex(k, 8), "9f36a2b87e150d4b");
  setenv(CLAVE_DES_DEFECTO_ENV, "0123456789abcdef", 1);
  ASSERT_TRUE(ClaveDesDefecto(k));
  EXPECT_EQ(Hex(k, 8), "0123456789abcdef");
  for (const char* bad : {"0123456789ABCDE", "0123456789ABCDEFF", "0123456789ABCDEX"}) {
    setenv(CLAVE_DES_DEFECTO_ENV, bad, 1);
    EXPECT_FALSE(ClaveDesDefecto(k)) << bad;
    EXPECT_EQ(Hex(k, 8), "0123456789abcdef");  // untouched
  }
}

}  // namespace
