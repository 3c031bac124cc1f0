#include "menus/operador_g.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/estado/alarma.h"
#include "common/estado/estado.h"
#include "common/misc/texto_cortado.h"
#include "menus/operador.h"
#include "menus/registro_opcion.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"
#include "server/lib/mensajes.h"

namespace {

using namespace qvn::srv;

constexpr int kTipoPrimero = 100;  // option '1' -> LoadE ... '8' -> EndR
constexpr int kMaxFilasEstado = 50;
// The state shown for a presentation with no state record: the server's
// idle state.
constexpr const char* kEstadoInicio = "INICIO";

ConexionOperador g_conexion;
std::mutex g_mutex;  // MensajeError's key wait; all drawing is on the screen thread

// Status window and its buffers (screen thread only).
Ventana* g_estado = nullptr;
bool g_congelado = false;
char g_pres_e[27], g_est_e[17], g_pres_r[27], g_est_r[17];
// The last log message (a kind-0 notice joined with its continuations) on
// the window's text rows: rows 1-2 hold the states, row 0 lies under the
// operator window's foot line, so two rows of 70.
constexpr int kAnchoLinea = 70;
constexpr int kFilasTexto = 2;
char g_texto[kFilasTexto][kAnchoLinea + 1];
UnionNotificaciones g_union;

char g_opcion = 0;  // letter of the request being sent

RegistroOpcionG* Reg(char* r) { return reinterpret_cast<RegistroOpcionG*>(r); }

// Copies at most `ancho` - 1 bytes of `s` into `destino` (NUL-terminated).
void Copia(char* destino, size_t ancho, const std::string& s) {
  size_t n = std::min(s.size(), ancho - 1);
  std::memcpy(destino, s.data(), n);
  destino[n] = '\0';
}

// The end of `resto` on one row of `ancho`, each cut marked "...". A text
// ending in a path (a reason's directory, from its last " /" on) keeps
// that path's end, and before it what it can of the text before the path
// from a word or path component on: the file name looked for in that
// directory stays whole. Otherwise the row is the text's end.
std::string FinAviso(const std::string& resto, size_t ancho) {
  const std::string puntos = "...";
  if (resto.size() <= ancho) return resto;
  if (ancho <= 2 * puntos.size()) return resto.substr(resto.size() - ancho);  // no room for a mark
  const std::string solo_final = puntos + resto.substr(resto.size() - (ancho - puntos.size()));
  const size_t ruta = resto.rfind(" /");
  if (ruta == std::string::npos || ruta == 0) return solo_final;
  const std::string cabeza = resto.substr(0, ruta + 1);
  const std::string final = resto.substr(ruta + 1);
  // The path keeps half the row at least.
  const size_t para_final = std::min(final.size(), ancho / 2);
  const size_t marcas = puntos.size() + (para_final < final.size() ? puntos.size() : 0);
  const size_t para_cabeza = ancho - para_final - marcas;
  size_t desde = 0;
  while (desde < cabeza.size() && (cabeza.size() - desde > para_cabeza ||
                                   (desde > 0 && cabeza[desde - 1] != ' ' && cabeza[desde - 1] != '/')))
    ++desde;
  if (desde >= cabeza.size() - 1) return solo_final;  // not even one word of it
  const std::string a = (desde > 0 ? puntos : std::string()) + cabeza.substr(desde);
  const size_t queda = ancho - a.size();
  return a + (final.size() <= queda ? final : puntos + final.substr(final.size() - (queda - puntos.size())));
}

// `texto` on at most `filas` rows of `ancho`, wrapped at blanks. A text
// that does not fit keeps its start (the message's number) on the first
// rows and its end (a reason's file name and directory, FinAviso) on the
// last one. A cut message's mark of what was left out (texto_cortado.h)
// ends the last row whole.
std::vector<std::string> FilasAviso(const std::string& texto_entero, size_t ancho, size_t filas) {
  const size_t en_marca = InicioMarcaDeCorte(texto_entero);
  const std::string texto = texto_entero.substr(0, en_marca);
  const std::string marca = en_marca == std::string::npos ? "" : texto_entero.substr(en_marca);
  std::vector<std::string> r;
  size_t i = 0;
  while (i < texto.size() && r.size() + 1 < filas) {
    if (texto.size() - i + marca.size() <= ancho) break;
    size_t corte = texto.rfind(' ', i + ancho);
    if (corte == std::string::npos || corte <= i) corte = i + ancho;
    r.push_back(texto.substr(i, corte - i));
    i = texto.find_first_not_of(' ', corte);
    if (i == std::string::npos) i = texto.size();
  }
  // What is left, when longer than a row, is past every earlier row's end.
  if (i < texto.size() || !marca.empty()) r.push_back(FinAviso(texto.substr(i), ancho - std::min(ancho, marca.size())) + marca);
  return r;
}

void AplicaNotificacion(const RegistroNotificacion& n) {
  if (!g_estado || g_congelado) return;
  // Only a state change carries a state: a log message leaves the last
  // state of its direction on the screen and shows its text below. The
  // machine's end mark follows its closing state at once and would hide
  // it: the operator keeps seeing how the transfer ended.
  if (n.tipo == RegistroNotificacion::kTipoEstado && n.estado != RegistroNotificacion::kEstadoFin) {
    if (n.direccion == 'E') {
      Copia(g_pres_e, sizeof g_pres_e, n.presentacion);
      Copia(g_est_e, sizeof g_est_e, n.estado);
    } else if (n.direccion == 'R') {
      Copia(g_pres_r, sizeof g_pres_r, n.presentacion);
      Copia(g_est_r, sizeof g_est_r, n.estado);
    }
  }
  // A log message shows as its pieces arrive; a notice of another kind
  // leaves the text as it is.
  if (g_union.Anade(n) && !g_union.Texto().empty()) {
    std::string texto = g_union.Texto();
    texto.erase(texto.find_last_not_of(' ') + 1);
    const std::vector<std::string> filas = FilasAviso(texto, kAnchoLinea, kFilasTexto);
    for (size_t f = 0; f < kFilasTexto; ++f)
      std::snprintf(g_texto[f], sizeof g_texto[f], "%s", f < filas.size() ? filas[f].c_str() : "");
  }
  field_tally(*g_estado);
}

void ReceiveIGT() {
  int r;
  for (;;) {
    // Zeroed before each receive: a short notice reads as zero-padded.
    char buffer[RegistroNotificacion::kLongitud];
    uint16_t tipo = 0;
    r = g_conexion.Recibe(&tipo, buffer, sizeof buffer);
    if (r < 0) break;
    if (tipo != kMsgNotificacion) continue;
    RegistroNotificacion n;
    DecodificaNotificacion(buffer, sizeof buffer, n);
    Publica([n] { AplicaNotificacion(n); });
  }
  LogInfo(2, "[ReceiveMsgQId][Id=%d]:%d\n", g_conexion.Id(), r);
  LogInfo(2, "[ReceiveIGT]:End\n");
  g_conexion.Perdida();
}

void CreaVentanaEstado() {
  g_estado = new Ventana(19, 5);
  Ventana& v = *g_estado;
  std::memset(g_pres_e, 0, sizeof g_pres_e);
  std::memset(g_est_e, 0, sizeof g_est_e);
  std::memset(g_pres_r, 0, sizeof g_pres_r);
  std::memset(g_est_r, 0, sizeof g_est_r);
  std::memset(g_texto, 0, sizeof g_texto);
  g_union = UnionNotificaciones();

  // Row 0 lies under the operator window's foot line.
  v.Prompt(1, 1, "PRESENTACION : ");
  CampoVisible(v, 1, 16, g_pres_e, 26);
  v.Prompt(1, 44, "EMISION   : ");
  CampoVisible(v, 1, 56, g_est_e, 16);
  v.Prompt(2, 1, "PRESENTACION : ");
  CampoVisible(v, 2, 16, g_pres_r, 26);
  v.Prompt(2, 44, "RECEPCION : ");
  CampoVisible(v, 2, 56, g_est_r, 16);
  for (int f = 0; f < kFilasTexto; ++f) CampoVisible(v, 3 + f, 2, g_texto[f], kAnchoLinea);
  v.Muestra();
}

// The request of the current option for one presentation; 1 sent (or an
// option that sends nothing), 0 failed. `fila` (may be null) is the picker's
// row text, marked "ENVIADO" at column 60.
int EnviaPeticionG(const std::string& nombre, std::string* fila) {
  if (g_opcion < '1' || g_opcion > '8') return 1;
  MensajePeticion m;
  m.presentacion = nombre;
  const std::string cuerpo = CodificaPeticion(m);
  if (g_conexion.Envia(static_cast<uint16_t>(kTipoPrimero + g_opcion - '1'), cuerpo.data(),
                       static_cast<int>(cuerpo.size())) < 0)
    return 0;
  if (fila) {
    if (fila->size() < 67) fila->resize(67, ' ');
    fila->replace(60, 7, "ENVIADO");
  }
  return 1;
}

// The picker over the 'P' profiles matching `filtro`; Enter sends the
// request for the row and keeps the list open. 1 when a row was taken.
int SeleccionaPresentacion(const char* filtro) {
  ItemListaPerfilG* items = nullptr;
  int n = LeerListaPresentacionesFiltradas(&items, filtro, nullptr, nullptr);
  std::vector<std::string> nombres;
  for (int i = 0; i < n; ++i)
    if (items[i].tipo == 'P') nombres.emplace_back(items[i].nombre, strnlen(items[i].nombre, sizeof items[i].nombre));
  std::free(items);
  if (nombres.empty()) {
    MensajeError(&g_mutex, "No hay presentaciones con ese filtro");
    return 0;
  }
  const int r = SeleccionaLista("~PRESENTACION~", nombres, [&](int i, std::string& fila) {
    return EnviaPeticionG(nombres[static_cast<size_t>(i)], &fila);
  });
  return r >= 0 ? 1 : 0;
}

const char* Presentacion(char* registro) { return Reg(registro)->presentacion; }

bool EsFiltro(const char* s) { return std::strchr(s, '*') || std::strchr(s, '?'); }

}  // namespace

