// gcmenu on a real terminal (tmux, see menus/tests/terminal.h) over a private
// installation: the altas, the list of own subsystems with its active
// version, the public key display of a 4096-bit key, the export without
// sending, the import of a remote entity's key file, the baja, the exit
// question and the end by a signal; each creation and change says what it
// did. What the menu stored is read back with libclaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "keytools/tests/kit.h"
#include "menus/tests/terminal.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::FileExists;

const char kA[] = "000000001";
const char kB[] = "000000002";

class Gcmenu : public qvn::test::InstallationTest {
 protected:
  static SubsistemaGC Filtro(char tipo, const char* local, const char* remoto, char letra) {
    SubsistemaGC f{};
    f.tipo = tipo;
    std::snprintf(f.local, sizeof f.local, "%s", local);
    std::snprintf(f.remoto, sizeof f.remoto, "%s", remoto);
    f.letra = letra;
    return f;
  }
  // The stored subsystem, or a record with tipo 0 when there is none.
  static SubsistemaGC Leido(char tipo, const char* local, const char* remoto, char letra) {
    SubsistemaGC f = Filtro(tipo, local, remoto, letra), r{};
    if (GCConsultarSubsistema(&f, 1, &r) != 1) r.tipo = 0;
    return r;
  }
  // An own subsystem `letra` of `local` with a new 1024-bit RSA key,
  // associated with `remoto` for application DIREZE: the association.
  static void PropioAsociado(const char* local, char letra, const char* remoto, SubsistemaGC* asoc) {
    SubsistemaGC propio = Filtro('L', local, GC_REMOTO_PROPIO, letra);
    ASSERT_EQ(GCCalculaLabelDefecto(&propio, 0), 0);
    ASSERT_EQ(GCGeneraNuevasClavesRSA(&propio, 0, 1024, 0), 0);
    ASSERT_EQ(GCGenerarSubsistema(&propio), 0);
    *asoc = propio;
    std::snprintf(asoc->aplicacion, sizeof asoc->aplicacion, "DIREZE");
    ASSERT_EQ(GCAsignaSubsistema(remoto, asoc), 0);
  }
  // B's key file for A (own subsystem Z), made in B's own tree with the
  // library and written to `fichero`; the environment is A's again after.
  void ClaveDeB(const std::string& fichero) {
    const std::string dir_b = inst_.path("B");
    for (const char* d : {"", "/cfg", "/tmp"}) ::mkdir((dir_b + d).c_str(), 0775);
    ::setenv("QVN_HOME", dir_b.c_str(), 1);
    ::setenv("QVN_DATA", dir_b.c_str(), 1);
    SubsistemaGC asoc;
    PropioAsociado(kB, 'Z', kA, &asoc);
    if (!HasFatalFailure()) {
      EXPECT_EQ(GCGenerarFicheroEnvio(fichero.c_str(), GC_FICHERO_CLAVES, &asoc), 0);
    }
    ::setenv("QVN_HOME", inst_.home().c_str(), 1);
    ::setenv("QVN_DATA", inst_.home().c_str(), 1);
  }
  // From the main menu, the export window of own subsystem `letra` of A
  // associated with B, on its file name.
  static void AbreExportacion(Terminal& t, char letra) {
    t.Linea("2");
    ASSERT_TRUE(t.Espera("E.- EXPORTAR NUEVA CLAVE")) << t.Pantalla();
    t.Linea("E");
    t.Linea(std::string(1, letra));
    t.Linea(kA);
    t.Linea(kB);
    ASSERT_TRUE(t.Espera("PENDIENTE EXPORTAR")) << t.Pantalla();
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("ARCHIVO EXPORTACION")) << t.Pantalla();
  }
  // The rows of the screen.
  static std::vector<std::string> Filas(const std::string& pantalla) {
    std::vector<std::string> filas;
    std::istringstream in(pantalla);
    for (std::string l; std::getline(in, l);) filas.push_back(l);
    return filas;
  }
  // The key presentation the exports go through, without emission files.
  void PresentacionDeEnvio() { keytools_test::PresentacionGc(kA, kB); }
};

