// Operator logs: a ring of fixed-size text entries per edition, written with
// one pwrite under an exclusive lock, and the numbered message catalogue.
#include "platform/perfil/log_operador.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/estado/texto_log.h"
#include "common/misc/ascii.h"
#include "common/misc/es_fd.h"
#include "common/misc/modos.h"
#include "common/misc/texto_cortado.h"
#include "platform/perfil/almacen.h"

using namespace perfil;

namespace {

struct MensajeCatalogo {
  unsigned short numero;
  const char* texto;  // "%s" marks where the call's text goes
};

// Texts fit the 80 characters of a message with a presentation name.
constexpr MensajeCatalogo kCatalogo[] = {
    {0, "%s"},
    {1, "Peticion de carga para emision"},
    {2, "Peticion de transmision"},
    {3, "Peticion de emision con lista de ficheros"},
    {4, "Peticion de interrupcion de emision"},
    {5, "Peticion de cancelacion de emision %s"},
    {6, "Emision interrumpida cancelada"},
    {7, "Peticion de cancelacion de recepcion %s"},
    {8, "Recepcion cancelada"},
    {9, "Peticion de descarga de recepcion"},
    {10, "Peticion de recepcion"},
    {11, "Peticion de interrupcion de recepcion"},
    {12, "Peticion no esperada en estado inicial"},
    {14, "Peticion incompatible con estado %s"},
    {15, "Error al leer perfil de presentacion %s"},
    {16, "Error en perfil (aplicacion QUIRVEN/P) %s"},
    {17, "Emision aceptada en sesion %s"},
    {19, "Fin de emision en sesion %s"},
    {21, "Error en la carga: %s"},
    {22, "Error en la descarga: %s"},
    {23, "Carga finalizada"},
    {24, "Descarga finalizada"},
    {25, "Recepcion aceptada en sesion %s"},
    {26, "Fin de recepcion en sesion %s"},
    {28, "Inicio de emision en sesion %s"},
    {29, "Peticion de recepcion en sesion %s"},
    {30, "Emision terminada en sesion %s"},
    {31, "Recepcion terminada en sesion %s"},
    {32, "Incidencia en sesion: %s"},
    {33, "Confirmado fin de emision en sesion %s"},
    {34, "Confirmado fin de recepcion en sesion %s"},
    {36, "Emision rechazada en sesion %s"},
    {37, "Inicio programa previo %s"},
    {38, "Fin programa previo %s"},
    {39, "Error al lanzar programa previo %s"},
    {40, "Inicio programa posterior %s"},
    {41, "Fin programa posterior %s"},
    {42, "Error al lanzar programa posterior %s"},
    {43, "Inicio programa de excepcion %s"},
    {44, "Fin programa de excepcion %s"},
    {45, "Error al lanzar programa de excepcion %s"},
    {47, "Recepcion rechazada en sesion %s"},
    {51, "Solicitada confirmacion de descarga remota"},
    {52, "Confirmacion de descarga %s"},
    {53, "Respuesta de confirmacion: %s"},
    {54, "Cancelada la espera de confirmacion remota"},
    {55, "Aviso de transmision: %s"},
    {56, "Transmision completada %s"},
    {57, "Error en la transmision: %s"},
};

std::atomic<char> g_edicion{kEdicionLogGestion};

// Most bytes of a message's text read: enough to count what a cut leaves
// out.
constexpr size_t kLecturaMensaje = 8 * kMaxMensajeLog;

std::string RutaLog(char edicion) {
  const char* fichero = (edicion == kEdicionLogGestion || edicion == 'g') ? kFicheroLogGestion : kFicheroLogProtocolo;
  return Home() + "/log/" + fichero;
}

// Copies text into a blank-padded field; control characters become blanks.
void PonTexto(char* campo, size_t ancho, std::string_view s) {
  memset(campo, ' ', ancho);
  size_t n = std::min(ancho, s.size());
  memcpy(campo, s.data(), n);
  BlanqueaControles(campo, n);
}

// Sequence number of a stored entry; 0 for a blank or damaged one.
unsigned long long Secuencia(const EntradaLog& e) {
  unsigned long long v = 0;
  bool digitos = false;
  for (char c : e.secuencia) {
    if (c == ' ' && !digitos) continue;
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
    digitos = true;
  }
  return digitos ? v : 0;
}

bool EscribirTodo(int fd, const char* p, size_t n, off_t pos) { return FdEscribirTodo(fd, p, n, pos) == 0; }

bool LeerTodo(int fd, std::vector<char>* datos) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  datos->assign(static_cast<size_t>(st.st_size), '\0');
  const ssize_t hecho = FdLeerTodo(fd, datos->data(), datos->size(), 0);
  datos->resize(hecho > 0 ? static_cast<size_t>(hecho) : 0);
  return true;
}

