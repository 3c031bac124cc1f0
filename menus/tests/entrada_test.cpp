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

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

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
  void Corre(const char* programa, const char* inicio, const Caso& c) {
    SCOPED_TRACE(c.nombre);
    {
      Terminal t(inst_, programa);
      ASSERT_TRUE(t.Espera(inicio)) << t.Pantalla();
      for (const Paso& p : c.pasos) {
        if (!p.texto.empty()) t.Texto(p.texto);
        if (!p.teclas.empty()) t.Teclas(p.teclas);
        if (!p.espera.empty()) {
          ASSERT_TRUE(t.Espera(p.espera)) << p.espera << "\n" << t.Pantalla();
        }
      }
      ::kill(t.Pid(), SIGTERM);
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
    ::kill(t.Pid(), SIGTERM);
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
  ::kill(t.Pid(), SIGTERM);
  EXPECT_EQ(t.Fin(), 1);
}

}  // namespace
