#include "platform/pantalla/pantalla.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <deque>
#include <mutex>
#include <thread>

#include "common/misc/salida_local.h"

using pantalla::Tecla;

namespace {

// The message line; a message too long for it goes on over the row below
// (the windows' first foot line) until the next key.
constexpr int kFilaMensaje = 21;
constexpr size_t kAnchoMensaje = pantalla::kColumnasMensaje;  // the message line from column 1
// Readable-terminal waits in a row without a key after which the terminal
// counts as gone (bytes of a key sequence come in far fewer waits).
constexpr int kMaxEsperasVacias = 100;
// Milliseconds curses waits after ESC for the rest of a key sequence (a
// function or arrow key sends its bytes at once); ESCDELAY in the
// environment still chooses another wait.
constexpr int kEsperaEscMs = 50;
// Milliseconds the rest of a character's bytes may take to come after its
// first (they are sent together).
constexpr int kEsperaRestoMs = 100;

pantalla::Ayuda g_ayuda;
bool g_activo = false;
std::thread::id g_hilo;
int g_log = -1;
WINDOW* g_cabecera = nullptr;
WINDOW* g_mensaje = nullptr;
WINDOW* g_mensaje2 = nullptr;  // the message's second row
std::string g_producto, g_texto_cab, g_titulo, g_subtitulo;
int g_col_cab = 52;
bool g_hay_cabecera = false;
std::vector<Ventana*> g_ventanas;  // stacking order, bottom first
// The list and viewer windows open among them, with what draws their
// content again: every refresh keeps them over the windows opened before
// them, a resize repaints them.
struct Superpuesta {
  WINDOW* w;
  int fila, columna, filas, columnas;
  std::function<void()> pinta;
  size_t debajo;  // windows opened before it, drawn under it
};
std::vector<Superpuesta> g_superpuestas;
int g_cursor_y = -1, g_cursor_x = -1;
std::string g_dir_shell;  // where F6's shell opens; "" the working directory
pantalla::LectorTeclas g_lector;  // typed bytes to keys
std::string g_rechazo;            // refusal of the burst of keys being read

// Self-pipe and posted events.
int g_tubo[2] = {-1, -1};
std::mutex g_mutex_eventos;
std::deque<std::function<void()>> g_eventos;

// Signals.
volatile sig_atomic_t g_senal = 0;
bool g_terminal_perdido = false;  // hang-up seen: TerminaPrograma uses _exit
void (*g_parada)(int) = nullptr;
struct termios g_termios;
bool g_hay_termios = false;
char g_reset[256];
size_t g_reset_len = 0;
const char* g_nombre_fallo = nullptr;  // crash log line, or none
long g_desfase_local = 0;              // local time offset taken at install

void AbreTubo() {
  if (g_tubo[0] >= 0) return;
  if (pipe2(g_tubo, O_NONBLOCK | O_CLOEXEC) != 0) g_tubo[0] = g_tubo[1] = -1;
}

void Despierta() {
  if (g_tubo[1] >= 0) {
    char b = 1;
    ssize_t r = write(g_tubo[1], &b, 1);
    (void)r;
  }
}

void Log(const char* texto) {
  if (g_log < 0) return;
  ssize_t r = write(g_log, texto, strlen(texto));
  (void)r;
}

// Latin-1 bytes drawn at (y, x), clipped to the window, control bytes as
// blanks.
void Pinta(WINDOW* w, int y, int x, const std::string& bytes, attr_t atributo = A_NORMAL) {
  if (!w) return;
  int alto = getmaxy(w), ancho = getmaxx(w);
  if (y < 0 || y >= alto || x < 0 || x >= ancho) return;
  // A letter the locale's character set cannot show (an accented one under
  // "C") is drawn as '?' in its cell: the terminal would drop it and the
  // name would read as another. Under such a locale the bytes of a
  // well-formed UTF-8 sequence (a path typed so, kept as typed) still go to
  // the terminal as given, as they were typed.
  std::wstring ws;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const wchar_t w = pantalla::DeLatin1(p[i]);
    char mb[MB_LEN_MAX];
    std::mbstate_t estado{};
    if (w < 0x80 || std::wcrtomb(mb, w, &estado) != static_cast<size_t>(-1)) {
      ws.push_back(w);
      continue;
    }
    const int largo = LargoUtf8(p + i, bytes.size() - i);
    if (largo < 2) {
      ws.push_back(L'?');
      continue;
    }
    for (int k = 0; k < largo; ++k) ws.push_back(pantalla::DeLatin1(p[i + k]));
    i += static_cast<size_t>(largo) - 1;
  }
  int n = std::min<int>(static_cast<int>(ws.size()), ancho - x);
  wattr_on(w, atributo, nullptr);
  for (int i = 0; i < n; ++i) {
    cchar_t cc;
    wchar_t uno[2] = {ws[i], L'\0'};
    setcchar(&cc, uno, atributo, 0, nullptr);
    mvwadd_wch(w, y, x + i, &cc);
  }
  wattr_off(w, atributo, nullptr);
}

