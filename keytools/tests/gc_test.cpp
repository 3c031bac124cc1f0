// The key-management subsystem tools against the real programs: the key
// cycle between two installations A and B through gcinsert, gcinsertlocal
// and gcshow (A's export made with the library, as the menu makes it), and
// the files and restrictions that must be refused with nothing changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/pkey.h"
#include "keytools/comun/herramientas.h"
#include "keytools/tests/kit.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"
#include "platform/perfil/tests/como_antes.h"
#include "platform/utiles/ficheros.h"

namespace {

using keytools_test::EnvDe;
using keytools_test::Herramienta;
using keytools_test::Todo;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

const char kA[] = "000000001";
const char kB[] = "000000002";

class Gc : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    for (const char* l : {"A", "B"}) {
      for (const char* d : {"", "/cfg", "/tmp", "/bin"}) ::mkdir(inst_.path(std::string(l) + d).c_str(), 0775);
      // The entity each installation is: gcinsert takes files for it only.
      En(l[0]);
      Perfil_local local{};
      std::snprintf(local.codigo_local, sizeof local.codigo_local, "%s", l[0] == 'A' ? kA : kB);
      ASSERT_EQ(AnadirPerfilLocal(&local), 0);
    }
  }
  std::string Dir(char lado) const { return inst_.path(std::string(1, lado)); }
  void En(char lado) {
    ::setenv("QVN_HOME", Dir(lado).c_str(), 1);
    ::setenv("QVN_DATA", Dir(lado).c_str(), 1);
  }
  qvn::test::RunResult Gcinsert(char lado, std::vector<std::string> args) {
    args.insert(args.begin(), "gcinsert");
    return Herramienta(args, "", EnvDe(Dir(lado)));
  }
  std::string Almacen(char lado) const {
    const std::string p = Dir(lado) + "/cfg/claves_gc.dat";
    return FileExists(p) ? ReadFile(p) : "";
  }
  // On A: own subsystem `letra` and its association with B (signed by
  // `firmante`); then the key file of its version to export.
  SubsistemaGC Exporta(char letra, char firmante, const std::string& fichero) {
    En('A');
    SubsistemaGC filtro{};
    filtro.tipo = 'L';
    std::snprintf(filtro.local, sizeof filtro.local, "%s", kA);
    std::snprintf(filtro.remoto, sizeof filtro.remoto, "%s", kB);
    filtro.letra = letra;
    SubsistemaGC asoc{};
    if (GCConsultarSubsistema(&filtro, 1, &asoc) != 1) {
      SubsistemaGC propio = filtro;
      std::snprintf(propio.remoto, sizeof propio.remoto, "%s", GC_REMOTO_PROPIO);
      EXPECT_EQ(GCCalculaLabelDefecto(&propio, 0), 0);
      EXPECT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 1024, 0), 0);
      EXPECT_EQ(GCGenerarSubsistema(&propio), 0);
      asoc = propio;
      asoc.firmante = firmante;
      std::snprintf(asoc.aplicacion, sizeof asoc.aplicacion, "DIREZE");
      EXPECT_EQ(GCAsignaSubsistema(kB, &asoc), 0);
    }
    EXPECT_EQ(GCActualizaClaveSubsistemaRSA(&asoc), 0);
    EXPECT_EQ(GCGenerarFicheroEnvio(fichero.c_str(), GC_FICHERO_CLAVES, &asoc), 0);
    return asoc;
  }
  // B's management presentation for A with application DIREZE.
  void PresentacionB() {
    En('B');
    keytools_test::PresentacionGc(kB, kA);
  }
};