// Own alta with the wait window, the list with its active version, the
// 4096-bit public key, the association refused without an own subsystem,
// the association and its export without sending, the baja and the exit.
TEST_F(Gcmenu, ClavePropiaAsociacionExportacionYBaja) {
  // The send presentation exists: the export without sending leaves it
  // without emission files.
  ASSERT_NO_FATAL_FAILURE(PresentacionDeEnvio());

  Terminal t(inst_, "gcmenu");
  ASSERT_TRUE(t.Espera("- GESTION DE CLAVES DE INTERCAMBIO -")) << t.Pantalla();
  t.Linea("1");
  ASSERT_TRUE(t.Espera("G.- GENERACION")) << t.Pantalla();
  t.Linea("A");
  t.Linea("X");
  t.Linea(kA);
  ASSERT_TRUE(t.Espera("DESCRIPCION SUBSISTEMA")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("DIREZE"), std::string::npos) << t.Pantalla();
  t.Linea("CLAVE PROPIA");
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("LONGITUD DE LA CLAVE A GENERAR        : 2048")) << t.Pantalla();
  EXPECT_NE(t.Pantalla().find("DE LA VERSION INICIAL DE LA CLAVE."), std::string::npos);
  t.Linea("4096");
  t.Linea("S");
  // The wait window shows while the key is made and closes before the
  // subsystem is stored. On a loaded host the whole generation may fall
  // between two looks at the screen: then only the stored subsystem is seen.
  bool ventana = false;
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    ventana = ventana || t.Pantalla().find("Se esta generando una clave RSA. Espere unos segundos") != std::string::npos;
    return Leido('L', kA, GC_REMOTO_PROPIO, 'X').tipo == 'L';
  })) << t.Pantalla();
  if (!ventana) std::printf("the key was made between two looks at the screen: wait window not seen\n");
  EXPECT_TRUE(t.Espera("Subsistema X de 000000001 dado de alta con la version 01")) << t.Pantalla();
  SubsistemaGC propio = Leido('L', kA, GC_REMOTO_PROPIO, 'X');
  ASSERT_EQ(propio.tipo, 'L');
  EXPECT_STREQ(propio.descripcion, "CLAVE PROPIA");
  EXPECT_EQ(GCVersion(propio, 0).estado, GC_ESTADO_ACTIVA_PROPIA);
  EXPECT_EQ(GCVersion(propio, 0).longitud, 4096);

  // The list of own subsystems (blank letter): its row shows version 01.
  t.Linea("C");
  t.Teclas({"DC"});
  t.Teclas({"Enter"});
  t.Linea("");
  ASSERT_TRUE(t.Espera("SEL    LOCAL    SUBS.  VERSION ACTIVA")) << t.Pantalla();
  ASSERT_TRUE(t.Espera(std::string(kA) + "    X          01")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("RELACION DE CLAVES")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("ACTIVA")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- EXPONENTE -")) << t.Pantalla();
  {
    const std::vector<std::string> filas = Filas(t.Pantalla());
    int modulo = -1, exponente = -1;
    for (size_t i = 0; i < filas.size(); ++i) {
      if (filas[i].find("- MODULO -") != std::string::npos) modulo = static_cast<int>(i);
      if (filas[i].find("- EXPONENTE -") != std::string::npos) exponente = static_cast<int>(i);
    }
    ASSERT_GE(modulo, 0) << t.Pantalla();
    EXPECT_EQ(exponente - modulo - 1, 11) << t.Pantalla();
    EXPECT_EQ(filas[exponente - 1].substr(72, 3), "...") << t.Pantalla();
    EXPECT_NE(filas[exponente].find("010001"), std::string::npos) << t.Pantalla();
  }
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.EsperaSin("- EXPONENTE -")) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("RELACION DE CLAVES")) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("G.- GENERACION")) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("3.- ASOCIACION DE CLAVES REMOTAS RSA")) << t.Pantalla();

  // An association for a letter without own subsystem is refused.
  t.Linea("2");
  ASSERT_TRUE(t.Espera("E.- EXPORTAR NUEVA CLAVE")) << t.Pantalla();
  t.Linea("A");
  t.Linea("Y");
  t.Linea(kA);
  t.Linea(kB);
  ASSERT_TRUE(t.Espera("No existe subsistema RSA al que asociar")) << t.Pantalla();
  EXPECT_EQ(Leido('L', kA, kB, 'Y').tipo, 0);

  // The association of X with B.
  t.Linea("A");
  t.Linea("X");
  t.Linea("");
  t.Linea("");
  ASSERT_TRUE(t.Espera("SUBSISTEMA RSA PARA FIRMA")) << t.Pantalla();
  t.Teclas({"F3"});
  ASSERT_TRUE(qvn::test::EsperaHasta([] { return Leido('L', kA, kB, 'X').tipo == 'L'; })) << t.Pantalla();
  EXPECT_TRUE(t.Espera("Asociacion del subsistema X de 000000001 con 000000002 dada de alta")) << t.Pantalla();
  SubsistemaGC asoc = Leido('L', kA, kB, 'X');
  ASSERT_EQ(asoc.tipo, 'L');
  EXPECT_EQ(GCVersion(asoc, 0).estado, GC_ESTADO_EXPORTAR);

  // Export without sending: the key file is written, the version is in
  // state 4 and the presentation carries no file.
  t.Linea("E");
  t.Linea("");
  t.Linea("");
  t.Linea("");
  ASSERT_TRUE(t.Espera("<INTRO> ACEPTAR")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("PENDIENTE EXPORTAR")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("ARCHIVO EXPORTACION")) << t.Pantalla();
  t.Linea("");
  t.Linea("N");
  t.Linea("S");
  ASSERT_TRUE(t.EsperaSin("ARCHIVO EXPORTACION")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("E.- EXPORTAR NUEVA CLAVE")) << t.Pantalla();
  char defecto[257] = "";
  asoc = Leido('L', kA, kB, 'X');
  ASSERT_EQ(GCDameFicheroEnvioDefecto(GC_FICHERO_CLAVES, &asoc, defecto, sizeof defecto), 0);
  EXPECT_TRUE(FileExists(std::string(defecto) + ".v01")) << defecto;
  EXPECT_EQ(GCVersion(asoc, 0).estado, GC_ESTADO_FICHERO_GENERADO);
  unsigned long numero = 0;
  RegistroFicheroG f{};
  EXPECT_NE(LeerFicheroZOP("GCPRES", &numero, &f), 0);

  // Baja of the association.
  t.Linea("B");
  t.Linea("");
  t.Linea("");
  t.Linea("");
  ASSERT_TRUE(t.Espera("FICHERO GENERADO")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("CON ESTE REMOTO.")) << t.Pantalla();
  t.Linea("S");
  ASSERT_TRUE(t.Espera("Baja efectuada")) << t.Pantalla();
  EXPECT_EQ(Leido('L', kA, kB, 'X').tipo, 0);
  EXPECT_EQ(Leido('L', kA, GC_REMOTO_PROPIO, 'X').tipo, 'L');

  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("3.- ASOCIACION DE CLAVES REMOTAS RSA")) << t.Pantalla();

  // A new version of the own key, of 1024 bits.
  t.Linea("1");
  ASSERT_TRUE(t.Espera("G.- GENERACION")) << t.Pantalla();
  t.Linea("G");
  t.Linea("X");
  t.Linea(kA);
  ASSERT_TRUE(t.Espera("<INTRO> ACEPTAR")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("LONGITUD DE LA CLAVE A GENERAR        : 4096")) << t.Pantalla();
  t.Linea("1024");
  t.Linea("S");
  ASSERT_TRUE(t.Espera("Subsistema X de 000000001: version 02 generada")) << t.Pantalla();
  EXPECT_EQ(GCVersion(Leido('L', kA, GC_REMOTO_PROPIO, 'X'), 1).longitud, 1024);
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("3.- ASOCIACION DE CLAVES REMOTAS RSA")) << t.Pantalla();

  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("Salir de QUIrven/GC (S/N) ?")) << t.Pantalla();
  t.Linea("X");
  ASSERT_TRUE(t.Espera("Valor no valido. Responda S (si) o N (no).")) << t.Pantalla();
  t.Texto("S");
  t.Teclas({"Enter"});
  EXPECT_EQ(t.Fin(), 0) << t.Pantalla();
}