// Text with "~X~" marks: the marked runs highlighted, the marks not drawn.
void PintaPie(WINDOW* w, int y, const std::string& linea, int x = 0) {
  for (const auto& t : pantalla::TrozosPie(linea)) {
    Pinta(w, y, x, t.first, t.second ? A_REVERSE : A_NORMAL);
    x += static_cast<int>(t.first.size());
  }
}

void PintaCabecera() {
  if (!g_cabecera) return;
  werase(g_cabecera);
  if (g_hay_cabecera) {
    Pinta(g_cabecera, 0, 0, g_producto, A_BOLD);
    Pinta(g_cabecera, 0, g_col_cab, g_texto_cab);
    char fecha[32];
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(fecha, sizeof fecha, "%d/%m/%Y", &tm);
    Pinta(g_cabecera, 0, 80 - static_cast<int>(strlen(fecha)), fecha);
    auto centrado = [](const std::string& s) { return std::max(0, (80 - static_cast<int>(s.size())) / 2); };
    Pinta(g_cabecera, 1, centrado(g_titulo), g_titulo, A_BOLD);
    Pinta(g_cabecera, 2, centrado(g_subtitulo), g_subtitulo);
  }
}

// Sends every window to the screen in stacking order, then the message
// line, and puts the cursor on the field being entered.
void Refresca() {
  if (!g_activo) return;
  PintaCabecera();
  touchwin(g_cabecera);
  wnoutrefresh(g_cabecera);
  // Windows and open lists in the order they were opened.
  auto sup = g_superpuestas.begin();
  auto superpuestas_hasta = [&](size_t n) {
    for (; sup != g_superpuestas.end() && sup->debajo <= n; ++sup) {
      touchwin(sup->w);
      wnoutrefresh(sup->w);
    }
  };
  for (size_t i = 0; i < g_ventanas.size(); ++i) {
    superpuestas_hasta(i);
    Ventana* v = g_ventanas[i];
    if (v->oculta) continue;
    WINDOW* w = static_cast<WINDOW*>(v->nativa());
    touchwin(w);
    wnoutrefresh(w);
  }
  superpuestas_hasta(SIZE_MAX);
  if (!pantalla::Mensaje().empty()) {
    const std::vector<std::string> filas = pantalla::LineasMensaje(pantalla::Mensaje(), kAnchoMensaje);
    WINDOW* const ventanas[2] = {g_mensaje, g_mensaje2};
    for (size_t i = 0; i < filas.size() && i < 2; ++i) {
      werase(ventanas[i]);
      Pinta(ventanas[i], 0, 1, filas[i], A_BOLD | A_REVERSE);
      touchwin(ventanas[i]);
      wnoutrefresh(ventanas[i]);
    }
  }
  if (g_cursor_y >= 0) setsyx(g_cursor_y, g_cursor_x);
  doupdate();
}

void CorreEventos() {
  std::deque<std::function<void()>> pendientes;
  {
    std::lock_guard<std::mutex> l(g_mutex_eventos);
    pendientes.swap(g_eventos);
  }
  for (auto& e : pendientes) e();
}