TEST_F(Gc, KeyCycleThroughTheCommands) {
  const std::string clv = inst_.path("clv.v01"), cnf = inst_.path("cnf.v01");
  Exporta('X', 0, clv);

  // Refused with nothing changed: another receiver or sender than allowed.
  // A value attached to its letter is read as that option's value.
  for (const auto& opc : std::vector<std::vector<std::string>>{
           {"-r", "000000009"}, {"-l", kA}, {"-r000000009"}, {std::string("-l") + kA}}) {
    std::vector<std::string> args = {"-f", clv};
    args.insert(args.end(), opc.begin(), opc.end());
    const auto r = Gcinsert('B', args);
    EXPECT_NE(r.exit_code, 0) << Todo(r);
    EXPECT_NE(r.out.find("El fichero es de otro local o remoto"), std::string::npos) << Todo(r);
    EXPECT_EQ(Almacen('B'), "");
  }
  // Without -l, only a file for this installation's entity: A's key file,
  // addressed to B, is refused on A and names B; with no local profile
  // nothing says which entity this is, so nothing is inserted.
  const std::string antes_a = Almacen('A');
  auto r = Gcinsert('A', {"-f", clv});
  EXPECT_EQ(r.exit_code, 256 + GC_ERR_CODIGOS) << Todo(r);
  EXPECT_NE(r.out.find("El fichero es de otro local o remoto: local 000000002 distinto de 000000001"),
            std::string::npos)
      << Todo(r);
  EXPECT_EQ(Almacen('A'), antes_a);
  for (const char* d : {"C", "C/cfg", "C/tmp"}) ::mkdir(inst_.path(d).c_str(), 0775);
  r = Gcinsert('C', {"-f", clv});
  EXPECT_EQ(r.exit_code, 256 + GC_ERR_CODIGOS) << Todo(r);
  EXPECT_NE(r.out.find("no hay perfil local"), std::string::npos) << Todo(r);
  EXPECT_EQ(Almacen('C'), "");

  // Without a service application presentation the confirmation is written but not sent.
  r = Gcinsert('B', {"-f", clv, "-l", kB, "-r", kA, "-c", "-g", cnf, "-a", "APLIC1"});
  EXPECT_EQ(r.exit_code, 256 - 17) << Todo(r);
  EXPECT_NE(r.out.find("Se ha incorporado una clave del subsistema (L-R-S): 000000002-000000001-X."),
            std::string::npos)
      << Todo(r);
  EXPECT_NE(r.out.find("No ha venido Firmada."), std::string::npos);
  EXPECT_NE(r.out.find("No existe Presentacion (000000002-000000001-APLIC1).\nLa Aplicacion de Servicio APLIC1 del "
                       "subsistema no es de seis cifras"),
            std::string::npos)
      << Todo(r);
  EXPECT_TRUE(FileExists(cnf));

  // With the presentation: the confirmation becomes its emission file for
  // the send, which fails without a management server: the version is left
  // in 13, the presentation as it was (no entry), and gcinsertlocal records
  // the confirmation as sent once it has left.
  PresentacionB();
  En('B');
  SubsistemaGC rec{};
  rec.tipo = 'R';
  std::snprintf(rec.local, sizeof rec.local, "%s", kB);
  std::snprintf(rec.remoto, sizeof rec.remoto, "%s", kA);
  rec.letra = 'X';
  ASSERT_EQ(GCConsultarSubsistema(&rec, 1, &rec), 1);
  SubsistemaGC cambio = rec;
  std::memset(cambio.aplicacion, 0, sizeof cambio.aplicacion);
  ASSERT_EQ(GCModificarSubsistema(&rec, &cambio), 0);
  r = Gcinsert('B', {"-f", clv, "-c", "-g", cnf});
  EXPECT_EQ(r.exit_code, 256 - 17) << Todo(r);
  EXPECT_NE(r.out.find("No existe Aplicacion de Servicio en el perfil del subsistema."), std::string::npos) << Todo(r);
  // Read again: gcinsert stored the subsystem since.
  ASSERT_EQ(GCConsultarSubsistema(&rec, 1, &rec), 1);
  cambio = rec;
  std::snprintf(cambio.aplicacion, sizeof cambio.aplicacion, "DIREZE");
  ASSERT_EQ(GCModificarSubsistema(&rec, &cambio), 0);
  r = Gcinsert('B', {"-f", clv, "-c"});
  EXPECT_EQ(r.exit_code, 256 - 17) << Todo(r);
  EXPECT_NE(r.out.find("[Fichero Cfg][GCPRES]"), std::string::npos) << Todo(r);
  EXPECT_NE(r.out.find("A\xF1" "adido fichero"), std::string::npos) << Todo(r);
  EXPECT_NE(r.out.find("Error 51 al enviar el fichero por QUIrven."), std::string::npos) << Todo(r);
  char defecto[300];
  ASSERT_EQ(GCDameFicheroEnvioDefecto(GC_FICHERO_CONFIRMACION, &cambio, defecto, sizeof defecto), 0);
  const std::string conf_defecto = std::string(defecto) + ".v01";
  ASSERT_TRUE(FileExists(conf_defecto));
  EXPECT_EQ(GetNumOfFiles("GCPRES"), 0);
  r = Herramienta({"gcshow", "-R", std::string("-l") + kB, std::string("-r") + kA, "-sX"}, "", EnvDe(Dir('B')));
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("[X] [Clave 0] [Version 1] [Estado CONFIRMACION NO ENVIADA]"), std::string::npos) << Todo(r);
  r = Herramienta({"gcinsertlocal", "-f", conf_defecto}, "", EnvDe(Dir('B')));
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("Se ha actualizado la clave de version 01 con fecha de creacion:"), std::string::npos);
  r = Herramienta({"gcshow", "-l" + std::string(kB), "-r" + std::string(kA), "-sX"}, "", EnvDe(Dir('B')));
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("[X] [Clave 0] [Version 1] [Estado ACTIVA]"), std::string::npos) << Todo(r);

  // A takes the confirmation: the version becomes active.
  const std::string antes = Almacen('A');
  r = Gcinsert('A', {"-f", inst_.path("nohay")});
  EXPECT_NE(r.exit_code, 0);
  r = Gcinsert('A', {"-f", cnf, "-c"});
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("Se ha incorporado una confirmacion del subsistema con (L-R-S): 000000001-000000002-X."),
            std::string::npos)
      << Todo(r);
  EXPECT_NE(r.out.find("Se ha activado la clave de version 01"), std::string::npos);
  EXPECT_EQ(r.out.find("Enviando"), std::string::npos);  // a confirmation is never answered
  EXPECT_NE(Almacen('A'), antes);
  r = Herramienta({"gcshow", "-L", "-l" + std::string(kA), "-r" + std::string(kB), "-sX"}, "", EnvDe(Dir('A')));
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("[X] [Clave 0] [Version 1] [Estado ACTIVA]"), std::string::npos) << Todo(r);
  r = Herramienta({"gcshow"}, "", EnvDe(Dir('A')));
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("T Local     Remoto    Sub V_Activa\n"), std::string::npos);
  EXPECT_NE(r.out.find("L 000000001 000000000  X  1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("L 000000001 000000002  X  1\n"), std::string::npos) << r.out;

  // The same confirmation again, or one for a version never exported: refused, nothing changed.
  const std::string despues = Almacen('A');
  r = Gcinsert('A', {"-f", cnf});
  EXPECT_NE(r.exit_code, 0) << Todo(r);
  std::string falsa = ReadFile(cnf);
  falsa[falsa.find("VERSION 01") + 9] = '2';
  WriteFile(inst_.path("falsa"), falsa);
  r = Gcinsert('A', {"-f", inst_.path("falsa")});
  EXPECT_NE(r.exit_code, 0) << Todo(r);
  EXPECT_EQ(Almacen('A'), despues);
}

// A confirmation whose send fails leaves the presentation's emission
// entries as they were, byte for byte: the first one, which stood in a
// spelling an earlier build stored, is put back as it was, not rewritten.
// A key file inserted over another key under a version's name keeps the
// file it replaces beside it, and gcinsert says where; the same key again
// replaces nothing, and a private key under that name is never replaced
// by the public one (refused, naming it).
TEST_F(Gc, UnaClaveSustituidaSeGuardaYLaPrivadaNoSeToca) {
  const std::string clv = inst_.path("clv.v01");
  Exporta('X', 0, clv);
  auto r = Gcinsert('B', {"-f", clv});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  const std::string rsa = Dir('B') + "/cfg/.rsa", nombre = "RX00000000101", ruta = rsa + "/" + nombre;
  const std::string buena = ReadFile(ruta);
  ASSERT_NE(buena, "");
  r = Gcinsert('B', {"-f", clv});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_EQ(r.out.find("La clave sustituida"), std::string::npos) << Todo(r);
  EXPECT_FALSE(FileExists(ruta + ".anterior"));

  char err[QVNCR_ERR_SIZE] = {};
  EVP_PKEY* otra = QVNCR_PKEY_new_rsa(1024, err);
  ASSERT_NE(otra, nullptr) << err;
  ASSERT_EQ(QVNCR_PKEY_write(otra, rsa.c_str(), nombre.c_str(), 1, nullptr, err), 1) << err;
  const std::string publica = ReadFile(ruta);
  r = Gcinsert('B', {"-f", clv});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("La clave sustituida no se pierde: la clave anterior queda en " + ruta + ".anterior.\n"),
            std::string::npos)
      << Todo(r);
  EXPECT_EQ(ReadFile(ruta + ".anterior"), publica);
  EXPECT_EQ(ReadFile(ruta), buena);

  ASSERT_EQ(QVNCR_PKEY_write(otra, rsa.c_str(), nombre.c_str(), 0, nullptr, err), 1) << err;
  QVNCR_PKEY_free(otra);
  const std::string privada = ReadFile(ruta), almacen = Almacen('B');
  r = Gcinsert('B', {"-f", clv});
  EXPECT_NE(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find(ruta + " es una clave privada: no se sustituye por una clave publica"), std::string::npos)
      << Todo(r);
  EXPECT_EQ(ReadFile(ruta), privada);
  EXPECT_EQ(Almacen('B'), almacen);
  EXPECT_FALSE(FileExists(ruta + ".anterior.2"));
}

