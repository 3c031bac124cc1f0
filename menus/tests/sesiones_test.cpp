// pmenu's session screens and bulk modes on a real terminal; records are
// checked through the profile store.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "menus/tests/terminal.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/tests/fixtures.h"
#include "profiles/lib/tests/medias_entradas.h"

namespace {

class Sesiones : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(AnadeLocalDePrueba(), 0);
  }
  void MenuSesiones(Terminal& t) {
    ASSERT_TRUE(t.Espera("- GESTOR DE QUIrven/P -")) << t.Pantalla();
    t.Linea("3");
    ASSERT_TRUE(t.Espera("2.- SESIONES")) << t.Pantalla();
    t.Linea("2");
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
  }
  // A stored session of L00000001 / R00000001 / `aplic` on network `red`,
  // with two remote addresses (`ip` and its neighbour) and keys; valid for
  // the session rules.
  void GuardaSesion(const char* nombre, const char* aplic, int red, const char* ip) {
    Perfil_sesion s;
    std::memset(&s, 0, sizeof s);
    std::strcpy(s.sesion, nombre);
    std::strcpy(s.codigo_local, "L00000001");
    std::strcpy(s.codigo_remoto, "R00000001");
    std::strcpy(s.nombre_remoto, "BANCO UNO");
    std::strcpy(s.aplic, aplic);
    s.num_version = 52;
    s.servidor_cliente = 'C';
    s.extremo_llamante = 'L';
    s.sentido_trafico = 'X';
    s.llamada_automatica = 'N';
    s.guardar_rotaciones = 'N';
    s.gestion_claves = 'N';
    s.bloque_emision = 10;
    s.longitud_tampon = 4050;
    s.hora_fin = 235959;
    s.time_out[0] = 60;
    s.timeout_sincronizacion[0] = 60;
    s.reintentos = 2;
    s.tipo_red = red;
    s.red.tipo = 1;
    s.red.validar_ip_remota = 'N';
    s.red.proxy_quirven = 'N';
    std::strcpy(s.red.remotas[0].ip, ip);
    std::strcpy(s.red.remotas[0].puerto, "7001");
    std::string otra(ip);
    otra.back() = static_cast<char>(otra.back() + 1);
    std::strcpy(s.red.remotas[1].ip, otra.c_str());
    std::strcpy(s.red.remotas[1].puerto, "7002");
    std::memset(s.clave_kek, 0x5A, 32);
    s.prefijo = 'Q';
    ASSERT_EQ(AnadirPerfilSesion(nombre, &s), 0);
  }
  void Sale(Terminal& t) {
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }
  // pmenu's time window (-m) for `remoto` and `aplic`, "M", up to its
  // first hour field.
  void ModificaMargen(Terminal& t, const char* remoto, const char* aplic) {
    ASSERT_TRUE(t.Espera("- PARAMETROS DE MARGEN HORARIO -")) << t.Pantalla();
    t.Linea("M");
    t.Linea(remoto);
    t.Linea(aplic);
    ASSERT_TRUE(t.Espera("HORA INICIO")) << t.Pantalla();
  }
  // "M" of session `nombre` (the bytes typed): LOCAL NAME typed as NUEVO
  // NOMBRE, then on to the session parameters screen.
  void ModificaNombreLocal(Terminal& t, const std::string& nombre) {
    ASSERT_NO_FATAL_FAILURE(MenuSesiones(t));
    t.Linea("M");
    t.Bytes(nombre);
    t.Teclas({"Enter"});
    ASSERT_TRUE(t.Espera("- MODIFICACION SESION -")) << t.Pantalla();
    t.Teclas({"Enter", "Enter"});  // VERSION, LOCAL
    t.Texto("NUEVO NOMBRE");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- PARAMETROS SESION -")) << t.Pantalla();
  }
  // From the crypto screen, the last of an entry: F3 stores the session,
  // back to the sessions menu (the message line says `guardado` when
  // given), and the menu ends.
  void GuardaDesdeCriptografia(Terminal& t, const char* guardado = nullptr) {
    ASSERT_TRUE(t.Espera("- PARAMETROS DE CRIPTOGRAFIA -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    if (guardado != nullptr) {
      EXPECT_TRUE(t.Espera(guardado)) << t.Pantalla();
    }
    Sale(t);
  }
};