// Puts a window back at its place and size once the terminal has room for
// it (a smaller terminal shrinks or moves the windows that stick out).
void Coloca(WINDOW* w, int fila, int columna, int filas, int columnas) {
  if (w == nullptr || LINES < fila + filas || COLS < columna + columnas) return;
  if (getmaxy(w) != filas || getmaxx(w) != columnas) wresize(w, filas, columnas);
  int y, x;
  getbegyx(w, y, x);
  if (y != fila || x != columna) mvwin(w, fila, columna);
}

// After a terminal resize: every window back in place with its content,
// the whole screen sent again.
void Redimensiona() {
  // The resize left stdscr touched: flushed blank now, under the windows,
  // so that the next key wait does not paint it over them.
  werase(stdscr);
  wnoutrefresh(stdscr);
  Coloca(g_cabecera, 0, 0, 3, 80);
  Coloca(g_mensaje, kFilaMensaje, 0, 1, 80);
  Coloca(g_mensaje2, kFilaMensaje + 1, 0, 1, 80);
  for (Ventana* v : g_ventanas) v->Repinta();
  for (const Superpuesta& s : g_superpuestas) {
    Coloca(s.w, s.fila, s.columna, s.filas, s.columnas);
    s.pinta();
  }
  clearok(curscr, TRUE);
  Refresca();
}

// A key curses decoded from an escape sequence (keypad mode), or -1 for one
// the menus do not use.
int TeclaEspecial(int c) {
  switch (c) {
    case KEY_F(1): return pantalla::F1;
    case KEY_F(2): return pantalla::F2;
    case KEY_F(3): return pantalla::F3;
    case KEY_F(4): return pantalla::F4;
    case KEY_F(5): return pantalla::F5;
    case KEY_F(6): return pantalla::F6;
    case KEY_UP: return pantalla::ARRIBA;
    case KEY_DOWN: return pantalla::ABAJO;
    case KEY_LEFT: return pantalla::IZQUIERDA;
    case KEY_RIGHT: return pantalla::DERECHA;
    case KEY_PPAGE: return pantalla::PAG_ARRIBA;
    case KEY_NPAGE: return pantalla::PAG_ABAJO;
    case KEY_HOME: return pantalla::INICIO;
    case KEY_END: return pantalla::FIN;
    case KEY_BACKSPACE: return pantalla::BORRAR_ATRAS;
    case KEY_DC: return pantalla::SUPRIMIR;
    case KEY_BTAB: return pantalla::TAB_ATRAS;
    case KEY_ENTER: return pantalla::ENTER;
    default: return -1;
  }
}

void SenalParada(int s) {
  g_senal = s;
  Despierta();
}