TEST_F(Gc, ConfirmacionNoEnviadaDejaLaPresentacionComoEstaba) {
  const std::string clv = inst_.path("clv.v01");
  Exporta('X', 0, clv);
  PresentacionB();
  En('B');
  for (const char* nombre : {"/datos/antes.txt", "/datos/otro.txt"}) {
    RegistroFicheroG f{};
    f.tipo = 'F';
    std::snprintf(f.presentacion, sizeof f.presentacion, "GCPRES");
    std::snprintf(f.nombre_fichero, sizeof f.nombre_fichero, "%s", nombre);
    std::snprintf(f.formato, sizeof f.formato, "V");
    std::snprintf(f.longitud_registro, sizeof f.longitud_registro, "00100");
    ASSERT_EQ(AnadirFicheroZOP("GCPRES", &f), 0);
  }
  RegistroFicheroG antigua{};
  unsigned long n = 0;
  ASSERT_EQ(LeerFicheroZOP("GCPRES", &n, &antigua), 0);
  std::memset(antigua.nombre_fichero, 0, sizeof antigua.nombre_fichero);
  std::snprintf(antigua.nombre_fichero, sizeof antigua.nombre_fichero, "/datos/./antes.txt");
  qvn::test::EscribeFicheroComoAntes(Dir('B'), "GCPRES", 1, antigua);
  const auto entradas = [] {
    std::vector<RegistroFicheroG> v;
    unsigned long cursor = 0;
    RegistroFicheroG f{};
    while (LeerFicheroZOP("GCPRES", &cursor, &f) == 0) v.push_back(f);
    return v;
  };
  const std::vector<RegistroFicheroG> antes = entradas();
  ASSERT_EQ(antes.size(), 2u);

  const auto r = Gcinsert('B', {"-f", clv, "-c"});
  EXPECT_EQ(r.exit_code, 256 - 17) << Todo(r);
  EXPECT_NE(r.out.find("Modificar fichero"), std::string::npos) << Todo(r);
  EXPECT_NE(r.out.find("Error 51 al enviar el fichero por QUIrven."), std::string::npos) << Todo(r);
  EXPECT_EQ(r.out.find("no se ha podido dejar como estaba"), std::string::npos) << Todo(r);
  const std::vector<RegistroFicheroG> despues = entradas();
  ASSERT_EQ(despues.size(), antes.size());
  for (size_t i = 0; i < antes.size(); ++i)
    EXPECT_EQ(std::memcmp(&despues[i], &antes[i], sizeof antes[i]), 0) << i << ": " << despues[i].nombre_fichero;
}

