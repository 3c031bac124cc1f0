// gmenu: the curses menu of the management edition.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ayuda.h"
#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/estado/estado.h"
#include "menus/control.h"
#include "menus/listas.h"
#include "menus/marco.h"
#include "menus/operador_g.h"
#include "menus/pantallas_g.h"
#include "menus/presentaciones.h"
#include "menus/registro_opcion.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/valida_presentacion.h"
#include "server/lib/ff_cliente.h"
#include "server/lib/gsts.h"

namespace {

// Shared by the whole menu: the field definitions below hold addresses inside this record, so what
// the operator types in one screen is what another screen's field on the same member starts from.
// GMenu_Main clears it in place; it must stay at a fixed address.
RegistroOpcionG g_reg;
// Handed to ConfiguraMarco as the last-request buffer. It has the same type as g_reg, so both have
// the same size, the one given as tam_registro.
RegistroOpcionG g_ultima;
// Stays null when the debug level is 0, since GMenu_Main opens the log only for another level.
LogDesc* g_log = nullptr;

// Default for a presentation name: 26 '0' characters and a terminator at index 26, so the buffer
// needs at least 27 bytes.
void DefectoPresentacion(char* buffer) {
  std::memset(buffer, '0', 26);
  buffer[26] = '\0';
}

// The string after the validator is a key padded with blanks to eight characters, as in
// g_pantallas; a new field should keep that width.
DefinicionCampo dOpcion = {g_reg.opcion, 0, "_", 'A', ValidaOpcion, "opcion  ", nullptr};
DefinicionCampo dRemoto = {g_reg.remoto, 0, "_________", 'A', ValidaCodigoEntidad, "codigo  ", nullptr};
DefinicionCampo dAplicacion = {g_reg.aplicacion, 0, "______", 'Z', ValidaNumero, "aplic   ", nullptr};
DefinicionCampo dPresentacion = {g_reg.presentacion, 0, "__________________________", 'I',
                                 VPres_NombrePresentacion, "present ", DefectoPresentacion};

// Gives the log query the (registro, d) signature the option tables call. The cast back to
// RegistroOpcionG holds because the framework's record is g_reg, set in GMenu_Main; a different
// record type there would make the presentacion read here wrong.
int ConsultaLog(char* registro, DescriptorPantalla* d) {
  return ConsultaLogEdicion(registro, d, 'G', reinterpret_cast<RegistroOpcionG*>(registro)->presentacion);
}

DefinicionCampo dSentido = {g_reg.sentido, 0, "_", 'A', VPres_TipoFichero, "prestype", nullptr};
// Same settings as dPresentacion, for the form screens. It writes the same g_reg.presentacion, so
// a change to mask or validator belongs in both.
DefinicionCampo dPresentacionForm = {g_reg.presentacion, 0, "__________________________", 'I',
                                     VPres_NombrePresentacion, "present ", DefectoPresentacion};
// The log filter also lands in g_reg.presentacion, but with no validator, so text that is not a
// valid presentation name is accepted here, and with its own default routine.
DefinicionCampo dNombreLog = {g_reg.presentacion, 0, "__________________________", 'I', nullptr, "present ",
                              DefectosFiltroLog};
DefinicionCampo dFecha = {g_reg.fecha, 0, "__/__/____", 'D', ValidaFechaFiltro, "fecha   ", FechaHoy};
DefinicionCampo dHora = {g_reg.hora, 0, "__:__:__", 'Z', ValidaHoraFiltro, "Hora    ", HoraActual};

CampoPantalla cEstado[] = {{"PRESENTACION (E/R) : ", &dSentido, 3, 21},
                           {"PRESENTACION       : ", &dPresentacionForm, 2, 21},
                           {nullptr, nullptr, 0, 0}};
CampoPantalla cLog[] = {{"PRESENTACION       : ", &dNombreLog, 3, 21},
                        {"FECHA (DD/MM/AAAA) : ", &dFecha, 2, 21},
                        {"HORA  (HH/MM/SS)   : ", &dHora, 2, 21},
                        {nullptr, nullptr, 0, 0}};
// Form screens have one option without text: BucleFormulario reaches its action from here. The
// last number is the index in g_pantallas of the screen the action works on, so a state query goes
// from oControl to screen 5 for the fields and then to screen 6. As the text is null in a live row
// too, only a row with text and action both null closes a table.
OpcionMenu oConsultaEstado[] = {{nullptr, ConsultaPresentacion, 0, 6}, {nullptr, nullptr, 0, 0}};
OpcionMenu oModificaEstado[] = {{nullptr, ModificaPresentacion, 0, 8}, {nullptr, nullptr, 0, 0}};
OpcionMenu oConsultaLog[] = {{nullptr, ConsultaLog, 0, 10}, {nullptr, nullptr, 0, 0}};

CampoPantalla cMenu[] = {{"OPCION : ", &dOpcion, 3, 25}, {nullptr, nullptr, 0, 0}};
CampoPantalla cRemoto[] = {{"OPCION : ", &dOpcion, 3, 25}, {"REMOTO : ", &dRemoto, 2, 25}, {nullptr, nullptr, 0, 0}};
CampoPantalla cAplicacion[] = {
    {"OPCION : ", &dOpcion, 3, 25}, {"APLICACION : ", &dAplicacion, 2, 25}, {nullptr, nullptr, 0, 0}};
CampoPantalla cPresentacion[] = {
    {"OPCION : ", &dOpcion, 3, 25}, {"PRESENTACION : ", &dPresentacion, 2, 25}, {nullptr, nullptr, 0, 0}};

CampoPantalla cOperador[] = {
    {"OPCION       : ", &dOpcion, 2, 25}, {"PRESENTACION : ", &dPresentacion, 1, 25}, {nullptr, nullptr, 0, 0}};
// Every row keeps index 1, the operator screen itself, so the requests run without moving to
// another screen. PeticionOperadorG serves eight rows, which differ only in their text; the option
// typed is in g_reg.opcion.
OpcionMenu oOperador[] = {{"1.- CARGAR PRESENTACION DE EMISION", PeticionOperadorG, 1, 1},
                          {"2.- INICIALIZAR PRESENTACION DE EMISION", PeticionOperadorG, 1, 1},
                          {"3.- EMITIR PRESENTACION", PeticionOperadorG, 1, 1},
                          {"4.- INTERRUMPIR PRESENTACION DE EMISION", PeticionOperadorG, 1, 1},
                          {"5.- INICIALIZAR PRESENTACION DE RECEPCION", PeticionOperadorG, 1, 1},
                          {"6.- DESCARGAR PRESENTACION DE RECEPCION", PeticionOperadorG, 1, 1},
                          {"7.- RECIBIR PRESENTACION", PeticionOperadorG, 1, 1},
                          {"8.- INTERRUMPIR PRESENTACION DE RECEPCION", PeticionOperadorG, 1, 1},
                          {"C.- CONSULTA DE ESTADOS DE PRESENTACION", ConsultaEstadosG, 1, 1},
                          {nullptr, nullptr, 0, 0}};

// The last number selects the next screen: 1, 4 and 14 are the operator, control file and
// administrator entries of g_pantallas.
OpcionMenu oPrincipal[] = {{"1.- OPERADOR", OperMenu_G, 3, 1},
                           {"2.- GESTOR DE FICHEROS DE CONTROL", BucleMenu, 2, 4},
                           {"3.- ADMINISTRADOR", BucleMenu, 2, 14},
                           {nullptr, nullptr, 0, 0}};
OpcionMenu oControl[] = {{"1.- CONSULTA DE ESTADOS DE PRESENTACION", BucleFormulario, 3, 5},
                         {"2.- MODIFICACION DE ESTADOS DE PRESENTACION", BucleFormulario, 2, 7},
                         {"3.- CONSULTA DE LOG", BucleFormulario, 2, 9},
                         {nullptr, nullptr, 0, 0}};
OpcionMenu oAdministrador[] = {{"1.- PERFIL ENTIDAD REMOTA", BucleMenu, 3, 15},
                               {"2.- PERFIL APLICACION", BucleMenu, 2, 18},
                               {"3.- PERFIL PRESENTACION", BucleMenu, 2, 20},
                               {"4.- CONSULTA GENERICA DE PERFILES", BucleMenu, 2, 27},
                               {nullptr, nullptr, 0, 0}};
// The four operations share one action and one target, 16; what sets them apart for PerfilRemoto
// is the letter held in g_reg.opcion. The row with empty text has no action but does not close the
// table.
OpcionMenu oRemoto[] = {{"A.- ALTA", PerfilRemoto, 3, 16}, {"B.- BAJA", PerfilRemoto, 2, 16},
                        {"C.- CONSULTA", PerfilRemoto, 2, 16}, {"M.- MODIFICACION", PerfilRemoto, 2, 16},
                        {"", nullptr, 0, 0},                  {nullptr, nullptr, 0, 0}};
OpcionMenu oAplicacion[] = {{"A.- ALTA", PerfilAplicacion, 3, 19}, {"B.- BAJA", PerfilAplicacion, 2, 19},
                            {"C.- CONSULTA", PerfilAplicacion, 2, 19}, {"M.- MODIFICACION", PerfilAplicacion, 2, 19},
                            {"", nullptr, 0, 0},                  {nullptr, nullptr, 0, 0}};
OpcionMenu oPresentacion[] = {{"A.- ALTA", PerfilPresentacion, 3, 21},
                              {"B.- BAJA", PerfilPresentacion, 2, 21},
                              {"C.- CONSULTA", PerfilPresentacion, 2, 21},
                              {"M.- MODIFICACION", PerfilPresentacion, 2, 21},
                              {"R.- ALTA CON COPIA", PerfilPresentacion, 2, 21},
                              {"", nullptr, 0, 0},
                              {nullptr, nullptr, 0, 0}};
// One action for three lists: here the target differs (11, 12 or 13), although those three screens
// have the same title and key.
OpcionMenu oGenerica[] = {{"1.- ENTIDADES REMOTAS", ListaGenerica, 3, 11},
                          {"2.- APLICACIONES", ListaGenerica, 2, 12},
                          {"3.- PRESENTACIONES", ListaGenerica, 2, 13},
                          {"", nullptr, 0, 0},
                          {nullptr, nullptr, 0, 0}};

const char* const kTitulo = "- GESTOR DE Quirven/G -";
// Position is identity: the option tables and pantalla_log refer to these entries by number.
// Inserting or removing one in the middle shifts all later targets, for example 27, the generic
// query menu, so add at the end or renumber every table. Entries with null options and fields are
// drawn by the action that receives them, not by a menu or form loop.
DescriptorPantalla g_pantallas[28] = {
    {kTitulo, "", "main    ", oPrincipal, cMenu},
    {"- OPERADOR DE Quirven/G -", "", "operador", oOperador, cOperador},
    {"", "", "        ", nullptr, nullptr},
    {"- CONSULTA DE SESIONES -", "", "        ", nullptr, nullptr},
    {"- GESTOR DE FICHEROS DE CONTROL -", "", "control ", oControl, cMenu},
    {"- CONSULTA DE PRESENTACION -", "", "conspres", oConsultaEstado, cEstado},
    {"- CONSULTA DE PRESENTACION -", "", "conspres", nullptr, nullptr},
    {"- MODIFICACION DE PRESENTACION -", "", "modipres", oModificaEstado, cEstado},
    {"- MODIFICACION DE PRESENTACION -", "", "modipres", nullptr, nullptr},
    {"- CONSULTA DE LOG -", "", "conslog ", oConsultaLog, cLog},
    {"- CONSULTA DE LOG -", "", "conslog ", nullptr, nullptr},
    {"- CONSULTA GENERICA DE PERFILES -", "", "generica", nullptr, nullptr},
    {"- CONSULTA GENERICA DE PERFILES -", "", "generica", nullptr, nullptr},
    {"- CONSULTA GENERICA DE PERFILES -", "", "generica", nullptr, nullptr},
    {"- ADMINISTRADOR DE Quirven/G -", "", "admin   ", oAdministrador, cMenu},
    {"- ENTIDAD REMOTA -", "", "remoto  ", oRemoto, cRemoto},
    {"- ENTIDAD REMOTA -", "", "remoto  ", nullptr, nullptr},
    {"- ENTIDAD REMOTA -", "", "remoto  ", nullptr, nullptr},
    {"- APLICACION -", "", "aplicaci", oAplicacion, cAplicacion},
    {"- APLICACION -", "", "aplicaci", nullptr, nullptr},
    {"- PRESENTACION -", "", "present ", oPresentacion, cPresentacion},
    {"- PRESENTACION -", "", "present ", nullptr, nullptr},
    {"- PRESENTACION -", "", "present ", nullptr, nullptr},
    {"- PRESENTACION -", "", "present ", nullptr, nullptr},
    {"- PRESENTACION -", "", "present ", nullptr, nullptr},
    {"- FICHEROS -", "", "ficheros", nullptr, nullptr},
    {"- FICHEROS -", "", "ficheros", nullptr, nullptr},
    {"- CONSULTA GENERICA -", "", "generica", oGenerica, cMenu},
};

// Ending by signal: the operator queue is closed first, then the screen is taken down in the same
// order as at the normal exit, with curses ended last so that the terminal is restored before
// TerminaPrograma gets status 1.
void SigHaltHandler(int senal) {
  LogInfo(2, "SigHaltHandler(%d)\n", senal);
  CierraColaOperadorG();
  HeaderClose();
  ClearScreen();
  end_curses();
  TerminaPrograma(1);
}

}  // namespace

