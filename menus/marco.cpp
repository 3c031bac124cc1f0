/*
 * Runs table-driven text screens: a descriptor is drawn into a window, data_entry fills the
 * buffers its fields point to, and a loop then picks a handler, passes it the shared record and
 * redraws when it returns. ConfiguraMarco must run before the loops, which index its table, and
 * ArrancaMenu before RutaDelOperador, which joins relative paths to the start directory saved
 * there. The path functions remember, per field key, the text shown and the bytes behind it, so an
 * unedited field gives back its exact bytes. Settings, current screen, start directory and path
 * memory are shared by the whole file.
 */
#include "menus/marco.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/dir_programa.h"
#include "common/misc/ruta_tecleada.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/nombre_tecleado.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ficheros.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"

const char* const kPieMarco1 = "     ~F1~ ~?~ Ayuda On-Line       ~F2~ Campo por defecto     ~F3~  Fin entrada      ";
const char* const kPieMarco2 = "     ~F4~ Pantalla por defecto  ~F6~ Shell OS              ~ESC~ Menu previo      ";

namespace {
ConfigMarco g_config;
DescriptorPantalla* g_entrando = nullptr;  // the screen whose entry runs
std::string g_arranque;                    // the directory the menu was started in
}  // namespace

void ConfiguraMarco(const ConfigMarco& config) { g_config = config; }
const ConfigMarco& Marco() { return g_config; }

bool ArrancaMenu(const char* argv0, std::string* directorio, std::string* error) {
  std::string variable;
  // This and the reading of the start directory must come before chdir; after it, a relative name
  // would resolve against the program's directory.
  if (!EntornoAbsoluto(&variable)) {
    *error = variable + " es relativo y no se puede leer el directorio actual";
    return false;
  }
  g_arranque = DirectorioActual();
  DirectorioDelShell(g_arranque);
  *directorio = DirectorioDelPrograma(argv0);
  if (directorio->empty()) *directorio = ".";
  if (chdir(directorio->c_str()) != 0) {
    *error = *directorio + ": directorio invalido";
    return false;
  }
  return true;
}

bool RutaDelOperador(const std::string& tecleada, LecturaRuta lectura, std::string* ruta, std::string* error) {
  // An empty or absolute text needs no start directory, so it succeeds even when that directory
  // could not be read.
  if (tecleada.empty() || tecleada[0] == '/') {
    // A file's name in the one spelling the store keeps ("./", "//", "..").
    *ruta = lectura == LecturaRuta::PATRON ? NombreFicheroNormal(tecleada) : tecleada;
    return true;
  }
  if (g_arranque.empty()) {
    *error = RutaEnMensaje(tecleada) + ": ruta relativa y no se pudo leer el directorio de arranque";
    return false;
  }
  std::string directorio = g_arranque;
  // Escaped before the join, so only the start directory loses its wildcards: from /a[1], a typed
  // *.txt matches the brackets literally and still expands the star.
  if (lectura == LecturaRuta::PATRON) directorio = PatronLiteral(directorio);
  *ruta = RutaAbsoluta(directorio, tecleada);
  if (lectura == LecturaRuta::PATRON) *ruta = NombreFicheroNormal(*ruta);
  return true;
}

namespace {
// Each path field shown: the text it shows and the bytes it holds, and
// whether that text gives them back (the locale could show them whole).
struct RutaMostrada {
  std::string texto, bytes;
  bool entera = true;
};
// A field as read from its record and as its latest accepted edit left it:
// typing back the text it was read as gives back the bytes read, even
// after an edit replaced the latest.
struct RutaRecordada {
  RutaMostrada ultima;
  bool hay_leida = false;
  RutaMostrada leida;
};
std::map<std::string, RutaRecordada> g_rutas_mostradas;

RutaMostrada Muestra(const std::string& bytes) {
  RutaMostrada m;
  m.bytes = bytes;
  m.entera = RutaALatin1(bytes, &m.texto);
  return m;
}

// The second comparison is for CampoRutaDeTeclas, which passes the field through CampoRecortado;
// without it, a path with outer blanks would look edited.
bool MismoTexto(const std::string& texto, const RutaMostrada& m) {
  return texto == m.texto || texto == perfiles::SinBlancos(m.texto);
}

// The command that stores a path field's bytes as given.
std::string ComandoDeRuta(std::string_view campo) {
  static const struct {
    const char* campo;
    const char* comando;
  } kComandos[] = {{"NOMBRE FICHERO", "qvnpareja fichero"},   {"DESTINO RECEPCION", "perfcfg -Edstrec="},
                   {"PREVIO EMISION", "perfcfg -Eprvemi="},    {"PREVIO RECEPCION", "perfcfg -Eprvrec="},
                   {"POSTERIOR EMISION", "perfcfg -Epstemi="}, {"POSTERIOR RECEPCION", "perfcfg -Epstrec="},
                   {"EXCEPCION", "perfcfg -Eusrexc="}};
  for (const auto& c : kComandos)
    if (campo == c.campo) return c.comando;
  // A field without a command gives an empty string, and RutaDeTeclas then leaves that advice out
  // of its message.
  return "";
}
}  // namespace