// Async-signal-safe pieces of the crash log line.
char* PonNumero(char* p, unsigned long n, int ancho) {
  char d[24];
  int k = 0;
  do {
    d[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && k < 20);
  while (k < ancho) d[k++] = '0';
  while (k > 0) *p++ = d[--k];
  return p;
}

char* PonTexto(char* p, const char* fin, const char* t) {
  while (*t && p < fin) *p++ = *t++;
  return p;
}

// "%d/%m/%Y %H:%M:%S.mmm <nombre>(<senal>)\n" to the log descriptor.
void LineaFallo(int senal) {
  if (g_log < 0 || g_nombre_fallo == nullptr) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long t = static_cast<long>(ts.tv_sec) + g_desfase_local;
  long dias = t / 86400, seg = t % 86400;
  // Civil date of a day count from 1970-01-01.
  dias += 719468;
  long era = dias / 146097;
  long dia_era = dias - era * 146097;
  long anyo_era = (dia_era - dia_era / 1460 + dia_era / 36524 - dia_era / 146096) / 365;
  long dia_anyo = dia_era - (365 * anyo_era + anyo_era / 4 - anyo_era / 100);
  long mp = (5 * dia_anyo + 2) / 153;
  long dia = dia_anyo - (153 * mp + 2) / 5 + 1;
  long mes = mp < 10 ? mp + 3 : mp - 9;
  long anyo = anyo_era + era * 400 + (mes <= 2 ? 1 : 0);
  char b[200];
  char* fin = b + sizeof b - 2;
  char* p = b;
  p = PonNumero(p, static_cast<unsigned long>(dia), 2);
  *p++ = '/';
  p = PonNumero(p, static_cast<unsigned long>(mes), 2);
  *p++ = '/';
  p = PonNumero(p, static_cast<unsigned long>(anyo), 4);
  *p++ = ' ';
  p = PonNumero(p, static_cast<unsigned long>(seg / 3600), 2);
  *p++ = ':';
  p = PonNumero(p, static_cast<unsigned long>(seg / 60 % 60), 2);
  *p++ = ':';
  p = PonNumero(p, static_cast<unsigned long>(seg % 60), 2);
  *p++ = '.';
  p = PonNumero(p, static_cast<unsigned long>(ts.tv_nsec / 1000000), 3);
  *p++ = ' ';
  p = PonTexto(p, fin - 24, g_nombre_fallo);
  *p++ = '(';
  p = PonNumero(p, static_cast<unsigned long>(senal), 1);
  *p++ = ')';
  *p++ = '\n';
  ssize_t r = write(g_log, b, static_cast<size_t>(p - b));
  (void)r;
}

void SenalFallo(int senal) {
  LineaFallo(senal);
  if (g_hay_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_termios);
  if (g_reset_len > 0) {
    ssize_t r = write(STDOUT_FILENO, g_reset, g_reset_len);
    (void)r;
  }
  _exit(1);
}

void GuardaReset() {
  g_reset_len = 0;
  const char* nombres[] = {"sgr0", "cnorm", "rmcup"};
  for (const char* n : nombres) {
    char* s = tigetstr(const_cast<char*>(n));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    size_t l = strlen(s);
    if (g_reset_len + l >= sizeof g_reset) break;
    memcpy(g_reset + g_reset_len, s, l);
    g_reset_len += l;
  }
}

void DibujaCampo(WINDOW* w, const pantalla::Campo& c, int desde) {
  attr_t a = (c.entrada && c.activo) ? A_UNDERLINE : A_NORMAL;
  Pinta(w, c.fila, c.columna, c.Visible(desde), a);
}

}  // namespace

// ---------------------------------------------------------------- start, end

int load_help(const char* fichero) {
  pantalla::AyudaDeRechazos(&g_ayuda);
  return g_ayuda.Carga(fichero ? fichero : "") ? 0 : -1;
}

int init_curses(int log_fd, int) {
  if (g_activo) return 0;
  setlocale(LC_ALL, "");
  g_hay_termios = tcgetattr(STDIN_FILENO, &g_termios) == 0;
  if (initscr() == nullptr) return -1;
  g_activo = true;
  g_hilo = std::this_thread::get_id();
  g_log = log_fd;
  AbreTubo();
  GuardaReset();
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  if (getenv("ESCDELAY") == nullptr) set_escdelay(kEsperaEscMs);
  refresh();
  g_cabecera = newwin(3, 80, 0, 0);
  g_mensaje = newwin(1, 80, kFilaMensaje, 0);
  g_mensaje2 = newwin(1, 80, kFilaMensaje + 1, 0);
  Log("init_curses\n");
  return 0;
}

void end_curses() {
  if (!g_activo) return;
  Log("end_curses\n");
  curs_set(1);
  if (g_mensaje) delwin(g_mensaje);
  if (g_mensaje2) delwin(g_mensaje2);
  if (g_cabecera) delwin(g_cabecera);
  g_mensaje = g_mensaje2 = g_cabecera = nullptr;
  endwin();
  g_activo = false;
}

void HeaderInit(const char* producto, int columna, const char* texto) {
  g_producto = producto ? producto : "";
  g_col_cab = columna;
  g_texto_cab = texto ? texto : "";
  g_hay_cabecera = true;
  Refresca();
}

void HeaderDisplay(const char* titulo, const char* subtitulo) {
  g_titulo = titulo ? titulo : "";
  g_subtitulo = subtitulo ? subtitulo : "";
  Refresca();
}

void HeaderClose() {
  g_hay_cabecera = false;
  g_titulo.clear();
  g_subtitulo.clear();
  Refresca();
}

void ClearScreen() {
  if (!g_activo) return;
  clear();
  refresh();
}

void CursorVisible(bool visible) {
  if (g_activo) curs_set(visible ? 1 : 0);
}

