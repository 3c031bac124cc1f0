/*
 * Shows what is recorded about a presentation or in the log, and stores a new presentation number.
 * Each screen function casts the raw menu record to its typed layout, gathers data, draws a window
 * and returns 0 whether it worked or not; failures reach the operator through Mensaje. The two
 * queries turn their data into rows of 78 characters and pass them to Visor. ModificaPresentacion
 * collects the typed digits, and AplicaNumeroPresentacion checks and stores them. The presentation
 * screens put the direction in the descriptor's subtitle and clear it before a normal return, as
 * the descriptor outlives the call.
 */
#include "menus/control.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/estado/alarma.h"
#include "common/estado/estado.h"
#include "common/misc/ascii.h"
#include "common/misc/texto_tecleado.h"
#include "common/tampon/tampon.h"
#include "menus/registro_opcion.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/chequeos.h"
#include "server/lib/gsts.h"

const char* const kPieVisor =
    " ~PgUp~ ~Ctrl-U~ Pagina Anterior     ~PgDn~ ~Ctrl-D~ Pagina Siguiente     ~ESC~ Salir   ";

namespace {

constexpr int kFilaVentana = 3;

// Fixed-width fields may fill their whole width with no terminator, so the scan stops at the first
// NUL or at `ancho`, whichever comes first. Trailing blanks are kept.
std::string Campo(const char* p, size_t ancho) {
  size_t n = 0;
  while (n < ancho && p[n] != '\0') ++n;
  return std::string(p, n);
}

void Mensaje(const char* formato, const char* texto = "") {
  char m[256];
  std::snprintf(m, sizeof m, formato, texto);
  MensajeError(nullptr, m);
}

// A viewer over the lines from window row `fila`, at most `alto` rows, kept
// above the window's foot lines.
void Visor(int fila, int alto, const std::vector<std::string>& lineas) {
  int arriba = kFilaVentana + fila;
  // The viewer is kept above screen row 22. For the presentation table `fila` 8 gives row 11, and
  // the 14 rows asked for become 22 - 11 = 11; for the log `fila` 3 gives row 6, and up to 16 rows
  // fit.
  alto = std::min(alto, 22 - arriba);
  ver_texto(arriba, 0, std::max(alto, 3), lineas);
}

bool TodoCeros(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != '0') return false;
  return true;
}

}  // namespace