// Alta runs screens 15, 20, 16 and 17; a blank LOCAL is refused on F3 with
// "Falta codigo Local", the cursor on it; a short application code is
// zero-filled; the new record has no keys. "M" keeps the stored key block
// and prefix byte. Each save is confirmed on the message line.
TEST_F(Sesiones, AltaYModificacion) {
  {
    Terminal t(inst_, "pmenu");
    MenuSesiones(t);
    t.Linea("A");
    t.Linea("SESUNO");
    ASSERT_TRUE(t.Espera("- ALTA SESION -")) << t.Pantalla();
    t.Texto("52");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("Falta codigo Local")) << t.Pantalla();
    EXPECT_EQ(t.Formato("#{cursor_y}"), std::to_string(3 + 5)) << t.Pantalla();  // on LOCAL
    t.Teclas({"Up", "F2"});  // a new session's defaults, the local code among them
    ASSERT_TRUE(t.Espera("L00000001")) << t.Pantalla();
    t.Linea("");           // VERSION
    t.Linea("");           // LOCAL
    t.Linea("");           // NOMBRE
    t.Linea("R00000001");  // REMOTO
    t.Linea("");           // NOMBRE
    t.Texto("1");          // APLICACION: zero-filled to six digits
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
    t.Teclas({"F2"});
    t.Texto("127.0.0.1");
    t.Teclas({"Enter"});
    t.Texto("7777");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- PARAMETROS SESION -")) << t.Pantalla();
    t.Teclas({"F2"});
    t.Teclas({"F3"});
    ASSERT_NO_FATAL_FAILURE(GuardaDesdeCriptografia(t, "Perfil de la sesion SESUNO dado de alta"));
  }
  Perfil_sesion s;
  ASSERT_EQ(LeerPerfilSesion("SESUNO", nullptr, &s), 0);
  EXPECT_STREQ(s.codigo_local, "L00000001");
  EXPECT_STREQ(s.codigo_remoto, "R00000001");
  EXPECT_STREQ(s.aplic, "000001");
  EXPECT_EQ(s.tipo_red, PS_RED_TCP);
  unsigned char cero[32] = {};
  EXPECT_EQ(std::memcmp(s.clave_kek, cero, 32), 0);

  // Keys and prefix set by someone else survive a modification.
  std::memset(s.clave_kek, 0x5A, 32);
  s.prefijo = 'Q';
  ASSERT_EQ(ModificarPerfilSesion("SESUNO", &s), 0);
  {
    Terminal t(inst_, "pmenu");
    ASSERT_NO_FATAL_FAILURE(ModificaNombreLocal(t, "SESUNO"));
    t.Teclas({"F3"});
    ASSERT_NO_FATAL_FAILURE(GuardaDesdeCriptografia(t, "Perfil de la sesion SESUNO modificado"));
  }
  ASSERT_EQ(LeerPerfilSesion("SESUNO", nullptr, &s), 0);
  EXPECT_STREQ(s.nombre_local, "NUEVO NOMBRE");
  EXPECT_EQ(s.prefijo, 'Q');
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.clave_kek[i], 0x5A);
}