int GMenu_Main(int argc, char** argv) {
  (void)argc;
  std::string dir, error;
  // Runs before curses starts, so a failed start can still be explained on plain stderr. On
  // success dir is the base for the help file below.
  if (!ArrancaMenu(argv[0], &dir, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Environment env;
  EnvLookup(&env);
  // Remains -1 without debugging, which tells init_curses there is no log descriptor.
  int log_fd = -1;
  if (env.debug_level != 0) {
    std::string ruta = std::string(env.home) + "/log/gmenu.log";
    // Opened ahead of init_curses because the log's descriptor is one of its arguments.
    g_log = ELogOpen(static_cast<unsigned>(env.debug_level), ruta.c_str());
    BD_SetLog(g_log);
    log_fd = ELogFileno();
  }
  FF_Init(EnvDirDatos().c_str(), 0, 0);
  // Presentation state and sequence files (the modification screen).
  GSTS_SetPath(EnvDirDatos().c_str());
  // Installed before curses takes the terminal, so a signal during the menu finds the handler that
  // gives it back. The handler's name is passed only from debug level 2; at 0 or 1 it is null.
  InstalaSenales(SigHaltHandler, env.debug_level >= 2 ? "SigHaltHandler" : nullptr);
  load_help((dir + "/quirveng.hlp").c_str());
  if (init_curses(log_fd, 1) != 0) {
    std::fprintf(stderr, "%s: no hay terminal\n", argv[0]);
    return 1;
  }
  // Set only once curses is running; the earlier failures above go to stderr instead.
  set_ferror(error_menu);
  SetQuirvenBD(1);
  HeaderInit("QUIRVEN/G", 52, "");

  // Clears the contents only: the addresses held by the field definitions stay valid.
  std::memset(&g_reg, 0, sizeof g_reg);
  ConfigMarco c;
  c.tabla = g_pantallas;
  c.pregunta_salida = "Salir de QUIrven/G (S/N) ";
  c.registro = reinterpret_cast<char*>(&g_reg);
  c.tam_registro = sizeof g_reg;
  // These point into g_reg rather than at separate buffers, so they follow whatever the remote and
  // application fields store.
  c.remoto = g_reg.remoto;
  c.aplicacion = g_reg.aplicacion;
  // Index of the second "conslog " entry, the same target oConsultaLog uses; keep both equal if
  // the table is renumbered.
  c.pantalla_log = 10;
  c.ultima_peticion = reinterpret_cast<char*>(&g_ultima);
  ConfiguraMarco(c);

  // Runs the whole session from the main screen; the framework must be configured before it. On
  // return the terminal is restored and the status is 0, against 1 for a failed start.
  BucleMenu(c.registro, &g_pantallas[0]);
  HeaderClose();
  ClearScreen();
  end_curses();
  return 0;
}

int main(int argc, char** argv) {
  SinArgumentos(argc, argv, "Uso: gmenu\n\tSin argumentos: menu de QUIrven/G de la instalacion de QVN_HOME.\n");
  // argv is still needed after the argument check: argv[0] goes to ArrancaMenu and into the
  // message for a missing terminal.
  return GMenu_Main(argc, argv);
}