int error_menu(const char* formato, ...) {
  char texto[512];
  va_list ap;
  va_start(ap, formato);
  int n = vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  std::string s(texto);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (g_activo && std::this_thread::get_id() != g_hilo) {
    Publica([s] {
      pantalla::PonMensaje(s);
      Refresca();
    });
    return n;
  }
  pantalla::PonMensaje(s);
  Refresca();
  return n;
}

// ---------------------------------------------------------------- windows

Ventana::Ventana(int fila, int filas, int columna, int columnas)
    : fila_(fila), filas_(filas), columna_(columna), columnas_(columnas), win_(nullptr) {
  if (g_activo) {
    win_ = newwin(filas, columnas, fila, columna);
    g_ventanas.push_back(this);
  }
}

Ventana::~Ventana() {
  auto it = std::find(g_ventanas.begin(), g_ventanas.end(), this);
  if (it != g_ventanas.end()) g_ventanas.erase(it);
  if (win_) delwin(static_cast<WINDOW*>(win_));
  if (g_activo) {
    g_cursor_y = -1;
    Refresca();
  }
}

void Ventana::Prompt(int fila, int columna, const std::string& texto) { prompts_.push_back({fila, columna, texto}); }

void Ventana::Pie(const std::string& linea1, const std::string& linea2) {
  pie1_ = linea1;
  pie2_ = linea2;
}

void Ventana::Limpia() {
  prompts_.clear();
  pie1_.clear();
  pie2_.clear();
  form = pantalla::Formulario();
}

int Ventana::AnadeCampo(const pantalla::Campo& campo) {
  form.campos.push_back(campo);
  return static_cast<int>(form.campos.size()) - 1;
}

void Ventana::Dibuja(bool con_cursor) {
  WINDOW* w = static_cast<WINDOW*>(win_);
  if (!w) return;
  werase(w);
  if (marco) box(w, 0, 0);
  for (const auto& p : prompts_) PintaPie(w, p.fila, p.texto, p.columna);
  const pantalla::Campo* actual = con_cursor ? form.Actual() : nullptr;
  for (const auto& c : form.campos) DibujaCampo(w, c, (&c == actual) ? form.Desde() : 0);
  if (pantalla::Rejilla* r = form.rejilla; r && r->celda) {
    for (int f = r->primera; f < std::min(r->total, r->primera + r->visibles); ++f) {
      if (r->etiqueta) Pinta(w, r->fila + (f - r->primera), 0, r->etiqueta(f));
      for (size_t k = 0; k < r->columnas.size(); ++k) DibujaCampo(w, r->CampoDe(f, static_cast<int>(k)), 0);
    }
  }
  if (!pie1_.empty()) PintaPie(w, filas_ - 2, pie1_);
  if (!pie2_.empty()) PintaPie(w, filas_ - 1, pie2_);
  if (actual) {
    if (form.EnRejilla()) DibujaCampo(w, *actual, 0);
    g_cursor_y = fila_ + actual->fila;
    g_cursor_x = columna_ + actual->columna + actual->ColumnaDe(form.Cursor(), form.Desde());
  } else if (con_cursor) {
    g_cursor_y = -1;
  }
}

void Ventana::Muestra() {
  Dibuja(false);
  Refresca();
}

void Ventana::Repinta() {
  Coloca(static_cast<WINDOW*>(win_), fila_, columna_, filas_, columnas_);
  Dibuja(false);
}

int field_tally(Ventana& v) {
  v.Dibuja(false);
  Refresca();
  return 0;
}

// ---------------------------------------------------------------- keys