int ConsultaPresentacion(char* registro, DescriptorPantalla* d) {
  RegistroOpcionG* r = reinterpret_cast<RegistroOpcionG*>(registro);
  char nombre[27];
  CopiaCampo(nombre, r->presentacion, 26);
  PresentacionGuardada(nombre);
  RegistroPerfilG perfil;
  if (LeerPerfilSesionZOP('P', nombre, &perfil) < 0) {
    Mensaje("No existe la Presentacion");
    return 0;
  }
  char sentido = AsciiMayuscula(r->sentido[0]);
  DatosEstado estado;
  std::memset(&estado, 0, sizeof estado);
  int ok = 0;
  // The argument position picks the direction: second for sending, third for receiving. Another
  // letter makes no query, leaves `ok` at 0 and ends in the error message below.
  if (sentido == 'E') ok = BD_ConsultaEstado(nombre, &estado, nullptr);
  if (sentido == 'R') ok = BD_ConsultaEstado(nombre, nullptr, &estado);
  if (ok == 0) {
    Mensaje("Error al consultar el estado de la Presentacion");
    return 0;
  }
  if (estado.estado[0] == '\0') {
    Mensaje("La Presentacion esta inicializada");
    return 0;
  }
  d->subtitulo = sentido == 'E' ? "- EMISORA -" : "- RECEPTORA -";
  HeaderDisplay(d->titulo, d->subtitulo);
  Ventana v(kFilaVentana, 21);
  char linea[120];
  std::snprintf(linea, sizeof linea, "PRESENTACION : %c %s", sentido, nombre);
  v.Prompt(1, 2, linea);
  std::snprintf(linea, sizeof linea, "ESTADO PRESENTACION : %-16.16s", estado.estado);
  v.Prompt(3, 2, linea);
  std::snprintf(linea, sizeof linea, "ULTIMO CAMBIO : %-20.20s", estado.timestamp);
  v.Prompt(3, 43, linea);
  v.Prompt(4, 2, "No PRESENTACION     : ____");
  v.Prompt(6, 2, "APLICACION   FECHA TAMPON        NREGS. TOTAL / CONFIRMADOS");
  v.Pie(kPieVisor, "");
  v.Muestra();

  // One row per protocol-edition application: its buffer file's control
  // record for the chosen direction (a file without one leaves the row
  // blank).
  std::vector<std::string> filas(20, std::string(78, ' '));
  // A count that is not a number reads as 0, and the clamp keeps `i` within the rows of `filas`.
  // If kMaxAplicQvn grows past 20, `filas` has to grow with it.
  int n = std::atoi(Campo(perfil.num_sesiones_qvn, sizeof perfil.num_sesiones_qvn).c_str());
  n = std::clamp(n, 0, kMaxAplicQvn);
  for (int i = 0; i < n; ++i) {
    char entrada[64];
    std::memset(entrada, 0, sizeof entrada);
    // The lookup key is three texts at fixed offsets. Copying one character less than each field's
    // length leaves its last byte at the zero set above, which ends the text.
    CopiaCampo(entrada + entrada_sesion::OFF_LOCAL, perfil.codigo_local, entrada_sesion::LEN_LOCAL - 1);
    CopiaCampo(entrada + entrada_sesion::OFF_REMOTO, perfil.codigo_remoto, entrada_sesion::LEN_REMOTO - 1);
    CopiaCampo(entrada + entrada_sesion::OFF_APLICACION, perfil.aplic_qvn[i], entrada_sesion::LEN_APLICACION - 1);
    char lc[linea_control::TAMANO];
    if (LeerRegistroControlStr(entrada, sentido, lc) != 0) continue;
    char fila[200];
    // Each text is bounded by its field of the control line.
    std::snprintf(fila, sizeof fila, "%-10.10s %.10s %.8s   %.12s / %.12s",
                  Campo(perfil.aplic_qvn[i], sizeof perfil.aplic_qvn[i]).c_str(),
                  lc + linea_control::COL_FECHA_CREACION, lc + linea_control::COL_HORA_CREACION,
                  lc + linea_control::COL_TOTAL, lc + linea_control::COL_CONFIRMADOS);
    std::string f(fila);
    f.resize(78, ' ');
    // Stored by index and not appended, so that applications after a skipped one keep their
    // places.
    filas[i] = f;
  }
  Visor(8, 14, filas);
  d->subtitulo = "";
  return 0;
}

int ModificaPresentacion(char* registro, DescriptorPantalla* d) {
  RegistroOpcionG* r = reinterpret_cast<RegistroOpcionG*>(registro);
  char nombre[27];
  CopiaCampo(nombre, r->presentacion, 26);
  PresentacionGuardada(nombre);
  RegistroPerfilG perfil;
  if (LeerPerfilSesionZOP('P', nombre, &perfil) == -5) {
    Mensaje("No existe el perfil de la presentacion");
    return 0;
  }
  char sentido = AsciiMayuscula(r->sentido[0]);
  d->subtitulo = sentido == 'E' ? "- EMISORA -" : "- RECEPTORA -";
  HeaderDisplay(d->titulo, d->subtitulo);
  Ventana v(kFilaVentana, 21);
  char linea[120];
  std::snprintf(linea, sizeof linea, "PRESENTACION : %c %s", sentido, nombre);
  v.Prompt(1, 2, linea);
  const char* texto[] = {"La modificacion implica inicializar el estado de ",
                         "la Presentacion. Puede requerir el dialogo con el ",
                         "operador del centro remoto para la resincronizacion",
                         "del numero de sesion y estado de la presentacion ",
                         "entre los extremos.",
                         "Pulse ESC para salir sin modificar"};
  for (int i = 0; i < 6; ++i) v.Prompt(4 + i, 14, texto[i]);
  static char numero[5];
  const char* prompt = "No DE PRESENTACION                    : ";
  v.Prompt(12, 2, prompt);
  pantalla::Campo c;
  c.fila = 12;
  c.columna = 2 + static_cast<int>(std::strlen(prompt));
  c.buffer = numero;
  c.mascara = "____";
  c.tipo = 'N';
  c.ayuda = "exchsess";
  v.AnadeCampo(c);
  v.Pie(kPieMarco1, kPieMarco2);
  v.Muestra();
  // The buffer is static and survives between visits, so an earlier number is wiped before entry.
  // Left empty, it reaches AplicaNumeroPresentacion as blank and changes nothing.
  std::memset(numero, 0, sizeof numero);
  if (data_entry(v) != pantalla::ESC) AplicaNumeroPresentacion(nombre, sentido, numero);
  d->subtitulo = "";
  return 0;
}