// A remote subsystem: its alta and the import of B's key file; SIGTERM then
// ends the program with 1 and gives the terminal back.
TEST_F(Gcmenu, ImportacionYFinPorSenal) {
  // B's key file for A, made in B's own tree with the library.
  const std::string fichero = inst_.path("clave_b.v01");
  ASSERT_NO_FATAL_FAILURE(ClaveDeB(fichero));

  Terminal t(inst_, "gcmenu");
  ASSERT_TRUE(t.Espera("- GESTION DE CLAVES DE INTERCAMBIO -")) << t.Pantalla();
  t.Linea("3");
  ASSERT_TRUE(t.Espera("I.- IMPORTAR NUEVA CLAVE")) << t.Pantalla();
  t.Linea("A");
  t.Linea("Z");
  t.Linea(kA);
  t.Linea(kB);
  ASSERT_TRUE(t.Espera("LABEL PUBLICA")) << t.Pantalla();
  t.Teclas({"F3"});
  ASSERT_TRUE(qvn::test::EsperaHasta([] { return Leido('R', kA, kB, 'Z').tipo == 'R'; })) << t.Pantalla();
  EXPECT_TRUE(t.Espera("Subsistema remoto Z de 000000001 con 000000002 dado de alta")) << t.Pantalla();

  t.Linea("I");
  t.Linea("");
  t.Linea("");
  t.Linea("");
  ASSERT_TRUE(t.Espera("RELACION DE CLAVES")) << t.Pantalla();
  // A file that is not there: the library's reason with the end of the
  // path, on the message line's two rows.
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("ARCHIVO IMPORTACION")) << t.Pantalla();
  t.Linea(inst_.path("no/esta/clave_inexistente.v01"));
  t.Linea("S");
  ASSERT_TRUE(t.Espera("Error de lectura o escritura del fichero de intercambio:\n")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("clave_inexistente.v01: ")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("ARCHIVO IMPORTACION")) << t.Pantalla();
  t.Linea(fichero);
  t.Linea("S");
  ASSERT_TRUE(t.Espera("Clave importada:")) << t.Pantalla();
  EXPECT_TRUE(t.Espera(fichero)) << t.Pantalla();
  const SubsistemaGC remoto = Leido('R', kA, kB, 'Z');
  EXPECT_EQ(GCVersion(remoto, 0).version, 1);
  EXPECT_EQ(GCVersion(remoto, 0).estado, GC_ESTADO_ACTIVA);

  // The modification: 'C' on the only active version cancels it, and the
  // list row is left without an active version.
  t.Linea("M");
  t.Linea("");
  t.Linea("");
  t.Linea("");
  ASSERT_TRUE(t.Espera("ACT/CAN")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("  01  ")) << t.Pantalla();
  t.Linea("C");
  ASSERT_TRUE(qvn::test::EsperaHasta([] { return GCVersion(Leido('R', kA, kB, 'Z'), 0).estado == GC_ESTADO_ANULADA; }))
      << t.Pantalla();
  EXPECT_TRUE(t.Espera("Subsistema Z de 000000001 con 000000002: version 01 anulada")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("I.- IMPORTAR NUEVA CLAVE")) << t.Pantalla();
  t.Linea("C");
  t.Teclas({"DC"});
  t.Teclas({"Enter"});
  t.Linea("");
  t.Linea("");
  ASSERT_TRUE(t.Espera("SEL    LOCAL     REMOTO   SUBS.  V. ACTIVA")) << t.Pantalla();
  ASSERT_TRUE(t.Espera(std::string(kA) + "  " + kB + "   Z        ")) << t.Pantalla();
  EXPECT_EQ(t.Pantalla().find(std::string(kA) + "  " + kB + "   Z        01"), std::string::npos) << t.Pantalla();

  EXPECT_EQ(t.Formato("#{alternate_on}"), "1");
  const int pid = t.Pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(t.Fin(), 1) << t.Pantalla();
  EXPECT_EQ(t.Formato("#{alternate_on}"), "0");
  EXPECT_EQ(t.Formato("#{cursor_flag}"), "1");
}

