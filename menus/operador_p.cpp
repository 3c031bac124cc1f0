/*
 * Sends an operator's session requests to the engine's queue and shows the reports that come back.
 * ReceiveTh decodes each message into a Recibido and posts it; Aplica then runs on the screen
 * thread, updates the session table and redraws whichever windows are open. The table, the window
 * pointers and the view buffers therefore need no lock, but each pointer must be cleared once its
 * window is gone. OperMenu sets the order: table, connection, status window, entry loop, then
 * close and delete.
 */
#include "menus/operador_p.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/estado/alarma.h"
#include "common/misc/ascii.h"
#include "common/tampon/tampon.h"
#include "menus/operador.h"
#include "menus/registro.h"
#include "menus/registro_opcion.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/chequeos.h"
#include "protocol/entorno_quirvenp.h"

namespace {

constexpr int kCrecimiento = 250;  // entries added to the session table at a time
constexpr size_t kNombre = 33;     // session name in a request body
constexpr size_t kTextoEop = 60;   // text of a message to the remote operator, NUL included
constexpr uint16_t kTipoConsulta = 14, kTipoConexion = 15, kTipoMensaje = 21, kTipoRegistroE = 22,
                   kTipoRegistroR = 23;
// A report's text: as long as the engine sends it, shown on the status
// window's two text rows of kAnchoLinea.
constexpr int kAnchoTexto = static_cast<int>(InformeMenu::kAnchoTexto) - 1;
constexpr int kAnchoLinea = 70;

// One session heard of.
struct InfoSesion {
  char sesion[27];
  char estado_e[17];
  char estado_r[17];
  char cont_ea[9];
  char cont_eb[9];
  char cont_ra[9];
  char cont_rb[9];
  char texto[kAnchoTexto + 1];
  int linea;  // line in the open state list (0 = none yet)
};

// Grows by realloc, so a pointer or reference to an entry holds only until the next new session is
// added. Entries are never removed, and g_nInfo counts those in use out of g_nMaxInfo.
InfoSesion* g_lInfo = nullptr;
int g_nInfo = 0, g_nMaxInfo = 0;

ConexionOperador g_conexion;
std::mutex g_mutex;  // MensajeError's key wait; all drawing is on the screen thread

Ventana* g_estado = nullptr;  // status window
bool g_congelado = false;     // set while a register window is open
// A copy of the entry and not a pointer into g_lInfo: the status window's fields keep the
// addresses of these buffers, which must stay put when the table is reallocated.
InfoSesion g_vista;           // the entry it shows
// Its text on two rows, wrapped as the message line wraps a refusal.
char g_texto1[kAnchoLinea + 1];
char g_texto2[kAnchoLinea + 1];
Ventana* g_lista = nullptr;   // open state list
// Next free row of the state list; it starts at 2 because rows 0 and 1 hold the heading and the
// rule.
int g_siguiente_linea = 2;
Ventana* g_registro = nullptr;  // open remote register window
const char* g_subtitulo_registro = "";
char g_linea_registro[linea_control::TAMANO];

char g_opcion = 0;

RegistroOpcionP* Reg(char* r) { return reinterpret_cast<RegistroOpcionP*>(r); }

// The text at `off` of a received body of `n` bytes: up to its NUL, at most
// `ancho` bytes, never past the bytes that arrived.
std::string Campo(const char* b, int n, size_t off, size_t ancho) {
  // The sign test comes before the cast, as a negative count would turn into a huge size. With 20
  // bytes received, an offset of 15 and a width of 12, only the 5 bytes that arrived are searched
  // for the NUL.
  if (n <= 0 || off >= static_cast<size_t>(n)) return "";
  const size_t lim = std::min(ancho, static_cast<size_t>(n) - off);
  return std::string(b + off, strnlen(b + off, lim));
}

// One decoded message that owns its texts, so it stays valid after the receive buffer is reused.
// In a report, clase 0 means a log text and any other value a state; sentido 'E' or 'R' limits a
// state to one direction.
struct Recibido {
  uint16_t tipo = 0;
  char clase = 0;
  char sentido = 0;
  std::string sesion, estado, ca, cb, texto, linea;
};

// The width is passed twice, as minimum and as precision, so the result is both padded and cut to
// it. "%*.*s" with 8 turns "12" into six blanks and "12"; "%-*.*s" pads on the right instead. The
// format must take two ints and then the string.
void Pon(char* destino, size_t tam, const char* formato, const std::string& s, int ancho) {
  std::snprintf(destino, tam, formato, ancho, ancho, s.c_str());
}

void DibujaLista() {
  Ventana& v = *g_lista;
  v.Limpia();
  v.Prompt(0, 1, "SESION                     ESTADO EMISION   ESTADO RECEPCION");
  v.Prompt(1, 1, std::string(77, '='));
  // In a window of 17 rows this is 15, so rows 2 to 14 show 13 sessions. Later ones keep their row
  // number and their table entry but are not drawn.
  const int ultima = v.filas() - 2;  // lines below the window's last two rows
  for (int i = 0; i < g_nInfo; ++i) {
    const InfoSesion& e = g_lInfo[i];
    if (e.linea < 2 || e.linea >= ultima) continue;
    char linea[100];
    std::snprintf(linea, sizeof linea, "%-26.26s %-16s %-16s", e.sesion, e.estado_e, e.estado_r);
    v.Prompt(e.linea, 1, linea);
  }
  v.Prompt(v.filas() - 1, 0, "                           Pulse ESC para salir                             ");
  v.Muestra();
}

// Screen 7 over the register display record.
void DibujaRegistro() {
  Ventana& v = *g_registro;
  v.Limpia();
  HeaderDisplay("- CONSULTA REGISTRO EMISION/RECEPCION -", g_subtitulo_registro);
  MuestraRegistro(v, g_linea_registro);
  v.Prompt(v.filas() - 1, 0, "                           Pulse ESC para salir                             ");
  v.Muestra();
}

void TextoEnFilas() {
  std::string texto = g_vista.texto;
  // Stored report texts are padded to full width, and the padding would otherwise take part in the
  // wrapping. For a text of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0 and the
  // whole text is erased.
  texto.erase(texto.find_last_not_of(' ') + 1);
  const std::vector<std::string> filas = pantalla::LineasMensaje(texto, kAnchoLinea);
  std::snprintf(g_texto1, sizeof g_texto1, "%s", filas.empty() ? "" : filas[0].c_str());
  std::snprintf(g_texto2, sizeof g_texto2, "%s", filas.size() < 2 ? "" : filas[1].c_str());
}

void MuestraEstado() {
  TextoEnFilas();
  if (g_estado) field_tally(*g_estado);
}

// A type-10 report into the session table.
void GuardaInfoSesion(const Recibido& m) {
  int i = 0;
  while (i < g_nInfo && std::strcmp(g_lInfo[i].sesion, m.sesion.c_str()) != 0) ++i;
  if (i == g_nInfo) {
    if (g_nInfo == g_nMaxInfo) {
      // The result goes to a separate pointer because a failed realloc leaves the old block
      // allocated, and g_lInfo must go on pointing to it.
      void* p = std::realloc(g_lInfo, sizeof(InfoSesion) * static_cast<size_t>(g_nMaxInfo + kCrecimiento));
      if (!p) {
        // The layer's exit path: terminal restored, exit 1.
        LogInfo(1, "[GuardaInfoSesion]: sin memoria\n");
        ::raise(SIGTERM);
        return;
      }
      g_lInfo = static_cast<InfoSesion*>(p);
      // Only the added part is cleared: growing from 250 to 500 zeroes entries 250 to 499. A new
      // session thus starts with empty texts and linea 0, which the code below relies on.
      std::memset(g_lInfo + g_nMaxInfo, 0, sizeof(InfoSesion) * kCrecimiento);
      g_nMaxInfo += kCrecimiento;
    }
    ++g_nInfo;
  }
  InfoSesion& e = g_lInfo[i];
  std::snprintf(e.sesion, sizeof e.sesion, "%s", m.sesion.c_str());
  if (m.clase != 0) {
    // A state whose sentido is neither 'E' nor 'R' sets both flags and updates both directions.
    const bool em = m.sentido != 'R', re = m.sentido != 'E';
    if (em) {
      Pon(e.estado_e, sizeof e.estado_e, "%-*.*s", m.estado, 12);
      // An empty counter leaves the last one on show, while the state above is replaced even by an
      // empty one.
      if (!m.ca.empty()) Pon(e.cont_ea, sizeof e.cont_ea, "%*.*s", m.ca, 8);
      if (!m.cb.empty()) Pon(e.cont_eb, sizeof e.cont_eb, "%*.*s", m.cb, 8);
    }
    if (re) {
      Pon(e.estado_r, sizeof e.estado_r, "%-*.*s", m.estado, 12);
      if (!m.ca.empty()) Pon(e.cont_ra, sizeof e.cont_ra, "%*.*s", m.ca, 8);
      if (!m.cb.empty()) Pon(e.cont_rb, sizeof e.cont_rb, "%*.*s", m.cb, 8);
    }
    LogInfo(2, "[EOI][STS-%c%s] (%s)\n", m.sentido ? m.sentido : ' ', e.sesion, m.estado.c_str());
    if (g_lista) {
      // A session gets its row with its first state report while the list is open and keeps it
      // until the list is opened again, so rows follow the order of arrival.
      if (e.linea == 0) {
        e.linea = g_siguiente_linea++;
        LogInfo(2, "[GEN][%s][linea=%d]\n", e.sesion, e.linea);
      }
      DibujaLista();
    }
  } else {
    // A log text replaces only the text, so the states and counters already known for the session
    // stay beside it.
    Pon(e.texto, sizeof e.texto, "%-*.*s", m.texto, kAnchoTexto);
    LogInfo(2, "[EOI][MSG-%c%s] Msg:(%s)\n", m.sentido ? m.sentido : ' ', e.sesion, m.texto.c_str());
  }
  // While a register window is open the report is still stored in the table; only the status view
  // is left alone.
  if (g_estado && !g_congelado) {
    g_vista = e;
    MuestraEstado();
  }
}

void Aplica(const Recibido& m) {
  switch (m.tipo) {
    case MSG_INFORME:
      GuardaInfoSesion(m);
      break;
    case MSG_EOP_REMOTO:
      if (!g_estado) break;
      // The message takes over the whole view, so states and counters go blank. The table is not
      // touched, and the next report for a session brings its entry back.
      std::memset(&g_vista, 0, sizeof g_vista);
      std::snprintf(g_vista.sesion, sizeof g_vista.sesion, "%s", m.sesion.c_str());
      std::snprintf(g_vista.texto, sizeof g_vista.texto, "EOP[%-*.*s]", 73, 73, m.texto.c_str());
      MuestraEstado();
      break;
    case MSG_REGISTRO_EMISOR:
    case MSG_REGISTRO_RECEPTOR: {
      if (!g_registro) break;  // no register window open: dropped
      std::memset(g_linea_registro, 0, sizeof g_linea_registro);
      std::memcpy(g_linea_registro, m.linea.data(), std::min(m.linea.size(), sizeof g_linea_registro - 1));
      g_linea_registro[linea_control::COL_SENTIDO] = m.tipo == MSG_REGISTRO_EMISOR ? 'E' : 'R';
      // Columns 1 to 28 are cleared and the session name is written from column 2. With its 26
      // characters at most it ends in column 27, which leaves a NUL in column 28.
      std::memset(g_linea_registro + 1, 0, 28);
      std::memcpy(g_linea_registro + 2, m.sesion.data(), std::min<size_t>(m.sesion.size(), 26));
      DibujaRegistro();
      break;
    }
    default:
      break;
  }
}

void ReceiveTh() {
  // Each receive overwrites this buffer, so everything needed later has to be copied into the
  // Recibido before the loop goes round.
  static char buffer[COLAS_MAX_MENSAJE];
  for (;;) {
    // Zeroed before each receive; fields past the bytes received are empty.
    uint16_t tipo = 0;
    const int n = g_conexion.Recibe(&tipo, buffer, sizeof buffer);
    LogInfo(2, "Recv QId=%d bytes=%d\n", g_conexion.Id(), n);
    if (n < 0) break;
    Recibido m;
    m.tipo = tipo;
    if (tipo == MSG_INFORME) {
      using I = InformeMenu;
      m.clase = n > 0 ? buffer[I::kOffTipo] : 0;
      m.sesion = Campo(buffer, n, I::kOffSesion, I::kAnchoSesion - 1);
      m.sentido = n > static_cast<int>(I::kOffDireccion) ? buffer[I::kOffDireccion] : 0;
      m.estado = Campo(buffer, n, I::kOffEstado, 12);
      m.ca = Campo(buffer, n, I::kOffContadorA, 8);
      m.cb = Campo(buffer, n, I::kOffContadorB, 8);
      m.texto = Campo(buffer, n, I::kOffTexto, I::kAnchoTexto - 1);
    } else if (tipo == MSG_EOP_REMOTO) {
      m.sesion = Campo(buffer, n, EopMenu::kOffSesion, EopMenu::kAnchoSesion - 1);
      m.texto = Campo(buffer, n, EopMenu::kOffTexto, 73);
    } else if (tipo == MSG_REGISTRO_EMISOR || tipo == MSG_REGISTRO_RECEPTOR) {
      m.sesion = Campo(buffer, n, RegistroRemoto::kOffSesion, RegistroRemoto::kAnchoSesion - 1);
      // The line's texts at their columns, bounded by what arrived.
      const size_t off = RegistroRemoto::kOffLinea;
      // A negative n has already left the loop, so the cast is sound. A message that ends before
      // the line leaves m.linea empty.
      if (static_cast<size_t>(n) > off)
        m.linea.assign(buffer + off, std::min(static_cast<size_t>(n) - off, linea_control::TAMANO));
    } else {
      continue;
    }
    // Captured by value: m is gone at the end of this pass, while the closure runs later on the
    // screen thread.
    Publica([m] { Aplica(m); });
  }
  LogInfo(2, "ReceiveTh ended\n");
  g_conexion.Perdida();
}

void CreaVentanaEstado() {
  g_estado = new Ventana(19, 5);
  Ventana& v = *g_estado;
  std::memset(&g_vista, 0, sizeof g_vista);

  // Row 0 lies under the operator window's foot line.
  v.Prompt(1, 1, "SESION: ");
  CampoVisible(v, 1, 9, g_vista.sesion, 26);
  v.Prompt(1, 36, "EMISION  : ");
  CampoVisible(v, 1, 47, g_vista.cont_ea, 8);
  v.Prompt(1, 55, "/");
  CampoVisible(v, 1, 56, g_vista.cont_eb, 8);
  CampoVisible(v, 1, 65, g_vista.estado_e, 12);
  v.Prompt(2, 36, "RECEPCION: ");
  CampoVisible(v, 2, 47, g_vista.cont_ra, 8);
  v.Prompt(2, 55, "/");
  CampoVisible(v, 2, 56, g_vista.cont_rb, 8);
  CampoVisible(v, 2, 65, g_vista.estado_r, 12);
  CampoVisible(v, 3, 2, g_texto1, kAnchoLinea);
  CampoVisible(v, 4, 2, g_texto2, kAnchoLinea);
  // The memset above does not reach g_texto1 and g_texto2; wrapping the emptied text again clears
  // what an earlier visit to the screen left in them.
  TextoEnFilas();
  v.Muestra();
}

// Waits for ESC, applying posted reports meanwhile.
void EsperaEsc() {
  while (LeeTecla() != pantalla::ESC) {
  }
}

// Options '1' to '7' take consecutive types from 14, so '2' gives 15, which is kTipoConexion, and
// '7' gives 20. Only capital letters match, and 0 means that the option has no request.
uint16_t TipoDe(char letra) {
  if (letra >= '1' && letra <= '7') return static_cast<uint16_t>(kTipoConsulta + (letra - '1'));
  if (letra == 'E') return kTipoRegistroE;
  if (letra == 'R') return kTipoRegistroR;
  return 0;
}

// The request of the current option for one session; 1 done, 0 failed.
// `fila` (may be null) is the picker's row text, marked "ENVIADO".
int EnviaPeticionP(const std::string& nombre, std::string* fila) {
  const uint16_t tipo = TipoDe(g_opcion);
  if (tipo == 0) return 0;
  char cuerpo[kNombre + 1];
  std::memset(cuerpo, 0, sizeof cuerpo);
  std::memcpy(cuerpo, nombre.data(), std::min(nombre.size(), kNombre - 1));
  // The body is 33 bytes, a name of up to 32 characters and its NUL. A connection request carries
  // one byte more, 34, and that byte is zero from the memset.
  const int largo = tipo == kTipoConexion ? static_cast<int>(kNombre + 1) : static_cast<int>(kNombre);
  if (g_conexion.Envia(tipo, cuerpo, largo) != 0) return 0;
  // Option '1' with a session of 26 zeros opens the state list instead of marking a row.
  if (tipo == kTipoConsulta && nombre == std::string(26, '0')) {
    CursorVisible(false);
    {
      Ventana v(3, 17);
      g_lista = &v;
      g_siguiente_linea = 2;
      // Rows are given out afresh for each opening: the list starts empty even when the table is
      // full, and fills as state reports are applied during EsperaEsc.
      for (int i = 0; i < g_nInfo; ++i) g_lInfo[i].linea = 0;
      DibujaLista();
      EsperaEsc();
      // Cleared before v is destroyed, because GuardaInfoSesion draws through this pointer
      // whenever it is set.
      g_lista = nullptr;
    }
    CursorVisible(true);
    return 1;
  }
  if (tipo == kTipoRegistroE || tipo == kTipoRegistroR) {
    {
      Ventana v(3, 21);
      g_registro = &v;
      g_subtitulo_registro = tipo == kTipoRegistroE ? "- EMISOR REMOTO -" : "- RECEPTOR REMOTO -";
      // Until the answer arrives the screen shows only the direction and the name asked for;
      // Aplica overwrites this line when a register comes in.
      std::memset(g_linea_registro, 0, sizeof g_linea_registro);
      g_linea_registro[0] = tipo == kTipoRegistroE ? 'E' : 'R';
      std::memcpy(g_linea_registro + 2, nombre.data(), std::min<size_t>(nombre.size(), 26));
      g_congelado = true;
      DibujaRegistro();
      EsperaEsc();
      g_registro = nullptr;
    }
    // Released only after the register window is destroyed, so the status window is not updated by
    // session reports underneath it.
    g_congelado = false;
    if (g_estado) g_estado->Muestra();
    return 1;
  }
  if (fila) {
    // The mark takes columns 60 to 66, so the row needs 67 characters; std::string::replace would
    // throw if the row ended before column 60.
    if (fila->size() < 67) fila->resize(67, ' ');
    fila->replace(60, 7, "ENVIADO");
  }
  return 1;
}

bool EsFiltro(const char* s) { return std::strchr(s, '*') || std::strchr(s, '?'); }

std::string Sesion(char* registro) {
  const char* s = Reg(registro)->sesion;
  return std::string(s, strnlen(s, sizeof Reg(registro)->sesion));
}

// The session a request names: a filter as typed; a name, the stored
// session it finds (SesionGuardada), else as typed.
std::string SesionPedida(char* registro) {
  char nombre[27];
  CopiaCampo(nombre, Reg(registro)->sesion, 26);
  if (!EsFiltro(nombre)) SesionGuardada(nombre);
  return nombre;
}

}  // namespace