TEST_F(Gc, SignedFilesAreEnforced) {
  // Y is exchanged first, then X is signed with Y's active key.
  const std::string y = inst_.path("y.clv"), yc = inst_.path("y.cnf");
  Exporta('Y', 0, y);
  ASSERT_EQ(Gcinsert('B', {"-f", y, "-g", yc}).exit_code, 0);
  ASSERT_EQ(Gcinsert('B', {"-f", y}).exit_code, 0);  // the same key again is harmless
  En('B');
  SubsistemaGC ry{};
  ry.tipo = 'R';
  std::snprintf(ry.local, sizeof ry.local, "%s", kB);
  std::snprintf(ry.remoto, sizeof ry.remoto, "%s", kA);
  ry.letra = 'Y';
  ASSERT_EQ(GCConsultarSubsistema(&ry, 1, &ry), 1);
  ASSERT_EQ(GCGenerarFicheroEnvio(yc.c_str(), GC_FICHERO_CONFIRMACION, &ry), 0);
  ASSERT_EQ(Gcinsert('A', {"-f", yc}).exit_code, 0);

  const std::string x = inst_.path("x.clv");
  Exporta('X', 'Y', x);
  // B's remote subsystem X is declared with signer Y.
  En('B');
  SubsistemaGC rx{};
  rx.tipo = 'R';
  std::snprintf(rx.local, sizeof rx.local, "%s", kB);
  std::snprintf(rx.remoto, sizeof rx.remoto, "%s", kA);
  rx.letra = 'X';
  std::snprintf(rx.label, sizeof rx.label, "REMX");
  rx.firmante = 'Y';
  ASSERT_EQ(GCGenerarSubsistema(&rx), 0);

  const std::string antes = Almacen('B');
  std::string t = ReadFile(x);
  const size_t m = t.find("MODULO ") + 30;
  t[m] = t[m] == '1' ? '2' : '1';
  WriteFile(inst_.path("t.clv"), t);
  auto r = Gcinsert('B', {"-f", inst_.path("t.clv")});
  EXPECT_EQ(r.exit_code, 256 + GC_ERR_FIRMA) << Todo(r);
  EXPECT_NE(r.out.find("La firma del fichero de claves no es valida"), std::string::npos) << Todo(r);
  EXPECT_EQ(Almacen('B'), antes);

  // Unsigned: the file without its FIRMANTE and FIRMA records.
  std::string u = ReadFile(x);
  const size_t fm = u.find("FIRMANTE");
  u = u.substr(0, fm) + u.substr(u.size() - 823);
  WriteFile(inst_.path("u.clv"), u);
  r = Gcinsert('B', {"-f", inst_.path("u.clv")});
  EXPECT_EQ(r.exit_code, 256 + GC_ERR_SIN_FIRMA) << Todo(r);
  EXPECT_EQ(Almacen('B'), antes);
  EXPECT_FALSE(FileExists(Dir('B') + "/cfg/.rsa/REMX01"));

  r = Gcinsert('B', {"-f", x});
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("Viene Firmada con la version:01 del subsistema Y."), std::string::npos) << Todo(r);
  EXPECT_TRUE(FileExists(Dir('B') + "/cfg/.rsa/REMX01"));
}