// Export with sending when no management presentation carries the
// subsystem's codes: the message, no key file, the version still to export.
TEST_F(Gcmenu, EnvioSinPresentacion) {
  SubsistemaGC asoc;
  ASSERT_NO_FATAL_FAILURE(PropioAsociado(kA, 'W', kB, &asoc));

  Terminal t(inst_, "gcmenu");
  ASSERT_TRUE(t.Espera("- GESTION DE CLAVES DE INTERCAMBIO -")) << t.Pantalla();
  ASSERT_NO_FATAL_FAILURE(AbreExportacion(t, 'W'));
  t.Linea("");
  t.Linea("S");
  t.Linea("S");
  ASSERT_TRUE(t.Espera("Presentacion de envio en QUIrven/G no encontrada")) << t.Pantalla();
  char defecto[257] = "";
  ASSERT_EQ(GCDameFicheroEnvioDefecto(GC_FICHERO_CLAVES, &asoc, defecto, sizeof defecto), 0);
  EXPECT_FALSE(FileExists(std::string(defecto) + ".v01")) << defecto;
  EXPECT_EQ(GCVersion(Leido('L', kA, kB, 'W'), 0).estado, GC_ESTADO_EXPORTAR);
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("- ASOCIACION DE CLAVES PROPIAS RSA -")) << t.Pantalla();
}