// A typed name finds the session stored under it as the commands find it:
// "PE\xD1A" stored in Latin-1, typed on a UTF-8 terminal, and typed in UTF-8
// and in lower case under C (where the bytes are taken as given); "SESA"
// typed in lower case. The change goes to the stored session and is told
// under its stored name. The origin of an "ALTA CON COPIA" is found alike.
TEST_F(Sesiones, UnNombreTecleadoEncuentraLaSesionGuardada) {
  ASSERT_NO_FATAL_FAILURE(GuardaSesion("PE\xD1" "A", "000001", PS_RED_TCP, "10.1.1.1"));
  ASSERT_NO_FATAL_FAILURE(GuardaSesion("SESA", "000002", PS_RED_TCP, "10.2.2.1"));
  const struct {
    const char* lc_all;
    const char* guardada;
    const char* tecleado;
    const char* aviso;  // the confirmation as the terminal shows it (null: not looked at)
  } casos[] = {{"C.UTF-8", "PE\xD1" "A", "PE\xC3\x91" "A", "Perfil de la sesion PE\xC3\x91" "A modificado"},
               {"C", "PE\xD1" "A", "pe\xC3\x91" "a", nullptr},
               {"C.UTF-8", "SESA", "sesa", "Perfil de la sesion SESA modificado"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.lc_all) + " " + c.tecleado);
    Perfil_sesion s;
    ASSERT_EQ(LeerPerfilSesion(c.guardada, nullptr, &s), 0);
    std::strcpy(s.nombre_local, "VIEJO");
    ASSERT_EQ(ModificarPerfilSesion(c.guardada, &s), 0);
    {
      const qvn::test::ConLocale terminal(c.lc_all);
      Terminal t(inst_, "pmenu", "", std::string("LC_ALL=") + c.lc_all);
      ASSERT_NO_FATAL_FAILURE(ModificaNombreLocal(t, c.tecleado));
      t.Teclas({"F3"});
      ASSERT_NO_FATAL_FAILURE(GuardaDesdeCriptografia(t, c.aviso));
    }
    ASSERT_EQ(LeerPerfilSesion(c.guardada, nullptr, &s), 0);
    EXPECT_STREQ(s.nombre_local, "NUEVO NOMBRE");
  }
  const qvn::test::ConLocale terminal("C");
  Terminal t(inst_, "pmenu", "", "LC_ALL=C");
  MenuSesiones(t);
  t.Linea("R");
  t.Linea("SESC");
  ASSERT_TRUE(t.Espera("SESION ORIGEN :")) << t.Pantalla();
  t.Bytes("pe\xC3\x91" "a");
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- ALTA SESION -")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("R00000001")) << t.Pantalla();
  Sale(t);
}

// The TCP/IP screen of an alta refuses its half entries on F3, each with
// its reason and the cursor on the field: no address for a session that
// calls, a first address without its port, VALIDAR IP REMOTA and the proxy
// flag left blank, a port without its address. Nothing is stored before the screens pass.
TEST_F(Sesiones, RedSinMediasEntradas) {
  Terminal t(inst_, "pmenu");
  MenuSesiones(t);
  t.Linea("A");
  t.Linea("SESRED");
  ASSERT_TRUE(t.Espera("- ALTA SESION -")) << t.Pantalla();
  t.Teclas({"F2"});  // a new session's defaults: EXTREMO LLAMANTE X
  ASSERT_TRUE(t.Espera("L00000001")) << t.Pantalla();
  for (int i = 0; i < 3; ++i) t.Teclas({"Enter"});  // VERSION, LOCAL, NOMBRE
  t.Linea("R00000001");
  t.Linea("");
  t.Texto("1");
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
  const struct {
    const char* texto;  // typed where the cursor stands, then the keys
    std::vector<std::string> teclas;
    const char* mensaje;
    int fila;  // of the cursor afterwards
  } pasos[] = {
      {"", {"F3"}, "La sesion llama (EXTREMO LLAMANTE X): falta la direccion IP remota", 3 + 5},
      {"10.1.1.1", {"F3"}, "La sesion llama (EXTREMO LLAMANTE X): su primera IP remota no tiene puerto", 3 + 5},
      {"7001", {"F3"}, "VALIDAR IP REMOTA: S o N", 3 + 9},
      {"S", {"F3"}, "PROXY QUIRVEN: S o N", 3 + 12},
      // Up to the port of the second address, ten fields above the flag.
      {"N", {"Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up"}, "", 3 + 5},
      {"7002", {"F3"}, "Puerto sin direccion IP", 3 + 5},
  };
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.texto);
    if (*p.texto) t.Texto(p.texto);
    t.Teclas(p.teclas);
    if (*p.mensaje) {
      ASSERT_TRUE(t.Espera(p.mensaje)) << t.Pantalla();
    }
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return t.Formato("#{cursor_y}") == std::to_string(p.fila); }))
        << t.Pantalla();
    EXPECT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
  }
  t.Teclas({"Home"});
  t.Texto(" ");  // the port typed over: blank again
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("- PARAMETROS SESION -")) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
  Perfil_sesion s;
  EXPECT_LT(LeerPerfilSesion("SESRED", nullptr, &s), 0);
  Sale(t);
}