// gcinsert's output is messages alone: under a UTF-8 locale its Latin-1
// texts are written in UTF-8 on a pipe too, under C as they are, and a
// UTF-8 path given is echoed unchanged in both.
TEST_F(Gc, MessagesToAPipeFollowTheLocaleAndAPathKeepsItsBytes) {
  const std::string clv = inst_.path("clave_a\xC3\xB1o.v01");
  Exporta('X', 0, clv);
  const struct {
    const char* locale;
    std::string texto;
  } casos[] = {{"LC_ALL=C.UTF-8", "fichero de confirmaci\xC3\xB3n."}, {"LC_ALL=C", "fichero de confirmaci\xF3n."}};
  for (const auto& c : casos) {
    std::vector<std::string> env = EnvDe(Dir('B'));
    env.push_back(c.locale);
    const auto r = Herramienta({"gcinsert", "-f", clv}, "", env);
    EXPECT_EQ(r.exit_code, 0) << Todo(r);
    EXPECT_NE(r.out.find("Fichero a insertar:" + clv + "\n"), std::string::npos) << c.locale << Todo(r);
    EXPECT_NE(r.out.find(c.texto), std::string::npos) << c.locale << Todo(r);
  }
}

// The slot gcinsert marks when the confirmation of a version cannot be
// sent.
// The key file a management presentation sends is stored as a pattern
// that names it only: a directory with wildcard characters in its name is
// not read as one, and the load takes that file, not its neighbour's.
TEST_F(Gc, KeyFileEntryNamesItsFileOnly) {
  const std::string dir = inst_.path("[2024] claves");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(inst_.path("2 claves").c_str(), 0755), 0);
  qvn::test::WriteFile(dir + "/clave.v01", "x");
  qvn::test::WriteFile(inst_.path("2 claves/clave.v01"), "y");
  std::string error;
  bool anadido = false;
  for (const char* nombre : {"/clave.v01", "/clave.v01"}) {  // added, then kept
    ASSERT_EQ(ConfigFicheroEmision("GCPRES", (dir + nombre).c_str(), nullptr, &anadido, &error), 1) << error;
  }
  RegistroFicheroG f{};
  unsigned long n = 0;
  ASSERT_EQ(LeerFicheroZOP("GCPRES", &n, &f), 0);
  char nombre[512];
  std::vector<std::string> vistos;
  while (GetNextFile(f.nombre_fichero, nombre, sizeof nombre, 0) > 0) vistos.emplace_back(nombre);
  EXPECT_EQ(vistos, std::vector<std::string>{dir + "/clave.v01"}) << f.nombre_fichero;
  // Another spelling of the key file keeps the entry; one of a file another
  // entry lists is refused naming that entry.
  std::string anterior;
  ASSERT_EQ(ConfigFicheroEmision("GCPRES", (dir + "//./clave.v01").c_str(), &anterior, &anadido, &error), 1) << error;
  EXPECT_EQ(anterior, "");
  EXPECT_FALSE(anadido);
  RegistroFicheroG otra = f;
  std::snprintf(otra.nombre_fichero, sizeof otra.nombre_fichero, "%s", inst_.path("2 claves/clave.v01").c_str());
  ASSERT_EQ(AnadirFicheroZOP("GCPRES", &otra), 0);
  const std::string desvio = inst_.path("2 claves") + "/../2 claves//clave.v01";
  EXPECT_EQ(ConfigFicheroEmision("GCPRES", desvio.c_str(), nullptr, &anadido, &error), 0);
  EXPECT_EQ(error, "[ModificarFichero]:PRESENTACION GCPRES: NOMBRE FICHERO " + desvio + " ya en su fichero 2 (" +
                       inst_.path("2 claves/clave.v01") + ")\n");
  n = 0;
  ASSERT_EQ(LeerFicheroZOP("GCPRES", &n, &f), 0);
  EXPECT_EQ(GetNextFile(f.nombre_fichero, nombre, sizeof nombre, 0), 1);
  EXPECT_EQ(std::string(nombre), dir + "/clave.v01");
  while (GetNextFile(f.nombre_fichero, nombre, sizeof nombre, 0) > 0) continue;
  // A directory whose name the profile language reads as a date is
  // refused: its dump would come back naming another file.
  const std::string fecha = inst_.path("claves %D");
  ASSERT_EQ(mkdir(fecha.c_str(), 0755), 0);
  qvn::test::WriteFile(fecha + "/clave.v01", "z");
  EXPECT_EQ(ConfigFicheroEmision("GCPRES2", (fecha + "/clave.v01").c_str(), nullptr, &anadido, &error), 0);
  EXPECT_NE(error.find("se leeria como fecha"), std::string::npos) << error;
  EXPECT_EQ(GetNumOfFiles("GCPRES2"), 0);
}