void CierraColaOperadorP() {
  g_conexion.Cierra();
  LogInfo(2, "--g_nInfo=%d, g_nMaxInfo=%d--\n", g_nInfo, g_nMaxInfo);
}

int PeticionOperadorP(char* registro, DescriptorPantalla*) {
  // Folded to a capital here because TipoDe and the test for 'E' and 'R' below compare capitals
  // only. EnviaPeticionP reads the option from this global, also for each row picked.
  g_opcion = AsciiMayuscula(Reg(registro)->opcion[0]);
  const std::string nombre = SesionPedida(registro);
  if (EsFiltro(nombre.c_str())) {
    if (g_opcion == 'E' || g_opcion == 'R') {
      MensajeError(&g_mutex, "Esta opcion no admite filtro de sesion");
      return 0;
    }
    char* nombres = nullptr;
    int n = LeerListaSesionesFiltradas(&nombres, nombre.c_str(), nullptr, nullptr);
    std::vector<std::string> lista;
    // The names come in one block of 33-byte slots, so the third starts at byte 66. A zero or
    // negative n skips the loop and ends in the "no sessions" message.
    for (int i = 0; i < n; ++i) lista.emplace_back(nombres + 33 * i, strnlen(nombres + 33 * i, 33));
    std::free(nombres);
    if (lista.empty()) {
      MensajeError(&g_mutex, "No hay sesiones con ese filtro");
      return 0;
    }
    SeleccionaLista("~SESION~", lista,
                    [&](int i, std::string& fila) { return EnviaPeticionP(lista[static_cast<size_t>(i)], &fila); });
    return 0;
  }
  if (!EnviaPeticionP(nombre, nullptr)) MensajeError(&g_mutex, "Sistema QUIRVEN/P caido");
  return 0;
}