void OlvidaRutasEnPantalla() { g_rutas_mostradas.clear(); }

std::string RutaEnPantalla(const std::string& bytes, const std::string& clave) {
  RutaRecordada& r = g_rutas_mostradas[clave];
  r.ultima = Muestra(bytes);
  return r.ultima.texto;
}

std::string RutaEnMensaje(const std::string& bytes) {
  std::string texto;
  RutaALatin1(RutaLegible(bytes), &texto);
  return texto;
}

bool RutaDeTeclas(const std::string& texto, const std::string& clave, const char* campo, std::string* bytes,
                  std::string* error) {
  const auto it = g_rutas_mostradas.find(clave);
  if (it != g_rutas_mostradas.end()) {
    const RutaRecordada& r = it->second;
    // The latest edit is tried before the text as read, so when two different byte strings show as
    // the same text, the latest one wins.
    if (MismoTexto(texto, r.ultima)) {
      *bytes = r.ultima.bytes;
      return true;
    }
    if (r.hay_leida && MismoTexto(texto, r.leida)) {
      *bytes = r.leida.bytes;
      return true;
    }
    // Edited: a '?' left may stand for a byte the screen could not show,
    // and is never stored for it.
    const RutaMostrada* cortada = r.hay_leida && !r.leida.entera ? &r.leida : !r.ultima.entera ? &r.ultima : nullptr;
    // A path shown as /d/a?b and edited to /d/a?c is refused, while /d/axc goes on to be encoded.
    // When both remembered paths were shown whole, cortada is null and '?' is an ordinary
    // character, as a pattern needs.
    if (cortada != nullptr && texto.find('?') != std::string::npos) {
      const std::string comando = ComandoDeRuta(campo);
      *error = std::string(campo) + ": " + RutaEnMensaje(cortada->bytes) +
               " tiene caracteres que este terminal no muestra ('?'); teclee la ruta entera" +
               (comando.empty() ? "" : " o guardela con " + comando);
      return false;
    }
  }
  return RutaDeLatin1(texto, campo, bytes, error);
}

void CampoRutaEnPantalla(char* campo, size_t ancho, const std::string& clave) {
  RutaRecordada& r = g_rutas_mostradas[clave];
  // The field is both source and target, so its bytes are saved before being overwritten. Setting
  // both slots also drops an edit remembered under the same key. strnlen allows a field filled to
  // its full width.
  r.ultima = r.leida = Muestra(std::string(campo, strnlen(campo, ancho)));
  r.hay_leida = true;
  const std::string& texto = r.ultima.texto;
  // The buffer must have ancho + 1 bytes. Clearing them all removes the tail of the stored path
  // when the text is shorter: an accented letter takes two bytes in UTF-8 but one in Latin-1.
  std::memset(campo, 0, ancho + 1);
  std::memcpy(campo, texto.data(), std::min(texto.size(), ancho));
}

bool CampoRutaDeTeclas(char* campo, size_t ancho, const char* nombre, const std::string& clave, std::string* error) {
  std::string bytes;
  if (!RutaDeTeclas(std::string(perfiles::CampoRecortado(campo, ancho)), clave, nombre, &bytes, error)) return false;
  // The copy below has no bound of its own and relies on this check. A text that fits the field
  // may not fit once encoded: 10 accented letters take 20 bytes in UTF-8. Failing here leaves the
  // field untouched.
  if (const std::string motivo = MotivoLimite(nombre, bytes, ancho); !motivo.empty()) {
    *error = motivo + ": " + RutaEnMensaje(bytes);
    return false;
  }
  std::memset(campo, 0, ancho + 1);
  std::memcpy(campo, bytes.data(), bytes.size());
  return true;
}