// A session an earlier build stored with a half entry: its modification
// stops on the TCP/IP screen with the reason every program gives, and the
// stored record stays as it was.
TEST_F(Sesiones, MediasEntradasGuardadasSeRechazan) {
  int n = 0;
  for (const perfiles::prueba::MediaSesion& m : perfiles::prueba::MediasSesion()) {
    SCOPED_TRACE(m.que);
    const std::string nombre = "VIEJA" + std::to_string(++n);
    ImagenPerfilSesion img = perfiles::prueba::ImagenSesionValida(nombre, "00040" + std::to_string(n));
    m.deja(img);
    Perfil_sesion reg{};
    VSes_TextToSesion(&img, &reg);
    ASSERT_EQ(AnadirPerfilSesion(reg.sesion, &reg), 0);
    Terminal t(inst_, "pmenu");
    MenuSesiones(t);
    t.Linea("M");
    t.Linea(nombre);
    ASSERT_TRUE(t.Espera("- MODIFICACION SESION -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera(m.motivo)) << t.Pantalla();
    EXPECT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
    t.Teclas({"Escape"});
    ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
    Sale(t);
    Perfil_sesion leido{};
    ASSERT_EQ(LeerPerfilSesion(nombre.c_str(), nullptr, &leido), 0);
    EXPECT_EQ(std::memcmp(&leido.red, &reg.red, sizeof reg.red), 0);
  }
}

// A refused option of a 5.2 session says what the field takes.
TEST_F(Sesiones, OpcionesDicenLoQueValen) {
  GuardaSesion("SESA", "000001", PS_RED_TCP, "10.1.1.1");
  Terminal t(inst_, "pmenu");
  MenuSesiones(t);
  t.Linea("M");
  t.Linea("SESA");
  ASSERT_TRUE(t.Espera("- MODIFICACION SESION -")) << t.Pantalla();
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
  t.Teclas({"F3"});
  ASSERT_TRUE(t.Espera("- PARAMETROS SESION -")) << t.Pantalla();
  const struct {
    int fila;  // screen row of the field
    const char* malo;
    const char* mensaje;
    const char* bueno;
  } casos[] = {
      {3 + 4, "X", "Valor no valido. Servidor/cliente: S (servidor) o C (cliente).", "C"},
      {3 + 10, "1000", "Valor no valido. Longitud del tampon: 252 a 9999 (4050 a 9999 en version 5.2).", "4050"},
      {3 + 11, "000", "Valor no valido. Rafaga de emision: registros por bloque, de 1 a 999.", "050"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.malo);
    ASSERT_TRUE(t.EnterHastaFila(c.fila, 12)) << t.Pantalla();
    t.Linea(c.malo);
    ASSERT_TRUE(t.Espera(c.mensaje)) << t.Pantalla();
    t.Teclas({"Home"});
    t.Texto(c.bueno);
  }
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.Espera("R.- ALTA CON COPIA")) << t.Pantalla();
  Sale(t);
}

// "-m" with all '0' codes changes the time window of every session.
TEST_F(Sesiones, MargenHorarioDeTodas) {
  Perfil_sesion s;
  std::memset(&s, 0, sizeof s);
  std::strcpy(s.codigo_local, "L00000001");
  s.tipo_red = PS_RED_TCP;
  for (const char* n : {"SESA", "SESB"}) {
    std::strcpy(s.sesion, n);
    std::strcpy(s.codigo_remoto, n[3] == 'A' ? "R00000001" : "R00000002");
    std::strcpy(s.aplic, "000001");
    ASSERT_EQ(AnadirPerfilSesion(n, &s), 0);
  }
  {
    Terminal t(inst_, "pmenu", "-m");
    ASSERT_NO_FATAL_FAILURE(ModificaMargen(t, "000000000", "000000"));
    t.Teclas({"F2"});  // the options' defaults, then on to HORA INICIO
    for (int i = 0; i < 4; ++i) t.Teclas({"Enter"});
    t.Texto("080000");
    t.Teclas({"Enter"});
    t.Texto("170000");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.EsperaSin("HORA INICIO")) << t.Pantalla();
    t.Teclas({"Escape"});
    EXPECT_EQ(t.Fin(), 0);
  }
  for (const char* n : {"SESA", "SESB"}) {
    ASSERT_EQ(LeerPerfilSesion(n, nullptr, &s), 0);
    EXPECT_EQ(s.hora_inicio, 80000) << n;
    EXPECT_EQ(s.hora_fin, 170000) << n;
  }
}

