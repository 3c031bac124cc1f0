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
#include "menus/registro_opcion.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"
#include "server/lib/mensajes.h"

namespace {

using namespace qvn::srv;

constexpr int kTipoPrimero = 100;  // option '1' -> LoadE ... '8' -> EndR
constexpr int kMaxFilasEstado = 50;

// Connection: the id is set by the screen thread on entry and set to -1 by
// the receive thread when it ends.
std::atomic<int> g_qid{-1};
int g_qid_abierta = -1;  // screen thread's copy, for closing
ClaveCola g_propia{MODULO_MENU, 0};
std::thread g_receptor;
std::mutex g_mutex;  // MensajeError's key wait; all drawing is on the screen thread

// Status window and its buffers (screen thread only).
Ventana* g_estado = nullptr;
bool g_congelado = false;
char g_pres_e[27], g_est_e[17], g_pres_r[27], g_est_r[17], g_texto[81];

char g_opcion = 0;  // letter of the request being sent

RegistroOpcionG* Reg(char* r) { return reinterpret_cast<RegistroOpcionG*>(r); }

// Copies at most `ancho` - 1 bytes of `s` into `destino` (NUL-terminated).
void Copia(char* destino, size_t ancho, const std::string& s) {
  size_t n = std::min(s.size(), ancho - 1);
  std::memcpy(destino, s.data(), n);
  destino[n] = '\0';
}

void AplicaNotificacion(const RegistroNotificacion& n) {
  if (!g_estado || g_congelado) return;
  if (n.direccion == 'E') {
    Copia(g_pres_e, sizeof g_pres_e, n.presentacion);
    Copia(g_est_e, sizeof g_est_e, n.estado);
  } else if (n.direccion == 'R') {
    Copia(g_pres_r, sizeof g_pres_r, n.presentacion);
    Copia(g_est_r, sizeof g_est_r, n.estado);
  }
  if (!n.mensaje.empty()) std::snprintf(g_texto, sizeof g_texto, "%-*.*s", 78, 78, n.mensaje.c_str());
  field_tally(*g_estado);
}

void ReceiveIGT(int qid, ClaveCola propia) {
  int r;
  for (;;) {
    // Zeroed before each receive: a short notice reads as zero-padded.
    char buffer[RegistroNotificacion::kLongitud];
    std::memset(buffer, 0, sizeof buffer);
    uint16_t tipo = 0;
    r = ReceiveMsgQueueID(qid, &tipo, buffer, sizeof buffer, propia, 0);
    if (r < 0) break;
    if (tipo != kMsgNotificacion) continue;
    RegistroNotificacion n;
    DecodificaNotificacion(buffer, sizeof buffer, n);
    Publica([n] { AplicaNotificacion(n); });
  }
  LogInfo(2, "[ReceiveMsgQId][Id=%d]:%d\n", qid, r);
  LogInfo(2, "[ReceiveIGT]:End\n");
  g_qid = -1;
}

void CreaVentanaEstado() {
  g_estado = new Ventana(19, 5);
  Ventana& v = *g_estado;
  std::memset(g_pres_e, 0, sizeof g_pres_e);
  std::memset(g_est_e, 0, sizeof g_est_e);
  std::memset(g_pres_r, 0, sizeof g_pres_r);
  std::memset(g_est_r, 0, sizeof g_est_r);
  std::memset(g_texto, 0, sizeof g_texto);
  auto campo = [&](int fila, int columna, char* buffer, int ancho) {
    pantalla::Campo c;
    c.fila = fila;
    c.columna = columna;
    c.buffer = buffer;
    c.mascara = std::string(static_cast<size_t>(ancho), '_');
    c.entrada = false;
    v.AnadeCampo(c);
  };
  // Row 0 lies under the operator window's foot line.
  v.Prompt(1, 1, "PRESENTACION : ");
  campo(1, 16, g_pres_e, 26);
  v.Prompt(1, 44, "EMISION   : ");
  campo(1, 56, g_est_e, 16);
  v.Prompt(2, 1, "PRESENTACION : ");
  campo(2, 16, g_pres_r, 26);
  v.Prompt(2, 44, "RECEPCION : ");
  campo(2, 56, g_est_r, 16);
  campo(3, 2, g_texto, 70);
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
  if (SendMsgQueueID(g_qid.load(), g_propia, static_cast<uint16_t>(kTipoPrimero + g_opcion - '1'), cuerpo.data(),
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
  std::vector<std::string> filas;
  for (const std::string& s : nombres) {
    std::string f = "    " + s;
    f.resize(76, ' ');
    filas.push_back(f);
  }
  Ventana padre(3, 17);
  padre.Prompt(0, 5, "~PRESENTACION~");
  padre.Pie(" ~Enter~       Seleccionar            ~ESC~         Cancelar",
            " ~PgUp~ ~Ctrl-U~ Pagina Anterior        ~PgDn~ ~Ctrl-D~ Pagina Siguiente          ");
  padre.Muestra();
  const int alto = std::min(static_cast<int>(filas.size()) + 2, padre.filas() - 4);
  int r = display_list_ex(5, 1, alto, 78, filas,
                          [&](int i) { return EnviaPeticionG(nombres[static_cast<size_t>(i)], &filas[static_cast<size_t>(i)]); });
  return r >= 0 ? 1 : 0;
}

const char* Presentacion(char* registro) { return Reg(registro)->presentacion; }

bool EsFiltro(const char* s) { return std::strchr(s, '*') || std::strchr(s, '?'); }

// Option field: the hot keys of the operator screen.
DescriptorPantalla* g_pantalla = nullptr;
int ValidaOpcionOperador(char* texto, int) {
  char letra = static_cast<char>(std::toupper(static_cast<unsigned char>(texto[0])));
  for (OpcionMenu* o = g_pantalla->opciones; o && (o->etiqueta || o->manejador); ++o)
    if (o->etiqueta && o->etiqueta[0] && o->etiqueta[0] == letra) {
      texto[0] = letra;
      return 1;
    }
  return 0;
}

}  // namespace

void CierraColaOperadorG() {
  if (g_qid_abierta != -1) {
    CloseMsgQueueID(g_qid_abierta, g_propia, MODULO_SERVIDOR_G);
    g_qid_abierta = -1;
  }
  if (g_receptor.joinable()) g_receptor.join();
  IPC_MT_End();
}

int PeticionOperadorG(char* registro, DescriptorPantalla*) {
  g_opcion = Reg(registro)->opcion[0];
  const char* nombre = Presentacion(registro);
  if (EsFiltro(nombre)) {
    if (g_qid.load() == -1) {
      MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 1");
      return 0;
    }
    if (!SeleccionaPresentacion(nombre) && g_qid.load() == -1) MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 2");
    return 0;
  }
  if (g_qid.load() == -1) {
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
  }
  std::free(items);
  g_congelado = true;
  {
    Ventana v(3, 21);
    HeaderDisplay(d ? d->titulo : "", d ? d->subtitulo : "");
    v.Prompt(1, 0, " PRESENTACION               ESTADO         FECHA-HORA CAMBIO");
    v.Pie(" ~PgUp~ ~Ctrl-U~ Pagina Anterior     ~PgDn~ ~Ctrl-D~ Pagina Siguiente     ~ESC~ Salir   ", "");
    v.Muestra();
    ver_texto(6, 0, std::min(static_cast<int>(filas.size()), 13) + 2, filas);
  }
  g_congelado = false;
  if (g_estado) g_estado->Muestra();
  return 0;
}

int OperMenu_G(char* registro, DescriptorPantalla* d) {
  IPC_MT_Init();
  g_propia = ClaveCola{MODULO_MENU, GetInstance()};
  int qid = -1;
  if (GetMsgQueueID(&g_propia, MODULO_SERVIDOR_G, &qid) < 0) {
    MensajeError(nullptr, "Sistema QUIRVEN/G no arrancado");
    return 0;
  }
  g_qid_abierta = qid;
  g_qid = qid;
  try {
    g_receptor = std::thread(ReceiveIGT, qid, g_propia);
  } catch (...) {
    CloseMsgQueueID(qid, g_propia, MODULO_SERVIDOR_G);
    g_qid_abierta = -1;
    g_qid = -1;
    MensajeError(nullptr, "Error al crear thread");
    return 0;
  }
  g_pantalla = d;
  CreaVentanaEstado();
  {
    Ventana v(3, 17);
    MuestraPantalla(v, d);
    for (pantalla::Campo& c : v.form.campos)
      if (c.buffer == Reg(registro)->opcion) c.valida = ValidaOpcionOperador;
    for (;;) {
      if (g_qid.load() == -1) MensajeError(&g_mutex, "Sistema QUIRVEN/G caido 4");
      if (data_entry(v) == pantalla::ESC) break;
      LogInfo(2, "[OperMenu]Opt(%s) Sesion(%s)\n", Reg(registro)->opcion, Presentacion(registro));
      if (Marco().ultima_peticion) std::memcpy(Marco().ultima_peticion, registro, Marco().tam_registro);
      const char letra = static_cast<char>(std::toupper(static_cast<unsigned char>(registro[0])));
      OpcionMenu* o = d->opciones;
      for (; o && (o->etiqueta || o->manejador); ++o)
        if (o->etiqueta && o->etiqueta[0] == letra) break;
      if (!o || !o->manejador) break;
      o->manejador(registro, d);
      MuestraPantalla(v, d);
      for (pantalla::Campo& c : v.form.campos)
        if (c.buffer == Reg(registro)->opcion) c.valida = ValidaOpcionOperador;
      g_estado->Muestra();
    }
  }
  LogInfo(2, "[OperMenu]:End\n");
  CierraColaOperadorG();
  delete g_estado;
  g_estado = nullptr;
  return 0;
}