int LeeTecla() {
  // Waits that found the terminal readable and still gave no key: at the end
  // of its input (EOF, or a read error without a hang-up) the terminal stays
  // readable for ever, and the wait must not turn into a busy loop.
  int vacias = 0;
  for (;;) {
    CorreEventos();
    if (g_senal != 0 && g_parada) {
      int s = g_senal;
      g_senal = 0;
      if (s == SIGHUP) g_terminal_perdido = true;
      g_parada(s);
    }
    pantalla::LectorTeclas::Resultado hecho;
    if (g_lector.Siguiente(&hecho)) {
      if (hecho.tecla >= 0) return hecho.tecla;
      // Refused: said on the message line, and kept there over the keys
      // typed in the same burst (data_entry puts it back).
      g_rechazo = hecho.rechazo;
      pantalla::PonMensaje(g_rechazo);
      Refresca();
      continue;
    }
    // Bytes, not characters, from curses: the layer decodes them itself, so
    // that bytes the locale cannot read are refused one by one instead of
    // swallowing the input after them.
    const int c = g_activo ? wgetch(stdscr) : ERR;
    if (c == KEY_RESIZE) {
      vacias = 0;
      Redimensiona();
      continue;
    }
    if (c != ERR) {
      vacias = 0;
      if (c >= 0 && c <= 0xFF) {
        g_lector.Byte(static_cast<unsigned char>(c));
      } else if (const int t = TeclaEspecial(c); t >= 0) {
        g_lector.Especial(t);
      }
      continue;
    }
    if (g_lector.Pendiente()) {
      // The rest of a character comes with it; when nothing follows (or the
      // terminal stays readable without giving a byte), what came is read
      // as it stands.
      struct pollfd resto = {STDIN_FILENO, POLLIN, 0};
      if (poll(&resto, 1, kEsperaRestoMs) <= 0 || !(resto.revents & POLLIN) || ++vacias > kMaxEsperasVacias)
        g_lector.Fin();
      continue;
    }
    // Every key typed so far has been read: the next one clears a refusal.
    g_rechazo.clear();
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_tubo[0], POLLIN, 0}};
    int n = poll(fds, g_tubo[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno != EINTR) return pantalla::ESC;
    if (g_tubo[0] >= 0 && (fds[1].revents & POLLIN)) {
      char b[64];
      while (read(g_tubo[0], b, sizeof b) > 0) {
      }
    }
    if ((fds[0].revents & POLLIN) && ++vacias > kMaxEsperasVacias) fds[0].revents |= POLLHUP;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The terminal is gone: the stop routine ends the program. Nothing
      // may go back to a caller that would wait for keys again.
      g_terminal_perdido = true;
      if (g_parada) g_parada(SIGHUP);
      end_curses();
      TerminaPrograma(1);
    }
  }
}

void Publica(std::function<void()> evento) {
  AbreTubo();
  {
    std::lock_guard<std::mutex> l(g_mutex_eventos);
    g_eventos.push_back(std::move(evento));
  }
  Despierta();
}

void TerminaPrograma(int estado) {
  if (g_terminal_perdido) {
    std::fflush(nullptr);
    _exit(estado);
  }
  std::exit(estado);
}