// "R": the origin's image under the new name, its network slots and
// addresses kept (so its TCP/IP screen shows them), and no keys: the new
// record's key block is zero even when the origin's is not.
TEST_F(Sesiones, AltaConCopia) {
  GuardaSesion("SESA", "000001", PS_RED_TCP, "10.1.1.1");
  {
    Terminal t(inst_, "pmenu");
    MenuSesiones(t);
    t.Linea("R");
    t.Linea("SESC");
    ASSERT_TRUE(t.Espera("SESION ORIGEN :")) << t.Pantalla();
    t.Linea("SESA");
    ASSERT_TRUE(t.Espera("- ALTA SESION -")) << t.Pantalla();
    ASSERT_TRUE(t.Espera("R00000001")) << t.Pantalla();
    for (int i = 0; i < 5; ++i) t.Teclas({"Enter"});  // VERSION to the remote's NOMBRE
    t.Texto("000002");
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("10.1.1.1")) << t.Pantalla();
    EXPECT_TRUE(t.Espera("7002")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_TRUE(t.Espera("- PARAMETROS SESION -")) << t.Pantalla();
    t.Teclas({"F3"});
    ASSERT_NO_FATAL_FAILURE(GuardaDesdeCriptografia(t));
  }
  Perfil_sesion s;
  ASSERT_EQ(LeerPerfilSesion("SESC", nullptr, &s), 0);
  EXPECT_STREQ(s.sesion, "SESC");
  EXPECT_STREQ(s.aplic, "000002");
  EXPECT_STREQ(s.nombre_remoto, "BANCO UNO");
  EXPECT_EQ(s.tipo_red, PS_RED_TCP);
  EXPECT_STREQ(s.red.remotas[0].ip, "10.1.1.1");
  EXPECT_STREQ(s.red.remotas[1].ip, "10.1.1.2");
  EXPECT_STREQ(s.red.remotas[1].puerto, "7002");
  unsigned char cero[32] = {};
  EXPECT_EQ(std::memcmp(s.clave_kek, cero, 32), 0);
  ASSERT_EQ(LeerPerfilSesion("SESA", nullptr, &s), 0);
  EXPECT_STREQ(s.aplic, "000001");
  EXPECT_EQ(s.clave_kek[0], 0x5A);
}

// "-t", consultation: the TCP/IP screen of every session that uses TCP, one
// after the other, whatever was shown before; a session on another network
// is skipped; with none, "No existe ningun perfil de sesion".
TEST_F(Sesiones, ConsultaDeParametrosDeRed) {
  GuardaSesion("SESW", "000009", PS_RED_SWF, "10.9.9.9");
  auto consulta = [](Terminal& t) {
    ASSERT_TRUE(t.Espera("- PARAMETROS DE COMUNICACIONES -")) << t.Pantalla();
    t.Linea("C");
  };
  {
    Terminal t(inst_, "pmenu", "-t");
    consulta(t);
    EXPECT_TRUE(t.Espera("No existe ningun perfil de sesion")) << t.Pantalla();
    t.Teclas({"Escape"});
    EXPECT_EQ(t.Fin(), 0);
  }
  GuardaSesion("SESA", "000001", PS_RED_TCP, "10.1.1.1");
  GuardaSesion("SESB", "000002", PS_RED_TCP, "10.2.2.1");
  Terminal t(inst_, "pmenu", "-t");
  consulta(t);
  ASSERT_TRUE(t.Espera("PARAMETROS TCP/IP")) << t.Pantalla();
  std::string vistas;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(qvn::test::EsperaHasta([&] {
      std::string p = t.Pantalla();
      for (const char* ip : {"10.1.1.1", "10.2.2.1"})
        if (p.find(ip) != std::string::npos && vistas.find(ip) == std::string::npos) {
          vistas += ip;
          return true;
        }
      return false;
    })) << t.Pantalla();
    EXPECT_EQ(t.Pantalla().find("10.9.9.9"), std::string::npos);
    t.Teclas({"Enter"});
  }
  ASSERT_TRUE(t.EsperaSin("PARAMETROS TCP/IP")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("- PARAMETROS DE COMUNICACIONES -")) << t.Pantalla();
  t.Teclas({"Escape"});
  EXPECT_EQ(t.Fin(), 0);
}