// Export with sending where the send fails (no server runs): the key
// presentation's emission entry is put back as it stood, the one it had,
// or none when it had none.
TEST_F(Gcmenu, EnvioFallidoDejaLaPresentacionComoEstaba) {
  ASSERT_NO_FATAL_FAILURE(PresentacionDeEnvio());
  const struct {
    char letra;
    std::vector<std::string> ficheros;
  } casos[] = {{'W', {"/datos/otro.dat"}}, {'V', {}}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.letra);
    SubsistemaGC asoc;
    ASSERT_NO_FATAL_FAILURE(PropioAsociado(kA, c.letra, kB, &asoc));
    while (GetNumOfFiles("GCPRES") > 0) {
      unsigned long n = 0;
      RegistroFicheroG f;
      ASSERT_EQ(LeerFicheroZOP("GCPRES", &n, &f), 0);
      ASSERT_EQ(BorrarFicheroZOP(n - 1, "GCPRES"), 0);
    }
    for (const std::string& f : c.ficheros) {
      RegistroFicheroG r{};
      r.tipo = 'F';
      std::snprintf(r.presentacion, sizeof r.presentacion, "GCPRES");
      std::snprintf(r.nombre_fichero, sizeof r.nombre_fichero, "%s", f.c_str());
      std::snprintf(r.formato, sizeof r.formato, "B");
      ASSERT_EQ(AnadirFicheroZOP("GCPRES", &r), 0);
    }
    Terminal t(inst_, "gcmenu");
    ASSERT_TRUE(t.Espera("- GESTION DE CLAVES DE INTERCAMBIO -")) << t.Pantalla();
    ASSERT_NO_FATAL_FAILURE(AbreExportacion(t, c.letra));
    t.Linea("");
    t.Linea("S");
    t.Linea("S");
    ASSERT_TRUE(qvn::test::EsperaHasta([&] {
      return GCVersion(Leido('L', kA, kB, c.letra), 0).estado == GC_ESTADO_NO_ENVIADO;
    })) << t.Pantalla();
    std::vector<std::string> quedan;
    unsigned long n = 0;
    RegistroFicheroG f;
    while (LeerFicheroZOP("GCPRES", &n, &f) == 0) quedan.push_back(f.nombre_fichero);
    EXPECT_EQ(quedan, c.ficheros);
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
}