void InstalaSenales(void (*parada)(int), const char* nombre_fallo) {
  AbreTubo();
  g_parada = parada;
  g_nombre_fallo = nombre_fallo;
  {
    time_t ahora = time(nullptr);
    struct tm tm;
    if (localtime_r(&ahora, &tm) != nullptr) g_desfase_local = tm.tm_gmtoff;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SenalParada;
  for (int s : {SIGHUP, SIGQUIT, SIGINT, SIGABRT, SIGTERM}) sigaction(s, &sa, nullptr);
  sa.sa_handler = SenalFallo;
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// ---------------------------------------------------------------- help, shell

void MuestraAyuda(const std::string& tema) {
  std::vector<std::string> lineas = g_ayuda.Texto(tema);
  if (lineas.empty()) lineas.push_back("No hay ayuda para este tema");
  ver_texto(4, 1, std::min<int>(static_cast<int>(lineas.size()) + 2, 17), lineas);
}

void DirectorioDelShell(const std::string& directorio) { g_dir_shell = directorio; }

void EjecutaShell() {
  if (!g_activo) return;
  // Checked before the terminal leaves curses, so that a refusal shows on
  // the message line.
  const std::string dir = g_dir_shell;
  if (!dir.empty() && access(dir.c_str(), X_OK) != 0) {
    error_menu("No se puede abrir el shell en %s: %s", dir.c_str(), strerror(errno));
    return;
  }
  // Made before the fork: the child of a threaded program only writes.
  const std::string aviso = dir + ": no se puede entrar en el directorio\n";
  def_prog_mode();
  endwin();
  const char* sh = getenv("SHELL");
  if (sh == nullptr || *sh == '\0') sh = "/bin/sh";
  pid_t p = fork();
  if (p == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      ssize_t r = write(STDERR_FILENO, aviso.data(), aviso.size());
      (void)r;
      _exit(126);
    }
    execl(sh, sh, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (p > 0) {
    int st;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }
  reset_prog_mode();
  clearok(curscr, TRUE);
  Refresca();
}

// ---------------------------------------------------------------- entry

int data_entry(Ventana& v) {
  v.form.Empieza();
  for (;;) {
    v.Dibuja(true);
    Refresca();
    int k = LeeTecla();
    int fin = v.form.Tecla(k);
    // A key typed with a refused one does not hide its refusal.
    if (!g_rechazo.empty() && pantalla::Mensaje().empty()) pantalla::PonMensaje(g_rechazo);
    switch (v.form.peticion()) {
      case pantalla::Peticion::AYUDA:
        v.form.Atendida();
        MuestraAyuda(v.form.TemaAyuda());
        break;
      case pantalla::Peticion::SHELL:
        v.form.Atendida();
        EjecutaShell();
        break;
      default:
        break;
    }
    if (fin != 0) {
      v.Dibuja(false);
      g_cursor_y = -1;
      Refresca();
      return fin;
    }
  }
}

// ---------------------------------------------------------------- lists, viewer

int display_list_ex(int fila, int columna, int alto, int ancho, std::vector<std::string>& filas,
                    std::function<int(int)> accion) {
  if (!g_activo || alto < 3) return -1;
  WINDOW* w = newwin(alto, ancho, fila, columna);
  pantalla::Lista l;
  l.filas = filas;
  l.alto = alto - 2;
  l.accion = [&](int i) {
    int r = accion ? accion(i) : 0;
    // The action may change the caller's rows (a mark on the row).
    l.filas = filas;
    return r;
  };
  auto pinta = [&] {
    werase(w);
    box(w, 0, 0);
    for (int i = 0; i < l.alto && l.primera + i < static_cast<int>(l.filas.size()); ++i) {
      int n = l.primera + i;
      std::string t = l.filas[n].substr(0, std::max(0, ancho - 2));
      t.resize(std::max(0, ancho - 2), ' ');
      Pinta(w, 1 + i, 1, t, n == l.actual ? A_REVERSE : A_NORMAL);
    }
  };
  g_superpuestas.push_back({w, fila, columna, alto, ancho, pinta, g_ventanas.size()});
  int r;
  curs_set(0);
  for (;;) {
    pinta();
    Refresca();
    r = l.Tecla(LeeTecla());
    if (r != pantalla::Lista::SIGUE) break;
  }
  g_superpuestas.pop_back();
  delwin(w);
  curs_set(1);
  Refresca();
  return r;
}

int get_selection(int fila, int columna, int alto, int ancho, std::vector<std::string>& filas) {
  return display_list_ex(fila, columna, alto, ancho, filas, nullptr);
}

int ver_texto(int fila, int columna, int alto, const std::vector<std::string>& lineas) {
  if (!g_activo || alto < 3) return pantalla::ESC;
  const int ancho = 80 - columna > 80 ? 80 : 80 - columna;
  WINDOW* w = newwin(alto, ancho, fila, columna);
  pantalla::Visor vis;
  vis.lineas = lineas;
  vis.alto = alto - 2;
  auto pinta = [&] {
    werase(w);
    box(w, 0, 0);
    for (int i = 0; i < vis.alto && vis.primera + i < static_cast<int>(lineas.size()); ++i)
      Pinta(w, 1 + i, 1, lineas[vis.primera + i].substr(0, 78));
  };
  g_superpuestas.push_back({w, fila, columna, alto, ancho, pinta, g_ventanas.size()});
  int r;
  curs_set(0);
  for (;;) {
    pinta();
    Refresca();
    r = vis.Tecla(LeeTecla());
    if (r != 0) break;
  }
  g_superpuestas.pop_back();
  delwin(w);
  curs_set(1);
  Refresca();
  return r;
}