int MensajeOperadorRemoto(char* registro, DescriptorPantalla* d) {
  RegistroOpcionP* r = Reg(registro);
  const std::string nombre = SesionPedida(registro);
  if (EsFiltro(nombre.c_str())) {
    MensajeError(&g_mutex, "Esta opcion no admite filtro de sesion");
    return 0;
  }
  Ventana v(3, 17);
  HeaderDisplay(d->titulo, d->subtitulo);
  v.Prompt(3, 15, nombre);
  v.Prompt(4, 8, "MENSAJE :");
  pantalla::Campo c;
  c.fila = 4;
  c.columna = 18;
  c.buffer = r->mensaje;
  // The field takes what the message carries: every character typed is sent.
  c.mascara = std::string(kTextoEop - 1, '_');
  c.tipo = ' ';
  c.valida = ValidaTexto;
  c.ayuda = "opertext";
  v.AnadeCampo(c);
  v.Pie(kPieMarco1, kPieMarco2);
  v.Muestra();
  if (data_entry(v) == pantalla::ESC) return 0;
  // 93 bytes: the name in the first 33 and the text from byte 33 on. Both copies stop one byte
  // short of their part, so the zeros set below end each of them.
  char cuerpo[kNombre + kTextoEop];
  std::memset(cuerpo, 0, sizeof cuerpo);
  std::memcpy(cuerpo, nombre.data(), std::min(nombre.size(), kNombre - 1));
  // At most 59 characters and the NUL.
  std::memcpy(cuerpo + kNombre, r->mensaje, strnlen(r->mensaje, kTextoEop - 1));
  if (g_conexion.Envia(kTipoMensaje, cuerpo, sizeof cuerpo) < 0)
    MensajeError(&g_mutex, "Sistema QUIRVEN/P caido");
  return 0;
}