// Paths typed by the operator are taken from the directory gcmenu was
// started in, not from bin/ where it works: the import reads a key file
// given by a relative name there, a missing one is named whole, the export
// writes there (a name typed on a UTF-8 terminal as its UTF-8 bytes), and
// F6's shell opens there.
TEST_F(Gcmenu, RutasTecleadasYShellDesdeElDirectorioDeArranque) {
  const std::string dir = inst_.path("operador");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // B's key file for A, made in B's own tree, lies in the operator's
  // directory as rel.v01.
  ASSERT_NO_FATAL_FAILURE(ClaveDeB(dir + "/rel.v01"));
  // On A: the remote subsystem Z of B, and the own subsystem W associated
  // with B, whose key is to export.
  SubsistemaGC remoto = Filtro('R', kA, kB, 'Z');
  std::snprintf(remoto.aplicacion, sizeof remoto.aplicacion, "DIREZE");
  ASSERT_EQ(GCCalculaLabelDefecto(&remoto, 0), 0);
  ASSERT_EQ(GCGenerarSubsistema(&remoto), 0);
  SubsistemaGC asoc;
  ASSERT_NO_FATAL_FAILURE(PropioAsociado(kA, 'W', kB, &asoc));

  // A UTF-8 terminal (its tmux server too).
  std::optional<qvn::test::ConLocale> terminal(std::in_place, "C.UTF-8");
  Terminal t(inst_.home(), ColasDir(inst_), "gcmenu", "", "LC_ALL=C.UTF-8", false, dir);
  terminal.reset();
  ASSERT_TRUE(t.Espera("- GESTION DE CLAVES DE INTERCAMBIO -")) << t.Pantalla();

  // F6: the shell's working directory.
  const std::string pwd = dir + "/pwd.txt";
  t.Teclas({"F6"});
  t.Linea("pwd -P > '" + pwd + "'; exit");
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    const std::string p = qvn::test::ReadFile(pwd);
    return !p.empty() && p.back() == '\n';
  })) << t.Pantalla();
  EXPECT_EQ(qvn::test::ReadFile(pwd), std::filesystem::canonical(dir).string() + "\n");
  ASSERT_TRUE(t.Espera("3.- ASOCIACION DE CLAVES REMOTAS RSA")) << t.Pantalla();

  // Import by relative names.
  t.Linea("3");
  ASSERT_TRUE(t.Espera("I.- IMPORTAR NUEVA CLAVE")) << t.Pantalla();
  t.Linea("I");
  t.Linea("Z");
  t.Linea(kA);
  t.Linea(kB);
  ASSERT_TRUE(t.Espera("RELACION DE CLAVES")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("ARCHIVO IMPORTACION")) << t.Pantalla();
  t.Linea("falta.v01");
  t.Linea("S");
  ASSERT_TRUE(t.Espera(dir + "/falta.v01: ")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("ARCHIVO IMPORTACION")) << t.Pantalla();
  t.Linea("rel.v01");
  t.Linea("S");
  // The message names the file whole, as the export's does.
  ASSERT_TRUE(t.Espera("Clave importada:")) << t.Pantalla();
  EXPECT_TRUE(t.Espera(dir + "/rel.v01")) << t.Pantalla();
  EXPECT_EQ(GCVersion(Leido('R', kA, kB, 'Z'), 0).version, 1);
  EXPECT_EQ(GCVersion(Leido('R', kA, kB, 'Z'), 0).estado, GC_ESTADO_ACTIVA);
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("3.- ASOCIACION DE CLAVES REMOTAS RSA")) << t.Pantalla();

  // Export to a relative name with an accented letter: written in the
  // operator's directory under the name the terminal typed (UTF-8), and
  // the message names it whole.
  const std::string exp = "exp\xC3\xB3.v01";
  ASSERT_NO_FATAL_FAILURE(AbreExportacion(t, 'W'));
  t.Linea(exp);
  t.Linea("N");
  t.Linea("S");
  ASSERT_TRUE(t.Espera("Fichero de claves exportado: " + dir + "/" + exp)) << t.Pantalla();
  EXPECT_TRUE(FileExists(dir + "/" + exp));
  const std::string bin = qvn::test::BinPath("gcmenu");
  EXPECT_FALSE(FileExists(bin.substr(0, bin.rfind('/')) + "/" + exp));
  EXPECT_EQ(GCVersion(Leido('L', kA, kB, 'W'), 0).estado, GC_ESTADO_FICHERO_GENERADO);

  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("3.- ASOCIACION DE CLAVES REMOTAS RSA")) << t.Pantalla();
  // The start directory gone: F6 says so on the message line, no shell.
  std::filesystem::remove_all(dir);
  t.Teclas({"F6"});
  ASSERT_TRUE(t.Espera("No se puede abrir el shell en " + dir + ": ")) << t.Pantalla();
  EXPECT_EQ(t.Formato("#{alternate_on}"), "1");
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("Salir de QUIrven/GC (S/N) ?")) << t.Pantalla();
  t.Linea("S");
  EXPECT_EQ(t.Fin(), 0) << t.Pantalla();
}