void CierraColaOperadorG() { g_conexion.Cierra(); }

int PeticionOperadorG(char* registro, DescriptorPantalla*) {
  g_opcion = Reg(registro)->opcion[0];
  const char* nombre = Presentacion(registro);
  if (EsFiltro(nombre)) {
    if (!g_conexion.Conectada()) {
      MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 1");
      return 0;
    }
    if (!SeleccionaPresentacion(nombre) && !g_conexion.Conectada()) MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 2");
    return 0;
  }
  if (!g_conexion.Conectada()) {
    MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 1");
    return 0;
  }
  if (!EnviaPeticionG(nombre, nullptr)) MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 3");
  return 0;
}

int ConsultaEstadosG(char* registro, DescriptorPantalla* d) {
  const char* filtro = Presentacion(registro);
  ItemListaPerfilG* items = nullptr;
  int n = LeerListaPresentacionesFiltradas(&items, filtro[0] ? filtro : nullptr, nullptr, nullptr);
  if (n <= 0) {
    std::free(items);
    MensajeError(&g_mutex, "No hay presentaciones para ese filtro");
    return 0;
  }
  std::vector<std::string> filas;
  auto fila = [&](char letra, const char* nombre, const char* estado, const char* fecha) {
    char linea[79];
    std::snprintf(linea, sizeof linea, "%c %-26.26s %-14.14s %s", letra, nombre, estado, fecha);
    filas.emplace_back(linea);
  };
  for (int i = 0; i < n && static_cast<int>(filas.size()) < kMaxFilasEstado; ++i) {
    if (items[i].tipo != 'P') continue;
    char nombre[34];
    std::snprintf(nombre, sizeof nombre, "%.*s", static_cast<int>(sizeof items[i].nombre), items[i].nombre);
    DatosEstado e{}, r{};
    if (!BD_ConsultaEstado(nombre, &e, &r)) {
      fila('X', nombre, "?????", "");
      continue;
    }
    if (e.estado[0]) fila('E', nombre, e.estado, e.timestamp);
    if (r.estado[0] && static_cast<int>(filas.size()) < kMaxFilasEstado) fila('R', nombre, r.estado, r.timestamp);
    // No record in either direction: the presentation is idle (the server
    // removes the idle state's record as it writes it).
    if (!e.estado[0] && !r.estado[0]) fila(' ', nombre, kEstadoInicio, "");
  }
  std::free(items);
  g_congelado = true;
  {
    Ventana v(3, 21);
    HeaderDisplay(d ? d->titulo : "", d ? d->subtitulo : "");
    v.Prompt(1, 0, " PRESENTACION               ESTADO         FECHA-HORA CAMBIO");
    v.Pie(" ~PgUp~ ~Ctrl-U~ Pagina Anterior     ~PgDn~ ~Ctrl-D~ Pagina Siguiente     ~ESC~ Salir   ", "");
    v.Muestra();
    // Shown until ESC even when no presentation has a state yet.
    ver_texto(6, 0, std::clamp(static_cast<int>(filas.size()), 1, 13) + 2, filas);
  }
  g_congelado = false;
  if (g_estado) g_estado->Muestra();
  return 0;
}

int OperMenu_G(char* registro, DescriptorPantalla* d) {
  const int r = g_conexion.Abre(MODULO_SERVIDOR_G, ReceiveIGT);
  if (r != 0) {
    MensajeError(nullptr, r == -1 ? "Sistema QUIRVEN/G no arrancado" : "Error al crear thread");
    return 0;
  }
  CreaVentanaEstado();
  BucleOperador(
      registro, d,
      [] {
        if (!g_conexion.Conectada()) MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 4");
      },
      [&] { LogInfo(2, "[OperMenu]Opt(%s) Sesion(%s)\n", Reg(registro)->opcion, Presentacion(registro)); },
      [] { g_estado->Muestra(); });
  LogInfo(2, "[OperMenu]:End\n");
  CierraColaOperadorG();
  delete g_estado;
  g_estado = nullptr;
  return 0;
}
