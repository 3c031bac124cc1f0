// Writing the DES key store: adding and replacing keys, installing and
// changing the master key, and the lock / temporary-file discipline under
// concurrent writers and crashes.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "keystore/ckds_interno.h"
#include "keystore/ckds_registro.h"
#include "keystore/tests/ckds_prueba.h"

namespace {

using ckds_prueba::B;
using ckds_prueba::CkdsTest;
using ckds_prueba::Igual;
using qvn::test::FileExists;
using qvn::test::ReadFile;

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

TEST_F(CkdsTest, AddAndReplaceKeys) {
  CreaAlmacen();
  const DesBlock nueva = B("0E329232EA6D0D73");
  // Adding an existing label with the must-be-new flag: 97, store unchanged.
  const std::string before = ReadFile(Almacen());
  EXPECT_EQ(CkdsAltaClave(ckds_prueba::kSimpleLabel, &nueva, 1, true), CKDS_NO_ENCONTRADA);
  EXPECT_EQ(ReadFile(Almacen()), before);
  // Without the flag the entry is replaced in place (same offset, one key).
  ASSERT_EQ(CkdsAltaClave(ckds_prueba::kSimpleLabel, &nueva, 1, false), CKDS_OK);
  DesKeySet set{};
  long offset = 0;
  ASSERT_EQ(find_key_record(ckds_prueba::kSimpleLabel, &set, &offset), CKDS_OK);
  EXPECT_EQ(offset, static_cast<long>(16 * CKDS_REGISTRO + 14));
  EXPECT_TRUE(Igual(set.k[0], BajoHmk("0E329232EA6D0D73")));
  // A shorter label is padded with blanks and appended.
  ASSERT_EQ(CkdsAltaClave("CORTO", &nueva, 1, true), CKDS_OK);
  EXPECT_EQ(ReadFile(Almacen()).substr(18 * CKDS_REGISTRO, 14), "CORTO         ");
  ASSERT_EQ(find_key_record("CORTO", &set, nullptr), CKDS_OK);

  struct Bad {
    const char* label;
    int n;
    int rc;
  };
  const Bad bad[] = {{"SI000000000007", 1, CKDS_NO_ENCONTRADA},
                     {"TWO\nLINES", 1, CKDS_TAMANO},
                     {"NOKEYS", 0, CKDS_TAMANO},
                     {"THREEKEYS", 3, CKDS_TAMANO}};
  const DesBlock three[3] = {nueva, nueva, nueva};
  const std::string after = ReadFile(Almacen());
  for (const Bad& b : bad) EXPECT_EQ(CkdsAltaClave(b.label, three, b.n, false), b.rc) << b.label;
  EXPECT_EQ(ReadFile(Almacen()), after);
}

TEST_F(CkdsTest, AddWithoutStoreOrMasterKey) {
  const DesBlock k = B("0E329232EA6D0D73");
  EXPECT_EQ(CkdsAltaClave("APL", &k, 1, true), CKDS_NO_ABRE);
  qvn::test::WriteFile(Almacen(), "");
  EXPECT_EQ(CkdsAltaClave("APL", &k, 1, true), CKDS_HMK);
}

// A change of master key re-enciphers every entry: the labelled keys still
// encipher exactly as before; the old master key is no longer accepted.
TEST_F(CkdsTest, ChangeMasterKeyKeepsEveryKey) {
  CreaAlmacen();
  auto cipher_with = [&](const char* label) {
    DesKeySet set{};
    EXPECT_EQ(find_key_record(label, &set, nullptr), CKDS_OK);
    std::string buf = "sixteen byte msg";
    if (set.n == 1) {
      EXPECT_EQ(CifrarDES(&set.k[0], U(buf), 16, nullptr, CKDS_MODO_CBC), CKDS_OK);
    } else {
      EXPECT_EQ(CifrarTDES(&set, U(buf), 16, nullptr, CKDS_MODO_CBC), CKDS_OK);
    }
    return qvn::test::Hex(buf);
  };
  const std::string s1 = cipher_with(ckds_prueba::kSimpleLabel);
  const std::string s2 = cipher_with(ckds_prueba::kDobleLabel);
  const std::string kek = ReadFile(inst_.path("cfg/ckds.kek"));

  const DesBlock old_hmk[2] = {B(ckds_prueba::kHmk1), B(ckds_prueba::kHmk2)};
  const DesBlock new_hmk[2] = {B("8F4C7A1B2C3D4E5F"), B("0B1C2D3E4F5A6B7C")};
  EXPECT_EQ(CkdsComparaHMK(old_hmk), 0);
  EXPECT_EQ(CkdsComparaHMK(new_hmk), 1);
  ASSERT_EQ(CkdsInstalaHMK(new_hmk), CKDS_OK) << CkdsDetalleError();
  EXPECT_EQ(CkdsComparaHMK(new_hmk), 0);
  EXPECT_EQ(ReadFile(inst_.path("cfg/ckds.kek")), kek);  // the key-encrypting key stays

  CkdsOlvidaHMK();  // as a new process would
  EXPECT_EQ(CkdsComparaHMK(new_hmk), 0);
  EXPECT_EQ(cipher_with(ckds_prueba::kSimpleLabel), s1);
  EXPECT_EQ(cipher_with(ckds_prueba::kDobleLabel), s2);
}

TEST_F(CkdsTest, CompareWithoutStoreAndReadAnotherStore) {
  const DesBlock hmk[2] = {B(ckds_prueba::kHmk1), B(ckds_prueba::kHmk2)};
  EXPECT_EQ(CkdsComparaHMK(hmk), 2);
  CreaAlmacen();
  // Another installation's store is read with its own key-encrypting key.
  std::rename(Almacen().c_str(), inst_.path("tmp/otro.des").c_str());
  std::rename(inst_.path("cfg/ckds.kek").c_str(), inst_.path("tmp/otro.kek").c_str());
  DesBlock got[2];
  ASSERT_EQ(CkdsLeeHMKFichero(inst_.path("tmp/otro.des").c_str(), inst_.path("tmp/otro.kek").c_str(), got), CKDS_OK);
  EXPECT_TRUE(Igual(got[0], hmk[0]));
  EXPECT_TRUE(Igual(got[1], hmk[1]));
  EXPECT_EQ(CkdsLeeHMKFichero(inst_.path("tmp/nada.des").c_str(), inst_.path("tmp/otro.kek").c_str(), got),
            CKDS_NO_ABRE);
  EXPECT_EQ(CkdsLeeHMKFichero(inst_.path("tmp/otro.des").c_str(), inst_.path("tmp/nada.kek").c_str(), got),
            CKDS_HMK);
}

// A writer waits while another process holds the store lock, and completes
// once it is released.
TEST_F(CkdsTest, WriterWaitsForTheLockOfAnotherProcess) {
  CreaAlmacen();
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    {
      CkdsBloqueo lock;
      if (lock.ok()) {
        char c = 'r';
        if (write(ready[1], &c, 1) == 1 && read(release[0], &c, 1) == 1) code = 0;
      }
    }
    _exit(code);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_FALSE(CkdsBloqueoLibre());

  std::atomic<bool> done{false};
  std::atomic<int> rc{0};
  std::thread writer([&] {
    const DesBlock k = B("0E329232EA6D0D73");
    rc = CkdsAltaClave("ESPERA", &k, 1, true);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "the writer did not wait for the lock";
  DesKeySet set{};
  EXPECT_EQ(find_key_record("ESPERA", &set, nullptr), CKDS_NO_ENCONTRADA);  // readers are not blocked

  c = 'g';
  ASSERT_EQ(write(release[1], &c, 1), 1);
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(rc.load(), CKDS_OK);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(find_key_record("ESPERA", &set, nullptr), CKDS_OK);
  EXPECT_TRUE(CkdsBloqueoLibre());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// A writer that dies after writing its temporary file and before renaming
// it leaves the old store intact; the next writer succeeds.
TEST_F(CkdsTest, CrashBeforeRenameLeavesTheOldStore) {
  CreaAlmacen();
  const std::string before = ReadFile(Almacen());
  for (int which = 0; which < 2; ++which) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ckds_interno::g_antes_de_renombrar = [] { _exit(7); };
      const DesBlock k = B("0E329232EA6D0D73");
      const DesBlock hmk[2] = {B("8F4C7A1B2C3D4E5F"), B("0B1C2D3E4F5A6B7C")};
      if (which == 0) CkdsAltaClave("PERDIDA", &k, 1, true);
      if (which == 1) CkdsInstalaHMK(hmk);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(ReadFile(Almacen()), before) << which;
    EXPECT_TRUE(FileExists(Almacen() + ".tmp"));
  }
  CkdsOlvidaHMK();
  DesKeySet set{};
  EXPECT_EQ(find_key_record("PERDIDA", &set, nullptr), CKDS_NO_ENCONTRADA);
  const DesBlock hmk[2] = {B(ckds_prueba::kHmk1), B(ckds_prueba::kHmk2)};
  EXPECT_EQ(CkdsComparaHMK(hmk), 0);
  const DesBlock k = B("0E329232EA6D0D73");
  ASSERT_EQ(CkdsAltaClave("DESPUES", &k, 1, true), CKDS_OK);
  EXPECT_EQ(find_key_record("DESPUES", &set, nullptr), CKDS_OK);
  EXPECT_FALSE(FileExists(Almacen() + ".tmp"));
}

}  // namespace