// Never reads past ancho, so a record field filled to its full width needs no NUL; a shorter one
// stops at its NUL.
void CopiaCampo(char* destino, const char* origen, size_t ancho) {
  size_t n = 0;
  while (n < ancho && origen[n] != '\0') ++n;
  std::memcpy(destino, origen, n);
  destino[n] = '\0';
}

namespace {

void PerfilGuardado(bool sesiones, char* nombre) {
  if (std::string guardado; PerfilEnCampo(sesiones, nombre, &guardado)) CopiaCampo(nombre, guardado.c_str(), 26);
}

}  // namespace

void PresentacionGuardada(char* nombre) { PerfilGuardado(false, nombre); }
void SesionGuardada(char* nombre) { PerfilGuardado(true, nombre); }

pantalla::Campo CampoDeLinea(const CampoPantalla& c, int fila) {
  const DefinicionCampo* def = c.definicion;
  pantalla::Campo f;
  f.fila = fila;
  // The field starts right behind its prompt: a 9-character prompt at column 5 puts it at column
  // 14.
  f.columna = c.columna + static_cast<int>(std::strlen(c.prompt));
  f.buffer = def->buffer;
  f.mascara = def->mascara ? def->mascara : "";
  f.maximo = def->maximo;
  f.tipo = def->tipo;
  f.valida = def->valida;
  f.ayuda = def->ayuda ? def->ayuda : "";
  f.defecto = def->defecto;
  return f;
}

void MuestraPantalla(Ventana& v, DescriptorPantalla* d, bool pie, int columna_items) {
  HeaderDisplay(d->titulo, d->subtitulo);
  // The loops reuse one window and call this after each handler; without the clearing, every
  // redraw would add the prompts and fields again.
  v.Limpia();
  v.form.ayuda = d->ayuda ? d->ayuda : "";
  // Running row, carried from the items into the fields: item steps 2, 1, 1 give rows 2, 3, 4, and
  // a first field with step 2 then lands on row 6. Steps count even where the label or prompt is
  // empty.
  int fila = 0;
  if (d->opciones) {
    for (OpcionMenu* o = d->opciones; o->etiqueta || o->manejador; ++o) {
      fila += o->paso_fila;
      if (o->etiqueta && o->etiqueta[0]) v.Prompt(fila, columna_items, o->etiqueta);
    }
  }
  if (d->campos) {
    for (CampoPantalla* c = d->campos; c->prompt; ++c) {
      fila += c->paso_fila;
      if (c->prompt[0]) v.Prompt(fila, c->columna, c->prompt);
      if (!c->definicion) continue;
      v.AnadeCampo(CampoDeLinea(*c, fila));
    }
  }
  if (pie) v.Pie(kPieMarco1, kPieMarco2);
  v.Muestra();
}

namespace {

// After an accepted entry: the codes typed become the validators' defaults.
void GuardaCodigos() {
  // A blank code keeps the earlier default. The record field may lack a NUL, so it is copied into
  // a buffer one byte longer.
  if (g_config.remoto && !TextoEnBlanco(g_config.remoto)) {
    char t[11];
    CopiaCampo(t, g_config.remoto, 10);
    FijaTextoDefecto(DEFECTO_CODIGO_REMOTO, t);
  }
  if (g_config.aplicacion && !TextoEnBlanco(g_config.aplicacion)) {
    char t[8];
    CopiaCampo(t, g_config.aplicacion, 7);
    FijaTextoDefecto(DEFECTO_APLICACION, t);
  }
}

char LetraOpcion(const char* registro) {
  return AsciiMayuscula(registro[0]);
}

}  // namespace

