// pmenu: the curses menu of the protocol edition.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "menus/control.h"
#include "menus/listas.h"
#include "menus/registro.h"
#include "menus/sesiones.h"
#include "menus/marco.h"
#include "menus/operador_p.h"
#include "menus/pantallas_p.h"
#include "menus/registro_opcion.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/version.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/valida_sesion.h"

namespace {

// The one record behind all the field definitions below. They hold addresses inside it, so it has
// to live as long as the tables.
RegistroOpcionP g_reg;
// Handed to the frame as `ultima_peticion`; while it is still zero, DefectoSesion falls back to
// its fixed name.
RegistroOpcionP g_ultima;

// F2 on SESION: the last request's session if there is one, otherwise 26 characters '0' and a
// terminator, so `buffer` needs 27 bytes.
void DefectoSesion(char* buffer) {
  if (g_ultima.sesion[0] != '\0' && !TextoEnBlanco(g_ultima.sesion)) {
    CopiaCampo(buffer, g_ultima.sesion, 26);
    return;
  }
  std::memset(buffer, '0', 26);
  buffer[26] = '\0';
}

DefinicionCampo dOpcion = {g_reg.opcion, 0, "_", 'A', ValidaOpcion, "opcion  ", nullptr};
DefinicionCampo dSesion = {g_reg.sesion, 0, "__________________________", 'I', VSes_NombreSesion, "sesion  ",
                           DefectoSesion};
DefinicionCampo dRemoto = {g_reg.remoto, 0, "_________", 'A', ValidaCodigoEntidad, "codigo  ", nullptr};
DefinicionCampo dAplicacion = {g_reg.aplicacion, 0, "______", 'Z', VSes_Aplicacion, "aplic   ", nullptr};

// Fixes the edition letter to give ConsultaLogEdicion the signature that a menu option needs.
int ConsultaLog(char* registro, DescriptorPantalla* d) { return ConsultaLogEdicion(registro, d, 'P', nullptr); }

// Edits the same buffer as dSesion but has no validator, so a filter that VSes_NombreSesion would
// reject can still be entered.
DefinicionCampo dNombreLog = {g_reg.sesion, 0, "__________________________", 'I', nullptr, "sesion  ",
                              DefectosFiltroLog};
DefinicionCampo dFecha = {g_reg.fecha, 0, "__/__/____", 'D', ValidaFechaFiltro, "fecha   ", FechaHoy};
DefinicionCampo dHora = {g_reg.hora, 0, "__:__:__", 'Z', ValidaHoraFiltro, "hora    ", HoraActual};
CampoPantalla cLog[] = {{"SESION             : ", &dNombreLog, 3, 21},
                        {"FECHA (DD/MM/AAAA) : ", &dFecha, 2, 21},
                        {"HORA  (HH/MM/SS)   : ", &dHora, 2, 21},
                        {nullptr, nullptr, 0, 0}};
DefinicionCampo dSentido = {g_reg.sentido, 0, "_", 'A', VSes_TipoFichero, "filetype", nullptr};
CampoPantalla cRegistro[] = {{"FICHERO (E/R) : ", &dSentido, 3, 21}, {"SESION : ", &dSesion, 2, 21},
                             {nullptr, nullptr, 0, 0}};
// The last number of an option is the position in g_pantallas of the descriptor its handler
// receives. A null text alone does not end the list, since this form's option has none; the end
// row has a null handler too.
OpcionMenu oConsultaRegistro[] = {{nullptr, ConsultaRegistro, 0, 7}, {nullptr, nullptr, 0, 0}};
OpcionMenu oConsultaLog[] = {{nullptr, ConsultaLog, 0, 9}, {nullptr, nullptr, 0, 0}};

// Menus 0, 5, 11, 12 and 19 have the long prompt at column 41.
CampoPantalla cMenuLargo[] = {{"OPCION            : ", &dOpcion, 3, 41}, {nullptr, nullptr, 0, 0}};
CampoPantalla cSesiones[] = {
    {"OPCION : ", &dOpcion, 3, 25}, {"SESION : ", &dSesion, 2, 25}, {nullptr, nullptr, 0, 0}};
CampoPantalla cMargen[] = {{"OPCION : ", &dOpcion, 3, 25},
                           {"REMOTO     : ", &dRemoto, 2, 25},
                           {"APLICACION : ", &dAplicacion, 1, 25},
                           {nullptr, nullptr, 0, 0}};

// Requests receive this same screen's descriptor, 1, while the message option receives 3, the
// message form.
OpcionMenu oOperador[] = {{"1.- CONSULTA DE SESIONES", PeticionOperadorP, 1, 1},
                          {"2.- PETICION DE CONEXION", PeticionOperadorP, 1, 1},
                          {"3.- PETICION DE LIBERACION", PeticionOperadorP, 1, 1},
                          {"4.- PETICION DE EMISION", PeticionOperadorP, 1, 1},
                          {"5.- PETICION DE RECEPCION", PeticionOperadorP, 1, 1},
                          {"6.- FIN DE EMISION", PeticionOperadorP, 1, 1},
                          {"7.- FIN DE RECEPCION", PeticionOperadorP, 1, 1},
                          {"8.- MENSAJE PARA EL OPERADOR REMOTO", MensajeOperadorRemoto, 1, 3},
                          {"E.- CONSULTA FICHERO EMISION REMOTO", PeticionOperadorP, 1, 1},
                          {"R.- CONSULTA FICHERO RECEPCION REMOTO", PeticionOperadorP, 1, 1},
                          {nullptr, nullptr, 0, 0}};
CampoPantalla cOperador[] = {
    {"OPCION : ", &dOpcion, 2, 25}, {"SESION : ", &dSesion, 1, 25}, {nullptr, nullptr, 0, 0}};

// Example of the numbering: "2.- CONSULTA DE FICHEROS" gives 5, the descriptor that carries
// oFicheros, and BucleMenu runs it as the next menu.
OpcionMenu oPrincipal[] = {{"1.- OPERADOR", OperMenu, 3, 1},
                           {"2.- CONSULTA DE FICHEROS", BucleMenu, 2, 5},
                           {"3.- ADMINISTRADOR", BucleMenu, 2, 11},
                           {nullptr, nullptr, 0, 0}};
OpcionMenu oFicheros[] = {{"1.- CONSULTA DE REGISTRO EMISION/RECEPCION", BucleFormulario, 3, 6},
                          {"2.- CONSULTA DE LOG", BucleFormulario, 2, 8},
                          {"3.- CONSULTA GENERICA DE SESIONES", ListaSesionesGenerica, 2, 10},
                          {nullptr, nullptr, 0, 0}};
OpcionMenu oAdministrador[] = {
    {"1.- ENTORNO LOCAL", BucleMenu, 3, 12}, {"2.- SESIONES", BucleMenu, 2, 14}, {nullptr, nullptr, 0, 0}};
OpcionMenu oLocal[] = {{"A.- ALTA", EntornoLocal, 3, 13},
                       {"C.- CONSULTA", EntornoLocal, 2, 13},
                       {"M.- MODIFICACION", EntornoLocal, 2, 13},
                       {nullptr, nullptr, 0, 0}};
OpcionMenu oSesiones[] = {{"A.- ALTA", PerfilSesion, 3, 15},     {"B.- BAJA", PerfilSesion, 2, 15},
                          {"C.- CONSULTA", PerfilSesion, 2, 15}, {"M.- MODIFICACION", PerfilSesion, 2, 15},
                          {"R.- ALTA CON COPIA", PerfilSesion, 2, 15}, {nullptr, nullptr, 0, 0}};
// No option leads to the screen that holds this menu, number 18; it is reached only as the
// starting menu, with -m.
OpcionMenu oMargen[] = {{"C.- CONSULTA", MargenHorario, 3, 15},
                        {"M.- MODIFICACION", MargenHorario, 2, 15},
                        {"", nullptr, 0, 0},
                        {nullptr, nullptr, 0, 0}};
// Likewise belongs to screen 19, which is reached only with -t.
OpcionMenu oComunicaciones[] = {{"C.- CONSULTA", ParametrosComunicaciones, 3, 20},
                                {"M.- MODIFICACION", ParametrosComunicaciones, 2, 20},
                                {"", nullptr, 0, 0},
                                {nullptr, nullptr, 0, 0}};

// The position is the screen's number, so a row inserted in the middle would shift the numbers in
// the option tables, the starting menus 18 and 19 and `pantalla_log`. Building row 13 calls
// CamposEntornoLocal before main starts, which also sets the image that EntornoLocal edits; that
// function must therefore not rely on objects another source file builds at run time.
DescriptorPantalla g_pantallas[21] = {
    {"- GESTOR DE QUIrven/P -", "", "main    ", oPrincipal, cMenuLargo},
    {"- OPERADOR DE QUIrven/P -", "", "operador", oOperador, cOperador},
    {"", "", "        ", nullptr, nullptr},
    {"- MENSAJE PARA EL OPERADOR REMOTO -", "", "opertext", nullptr, nullptr},
    {"- CONSULTA DE SESIONES -", "", "        ", nullptr, nullptr},
    {"- CONSULTA DE FICHEROS -", "", "ficheros", oFicheros, cMenuLargo},
    {"- CONSULTA REGISTRO EMISION/RECEPCION -", "", "registro", oConsultaRegistro, cRegistro},
    {"- CONSULTA REGISTRO EMISION/RECEPCION -", "", "registro", nullptr, nullptr},
    {"- CONSULTA DE LOG -", "", "conslog ", oConsultaLog, cLog},
    {"- CONSULTA DE LOG -", "", "conslog ", nullptr, nullptr},
    {"- CONSULTA GENERICA DE SESIONES -", "", "generica", nullptr, nullptr},
    {"- ADMINISTRADOR DE QUIrven/P -", "", "admin   ", oAdministrador, cMenuLargo},
    {"- ENTORNO LOCAL -", "", "local   ", oLocal, cMenuLargo},
    {"- ENTORNO LOCAL -", "", "local   ", nullptr, CamposEntornoLocal(&g_reg.local)},
    {"- SESIONES -", "", "sesiones", oSesiones, cSesiones},
    {"- SESIONES -", "", "sesiones", nullptr, nullptr},
    {"- SESIONES -", "", "sesiones", nullptr, nullptr},
    {"- SESIONES -", "", "sesiones", nullptr, nullptr},
    {"- PARAMETROS DE MARGEN HORARIO -", "", "margen  ", oMargen, cMargen},
    {"- PARAMETROS DE COMUNICACIONES -", "", "comunica", oComunicaciones, cMenuLargo},
    {"- PARAMETROS DE COMUNICACIONES -", "", "comunica", nullptr, nullptr},
};

const char* const kUso =
    "\n\nUso   :    pmenu [-mt]\n"
    "Siendo :\n"
    "\t-m   : Margen horario\n"
    "\t-t   : Parametros de red TCP\n\n";

// Closes the engine queue first, then gives the terminal back in the same order as a normal exit,
// and ends the program with code 1.
void SigHaltHandler(int senal) {
  LogInfo(2, "SigHaltHandler(%d)\n", senal);
  CierraColaOperadorP();
  HeaderClose();
  ClearScreen();
  end_curses();
  TerminaPrograma(1);
}

}  // namespace

