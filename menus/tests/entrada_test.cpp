// What an operator types and reads in gmenu and pmenu on a real terminal:
// one table per program, each case the keys sent from the main menu and the
// screen expected (a full field takes no more letters, typing from a
// field's first position replaces it, every refusal says what the field
// takes, a reason too long for the message line goes on over the next row,
// half entries are refused on F3, short application codes are zero-filled,
// saves are confirmed, the protocol log shows the engine's entries); help
// found and a relative home resolved however the program is started; a
// resized terminal redrawn.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/testkit/locale_latin1.h"
#include "menus/tests/terminal.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil.h"

namespace {

// One step: literal text, then keys by tmux name, then a text to wait for.
struct Paso {
  std::string texto;
  std::vector<std::string> teclas;
  std::string espera;
};

struct Caso {
  const char* nombre;
  std::vector<Paso> pasos;
  // Checks on the stored records once the program has ended.
  std::function<void()> comprueba;
};

class Entrada : public qvn::test::InstallationTest {
 protected:
  void Corre(const char* programa, const char* inicio, const Caso& c, const std::string& entorno = "") {
    SCOPED_TRACE(c.nombre);
    {
      Terminal t(inst_, programa, "", entorno);
      ASSERT_TRUE(t.Espera(inicio)) << t.Pantalla();
      for (const Paso& p : c.pasos) {
        if (!p.texto.empty()) t.Texto(p.texto);
        if (!p.teclas.empty()) t.Teclas(p.teclas);
        if (!p.espera.empty()) {
          ASSERT_TRUE(t.Espera(p.espera)) << p.espera << "\n" << t.Pantalla();
        }
      }
      t.Senal(SIGTERM);
      EXPECT_EQ(t.Fin(), 1);
    }
    if (c.comprueba) c.comprueba();
  }
};

TEST_F(Entrada, Gmenu) {
  const Caso casos[] = {
      {"hot key typed past its one position: the first digit stays, and is refused with the field's help",
       {{"000000003", {"Enter"}, "Valor no valido. Letra o numero de la opcion elegida"}},
       nullptr},
      {"application: code zero-filled, description cut at its 15 positions, alta confirmed",
       {{"3", {"Enter"}, "2.- PERFIL APLICACION"},
        {"2", {"Enter"}, "APLICACION :"},
        {"A", {"Enter"}, ""},
        {"777", {"Enter"}, "- ALTA APLICACION -"},
        {"", {}, "APLICACION                 : 000777"},
        {"Aplicacion de prueba", {"F3"}, "Perfil de la aplicacion 000777 dado de alta"}},
       [] {
         RegistroPerfilG r;
         ASSERT_EQ(LeerPerfilSesionZOP('A', "000777", &r), 0);
         EXPECT_STREQ(r.aplic, "000777");
         EXPECT_STREQ(r.descripcion_aplic, "Aplicacion de p");
       }},
      {"remote: a blank version refused on F3, then the alta with the screen defaults (F4) confirmed",
       {{"3", {"Enter"}, "1.- PERFIL ENTIDAD REMOTA"},
        {"1", {"Enter"}, "REMOTO :"},
        {"A", {"Enter"}, ""},
        {"R00000009", {"Enter"}, "- ALTA ENTIDAD REMOTA -"},
        {"BANCO NUEVE", {"F3"}, "Versiones validas : 4.1, 5.0, 5.1 y 5.2"},
        {"", {"F4", "F3"}, "Perfil del remoto R00000009 dado de alta"}},
       [] {
         RegistroPerfilG r;
         EXPECT_EQ(LeerPerfilSesionZOP('R', "R00000009", &r), 0);
       }},
      {"log query: an impossible date, then an impossible time, each says what it takes",
       {{"2", {"Enter"}, "3.- CONSULTA DE LOG"},
        {"3", {"Enter"}, "FECHA (DD/MM/AAAA)"},
        {"", {"Enter"}, ""},
        {"32132026", {"Enter"}, "Valor no valido. Fecha DD/MM/AAAA. En blanco no filtra."},
        {"", {"Home"}, ""},
        {"        ", {"Enter"}, ""},
        {"256100", {"Enter"}, "Valor no valido. Hora HH:MM:SS. En blanco no filtra."}},
       nullptr},
      {"exit question: an answer other than S or N says what it takes",
       {{"", {"Escape"}, "Salir de QUIrven/G (S/N)"},
        {"X", {"Enter"}, "Valor no valido. Responda S (si) o N (no)."},
        {"N", {"Enter"}, "3.- ADMINISTRADOR"}},
       nullptr},
  };
  for (const Caso& c : casos) Corre("gmenu", "- GESTOR DE Quirven/G -", c);
}

TEST_F(Entrada, Pmenu) {
  ASSERT_EQ(AnadeLocalDePrueba(), 0);
  // An entry as the engine writes it at the end of an operation.
  ASSERT_EQ(EscribirEntradaLog(inst_.path("log/quirvenp.log"), time(nullptr), "SESUNO", ' ', 77,
                               "La sesion no esta activa"),
            0);
  const Caso casos[] = {
      {"log query: the engine's entries are listed",
       {{"2", {"Enter"}, "2.- CONSULTA DE LOG"},
        {"2", {"Enter"}, "FECHA (DD/MM/AAAA)"},
        {"", {"Enter", "Enter", "Enter"}, "La sesion no esta activa"},
        {"", {}, "SESUNO"}},
       nullptr},
      {"log query: an impossible time says what it takes",
       {{"2", {"Enter"}, "2.- CONSULTA DE LOG"},
        {"2", {"Enter"}, "FECHA (DD/MM/AAAA)"},
        {"", {"Enter", "Enter"}, ""},
        {"256100", {"Enter"}, "Valor no valido. Hora HH:MM:SS. En blanco no filtra."}},
       nullptr},
      {"local environment: modification confirmed",
       {{"3", {"Enter"}, "1.- ENTORNO LOCAL"},
        {"1", {"Enter"}, "M.- MODIFICACION"},
        {"M", {"Enter"}, "CENTRAL"},
        {"", {"F3"}, "Entorno local modificado"}},
       nullptr},
      {"local environment: a listening address needs its port",
       {{"3", {"Enter"}, "1.- ENTORNO LOCAL"},
        {"1", {"Enter"}, "M.- MODIFICACION"},
        {"M", {"Enter"}, "CENTRAL"},
        {"", {"Enter", "Enter", "Enter", "Enter"}, ""},  // LOCAL, NOMBRE, sessions, address: on its port
        {" ", {"Up"}, ""},
        {"127.0.0.2", {"F3"}, "Direccion IP sin puerto"},
        {"7101", {"F3"}, "Entorno local modificado"}},
       [] {
         Perfil_local l;
         ASSERT_EQ(LeerPerfilLocal(&l), 0);
         EXPECT_STREQ(l.escucha[0].ip, "127.0.0.2");
         EXPECT_STREQ(l.escucha[0].puerto, "7101");
       }},
      {"session name typed over from its first position: the old tail goes",
       {{"3", {"Enter"}, "2.- SESIONES"},
        {"2", {"Enter"}, "R.- ALTA CON COPIA"},
        {"A", {"Enter"}, ""},
        {"SMENU", {"Enter"}, "SESION : SMENU"},
        {"", {"Escape"}, "R.- ALTA CON COPIA"},
        {"A", {"Enter"}, ""},
        {"SKIT", {"Enter"}, "SESION : SKIT\n"}},
       nullptr},
      {"session VERSION says what it takes; a long reason goes on over the next row",
       {{"3", {"Enter"}, "2.- SESIONES"},
        {"2", {"Enter"}, "R.- ALTA CON COPIA"},
        {"A", {"Enter"}, ""},
        {"SESV", {"Enter"}, "- ALTA SESION -"},
        {"99", {"Enter"}, "Valor no valido. Version de la sesion: 4.1, 5.0, 5.1 o 5.2."},
        {"", {"Home"}, ""},
        {"52", {"Enter"}, ""},
        {"XX", {"Enter"}, "Valor no valido. Codigo de entidad: 9 caracteres; el primero y el ultimo letras"},
        {"", {}, "\n o digitos, los siete centrales digitos."}},
       nullptr},
      {"exit question: an answer other than S or N says what it takes",
       {{"", {"Escape"}, "Salir de QUIrven/P (S/N)"},
        {"X", {"Enter"}, "Valor no valido. Responda S (si) o N (no)."},
        {"N", {"Enter"}, "3.- ADMINISTRADOR"}},
       nullptr},
  };
  for (const Caso& c : casos) Corre("pmenu", "- GESTOR DE QUIrven/P -", c);
}

// A name with accented letters, capitals among them, typed in gmenu and
// pmenu on a UTF-8 terminal and passed to perfcfg, qvnpareja and depins
// under a UTF-8 locale, a Latin-1 one and C (where the bytes are taken as
// given): each door stores the same Latin-1 bytes. A letter Latin-1 lacks
// is refused at each command naming the field and the letter.
TEST_F(Entrada, UnNombreTecleadoSeGuardaIgualEnMenusYOrdenes) {
  const qvn::test::LocaleLatin1 latin1(inst_.path("locale"));
  if (!latin1.motivo().empty()) GTEST_SKIP() << latin1.motivo();
  const std::string utf8 = "Remoto \xC3\xA9\xC3\xB1\xC3\x91\xC3\x81\xC3\x93\xC3\x9A";
  const std::string guardado = "Remoto \xE9\xF1\xD1\xC1\xD3\xDA";
  const char* path = std::getenv("PATH");
  const std::vector<std::string> entorno = {
      "QVN_HOME=" + inst_.home(), "QVN_DATA=" + inst_.home(), "QVN_COLAS_DIR=" + ColasDir(inst_),
      "PATH=" + qvn::test::BinPath("") + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
  const auto con = [&](std::vector<std::string> mas) {
    mas.insert(mas.begin(), entorno.begin(), entorno.end());
    return mas;
  };
  struct Puerta {
    const char* nombre;
    const char* campo;     // named by a refusal
    std::string esperado;  // stored
    std::function<std::vector<std::string>(const std::string& texto, int n)> orden;
    std::function<std::string(int n)> leido;
  };
  const Puerta puertas[] = {
      {"perfcfg", "DESCRIPCION REMOTO", guardado,
       [](const std::string& t, int n) {
         return std::vector<std::string>{qvn::test::BinPath("perfcfg"), "-Iop=A", "-Iperfil=ZOP", "-Itipo=R",
                                         "-Icodrem=R000000" + std::to_string(n) + "A", "-Inomrem=" + t};
       },
       [](int n) {
         RegistroPerfilG r{};
         if (LeerPerfilSesionZOP('R', ("R000000" + std::to_string(n) + "A").c_str(), &r) != 0) return std::string("?");
         return std::string(r.descripcion_remoto);
       }},
      {"qvnpareja", "NOMBRE LOCAL", guardado,
       [](const std::string& t, int) {
         return std::vector<std::string>{qvn::test::BinPath("qvnpareja"), "local", "L00000001", t, "--cambia"};
       },
       [](int) {
         Perfil_local l{};
         return LeerPerfilLocal(&l) == 0 ? std::string(l.nombre_local) : std::string("?");
       }},
      // Sessions are upper-cased by the ASCII rules.
      {"depins", "Sesiones", "REMOTO \xE9\xF1\xD1\xC1\xD3\xDA",
       [](const std::string& t, int n) {
         return std::vector<std::string>{qvn::test::BinPath("depins"), "-uDEP" + std::to_string(n), "-s" + t,
                                         "-wclave", "-m3"};
       },
       [](int n) {
         RegistroDepartamento d{};
         std::snprintf(d.usuario, sizeof d.usuario, "DEP%d", n);
         return DepartamentoLogin(kEdicionProtocolo, &d) == PERFIL_OK ? std::string(d.sesiones) : std::string("?");
       }},
  };
  const struct {
    const char* locale;
    std::vector<std::string> entorno;
    std::string tecleado;
  } locales[] = {
      {"C.UTF-8", {"LC_ALL=C.UTF-8"}, utf8},
      {"Latin-1", latin1.Entorno(), guardado},
      {"C", {"LC_ALL=C"}, guardado},
  };
  // The menus on a UTF-8 terminal (its tmux server too).
  ASSERT_EQ(AnadeLocalDePrueba(), 0);
  std::optional<qvn::test::ConLocale> terminal(std::in_place, "C.UTF-8");
  const Caso menus[] = {
      {"gmenu: DESCRIPCION of a remote",
       {{"3", {"Enter"}, "1.- PERFIL ENTIDAD REMOTA"},
        {"1", {"Enter"}, "REMOTO :"},
        {"A", {"Enter"}, ""},
        {"R00000009", {"Enter"}, "- ALTA ENTIDAD REMOTA -"},
        {utf8, {"F4", "F3"}, "Perfil del remoto R00000009 dado de alta"}},
       [&] {
         RegistroPerfilG r{};
         ASSERT_EQ(LeerPerfilSesionZOP('R', "R00000009", &r), 0);
         EXPECT_EQ(qvn::test::Hex(r.descripcion_remoto), qvn::test::Hex(guardado));
       }},
  };
  for (const Caso& c : menus) Corre("gmenu", "- GESTOR DE Quirven/G -", c, "LC_ALL=C.UTF-8");
  const Caso menus_p[] = {
      {"pmenu: NOMBRE of the local environment",
       {{"3", {"Enter"}, "1.- ENTORNO LOCAL"},
        {"1", {"Enter"}, "M.- MODIFICACION"},
        {"M", {"Enter"}, "CENTRAL"},
        {"", {"Enter"}, ""},
        {utf8, {"F3"}, "Entorno local modificado"}},
       [&] {
         Perfil_local l{};
         ASSERT_EQ(LeerPerfilLocal(&l), 0);
         EXPECT_EQ(qvn::test::Hex(l.nombre_local), qvn::test::Hex(guardado));
       }},
  };
  for (const Caso& c : menus_p) Corre("pmenu", "- GESTOR DE QUIrven/P -", c, "LC_ALL=C.UTF-8");
  terminal.reset();
  int n = 0;
  for (const auto& l : locales) {
    for (const Puerta& p : puertas) {
      SCOPED_TRACE(std::string(p.nombre) + " under " + l.locale);
      ++n;
      const qvn::test::RunResult r = qvn::test::RunProgram(p.orden(l.tecleado, n), "", con(l.entorno));
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(qvn::test::Hex(p.leido(n)), qvn::test::Hex(p.esperado));
    }
  }
  for (const std::string letra : {"\xC5\x81", "\xE2\x82\xAC"}) {
    for (const Puerta& p : puertas) {
      SCOPED_TRACE(std::string(p.nombre) + " with " + letra);
      ++n;
      const qvn::test::RunResult r = qvn::test::RunProgram(p.orden("Remoto " + letra, n), "", con({"LC_ALL=C.UTF-8"}));
      EXPECT_NE(r.exit_code, 0);
      EXPECT_NE(r.err.find(std::string(p.campo) + ": caracter '" + letra + "'"), std::string::npos) << r.err;
      EXPECT_NE(p.leido(n), "Remoto " + letra);
    }
  }
}

// Under C the menus take typed bytes as given, as the commands do: a
// Latin-1 letter and the UTF-8 bytes of a letter are stored as typed, and a
// control character, a C1 one typed in UTF-8 included, is refused naming
// the control itself.
TEST_F(Entrada, BajoCLosMenusYLasOrdenesGuardanLosBytesTecleados) {
  const std::string tecleado = "Remoto \xE9\xC3\x91";
  const char* path = std::getenv("PATH");
  const std::vector<std::string> entorno = {
      "QVN_HOME=" + inst_.home(), "QVN_DATA=" + inst_.home(), "QVN_COLAS_DIR=" + ColasDir(inst_),
      "PATH=" + qvn::test::BinPath("") + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "LC_ALL=C"};
  ASSERT_EQ(AnadeLocalDePrueba(), 0);
  const Caso menu = {
      "gmenu under C: DESCRIPCION of a remote",
      {{"3", {"Enter"}, "1.- PERFIL ENTIDAD REMOTA"},
       {"1", {"Enter"}, "REMOTO :"},
       {"A", {"Enter"}, ""},
       {"R00000008", {"Enter"}, "- ALTA ENTIDAD REMOTA -"},
       {"\xC2\x85", {}, "Caracter no admitido: caracter de control 0x85"},
       {tecleado, {"F4", "F3"}, "Perfil del remoto R00000008 dado de alta"}},
      [&] {
        RegistroPerfilG r{};
        ASSERT_EQ(LeerPerfilSesionZOP('R', "R00000008", &r), 0);
        EXPECT_EQ(qvn::test::Hex(r.descripcion_remoto), qvn::test::Hex(tecleado));
      }};
  Corre("gmenu", "- GESTOR DE Quirven/G -", menu, "LC_ALL=C");
  const auto perfcfg = [&](const std::string& codigo, const std::string& texto) {
    return qvn::test::RunProgram({qvn::test::BinPath("perfcfg"), "-Iop=A", "-Iperfil=ZOP", "-Itipo=R",
                                  "-Icodrem=" + codigo, "-Inomrem=" + texto},
                                 "", entorno);
  };
  qvn::test::RunResult r = perfcfg("R00000007", tecleado);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  RegistroPerfilG g{};
  ASSERT_EQ(LeerPerfilSesionZOP('R', "R00000007", &g), 0);
  EXPECT_EQ(qvn::test::Hex(g.descripcion_remoto), qvn::test::Hex(tecleado));
  r = perfcfg("R00000006", "Remoto \xC2\x85");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("DESCRIPCION REMOTO: caracter de control 0x85 no admitido"), std::string::npos) << r.err;
  EXPECT_EQ(LeerPerfilSesionZOP('R', "R00000006", &g), PERFIL_NO_EXISTE);
}

// Started by name from PATH, as the kits start programs, the menus still
// find their help beside the program file.
TEST_F(Entrada, AyudaConElProgramaPorNombre) {
  const struct {
    const char* programa;
    const char* inicio;
  } casos[] = {{"gmenu", "- GESTOR DE Quirven/G -"}, {"pmenu", "- GESTOR DE QUIrven/P -"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.programa);
    Terminal t(inst_.home(), ColasDir(inst_), c.programa, "", "", true);
    ASSERT_TRUE(t.Espera(c.inicio)) << t.Pantalla();
    t.Teclas({"F1"});
    EXPECT_TRUE(t.Espera("Letra o numero de la opcion elegida, el primer caracter de su texto.")) << t.Pantalla();
    EXPECT_EQ(t.Pantalla().find("No hay ayuda para este tema"), std::string::npos) << t.Pantalla();
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
}

// A relative QVN_HOME names the installation seen from where the menu was
// started, not from the program's directory.
TEST_F(Entrada, HomeRelativo) {
  ASSERT_EQ(AnadeLocalDePrueba(), 0);
  const std::string home = inst_.home();
  const std::string padre = home.substr(0, home.rfind('/'));
  const std::string relativo = home.substr(home.rfind('/') + 1);
  Terminal t(relativo, ColasDir(inst_), "pmenu", "", "QVN_DBGL=0", false, padre);
  ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
  t.Linea("3");
  ASSERT_TRUE(t.Espera("1.- ENTORNO LOCAL")) << t.Pantalla();
  t.Linea("1");
  ASSERT_TRUE(t.Espera("C.- CONSULTA")) << t.Pantalla();
  t.Linea("C");
  EXPECT_TRUE(t.Espera("CENTRAL")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("L00000001")) << t.Pantalla();
  t.Senal(SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

}  // namespace