// A '*' in SESION: alta refuses it; the consultation and the deletion pick
// from the list of sessions; a filter that matches none says so. Deletion
// asks first; a session that is not there is reported.
TEST_F(Sesiones, FiltroDeSesion) {
  GuardaSesion("SESA", "000001", PS_RED_TCP, "10.1.1.1");
  Terminal t(inst_, "pmenu");
  MenuSesiones(t);
  t.Linea("A");
  t.Linea("SES*");
  EXPECT_TRUE(t.Espera("En ALTA no esta permitido filtro")) << t.Pantalla();
  t.Linea("C");
  t.Linea("ZZ*");
  EXPECT_TRUE(t.Espera("No hay sesiones con ese filtro")) << t.Pantalla();
  t.Linea("C");
  t.Linea("SES*");
  ASSERT_TRUE(t.Espera("    SESA")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("- CONSULTA SESION -")) << t.Pantalla();
  EXPECT_TRUE(t.Espera("SESION : SESA")) << t.Pantalla();
  t.Teclas({"Escape"});
  ASSERT_TRUE(t.EsperaSin("- CONSULTA SESION -")) << t.Pantalla();
  t.Linea("B");
  t.Linea("SES*");
  ASSERT_TRUE(t.Espera("    SESA")) << t.Pantalla();
  t.Teclas({"Enter"});
  ASSERT_TRUE(t.Espera("Esta seguro de querer borrar -SESA- (S/N) ?")) << t.Pantalla();
  Perfil_sesion s;
  EXPECT_EQ(LeerPerfilSesion("SESA", nullptr, &s), 0);  // not before the answer
  t.Linea("S");
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return LeerPerfilSesion("SESA", nullptr, &s) < 0; }));
  t.Linea("B");
  t.Linea("SESA");
  EXPECT_TRUE(t.Espera("Error al borrar el perfil de la sesion : ")) << t.Pantalla();
  Sale(t);
}

// A session's "M" and the time window of every session of the codes are
// saved only while each stored record is, every byte, the one the screen
// read: a change another door made while the screen was open stays, and
// the refusal names the session.
TEST_F(Sesiones, CambioDeOtraPuertaNoSeEscribeEncima) {
  ASSERT_NO_FATAL_FAILURE(GuardaSesion("SESM", "000001", PS_RED_TCP, "10.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(GuardaSesion("SESN", "000001", PS_RED_TCP, "10.0.0.3"));
  // The other door: NOMBRE REMOTO of `nombre` changed; its record after.
  auto otra_puerta = [](const char* nombre) {
    Perfil_sesion s;
    EXPECT_EQ(LeerPerfilSesion(nombre, nullptr, &s), 0);
    std::strcpy(s.nombre_remoto, "OTRA PUERTA");
    EXPECT_EQ(ModificarPerfilSesion(nombre, &s), 0);
    return std::string(reinterpret_cast<const char*>(&s), sizeof s);
  };
  auto guardada = [](const char* nombre) {
    Perfil_sesion s;
    EXPECT_EQ(LeerPerfilSesion(nombre, nullptr, &s), 0);
    return std::string(reinterpret_cast<const char*>(&s), sizeof s);
  };
  {
    Terminal t(inst_, "pmenu");
    ASSERT_NO_FATAL_FAILURE(ModificaNombreLocal(t, "SESM"));
    const std::string de_la_otra = otra_puerta("SESM");
    t.Teclas({"F3"});
    ASSERT_NO_FATAL_FAILURE(GuardaDesdeCriptografia(t, "SESION SESM modificada"));
    EXPECT_TRUE(guardada("SESM") == de_la_otra);
  }
  {
    Terminal t(inst_, "pmenu", "-m");
    ASSERT_NO_FATAL_FAILURE(ModificaMargen(t, "R00000001", "000001"));
    for (int i = 0; i < 4; ++i) t.Teclas({"Enter"});
    t.Texto("080000");
    const std::string sesm = guardada("SESM"), de_la_otra = otra_puerta("SESN");
    t.Teclas({"F3"});
    EXPECT_TRUE(t.Espera("sesion SESN: modificada desde que se leyo")) << t.Pantalla();
    EXPECT_TRUE(guardada("SESM") == sesm);
    EXPECT_TRUE(guardada("SESN") == de_la_otra);
    Sale(t);
  }
}

}  // namespace