// Returns 0 after a normal exit, 1 when there is no terminal and -1 when the start or an option
// fails; a shell on Unix sees that -1 as 255.
int PMenu_Main(int argc, char** argv) {
  std::fprintf(stderr, "%s. Menu de QUIrven/P.\n", argv[0]);
  Banner(0);
  std::string dir, error;
  // Also yields `dir`, from which the help file is loaded later.
  if (!ArrancaMenu(argv[0], &dir, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fputs(kUso, stderr);
    return -1;
  }
  unsigned superior = 0;
  bool m = false, t = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Arguments without a dash are skipped. Letters can be joined and in either case, so "-mt" and
    // "-M -t" read the same.
    if (a[0] != '-') continue;
    for (const char* p = a + 1; *p; ++p) {
      char l = AsciiMinuscula(*p);
      if (l == 'm') {
        m = true;
      } else if (l == 't') {
        t = true;
      } else {
        std::fprintf(stderr, "Opcion ilegal -- %c\n", *p);
        std::fputs(kUso, stderr);
        return -1;
      }
    }
  }
  // -m wins when both are given: "-mt" starts at 18. With neither, `superior` stays 0, the main
  // menu.
  if (m) {
    superior = 18;
  } else if (t) {
    superior = 19;
  }
  Environment env;
  EnvLookup(&env);
  // The handler's name is passed only from debug level 2, the level at which the handler itself
  // logs.
  InstalaSenales(SigHaltHandler, env.debug_level >= 2 ? "SigHaltHandler" : nullptr);
  // Stays -1 when debugging is off. The log is opened before curses starts because init_curses
  // takes its descriptor.
  int log_fd = -1;
  if (env.debug_level != 0) {
    std::string ruta = std::string(env.home) + "/log/pmenu.log";
    ELogOpen(static_cast<unsigned>(env.debug_level), ruta.c_str());
    log_fd = ELogFileno();
  }
  load_help((dir + "/quirvenp.hlp").c_str());
  if (init_curses(log_fd, 1) != 0) {
    // Curses did not start, so the reason can still go to stderr as plain text.
    std::fprintf(stderr, "%s: no hay terminal\n", argv[0]);
    return 1;
  }
  set_ferror(error_menu);
  HeaderInit("QUIRVEN/P", 52, "");

  // Clears the values only: the tables and the local image's pointer hold addresses inside g_reg,
  // which stay good.
  std::memset(&g_reg, 0, sizeof g_reg);
  ConfigMarco c;
  c.tabla = g_pantallas;
  c.pregunta_salida = "Salir de QUIrven/P (S/N) ";
  // The frame sees the record as plain bytes of the given size; `remoto` and `aplicacion` point
  // inside it.
  c.registro = reinterpret_cast<char*>(&g_reg);
  c.tam_registro = sizeof g_reg;
  c.remoto = g_reg.remoto;
  c.aplicacion = g_reg.aplicacion;
  // Position in g_pantallas of the log list, the same number that oConsultaLog uses.
  c.pantalla_log = 9;
  c.ultima_peticion = reinterpret_cast<char*>(&g_ultima);
  ConfiguraMarco(c);

  // Blocks until the operator leaves the starting menu; the terminal is given back only after
  // that.
  BucleMenu(c.registro, &g_pantallas[superior]);
  HeaderClose();
  ClearScreen();
  end_curses();
  return 0;
}

int main(int argc, char** argv) {
  // Comes first so that asking for help does not depend on ArrancaMenu succeeding.
  AyudaSiSePide(argc, argv, kUso);
  return PMenu_Main(argc, argv);
}