// Whole-file lock on the open file description, so threads of one process
// exclude each other as well as processes.
bool Bloquear(int fd, short tipo) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = tipo;
  fl.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLKW, &fl) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Opens (creating with kEntradasLogDefecto blank entries, MODO_FICHERO_DATOS)
// the log for writing, locked. -1 on failure.
int AbrirParaEscribir(const std::string& ruta) {
  int fd = AbrirFicheroDatos(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!Bloquear(fd, F_WRLCK)) {
    close(fd);
    return -1;
  }
  struct stat st;
  // Only a regular file is a log: a device or pipe in its place is refused,
  // never truncated or given the log's mode.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (static_cast<size_t>(st.st_size) < sizeof(EntradaLog)) {
    // New (or unusable) file: lay out the ring.
    std::vector<char> blanco(sizeof(EntradaLog) * kEntradasLogDefecto);
    for (int i = 0; i < kEntradasLogDefecto; ++i) EntradaLogEnBlanco(blanco.data() + i * sizeof(EntradaLog));
    if (fchmod(fd, MODO_FICHERO_DATOS) != 0 || ftruncate(fd, 0) != 0 ||
        !EscribirTodo(fd, blanco.data(), blanco.size(), 0)) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

std::string_view Texto(const char* p, size_t ancho) { return p == nullptr ? std::string_view() : Campo(p, ancho); }

// Day and time of an entry as YYYYMMDDHHMMSS, for comparing with a filter.
std::string Momento(const EntradaLog& e) {
  std::string m;
  m.append(e.fecha + 6, 4).append(e.fecha + 3, 2).append(e.fecha, 2);
  m.append(e.hora, 2).append(e.hora + 3, 2).append(e.hora + 6, 2);
  return m;
}

bool SoloDigitos(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int OpenLog(char edicion) {
  char e = (edicion == 'p' || edicion == kEdicionLogProtocolo) ? kEdicionLogProtocolo : kEdicionLogGestion;
  if (edicion != e && edicion != 'g' && edicion != 'p') return -1;
  int fd = AbrirParaEscribir(RutaLog(e));
  if (fd < 0) return -1;
  close(fd);
  g_edicion = e;
  return 0;
}

int CloseLog() {
  g_edicion = kEdicionLogGestion;
  return 0;
}

int GetLogEntrySize() { return static_cast<int>(sizeof(EntradaLog)); }

void EntradaLogEnBlanco(char* e) {
  memset(e, ' ', sizeof(EntradaLog));
  e[sizeof(EntradaLog) - 1] = '\n';
}

int BloqueaLogOperador(int fd) { return Bloquear(fd, F_WRLCK) ? 0 : -1; }

int FormatLogMsg(int con_numero, char* salida, int tam, unsigned short numero, const char* texto) {
  if (salida == nullptr || tam <= 0) return -1;
  const char* plantilla = nullptr;
  for (const auto& m : kCatalogo)
    if (m.numero == numero) plantilla = m.texto;
  std::string_view arg = Recortar(Texto(texto, kLecturaMensaje));
  std::string r;
  if (con_numero != 0) {
    char n[8];
    snprintf(n, sizeof n, "%03u ", static_cast<unsigned>(numero));
    r = n;
  }
  const size_t numero_largo = r.size();
  if (plantilla == nullptr) {
    char n[24];
    snprintf(n, sizeof n, "Mensaje %u", static_cast<unsigned>(numero));
    r += n;
    if (!arg.empty()) r.append(" ").append(arg);
  } else if (const char* marca = strstr(plantilla, "%s"); marca != nullptr) {
    r.append(plantilla, static_cast<size_t>(marca - plantilla)).append(arg).append(marca + 2);
  } else {
    r += plantilla;
    if (!arg.empty()) r.append(" ").append(arg);
  }
  // Trailing blanks left by an empty argument are of no use.
  r.erase(r.find_last_not_of(' ') + 1);
  // A message past the log's limit, or past the buffer, ends saying what
  // was left out.
  // (The number's blank is gone with the trailing ones when the text is
  // empty.)
  const size_t cabeza = std::min(numero_largo, r.size());
  r = r.substr(0, cabeza) + TextoCortado(std::string_view(r).substr(cabeza), kMaxMensajeLog);
  r = TextoCortado(r, static_cast<size_t>(tam - 1));
  const size_t n = r.size();
  memcpy(salida, r.data(), n);
  BlanqueaControles(salida, n);
  salida[n] = '\0';
  return static_cast<int>(n);
}

int WriteLogEntry(const char* nombre, char sentido, unsigned short numero, const char* texto) {
  char mensaje[kMaxMensajeLog + 1];
  FormatLogMsg(0, mensaje, sizeof mensaje, numero, texto);
  return EscribirEntradaLog(RutaLog(g_edicion.load()), time(nullptr), nombre, sentido, numero, mensaje);
}

int EscribirEntradaLog(const std::string& ruta, time_t momento, const char* nombre, char sentido,
                       unsigned short numero, const char* mensaje) {
  EntradaLog e;
  EntradaLogEnBlanco(reinterpret_cast<char*>(&e));
  struct tm t;
  localtime_r(&momento, &t);
  char fecha[32], hora[32];
  if (strftime(fecha, sizeof fecha, "%d/%m/%Y", &t) != sizeof e.fecha) return -1;
  if (strftime(hora, sizeof hora, "%H:%M:%S", &t) != sizeof e.hora) return -1;
  memcpy(e.fecha, fecha, sizeof e.fecha);
  memcpy(e.hora, hora, sizeof e.hora);
  PonTexto(e.nombre, sizeof e.nombre, Recortar(Texto(nombre, 256)));
  e.sentido = (sentido == 'E' || sentido == 'R') ? sentido : ' ';
  char num[8];
  snprintf(num, sizeof num, "%03u", static_cast<unsigned>(numero % 1000));
  memcpy(e.numero, num, sizeof e.numero);
  // The whole message, in pieces of one entry's width.
  std::string_view leido = Texto(mensaje, kLecturaMensaje);
  leido = leido.substr(0, leido.find_last_not_of(' ') + 1);

  int fd = AbrirParaEscribir(ruta);
  if (fd < 0) return -1;
  std::vector<char> datos;
  if (!LeerTodo(fd, &datos)) {
    close(fd);
    return -1;
  }
  size_t n = datos.size() / sizeof(EntradaLog);
  unsigned long long max = 0;
  size_t ultimo = n - 1;  // so that an empty ring starts at slot 0
  for (size_t i = 0; i < n; ++i) {
    EntradaLog leida;
    memcpy(&leida, datos.data() + i * sizeof(EntradaLog), sizeof leida);
    unsigned long long s = Secuencia(leida);
    if (s > max) {
      max = s;
      ultimo = i;
    }
  }
  // The first entry and its continuations, in the slots that follow, never
  // more of them than the ring holds (the first would be overwritten): a
  // message past the log's limit or the ring's size ends saying what was
  // left out.
  const std::string todo = TextoCortado(leido, std::min<size_t>(kMaxMensajeLog, n * sizeof e.mensaje));
  PonTexto(e.mensaje, sizeof e.mensaje, std::string_view(todo).substr(0, sizeof e.mensaje));
  const size_t piezas = std::min(n, std::max<size_t>(1, (todo.size() + sizeof e.mensaje - 1) / sizeof e.mensaje));
  bool ok = true;
  for (size_t i = 0; i < piezas && ok; ++i) {
    if (i > 0) {
      e.continua = kMarcaContinuacion;
      PonTexto(e.mensaje, sizeof e.mensaje, std::string_view(todo).substr(i * sizeof e.mensaje, sizeof e.mensaje));
    }
    char sec[16];
    snprintf(sec, sizeof sec, "%012llu", (max + 1 + i) % 1000000000000ULL);
    memcpy(e.secuencia, sec, sizeof e.secuencia);
    const size_t hueco = (ultimo + 1 + i) % n;
    ok = EscribirTodo(fd, reinterpret_cast<const char*>(&e), sizeof e, static_cast<off_t>(hueco * sizeof e));
  }
  close(fd);  // also releases the lock
  return ok ? 0 : -1;
}

namespace {

// The entries of the log named by filtro->edicion that match the filter,
// oldest first, copied out of the file. False when the log cannot be read.
bool EntradasElegidas(const FiltroLog* filtro, std::vector<EntradaLog>* salida) {
  char edicion = filtro != nullptr ? filtro->edicion : kEdicionLogProtocolo;
  int fd = open(RutaLog(edicion).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> datos;
  bool ok = Bloquear(fd, F_RDLCK) && LeerTodo(fd, &datos);
  close(fd);
  if (!ok) return false;

  std::string nombre, desde;
  char sentido = 0;
  if (filtro != nullptr) {
    nombre = std::string(Recortar(Campo(filtro->nombre, sizeof filtro->nombre)));
    if (std::all_of(nombre.begin(), nombre.end(), [](char c) { return c == '0'; })) nombre.clear();
    std::string_view f = Recortar(Campo(filtro->fecha, sizeof filtro->fecha));
    std::string_view h = Recortar(Campo(filtro->hora, sizeof filtro->hora));
    if (f.size() == 8 && SoloDigitos(f)) {
      desde.append(f.substr(4, 4)).append(f.substr(2, 2)).append(f.substr(0, 2));
      desde.append(h.size() == 6 && SoloDigitos(h) ? std::string(h) : std::string("000000"));
    }
    if (filtro->sentido == 'E' || filtro->sentido == 'R') sentido = filtro->sentido;
  }

  std::vector<std::pair<unsigned long long, const EntradaLog*>> elegidas;
  size_t n = datos.size() / sizeof(EntradaLog);
  for (size_t i = 0; i < n; ++i) {
    const auto* e = reinterpret_cast<const EntradaLog*>(datos.data() + i * sizeof(EntradaLog));
    unsigned long long s = Secuencia(*e);
    if (s == 0) continue;
    if (!nombre.empty() && !AsciiIgualSinCaso(nombre, Recortar(std::string_view(e->nombre, sizeof e->nombre))))
      continue;
    if (!desde.empty() && Momento(*e) < desde) continue;
    if (sentido != 0 && e->sentido != sentido) continue;
    elegidas.emplace_back(s, e);
  }
  std::sort(elegidas.begin(), elegidas.end());
  salida->clear();
  for (const auto& par : elegidas) salida->push_back(*par.second);
  return true;
}

// Date, time and name of an entry as the rendered lines start: DD/MM/YYYY
// at 0, HH:MM:SS at 11, the name padded to 26 at 20, a blank, the
// direction letter and a blank.
void CabeceraLinea(const EntradaLog& e, char* l) {
  memcpy(l, &e, offsetof(EntradaLog, sentido));
  l[offsetof(EntradaLog, sentido)] = e.sentido;
  l[offsetof(EntradaLog, sentido) + 1] = ' ';
}

}  // namespace

int LeerLogBuffer(const FiltroLog* filtro, char** lineas) {
  if (lineas == nullptr) return -1;
  *lineas = nullptr;
  std::vector<EntradaLog> elegidas;
  if (!EntradasElegidas(filtro, &elegidas)) return -1;
  if (elegidas.empty()) return 0;
  char* salida = static_cast<char*>(malloc(elegidas.size() * kLineaLog));
  if (salida == nullptr) return -1;
  size_t n = 0;
  for (const EntradaLog& e : elegidas) {
    if (e.continua == kMarcaContinuacion) continue;
    char* l = salida + n++ * kLineaLog;
    memset(l, ' ', kLineaLog);
    CabeceraLinea(e, l);
    size_t desde_msg = offsetof(EntradaLog, sentido) + 2;
    memcpy(l + desde_msg, e.mensaje, kLineaLog - desde_msg);
  }
  if (n == 0) {
    free(salida);
    return 0;
  }
  *lineas = salida;
  return static_cast<int>(n);
}

int LeerLogCompleto(const FiltroLog* filtro, std::vector<std::string>* lineas) {
  if (lineas == nullptr) return -1;
  lineas->clear();
  std::vector<EntradaLog> elegidas;
  if (!EntradasElegidas(filtro, &elegidas)) return -1;
  unsigned long long anterior = 0;  // sequence of the entry read before
  for (const EntradaLog& e : elegidas) {
    const unsigned long long s = Secuencia(e);
    // A continuation joins the message of the entry just before it; one
    // whose first entry is gone stands alone.
    const bool sigue = e.continua == kMarcaContinuacion && !lineas->empty() && anterior != 0 && s == anterior + 1;
    anterior = s;
    if (sigue) {
      lineas->back().append(e.mensaje, sizeof e.mensaje);
      continue;
    }
    if (!lineas->empty()) lineas->back().erase(lineas->back().find_last_not_of(' ') + 1);
    std::string l(offsetof(EntradaLog, sentido) + 2, ' ');
    CabeceraLinea(e, l.data());
    l.append(e.mensaje, sizeof e.mensaje);
    lineas->push_back(std::move(l));
  }
  if (!lineas->empty()) lineas->back().erase(lineas->back().find_last_not_of(' ') + 1);
  return static_cast<int>(lineas->size());
}