// The refusals come before the write: direction, blank, digits, state, pending. An unknown
// direction or a blank number returns false without a message.
bool AplicaNumeroPresentacion(const char* presentacion, char sentido, const char* numero) {
  if (sentido != 'E' && sentido != 'R') return false;
  // Only trailing blanks are trimmed, so "12  " is 12 while " 12" is refused. Four digits at most
  // keep the value within 0 to 9999.
  std::string digitos = Campo(numero, 4);
  while (!digitos.empty() && digitos.back() == ' ') digitos.pop_back();
  if (digitos.empty()) return false;  // nothing typed: nothing changes
  if (digitos.find_first_not_of("0123456789") != std::string::npos) {
    Mensaje("Numero de presentacion no valido");
    return false;
  }
  // Only an idle presentation (no state record, not pending): while a
  // transfer is under way the machine owns its number and stores its own at
  // the end.
  DatosEstado estado;
  std::memset(&estado, 0, sizeof estado);
  if (BD_ConsultaEstado(presentacion, sentido == 'E' ? &estado : nullptr, sentido == 'R' ? &estado : nullptr) == 0) {
    Mensaje("Error al consultar el estado de la Presentacion");
    return false;
  }
  if (estado.estado[0] != '\0' || GSTS_EstaPendiente(presentacion, sentido)) {
    Mensaje("La Presentacion no esta inicializada (InitE/InitR)");
    return false;
  }
  // The number typed is the one the next transfer carries; a run takes the
  // stored number plus one, modulo 16 bits.
  const unsigned siguiente = static_cast<unsigned>(std::atoi(digitos.c_str()));
  // Adding 65535 modulo 65536 subtracts one without going below zero: 25 is stored as 24, and 0 as
  // 65535, which the run's plus one brings back to 0.
  const unsigned guardado = (siguiente + 65535u) % 65536u;
  GSTS_GuardaNSecuencia(sentido, presentacion, guardado);
  // The number is read back because the call above gives no outcome to test here; a different
  // value means it was not stored.
  if (GSTS_RecuperaNSecuencia(sentido, presentacion) != guardado) {
    Mensaje("Error al guardar el numero de la Presentacion");
    return false;
  }
  LogInfo(1, "[ModificaPresentacion][%s][%c]: siguiente numero %u\n", presentacion, sentido, siguiente);
  Mensaje("Presentacion modificada");
  return true;
}

// The argument is ignored: three fields are reset together, so they are reached through the
// frame's record, which must begin with the FiltroLog layout.
void DefectosFiltroLog(char*) {
  char* r = Marco().registro;
  FiltroLog* f = reinterpret_cast<FiltroLog*>(r);
  std::memset(f->nombre, '0', 26);
  f->nombre[26] = '\0';
  std::memcpy(f->fecha, "01011970", 9);
  std::memcpy(f->hora, "000000", 7);
}

