// The frame shared by the operator menus (gmenu, pmenu) and the
// key-management menu: table-driven screens (menus, forms and displays),
// the menu and form loops, the yes/no dialog, the message line and the field
// hooks. Drawing and entry are libpantalla's (platform/pantalla).
//
// A program describes its screens in one static array of DescriptorPantalla
// (index 0 is its main menu) and hands it to ConfiguraMarco before running
// BucleMenu on its top menu.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pantalla/pantalla.h"

struct DescriptorPantalla;

// Handler of a menu item or a form's action: the option record and the
// descriptor of the item's target screen. The return value is not used by
// the loops.
typedef int (*ManejadorOpcion)(char* registro, DescriptorPantalla* destino);

// Menu item. The label's first character is its hot key; a null handler
// leaves the menu; the last item of a list has a null label and handler.
struct OpcionMenu {
  const char* etiqueta;
  ManejadorOpcion manejador;
  int paso_fila;      // rows added to the running row before the label
  unsigned destino;   // index of the descriptor handed to the handler
};

// Input field of a screen line.
struct DefinicionCampo {
  char* buffer;               // the stored text (mask input positions + NUL)
  int maximo;                 // 0 = the mask's width; more scrolls
  const char* mascara;
  char tipo;                  // type letter of libpantalla
  pantalla::Validador valida; // run when the field is left, or null
  const char* ayuda;          // help topic (8 characters) or null
  pantalla::Defecto defecto;  // F2, or null
};

// Screen line: a prompt and optionally a field behind it. The list ends
// with a null prompt.
struct CampoPantalla {
  const char* prompt;
  DefinicionCampo* definicion;  // null: a label only
  int paso_fila;                // rows added to the running row (which
                                // continues from the items)
  short columna;                // the prompt's column; the field follows it
};

struct DescriptorPantalla {
  const char* titulo;
  const char* subtitulo;
  const char* ayuda;        // topic of the screen
  OpcionMenu* opciones;     // null, or ended by a null label and handler
  CampoPantalla* campos;    // null, or ended by a null prompt
};

// What the frame needs of its program.
struct ConfigMarco {
  DescriptorPantalla* tabla = nullptr;  // the program's screens; 0 = main menu
  const char* pregunta_salida = "";     // ConfirmaSN text on ESC of screen 0
  char* registro = nullptr;             // the option record
  size_t tam_registro = 0;
  char* remoto = nullptr;               // REMOTO of the record (10 bytes) or null
  char* aplicacion = nullptr;           // APLICACION (7 bytes) or null
  unsigned pantalla_log = ~0u;          // target of the log viewer: not
                                        // remembered as the last request
  char* ultima_peticion = nullptr;      // copy of the record before actions
};
void ConfiguraMarco(const ConfigMarco& config);

// Start of a menu program: relative installation directories are made
// absolute against the directory it was started from, which is remembered
// (the operator's paths and F6's shell are taken from there), then the
// directory of the program's file becomes the working directory (where the
// default home ".." is read from and the help files lie). Returns that
// directory; false with the reason in `*error` when a relative variable
// cannot be resolved or the directory cannot be entered.
bool ArrancaMenu(const char* argv0, std::string* directorio, std::string* error);
// How the field a joined name is stored in is read: a plain path, a pattern
// of the load (NOMBRE FICHERO: '*', '?', '[' and backslash are its own), a
// template of the unload (DESTINO RECEPCION: '%' items, which have no
// escape).
enum class LecturaRuta { RUTA, PATRON, PLANTILLA };
// A path the operator typed (its bytes, RutaDeTeclas), as a path from the
// directory the menu was started in: a relative one is joined to it, so
// that it names the same file the operator sees in that directory. The
// start directory keeps meaning itself in the field: for a pattern its
// wildcard characters are escaped; for a template it is joined as it is
// (a directory with '%' is refused by the destination's own rule,
// VPres_DestinoRecepcion). False, with the message in `*error`, for a
// relative path when that directory could not be read.
bool RutaDelOperador(const std::string& tecleada, LecturaRuta lectura, std::string* ruta, std::string* error);
// Path fields hold what the screen shows, Latin-1 characters; the store
// holds the path's bytes (common/misc/ruta_tecleada.h). Each path field
// shown is remembered on its own, under `clave` (its name; a grid row's
// with the row): the text it shows and its bytes, both as read from the
// record (CampoRutaEnPantalla) and as its latest accepted edit left them.
// RutaEnPantalla: the path an edit gives as its field shows it, decoded by
// the locale, remembered as the latest.
// RutaDeTeclas: a field's text as the bytes to store: the field's own bytes
// while it shows what they were shown as, the latest or as read (a path
// the locale cannot show whole is stored back as it was, also when typed
// back after another edit); else its characters encoded in the
// locale's set, false with the reason (naming `campo`) when a character has
// no encoding there, or when an edit of a path the locale could not show
// whole still holds a '?' (the placeholder of a byte is never stored): the
// reason says to type the path whole or which command stores its bytes.
// OlvidaRutasEnPantalla: before the fields of another record are shown.
std::string RutaEnPantalla(const std::string& bytes, const std::string& clave);
bool RutaDeTeclas(const std::string& texto, const std::string& clave, const char* campo, std::string* bytes,
                  std::string* error);