int BucleMenu(char* registro, DescriptorPantalla* d) {
  Ventana v(3, 21);
  MuestraPantalla(v, d);
  for (;;) {
    // Set again on every turn, because a handler may have run another loop that left its own
    // screen here, and ValidaOpcion would check the letter against the wrong items.
    g_entrando = d;
    int fin = data_entry(v);
    if (fin == pantalla::ESC) {
      // The main menu is recognised by its address in the table. Any answer but yes resumes entry
      // on the same window.
      if (g_config.tabla && d == &g_config.tabla[0]) {
        if (ConfirmaSN(g_config.pregunta_salida)) break;
        continue;
      }
      break;
    }
    GuardaCodigos();
    char letra = LetraOpcion(registro);
    OpcionMenu* elegida = nullptr;
    bool fin_lista_sin_manejador = false;
    if (d->opciones) {
      OpcionMenu* o = d->opciones;
      for (; o->etiqueta || o->manejador; ++o) {
        // The first label that matches wins, in either case. An item with a handler but no label
        // is passed over, since no letter can choose it.
        if (o->etiqueta && o->etiqueta[0] &&
            AsciiMayuscula(o->etiqueta[0]) == letra) {
          elegida = o;
          break;
        }
      }
      // True when the search reached the end mark, that is, when no label matched; the menu is
      // then left. With no item list at all it stays false and entry starts again.
      fin_lista_sin_manejador = !(o->etiqueta || o->manejador);
    }
    if (elegida) {
      if (!elegida->manejador) break;
      // destino is used as an index unchecked, so it must lie inside the program's table even for
      // a handler that ignores its descriptor.
      elegida->manejador(registro, &g_config.tabla[elegida->destino]);
      MuestraPantalla(v, d);
      continue;
    }
    if (fin_lista_sin_manejador) break;
  }
  return 0;
}

int BucleFormulario(char* registro, DescriptorPantalla* d) {
  Ventana v(3, 21);
  MuestraPantalla(v, d);
  for (;;) {
    g_entrando = d;
    int fin = data_entry(v);
    if (fin == pantalla::ESC) break;
    OpcionMenu* accion = nullptr;
    // A form acts through the first item that has a handler; labels and typed letters play no
    // part. Without such an item the loop just returns to entry until ESC.
    if (d->opciones)
      for (OpcionMenu* o = d->opciones; o->etiqueta || o->manejador; ++o)
        if (o->manejador) {
          accion = o;
          break;
        }
    if (!accion) continue;
    // Copied before the call because the handler receives this same record and may change it. Both
    // buffers must hold tam_registro bytes.
    if (accion->destino != g_config.pantalla_log && g_config.ultima_peticion)
      std::memcpy(g_config.ultima_peticion, registro, g_config.tam_registro);
    accion->manejador(registro, &g_config.tabla[accion->destino]);
    MuestraPantalla(v, d);
  }
  return 0;
}

int ConfirmaSN(const char* pregunta) {
  int largo = static_cast<int>(std::strlen(pregunta));
  char respuesta[2] = " ";
  Ventana v(4, 3, 2, largo + 7);
  v.marco = true;
  v.Prompt(1, 2, pregunta);
  pantalla::Campo c;
  c.fila = 1;
  // Directly behind the question: 20 characters from column 2 end at 21, so the answer stands at
  // 22 in a window 27 wide.
  c.columna = largo + 2;
  c.buffer = respuesta;
  c.mascara = "_";
  c.tipo = 'A';
  c.valida = ValidaSiNo;
  c.ayuda = "sino    ";
  v.AnadeCampo(c);
  v.Muestra();
  // The empty body is intended: ESC only restarts the entry, so the function returns after an
  // accepted answer.
  while (data_entry(v) == pantalla::ESC) {
  }
  return respuesta[0] == 'S' || respuesta[0] == 's';
}

void MensajeError(std::mutex* mutex, const char* texto) {
  if (!mutex) {
    // Passed as an argument rather than as the format, so a '%' in a path or name is shown as it
    // is.
    error_menu("%s", texto);
    return;
  }
  {
    // The caller must not hold the mutex already, as std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> l(*mutex);
    error_menu("%s", texto);
  }
  // Waits with the mutex released, so other threads that use it are not held up until the operator
  // presses a key.
  LeeTecla();
  std::lock_guard<std::mutex> l(*mutex);
  pantalla::BorraMensaje();
  error_menu("%s", "");
}

void ConfirmaGuardado(const char* que, const char* nombre, bool alta) {
  std::string t = que;
  if (nombre != nullptr) {
    std::string n = nombre;
    // For a name of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased. "AB  " gives 1 + 1 and keeps two characters.
    n.erase(n.find_last_not_of(' ') + 1);
    if (!n.empty()) t += " " + n;
  }
  t += alta ? " dado de alta" : " modificado";
  MensajeError(nullptr, t.c_str());
}