// Default values act as marks for "no filter given". They are noted before the read and, once
// lines are found, replaced by the first line's values, so the heading shows real data. A typed
// 01011970 counts as a default too.
int ConsultaLogEdicion(char* registro, DescriptorPantalla* d, char edicion, char* nombre_campo) {
  FiltroLog* f = reinterpret_cast<FiltroLog*>(registro);
  f->edicion = edicion;
  f->sentido = ' ';
  f->reserva131 = '\0';
  if (nombre_campo) CopiaCampo(f->nombre, nombre_campo, 26);
  if (TextoEnBlanco(f->nombre)) {
    std::memset(f->nombre, '0', 26);
    f->nombre[26] = '\0';
  }
  if (TextoEnBlanco(f->fecha)) std::memcpy(f->fecha, "01011970", 9);
  if (TextoEnBlanco(f->hora)) std::memcpy(f->hora, "000000", 7);
  bool todos = TodoCeros(f->nombre, 26);
  bool fecha_defecto = std::strncmp(f->fecha, "01011970", 8) == 0;
  bool hora_defecto = std::strncmp(f->hora, "000000", 6) == 0;

  // A typed name is looked for as the commands look a typed name up
  // (logview): decoded, as typed, under "C" read as UTF-8.
  char* lineas = nullptr;
  int n = 0;
  const std::string tecleado(f->nombre, strnlen(f->nombre, 26));
  // Frees the previous result first, so `lineas` and `n` describe the latest read. A negative `n`
  // also answers true, so that a read error is not mistaken for a name without entries.
  const auto lee = [&](const std::string& nom) {
    std::free(lineas);
    lineas = nullptr;
    CopiaCampo(f->nombre, nom.c_str(), 26);
    n = LeerLogBuffer(f, &lineas);
    return n != 0;
  };
  if (todos) {
    lee(tecleado);
  } else if (std::string hallado; !BuscaCampoTecleado(
                 tecleado, [&](const std::string& nom) { return nom.size() <= 26 && lee(nom); }, &hallado)) {
    // The search found nothing, so the text as typed is read last and f->nombre holds it again.
    lee(tecleado);
  }
  if (n < 0) {
    Mensaje("Error al leer fichero de log : %s", GetFileErrorText(n));
    return 0;
  }
  if (n == 0) {
    std::free(lineas);
    Mensaje("No existen entradas en el fichero de log con ese filtro");
    return 0;
  }
  std::vector<std::string> texto;
  // The buffer holds lines of 78 characters end to end with no separator, so the line with index 2
  // starts at byte 156.
  for (int i = 0; i < n; ++i) texto.emplace_back(lineas + 78 * i, 78);
  std::free(lineas);

  // Filter fields still at their defaults show the first line's values.
  const std::string& primera = texto[0];
  if (todos) {
    std::string nombre = primera.substr(20, 26);
    // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
    // erased.
    nombre.erase(nombre.find_last_not_of(' ') + 1);
    CopiaCampo(f->nombre, nombre.c_str(), 26);
    if (nombre_campo) CopiaCampo(nombre_campo, nombre.c_str(), 26);
  }
  // The separators are skipped: a line starting "05/03/2021 14:20:09" gives "05032021" here and
  // "142009" below.
  if (fecha_defecto)
    std::snprintf(f->fecha, sizeof f->fecha, "%2.2s%2.2s%4.4s", primera.c_str(), primera.c_str() + 3,
                  primera.c_str() + 6);
  if (hora_defecto)
    std::snprintf(f->hora, sizeof f->hora, "%2.2s%2.2s%2.2s", primera.c_str() + 11, primera.c_str() + 14,
                  primera.c_str() + 17);

  HeaderDisplay(d->titulo, d->subtitulo);
  Ventana v(kFilaVentana, 21);
  bool g = edicion == 'G';
  char linea[120];
  std::snprintf(linea, sizeof linea, "%s%-26.26s", g ? "PRESENTACION : " : "SESION : ", f->nombre);
  v.Prompt(0, 1, linea);
  std::snprintf(linea, sizeof linea, "%s%.2s/%.2s/%.4s", g ? "FECHA " : "FECHA : ", f->fecha, f->fecha + 2,
                f->fecha + 4);
  v.Prompt(0, g ? 43 : 42, linea);
  std::snprintf(linea, sizeof linea, "%s%.2s:%.2s:%.2s", g ? "HORA " : "HORA : ", f->hora, f->hora + 2, f->hora + 4);
  v.Prompt(0, 61, linea);
  v.Prompt(2, 0,
           todos ? (g ? "PRESENTACION  FECHA      HORA     MENSAJE" : "SESION        FECHA      HORA     MENSAJE")
                 : "FECHA      HORA     MENSAJE");
  v.Pie(kPieVisor, "");
  v.Muestra();
  Visor(3, std::min(n, 13) + 2, texto);
  return 0;
}
