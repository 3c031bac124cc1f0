// The RSA key tools against the real programs: generation and export (the
// modulus checked with the system's openssl tool), migration from a
// test-built older store "ckds.rsa" (also through gcprofmigrate), and the
// password check of the own subsystems' keys.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "crypto/pkey.h"
#include "keystore/env_passwd.h"
#include "keytools/gc/perfil_gc_antiguo.h"
#include "keytools/rsa/ckds_rsa.h"
#include "common/misc/lugar.h"
#include "common/testkit/cuenta_ajena.h"
#include "keytools/tests/kit.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"

namespace {

using keytools_test::Herramienta;
using keytools_test::kHmk1;
using keytools_test::Todo;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

const char kLocal[] = "000000001";

class Rsa : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    Perfil_local pl{};
    std::snprintf(pl.codigo_local, sizeof pl.codigo_local, "%s", kLocal);
    ASSERT_EQ(AnadirPerfilLocal(&pl), 0);
  }
  std::string Clave(const std::string& nombre) const { return inst_.path("cfg/.rsa/" + nombre); }
  // The modulus of a key file as the system's openssl tool prints it.
  std::string ModuloOpenssl(const std::string& fichero, bool publica) const {
    std::vector<std::string> args = {"openssl", "rsa", "-in", fichero, "-noout", "-modulus"};
    if (publica) args.push_back("-pubin");
    else args.insert(args.end(), {"-passin", std::string("pass:") + env_passwd(kLocal)});
    const auto r = qvn::test::RunProgram(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t p = r.out.find("Modulus=");
    return p == std::string::npos ? "" : r.out.substr(p + 8, r.out.find('\n', p) - p - 8);
  }

  // A DES store with the key "RSAWORK0000001" and a "ckds.rsa" holding one
  // 1024-bit key pair under `label`; returns the key's modulus (hex).
  std::string AlmacenAntiguo(const std::string& label) {
    auto r = Herramienta({"desmaster", "-", "-"}, kHmk1 + "\n" + kHmk1 + "\n");
    EXPECT_EQ(r.exit_code, 0) << Todo(r);
    r = Herramienta({"desappkey"}, "RSAWORK0000001\n1C1C1C1C1C1C1C1C\n\n");
    EXPECT_EQ(r.exit_code, 0) << Todo(r);
    const unsigned char kDes[8] = {0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C};
    const unsigned char kW1[8] = {0x31, 0x32, 0x34, 0x37, 0x38, 0x3B, 0x3D, 0x3E};
    const unsigned char kW2[8] = {0x40, 0x43, 0x45, 0x46, 0x49, 0x4A, 0x4C, 0x4F};
    EVP_PKEY* k = EVP_RSA_gen(1024);
    EXPECT_NE(k, nullptr);
    auto bytes = [&](const char* nombre, unsigned char out[128]) {
      BIGNUM* bn = nullptr;
      EXPECT_EQ(EVP_PKEY_get_bn_param(k, nombre, &bn), 1);
      EXPECT_EQ(BN_bn2binpad(bn, out, 128), 128);
      BN_clear_free(bn);
    };
    RegistroCkdsRsa cab{}, e{};
    std::memset(&cab, ' ', sizeof cab);
    std::memcpy(cab.label, "00000000000000", 14);
    cab.estado = 'A';
    unsigned char* c = reinterpret_cast<unsigned char*>(&cab);
    std::memcpy(c + CKDS_RSA_CAB_LABEL_DES, "RSAWORK0000001", 14);
    Cifra(kDes, kW1, 8, c + CKDS_RSA_CAB_CLAVE_PUBLICA);
    Cifra(kDes, kW2, 8, c + CKDS_RSA_CAB_CLAVE_PRIVADA);
    std::memset(&e, ' ', sizeof e);
    std::string l14 = label;
    l14.resize(14, ' ');
    std::memcpy(e.label, l14.data(), 14);
    e.estado = 'A';
    unsigned char n[128], ex[128], d[128];
    bytes(OSSL_PKEY_PARAM_RSA_N, n);
    bytes(OSSL_PKEY_PARAM_RSA_E, ex);
    bytes(OSSL_PKEY_PARAM_RSA_D, d);
    Cifra(kW1, n, 128, e.modulo);
    Cifra(kW1, ex, 128, e.exponente);
    Cifra(kW2, d, 128, e.privado);
    RegistroCkdsRsa otra = e;  // an entry not in use comes first
    otra.estado = 'B';
    std::string s(reinterpret_cast<char*>(&cab), sizeof cab);
    s.append(reinterpret_cast<char*>(&otra), sizeof otra);
    s.append(reinterpret_cast<char*>(&e), sizeof e);
    WriteFile(inst_.path("ckds.rsa"), s);
    char m[1025], x[1025], err[256];
    EXPECT_EQ(QVNCR_PKEY_export_rsa(k, m, x, sizeof m, err), 1);
    EVP_PKEY_free(k);
    return m;
  }
  // Single DES in CBC mode from a zero chaining value.
  static void Cifra(const unsigned char clave[8], const unsigned char* in, size_t n, unsigned char* out) {
    DesBlock k, cv{}, b;
    BytesToBlock(clave, &k);
    DesSchedule ks;
    des_schedule(&k, &ks);
    for (size_t i = 0; i < n; i += 8) {
      BytesToBlock(in + i, &b);
      b.h[0] ^= cv.h[0];
      b.h[1] ^= cv.h[1];
      cv = DesCifraBloque(ks, b);
      BlockToBytes(&cv, out + i);
    }
  }
};