int OperMenu(char* registro, DescriptorPantalla* d) {
  if (!g_lInfo) {
    // The session table lives for the whole run.
    g_lInfo = static_cast<InfoSesion*>(std::calloc(kCrecimiento, sizeof(InfoSesion)));
    if (!g_lInfo) {
      ::raise(SIGTERM);
      return 0;
    }
    g_nMaxInfo = kCrecimiento;
  }
  const int r = g_conexion.Abre(MODULO_MOTOR_P, ReceiveTh);
  if (r != 0) {
    MensajeError(nullptr, r == -1 ? "Sistema QUIRVEN/P no arrancado" : "Error al crear thread");
    return 0;
  }
  // The receiver is already running, but its reports are applied on this thread, and the functions
  // that apply them test g_estado before drawing.
  CreaVentanaEstado();
  BucleOperador(
      registro, d, nullptr,
      [&] { LogInfo(2, "Opt:(%s) Sesion:(%s)\n", Reg(registro)->opcion, Sesion(registro).c_str()); },
      [] { g_estado->Muestra(); });
  LogInfo(2, "--FinOperMenu--\n");
  CierraColaOperadorP();
  delete g_estado;
  // A report posted before the receiver ended may still be applied later; with the pointer null it
  // updates the table and draws nothing here.
  g_estado = nullptr;
  return 0;
}