void OlvidaRutasEnPantalla();
// A path in a message of the screens: its characters in Latin-1, the bytes
// the locale cannot read as "\xNN" (RutaLegible), so two spellings differ.
std::string RutaEnMensaje(const std::string& bytes);
// The same over a field of `ancho` bytes (and a NUL), in place: a stored
// path into the field shown (remembered as read); the field's text back to its bytes, refused
// naming `nombre` when they do not fit (the field is then left as it was).
void CampoRutaEnPantalla(char* campo, size_t ancho, const std::string& clave);
bool CampoRutaDeTeclas(char* campo, size_t ancho, const char* nombre, const std::string& clave, std::string* error);
const ConfigMarco& Marco();

// The two foot lines of every form screen.
extern const char* const kPieMarco1;
extern const char* const kPieMarco2;

// Draws a descriptor into a window: header (title, subtitle), the item
// labels at column 21 by the running row, the prompts and their fields
// (validator, help topic, default), and, when `pie`, the two foot lines.
// The window's previous content is forgotten.
// `columna_items` places the item labels (the key-management menu: 7).
void MuestraPantalla(Ventana& v, DescriptorPantalla* d, bool pie = true, int columna_items = 21);
// The input field of a screen line whose prompt stands at row `fila`.
pantalla::Campo CampoDeLinea(const CampoPantalla& c, int fila);
// Copies a record field into a screen buffer, bounded by the field's width
// (the buffer holds `ancho` characters and a NUL).
void CopiaCampo(char* destino, const char* origen, size_t ancho);
// The presentation a name typed in a field (`nombre`, room for 27) stands
// for, found as the commands find a typed name (PerfilEnCampo,
// platform/perfil/nombre_tecleado.h): `nombre` then holds the stored name.
// Left as typed when none is stored (an add, or a refusal that names it).
void PresentacionGuardada(char* nombre);
// The same for the session a typed name stands for.
void SesionGuardada(char* nombre);

// The menu loop on a descriptor (a handler itself). ESC on screen 0 asks the
// exit question; on another menu it leaves.
int BucleMenu(char* registro, DescriptorPantalla* d);
// The form loop: entry, then the action item's handler, until ESC.
int BucleFormulario(char* registro, DescriptorPantalla* d);

// The yes/no dialog: 1 when the answer is 'S'. ESC asks again.
int ConfirmaSN(const char* pregunta);
// Shows a text on the message line. With a mutex (operator modules): shown
// under it, a key is waited for, then the line is cleared. Without: only
// shown (it stays until the next key of an entry).
void MensajeError(std::mutex* mutex, const char* texto);
// Tells on the message line that a record was written: "<que> <nombre> dado
// de alta" for a new one, "<que> <nombre> modificado" for a change (the name
// without trailing blanks; none when null or blank).
void ConfirmaGuardado(const char* que, const char* nombre, bool alta);

// Field hooks.
int ValidaOpcion(char* texto, int check);  // hot key of the screen being entered
// The screen whose entry runs, for ValidaOpcion (menu loops of other programs).
void PantallaEnEntrada(DescriptorPantalla* d);
void FechaHoy(char* buffer);               // "%d%m%Y"
void HoraActual(char* buffer);             // "%H%M%S"
int ValidaFechaFiltro(char* texto, int check);  // blank, or ValidaFecha
int ValidaHoraFiltro(char* texto, int check);   // blank, or ValidaHora

// A prompt at (fila, columna) of a window and an input field behind it.
void AnadeLinea(Ventana& v, int fila, int columna, const char* prompt, char* buffer, const char* mascara, char tipo,
                pantalla::Validador valida, const char* ayuda, pantalla::Defecto defecto = nullptr, int maximo = 0);
// The list picker of the profile screens: a window (row 3, 21 x 80) with
// `titulo` ("PRESENTACION" or "SESION") and the picker's foot lines, and a
// list of the names. Enter takes a row. Returns its index, or -1 for ESC.
int SeleccionaDeLista(const char* titulo, const std::vector<std::string>& nombres);
// The "ALTA CON COPIA" dialog: a bordered window at column 1, row 17 (3 x
// 78) with `prompt` at column 24 and a 26-position letter field at
// `columna`, initially blank. False on ESC.
bool PideOrigen(const char* prompt, int columna, char origen[27]);
// List picker of the operator modules and the profile screens: `nombres` as
// rows "    <name>" of 76 characters in a list under `cabecera` ("~SESION~",
// "~PRESENTACION~") in a window at row 3 of 21 rows. Enter calls `accion`
// with the row's index and its row text (it may mark the row); non-zero
// keeps the list open. Returns the index of the row taken, -1 for ESC.
int SeleccionaLista(const char* cabecera, const std::vector<std::string>& nombres,
                    const std::function<int(int, std::string& fila)>& accion);