TEST_F(Rsa, GenerateAndExport) {
  auto r = Herramienta({"rsagen", "-n1024", "k1"});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_EQ(r.out, "k1: OK\n");
  struct stat st {};
  ASSERT_EQ(::stat(Clave("k1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(Clave("k1")).find("ENCRYPTED PRIVATE KEY"), std::string::npos);

  r = Herramienta({"rsaexport", "k1"});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  ASSERT_EQ(r.out.size(), 512u);
  EXPECT_EQ(r.out.substr(0, 256), ModuloOpenssl(Clave("k1"), false));
  EXPECT_EQ(r.out.substr(256), std::string(250, '0') + "010001");

  // "--" ends the options: "-a" is an alias.
  r = Herramienta({"rsagen", "-n1024", "--", "-a"});
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_TRUE(FileExists(Clave("-a")));
  EXPECT_FALSE(FileExists(Clave("--")));

  struct Caso {
    std::vector<std::string> args;
    int salida;
    const char* texto;
  } casos[] = {
      {{"rsagen", "-n1000", "k2"}, 1, "con -n debe indicar 1024, 2048 0 4096"},
      {{"rsagen", "-x", "k2"}, 1, ": argumento invalido"},
      {{"rsagen", "-n1024", "../k2"}, 2, "alias invalido"},
      // A name no profile can give a key (profiles store labels without
      // surrounding blanks, of up to 14 bytes).
      {{"rsagen", "-n1024", "k2 "}, 2, "k2 : alias invalido: nombre de clave 'k2 ': con blancos al principio o al final"},
      {{"rsagen", "-n1024", "k2345678901234X"}, 2, "alias invalido: nombre de clave k2345678901234X: hasta 14 bytes (15 dados)"},
      {{"rsaexport"}, 1, "Uso: rsaexport alias"},
      {{"rsaexport", "nohay"}, 2, "nohay: [PKEY_read]"},
  };
  for (const Caso& c : casos) {
    r = Herramienta(c.args);
    EXPECT_EQ(r.exit_code, c.salida) << Todo(r);
    EXPECT_NE(Todo(r).find(c.texto), std::string::npos) << Todo(r);
  }
  EXPECT_FALSE(FileExists(Clave("k2")));
  EXPECT_FALSE(FileExists(Clave("k2 ")));
  EXPECT_FALSE(FileExists(Clave("k2345678901234X")));
  EXPECT_FALSE(FileExists(inst_.path("cfg/k2")));
  EXPECT_EQ(Herramienta({"rsagen"}).exit_code, 0);
}

// A key generated over an existing one keeps the replaced key beside it,
// under a name that never overwrites an earlier kept key, and says where.
TEST_F(Rsa, RegeneratingKeepsTheReplacedKeysAndNamesThem) {
  ASSERT_EQ(Herramienta({"rsagen", "-n1024", "k1"}).exit_code, 0);
  const std::string primera = ReadFile(Clave("k1"));
  auto r = Herramienta({"rsagen", "-n1024", "k1"});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_EQ(r.out, "k1: OK (la clave anterior queda en " + Clave("k1.anterior") + ")\n");
  const std::string segunda = ReadFile(Clave("k1"));
  EXPECT_EQ(ReadFile(Clave("k1.anterior")), primera);
  EXPECT_NE(segunda, primera);

  r = Herramienta({"rsagen", "-n1024", "k1"});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_EQ(r.out, "k1: OK (la clave anterior queda en " + Clave("k1.anterior.2") + ")\n");
  EXPECT_EQ(ReadFile(Clave("k1.anterior")), primera);
  EXPECT_EQ(ReadFile(Clave("k1.anterior.2")), segunda);
  struct stat st {};
  ASSERT_EQ(::stat(Clave("k1.anterior.2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The kept key still opens under the installation's key-file password.
  EXPECT_FALSE(ModuloOpenssl(Clave("k1.anterior"), false).empty());
}

// Another account plants, over and over, a link to `victima` at the name a
// door writes a key under first (".<name>.nueva" in `dir`), as long as the
// object lives.
class EnlaceEnBucle {
 public:
  EnlaceEnBucle(const std::string& dir, const std::string& nombre, const std::string& victima) {
    const std::string temporal = "." + nombre + ".nueva", mio = ".enlace." + nombre;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(qvn::test::kGidAjeno) != 0 ||
          ::setuid(qvn::test::kUidAjeno) != 0)
        ::_exit(1);
      for (;;) {
        ::unlink(mio.c_str());
        if (::symlink(victima.c_str(), mio.c_str()) == 0) ::rename(mio.c_str(), temporal.c_str());
      }
    }
    // It runs: its link is there.
    const std::string ruta = dir + "/" + temporal;
    EXPECT_TRUE(qvn::test::EsperaHasta([&] {
      struct stat st {};
      return ::lstat(ruta.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }));
  }
  ~EnlaceEnBucle() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  EnlaceEnBucle(const EnlaceEnBucle&) = delete;
  EnlaceEnBucle& operator=(const EnlaceEnBucle&) = delete;

 private:
  pid_t pid_ = -1;
};

// The key directory each key door writes into is the installation's own:
// reached through the installation's own link, refused when it is another
// account's link, or a directory another account can write (named with its
// mode and owner), while that account loops a link to a file outside at the
// name the door writes first: the file stays as it was.
TEST_F(Rsa, EveryKeyDoorWritesOnlyIntoTheInstallationsOwnKeyDirectory) {
  const bool root = ::geteuid() == 0;
  const std::string rsa = inst_.path("cfg/.rsa"), real = inst_.path("claves"), victima = inst_.path("victima");
  WriteFile(victima, "de root\n");
  ASSERT_EQ(::chmod(victima.c_str(), 0644), 0);
  const std::string ajena = CuentaDe(qvn::test::kUidAjeno), propia = CuentaDe(::geteuid());
  enum Forma { kEnlacePropio, kEnlaceAjeno, kModo1777, kDeOtraCuenta };
  const struct {
    const char* nombre;
    Forma forma;
    std::string motivo;  // "" : written through the link
  } casos[] = {
      {"enlace propio", kEnlacePropio, ""},
      {"enlace de otra cuenta", kEnlaceAjeno,
       rsa + ": enlace simbolico de " + ajena + ", no de " + (root ? "root" : propia + " ni de root") + ": no se sigue"},
      {"modo 1777", kModo1777,
       rsa + ": directorio de claves de " + propia + " con modo 1777: otra cuenta puede escribir en el"},
      {"de otra cuenta", kDeOtraCuenta,
       rsa + ": directorio de claves de " + ajena + " con modo 0700: otra cuenta puede escribir en el"},
  };
  // Each door and the key file it writes (key management names its own,
  // and reaches the key directory by a path of its own).
  const struct {
    const char* nombre;
    std::vector<std::string> args;
    std::string clave;
  } puertas[] = {
      {"rsagen", {qvn::test::BinPath("rsagen"), "-n1024", "K"}, "K"},
      {"qvnpareja clave", {qvn::test::BinPath("qvnpareja"), "clave", "K", inst_.path("K.pub"), "-b", "1024"}, "K"},
      {"qvnpareja gestion",
       {qvn::test::BinPath("qvnpareja"), "gestion", "A", "000000002", inst_.path("gc.claves"), "-b", "1024"},
       "PA00000000101"},
  };
  for (const auto& c : casos) {
    if (!root && c.forma != kEnlacePropio && c.forma != kModo1777) {
      std::cout << "[ SALTADO ] " << c.nombre << ": sin root no se hace nada de otra cuenta\n";
      continue;
    }
    for (const auto& p : puertas) {
      SCOPED_TRACE(std::string(c.nombre) + ", " + p.nombre);
      std::filesystem::remove_all(rsa);
      std::filesystem::remove_all(real);
      ::unlink(inst_.path("K.pub").c_str());
      for (const char* f : {"cfg/claves_gc.dat", "gc.claves"}) ::unlink(inst_.path(f).c_str());
      ASSERT_EQ(::mkdir(real.c_str(), 0750), 0);
      if (c.forma == kEnlacePropio || c.forma == kEnlaceAjeno) {
        ASSERT_EQ(::symlink(real.c_str(), rsa.c_str()), 0);
        if (c.forma == kEnlaceAjeno) {
          ASSERT_EQ(::lchown(rsa.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
        }
      } else {
        ASSERT_EQ(::mkdir(rsa.c_str(), 0700), 0);
        if (c.forma == kModo1777) {
          ASSERT_EQ(::chmod(rsa.c_str(), 01777), 0);
        }
        if (c.forma == kDeOtraCuenta) {
          ASSERT_EQ(::chown(rsa.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
        }
      }
      std::unique_ptr<EnlaceEnBucle> bucle;
      if (c.forma == kModo1777 && root) bucle = std::make_unique<EnlaceEnBucle>(rsa, p.clave, victima);
      const auto r = qvn::test::RunProgram(p.args);
      bucle.reset();
      if (c.motivo.empty()) {
        EXPECT_EQ(r.exit_code, 0) << Todo(r);
        EXPECT_NE(ReadFile(real + "/" + p.clave).find("ENCRYPTED PRIVATE KEY"), std::string::npos);
      } else {
        EXPECT_EQ(r.exit_code, 2) << Todo(r);
        EXPECT_NE(Todo(r).find(c.motivo), std::string::npos) << Todo(r);
        EXPECT_FALSE(FileExists(real + "/" + p.clave));
        EXPECT_FALSE(FileExists(rsa + "/" + p.clave));
      }
      EXPECT_EQ(ReadFile(victima), "de root\n");
    }
  }
}

TEST_F(Rsa, MigrationFromTheOlderStore) {
  const std::string modulo = AlmacenAntiguo("CLAVE01");
  auto r = Herramienta({"convrsa", "-p", "-l000000001", "CLAVE01"});
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("[RSA][PUB CLAVE01][PRIV CLAVE01]:OK"), std::string::npos) << Todo(r);
  EXPECT_EQ(ModuloOpenssl(Clave("CLAVE01"), false), modulo);

  // The public half never takes the private key's place (2: not migrated).
  const std::string privada = ReadFile(Clave("CLAVE01"));
  r = Herramienta({"convrsa", "CLAVE01"});
  EXPECT_EQ(r.exit_code, 2) << Todo(r);
  EXPECT_NE(r.out.find("[RSA][PUB CLAVE01][PRIV ]:" + Clave("CLAVE01") +
                       " es una clave privada: no se sustituye por una clave publica"),
            std::string::npos)
      << Todo(r);
  EXPECT_EQ(ReadFile(Clave("CLAVE01")), privada);
  // The pair again: the key file replaced is kept, and named.
  r = Herramienta({"convrsa", "-p", "-l000000001", "CLAVE01"});
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("[RSA][PUB CLAVE01][PRIV CLAVE01]:OK (la clave anterior queda en " + Clave("CLAVE01.anterior") +
                       ")"),
            std::string::npos)
      << Todo(r);
  EXPECT_EQ(ReadFile(Clave("CLAVE01.anterior")), privada);
  // Under a name of its own the public half migrates.
  ASSERT_EQ(::rename(Clave("CLAVE01").c_str(), Clave("PRIVADA01").c_str()), 0);
  r = Herramienta({"convrsa", "CLAVE01"});
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("[RSA][PUB CLAVE01][PRIV ]:OK"), std::string::npos) << Todo(r);
  EXPECT_EQ(ModuloOpenssl(Clave("CLAVE01"), true), modulo);

  // Nothing migrated: never 0, and the reason said (1 a command line
  // refused, 2 a migration that failed).
  const std::string migrada = ReadFile(Clave("CLAVE01"));
  struct Caso {
    std::vector<std::string> args;
    int salida;
    const char* texto;
  } casos[] = {
      {{"convrsa", "OTRA"}, 2, "[ERROR][OTRA][]:no encontrada"},
      {{"convrsa", "-pOTRA", "CLAVE01"}, 2, "[ERROR][CLAVE01][OTRA]:no encontrada"},
      {{"convrsa", "-x", "CLAVE01"}, 1, "Opcion ilegal -- x"},
      {{"convrsa"}, 1, "Error - falta <label_publica>"},
      {{"convrsa", "CLAVE01LARGA001"}, 1, "label invalida: nombre de clave CLAVE01LARGA001: hasta 14 bytes (15 dados)"},
      {{"convrsa", "-pCLAVE01 ", "CLAVE01"}, 1, "label invalida: nombre de clave 'CLAVE01 ': con blancos"},
  };
  for (const Caso& c : casos) {
    r = Herramienta(c.args);
    EXPECT_EQ(r.exit_code, c.salida) << Todo(r);
    EXPECT_NE(Todo(r).find(c.texto), std::string::npos) << Todo(r);
  }
  ::unlink(inst_.path("ckds.rsa").c_str());
  r = Herramienta({"convrsa", "CLAVE01"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("ckds.rsa: No such file or directory"), std::string::npos) << Todo(r);
  EXPECT_EQ(ReadFile(Clave("CLAVE01")), migrada);
}

// One old profile entry (Unix or Windows layout).
template <class E>
std::string Entrada(char tipo, const char* remoto, char letra, const char* label, int estado, int version,
                    char marca = 'A', bool big_endian = false) {
  E e{};
  e.tipo = tipo;
  std::snprintf(e.local, sizeof e.local, "%s", kLocal);
  std::snprintf(e.remoto, sizeof e.remoto, "%s", remoto);
  e.letra = letra;
  std::snprintf(e.descripcion, sizeof e.descripcion, "MIGRADO");
  std::snprintf(tipo == 'R' ? e.label_remota : e.label_local, 13, "%s", label);
  e.firmante = ' ';
  auto n = [&](int v) { return big_endian ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))) : v; };
  e.versiones[0].estado = n(estado);
  e.versiones[0].version = n(version);
  std::snprintf(e.versiones[0].creacion, sizeof e.versiones[0].creacion, "20250101101010");
  std::snprintf(e.aplicacion, sizeof e.aplicacion, "DIREZE");
  e.marca = marca;
  return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}

TEST_F(Rsa, ProfileMigrationRunsConvrsa) {
  AlmacenAntiguo("CLAVEREM01");
  ASSERT_EQ(::symlink(qvn::test::BinPath("convrsa").c_str(), inst_.path("bin/convrsa").c_str()), 0);
  // Unix layout: a remote subsystem whose key migrates (big-endian numbers),
  // a skipped entry, an association (nothing to run) and an own subsystem
  // whose active key has no entry in the old store.
  const std::string unix_fichero = inst_.path("perfiles.gc");
  WriteFile(unix_fichero, Entrada<EntradaGCUnix>('R', "000000002", 'R', "CLAVEREM", 3, 1, 'A', true) +
                             Entrada<EntradaGCUnix>('R', "000000003", 'S', "OTRA", 3, 1, 'B') +
                             Entrada<EntradaGCUnix>('L', "000000002", 'P', "PROPIA", 3, 1) +
                             Entrada<EntradaGCUnix>('L', "000000000", 'P', "PROPIA", 18, 1) +
                             Entrada<EntradaGCUnix>('R', "000000004", 'T', "CUARTA", 0, 0));
  auto r = Herramienta({"gcprofmigrate", unix_fichero});
  EXPECT_EQ(r.exit_code, 254) << Todo(r);
  EXPECT_NE(r.out.find("R-R-000000001-000000002: OK"), std::string::npos) << Todo(r);
  EXPECT_NE(r.out.find("L-P-000000001-000000002: OK"), std::string::npos) << Todo(r);
  EXPECT_NE(r.err.find("ERROR P-000000001-000000000: Clave 0 no migrada"), std::string::npos) << Todo(r);
  EXPECT_NE(r.err.find("ERROR: No se han migrado todos los subsistemas."), std::string::npos);
  EXPECT_EQ(r.out.find("000000004"), std::string::npos);  // the reading stopped
  EXPECT_TRUE(FileExists(Clave("CLAVEREM01")));
  const CodigosSubsistemaGC cod = {"000000001", "000000002", 'R'};
  char label[GC_LABEL_VERSION];
  EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cod, label), 1);
  EXPECT_STREQ(label, "CLAVEREM01");

  // Windows layout with -a: the failed entry is left and the reading goes on.
  const std::string win = inst_.path("perfiles.w");
  WriteFile(win, Entrada<EntradaGCWin>('L', "000000000", 'Q', "PROPIAQ", 18, 1) +
                     Entrada<EntradaGCWin>('R', "000000004", 'T', "CUARTA", 0, 0) +
                     Entrada<EntradaGCWin>('R', "00000/005", 'U', "../X", 3, 1));
  r = Herramienta({"gcprofmigrate", "-w", "-a", win});
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("R-T-000000001-000000004: OK"), std::string::npos) << Todo(r);
  EXPECT_NE(r.err.find("ERROR Q-000000001-000000000: Clave 0 no migrada"), std::string::npos) << Todo(r);
  EXPECT_NE(r.err.find("datos del subsistema invalidos"), std::string::npos) << Todo(r);
  EXPECT_FALSE(FileExists(inst_.path("X01")));

  r = Herramienta({"gcprofmigrate"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("debe indicar el fichero de perfiles a migrar"), std::string::npos);
}

TEST_F(Rsa, OwnKeysOpenedWithAFormerPasswordAreRewrittenOnlyWithU) {
  // Keys written under the built-in derivation, before a secret existed.
  SubsistemaGC p{};
  p.tipo = 'L';
  std::snprintf(p.local, sizeof p.local, "%s", kLocal);
  std::snprintf(p.remoto, sizeof p.remoto, "%s", GC_REMOTO_PROPIO);
  p.letra = 'P';
  ASSERT_EQ(GCCalculaLabelDefecto(&p, 0), 0);
  ASSERT_EQ(GCGeneraNuevasClavesRSA(&p, 0, 1024, 0), 0);
  ASSERT_EQ(GCGenerarSubsistema(&p), 0);
  const std::string fichero = Clave("PP00000000101");
  const std::string antes = ReadFile(fichero);
  WriteFile(inst_.path("secreto"), "secreto-nuevo\n");
  const std::vector<std::string> env = {"QVN_PASSWD_SECRET=" + inst_.path("secreto")};

  auto r = Herramienta({"revisagc"}, "", env);
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.err.find("[revisagc][Password incorrecta][P][000000001][v1]"), std::string::npos) << Todo(r);
  EXPECT_EQ(ReadFile(fichero), antes);
  EXPECT_FALSE(FileExists(fichero + ".anterior"));

  // With -u the key is rewritten under the current password; the file it
  // replaces is kept, and the line names where.
  r = Herramienta({"revisagc", "-l000000001", "-sP", "-u"}, "", env);
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.err.find("[revisagc][New Password][P][000000001][v1]: Clave 1024 (la clave anterior queda en " +
                       fichero + ".anterior)"),
            std::string::npos)
      << Todo(r);
  EXPECT_NE(r.err.find("[revisagc][Claves modificadas=1][retorno=0]"), std::string::npos) << Todo(r);
  const std::string reescrita = ReadFile(fichero);
  EXPECT_NE(reescrita, antes);
  EXPECT_EQ(ReadFile(fichero + ".anterior"), antes);
  ::setenv("QVN_PASSWD_SECRET", inst_.path("secreto").c_str(), 1);
  char err[256];
  EVP_PKEY* k = QVNCR_PKEY_read(inst_.path("cfg/.rsa").c_str(), "PP00000000101", 0, env_passwd(kLocal), err);
  EXPECT_NE(k, nullptr) << err;
  QVNCR_PKEY_free(k);
  ::unsetenv("QVN_PASSWD_SECRET");

  // A key that opens with no password at all: status 1. Another former
  // secret (candidate 10) opens it, and the earlier kept key stays.
  WriteFile(inst_.path("otro"), "secreto-viejo\n");
  std::vector<std::string> env2 = env;
  r = Herramienta({"revisagc", "-u"}, "", {"QVN_PASSWD_SECRET=" + inst_.path("otro")});
  EXPECT_EQ(r.exit_code, 1) << Todo(r);
  EXPECT_NE(r.err.find("[revisagc][PKEY_read]"), std::string::npos) << Todo(r);
  env2.push_back("QVN_PASSWD_SECRET_ANTERIOR=" + inst_.path("secreto"));
  env2[0] = "QVN_PASSWD_SECRET=" + inst_.path("otro");
  r = Herramienta({"revisagc", "-u"}, "", env2);
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.err.find("[Claves modificadas=1]"), std::string::npos) << Todo(r);
  EXPECT_EQ(ReadFile(fichero + ".anterior.2"), reescrita);
  EXPECT_EQ(ReadFile(fichero + ".anterior"), antes);

  // A rewrite asked for and not done ends with status 1 and says why; the
  // key file stays as it was. The key now opens only with "otro".
  const std::string ultima = ReadFile(fichero);
  for (int n = 3; n <= 999; ++n) WriteFile(fichero + ".anterior." + std::to_string(n), "");
  const struct {
    std::vector<std::string> env;
    const char* texto;
  } sin_reescribir[] = {
      // Every name a former key is kept under is taken.
      {{"QVN_PASSWD_SECRET=" + inst_.path("secreto"), "QVN_PASSWD_SECRET_ANTERIOR=" + inst_.path("otro")},
       "[revisagc][Clave no reescrita][P][000000001][v1]:no se guarda la clave existente, no se escribe otra"},
      // No current password to rewrite it under (the secret cannot be read).
      {{"QVN_PASSWD_SECRET=" + inst_.path("nohay"), "QVN_PASSWD_SECRET_ANTERIOR=" + inst_.path("otro")},
       "[revisagc][Sin password actual][P][000000001][v1]: no se reescribe la clave PP00000000101"},
  };
  for (const auto& c : sin_reescribir) {
    r = Herramienta({"revisagc", "-u"}, "", c.env);
    EXPECT_EQ(r.exit_code, 1) << Todo(r);
    EXPECT_NE(r.err.find(c.texto), std::string::npos) << Todo(r);
    EXPECT_NE(r.err.find("[Claves modificadas=0][retorno=1]"), std::string::npos) << Todo(r);
    EXPECT_EQ(ReadFile(fichero), ultima);
  }

  // Refused, or asked to correct the keys of subsystems there are none of:
  // status 1 and the reason, nothing rewritten.
  const struct {
    std::vector<std::string> args;
    const char* texto;
  } mal[] = {
      {{"revisagc", "-x"}, "Opcion ilegal -- x"},
      {{"revisagc", "-s "}, "-s (subsistema): una letra o una cifra: ' '"},
      {{"revisagc", "-s"}, "-s (subsistema): una letra o una cifra: ''"},
      {{"revisagc", "-u", "-sZ"},
       "[revisagc][Sin subsistemas propios][local=*][subsistema=Z]: no se corrige ninguna clave"},
      {{"revisagc", "-u", "-l000000009"},
       "[revisagc][Sin subsistemas propios][local=000000009][subsistema=*]: no se corrige ninguna clave"},
  };
  for (const auto& c : mal) {
    r = Herramienta(c.args);
    EXPECT_EQ(r.exit_code, 1) << Todo(r);
    EXPECT_NE(r.err.find(c.texto), std::string::npos) << Todo(r);
    EXPECT_EQ(ReadFile(fichero), ultima);
  }
}

}  // namespace