void PantallaEnEntrada(DescriptorPantalla* d) { g_entrando = d; }

// Returns 1 and stores the letter in upper case when it matches a label of the screen in
// g_entrando. A blank, an unknown letter or a screen without items gives 0.
int ValidaOpcion(char* texto, int) {
  char letra = AsciiMayuscula(texto[0]);
  if (g_entrando && g_entrando->opciones && letra != ' ' && letra != '\0')
    for (OpcionMenu* o = g_entrando->opciones; o->etiqueta || o->manejador; ++o)
      if (o->etiqueta && o->etiqueta[0] && AsciiMayuscula(o->etiqueta[0]) == letra) {
        texto[0] = letra;
        return 1;
      }
  return 0;
}

// The buffer needs 9 bytes: eight digits of local day, month and year, and the NUL.
void FechaHoy(char* buffer) {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  strftime(buffer, 9, "%d%m%Y", &tm);
}

// The buffer needs 7 bytes: six digits of local time and the NUL.
void HoraActual(char* buffer) {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  strftime(buffer, 7, "%H%M%S", &tm);
}

int ValidaFechaFiltro(char* texto, int check) { return TextoEnBlanco(texto) ? 1 : ValidaFecha(texto, check); }
int ValidaHoraFiltro(char* texto, int check) { return TextoEnBlanco(texto) ? 1 : ValidaHora(texto, check); }

void AnadeLinea(Ventana& v, int fila, int columna, const char* prompt, char* buffer, const char* mascara, char tipo,
                pantalla::Validador valida, const char* ayuda, pantalla::Defecto defecto, int maximo) {
  v.Prompt(fila, columna, prompt);
  pantalla::Campo c;
  c.fila = fila;
  c.columna = columna + static_cast<int>(std::strlen(prompt));
  c.buffer = buffer;
  c.mascara = mascara;
  c.tipo = tipo;
  c.valida = valida;
  c.ayuda = ayuda ? ayuda : "";
  c.defecto = defecto;
  c.maximo = maximo;
  v.AnadeCampo(c);
}

int SeleccionaDeLista(const char* titulo, const std::vector<std::string>& nombres) {
  return SeleccionaLista(titulo, nombres, nullptr);
}

bool PideOrigen(const char* prompt, int columna, char origen[27]) {
  std::memset(origen, 0, 27);
  Ventana v(17, 3, 1, 78);
  v.marco = true;
  AnadeLinea(v, 1, 24, prompt, origen, "__________________________", 'I', nullptr, nullptr);
  // AnadeLinea has put the field right behind the prompt; it is the window's only field, so index
  // 0 reaches it, and it is moved before the window is drawn.
  v.CampoN(0).columna = columna;
  v.Muestra();
  return data_entry(v) != pantalla::ESC;
}

int SeleccionaLista(const char* cabecera, const std::vector<std::string>& nombres,
                    const std::function<int(int, std::string& fila)>& accion) {
  std::vector<std::string> filas;
  for (const std::string& s : nombres) {
    std::string f = "    " + s;
    // Also cuts: after the four leading blanks, 72 characters of a name remain. The blanks leave
    // room for a mark set by accion.
    f.resize(76, ' ');
    filas.push_back(f);
  }
  Ventana v(3, 21);
  v.Prompt(0, 5, cabecera);
  v.Pie(" ~Enter~       Seleccionar            ~ESC~         Cancelar",
        " ~PgUp~ ~Ctrl-U~ Pagina Anterior        ~PgDn~ ~Ctrl-D~ Pagina Siguiente          ");
  v.Muestra();
  // Two more lines than rows, limited by the window: with 21 rows, 5 names give 7 and 40 names
  // give 17.
  const int alto = std::min(static_cast<int>(filas.size()) + 2, v.filas() - 4);
  // The action gets the element of filas itself, so a change to its text reaches the list being
  // shown. Without an action the result is 0, and the first Enter closes the list.
  return display_list_ex(v.fila() + 5, 1, alto, 78, filas, [&](int i) {
    return accion ? accion(i, filas[static_cast<size_t>(i)]) : 0;
  });
}