TEST(GcRanura, SlotOfTheInsertedVersion) {
  const struct {
    int v0, v1, v2, version, ranura;
  } casos[] = {{3, 4, 5, 4, 1}, {3, 4, 4, 4, 2}, {3, 4, 5, 5, 2}, {3, 4, 5, 3, 0}, {3, 3, 3, 3, 2},
               {3, 4, 5, 6, -1}, {4, 0, 0, 4, 0}};
  for (const auto& c : casos) {
    SubsistemaGC r{};
    const int versiones[3] = {c.v0, c.v1, c.v2};
    for (int i = 0; i < 3; ++i) {
      VersionClaveGC v{};
      v.version = static_cast<int16_t>(versiones[i]);
      GCPonVersion(&r, i, v);
    }
    EXPECT_EQ(GCRanuraVersion(r, c.version), c.ranura) << c.v0 << " " << c.v1 << " " << c.v2 << " v" << c.version;
  }
}

TEST_F(Gc, UsageErrors) {
  struct Caso {
    std::vector<std::string> args;
    int salida;
    const char* texto;
  } casos[] = {
      {{"gcinsert"}, 255, "Falta el parametro '[Fichero]'"},
      {{"gcinsert", "-f", "x", "-a"}, 255, "Error - falta la Aplicacion de Servicio."},
      {{"gcinsert", "-f", "x", "-g"}, 255, "Error - falta el fichero de confirmacion."},
      {{"gcinsert", "-f", "x", "-z"}, 255, "Opcion ilegal -- z"},
      {{"gcinsert", "x"}, 255, "Opcion ilegal -- x"},
      {{"gcinsertlocal", "-f"}, 255, "Error - falta el fichero"},
      {{"gcshow", "-x"}, 1, "Opcion ilegal -- x"},
      {{"gcshow", "-L", "-l000000001", "-r000000002", "-sZ"}, 1, "[ERROR][GCConsulta]"},
  };
  for (const Caso& c : casos) {
    const auto r = Herramienta(c.args);
    EXPECT_EQ(r.exit_code, c.salida) << Todo(r);
    EXPECT_NE(Todo(r).find(c.texto), std::string::npos) << Todo(r);
  }
}

}  // namespace