// Letters typed into a text field (a remote subsystem's description) under
// a UTF-8 terminal: what Latin-1 holds is stored as its byte; a letter
// Latin-1 cannot hold is refused on the message line, and what was typed
// after it is still stored. Under LANG=C the bytes are stored as given, as
// the commands store them, and only a control character is refused.
TEST_F(Gcmenu, LetrasQueElCampoNoPuedeGuardar) {
  const struct {
    const char* entorno;
    char letra;
    std::string tecleo, guardado, mensaje;
  } casos[] = {
      {"LANG=C", 'P', "R\xC3\xA9" "d", "R\xC3\xA9" "d", ""},
      {"LANG=C", 'T', "R\xC2\x85" "d", "Rd", "Caracter no admitido: caracter de control 0x85"},
      {"LANG=C.UTF-8", 'Q', "R\xC3\xA9" "d", "R\xE9" "d", ""},
      {"LANG=C.UTF-8", 'S', "R\xE2\x82\xAC" "d", "Rd",
       "Caracter no admitido: U+20AC no se puede guardar (solo Latin-1)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entorno);
    Terminal t(inst_.home(), ColasDir(inst_), "gcmenu", "", std::string("-u LC_ALL -u LC_CTYPE ") + c.entorno);
    ASSERT_TRUE(t.Espera("- GESTION DE CLAVES DE INTERCAMBIO -")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("I.- IMPORTAR NUEVA CLAVE")) << t.Pantalla();
    t.Linea("A");
    t.Linea(std::string(1, c.letra));
    t.Linea(kA);
    t.Linea(kB);
    ASSERT_TRUE(t.Espera("LABEL PUBLICA")) << t.Pantalla();
    t.Texto(c.tecleo);
    ASSERT_TRUE(t.Espera("DESCRIPCION SUBSISTEMA           : R")) << t.Pantalla();
    if (!c.mensaje.empty()) {
      // Shown over the letter typed after the refused one.
      ASSERT_TRUE(t.Espera(c.mensaje)) << t.Pantalla();
    }
    t.Teclas({"F3"});
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Leido('R', kA, kB, c.letra).tipo == 'R'; })) << t.Pantalla();
    const SubsistemaGC r = Leido('R', kA, kB, c.letra);
    EXPECT_EQ(std::string(r.descripcion, strnlen(r.descripcion, sizeof r.descripcion)), c.guardado);
  }
}

}  // namespace

namespace {

// A change of versions is saved only while the stored subsystem is, every
// byte, the one the screen read: one another door changed in between is
// refused, saying so, and the other door's record stays.
TEST_F(Gcmenu, CambioSobreUnSubsistemaModificadoSeRechaza) {
  const std::string fichero = inst_.path("clave_b.v01");
  ASSERT_NO_FATAL_FAILURE(ClaveDeB(fichero));
  SubsistemaGC rec{};
  InfoFicheroGC info{};
  ASSERT_EQ(GCIncorporaFicheroClaves(fichero.c_str(), &rec, &info), 0);
  ASSERT_EQ(Leido('R', kA, kB, 'Z').tipo, 'R');

  Terminal t(inst_, "gcmenu");
  ASSERT_TRUE(t.Espera("- GESTION DE CLAVES DE INTERCAMBIO -")) << t.Pantalla();
  t.Linea("3");
  ASSERT_TRUE(t.Espera("I.- IMPORTAR NUEVA CLAVE")) << t.Pantalla();
  t.Linea("M");
  t.Linea("");
  t.Linea("");
  t.Linea("");
  ASSERT_TRUE(t.Espera("Enter Seleccionar")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("ACT/CAN")) << t.Pantalla();
  ASSERT_TRUE(t.Espera("  01  ")) << t.Pantalla();
  // Another door changes the subsystem while the screen shows it.
  const SubsistemaGC antes = Leido('R', kA, kB, 'Z');
  SubsistemaGC otra = antes;
  std::snprintf(otra.descripcion, sizeof otra.descripcion, "%s", "OTRA PUERTA");
  ASSERT_EQ(GCModificarSubsistema(&antes, &otra), 0);
  const SubsistemaGC de_la_otra = Leido('R', kA, kB, 'Z');
  t.Linea("C");
  EXPECT_TRUE(t.Espera("Subsistema modificado desde que se leyo; no se guarda nada")) << t.Pantalla();
  const SubsistemaGC queda = Leido('R', kA, kB, 'Z');
  EXPECT_EQ(std::memcmp(&queda, &de_la_otra, sizeof queda), 0);
  EXPECT_EQ(GCVersion(queda, 0).estado, GC_ESTADO_ACTIVA);
  ASSERT_EQ(t.Senal(SIGTERM), 0);
  EXPECT_EQ(t.Fin(), 1) << t.Pantalla();
}

}  // namespace
