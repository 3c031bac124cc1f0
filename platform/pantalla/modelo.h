// libpantalla, the model: forms, fields, the entry state machine, the grid,
// lists, the text viewer, help texts and the message line, with no terminal.
// Everything here is driven by key codes (Tecla) and read back by the
// renderer (pantalla.h), so it is tested without curses.
//
// Records are Latin-1: every text the model holds is bytes, one per letter.
// The renderer converts to the terminal's character set on output and typed
// letters back to Latin-1 (ALatin1 / DeLatin1).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pantalla {

// Key codes fed to the state machines. Printable letters are their Latin-1
// byte (0x20-0x7E, 0xA0-0xFF); control keys below 0x20 are themselves
// (ESC 27, Enter 10, Tab 9, Ctrl-U 21, Ctrl-D 4); the rest are above every
// byte value.
enum Tecla : int {
  ESC = 27,
  ENTER = 10,
  TAB = 9,
  CTRL_D = 4,
  CTRL_U = 21,
  F1 = 0x10001,
  F2,
  F3,
  F4,
  F5,
  F6,
  ARRIBA,
  ABAJO,
  IZQUIERDA,
  DERECHA,
  PAG_ARRIBA,
  PAG_ABAJO,
  INICIO,
  FIN,
  BORRAR_ATRAS,
  SUPRIMIR,
  TAB_ATRAS,
};

// Field check: the field's text (writable: a check may normalise it) and the
// check flag (the entry passes 1). Answers 1 to accept, 0 to refuse; a
// refusal explains itself on the message line (error_menu / PonMensaje).
typedef int (*Validador)(char* texto, int check);
// F2 default: writes the field's default text into its buffer.
typedef void (*Defecto)(char* buffer);

// One input field. The buffer holds the stored text: only the input
// positions of the mask ('_'), never its literal characters, so the mask
// "__/__/____" stores DDMMYYYY. The buffer must have room for Capacidad()
// bytes and a terminating NUL; the entry stores the text without trailing
// blanks, the rest of the buffer zero (records keep NUL-terminated texts).
// A text shorter than Capacidad() is read as blank-padded.
struct Campo {
  int fila = 0;              // row inside the window
  int columna = 0;           // column of the field's first position
  char* buffer = nullptr;    // stored text
  std::string mascara;       // '_' = input position, others shown as they are
  int maximo = 0;            // 0 = the mask's input positions; more gives a
                             // horizontally scrolling field (mask all '_')
  char tipo = ' ';           // 'A' letters/digits (and the filter signs * ?
                             // and - . _), 'I' the same with the letters
                             // of Latin-1 (names with accents), 'Z' digits
                             // zero-filled on leaving,
                             // 'N' digits, 'D' date digits, 'L' version or
                             // port digits, 'P' S/N flag (upper-cased),
                             // ' ' free text
  Validador valida = nullptr;
  std::string ayuda;         // help topic (8 characters, blank-padded)
  Defecto defecto = nullptr;
  bool entrada = true;       // clear: shown, never entered (switchable)
  bool activo = true;        // clear: shown blank and skipped

  // Input positions of the mask.
  int Posiciones() const;
  // Bytes stored: maximo when set, else Posiciones().
  int Capacidad() const;
  // Columns on the screen: the mask's length.
  int Ancho() const { return static_cast<int>(mascara.size()); }
  bool Desplaza() const { return Capacidad() > Posiciones(); }
  // The stored text, blank-padded to Capacidad().
  std::string Texto() const;
  // Stores `s` cut to Capacidad(), trailing blanks dropped, zero-filled.
  void PonTexto(const std::string& s);
  // What the field shows: the mask with its input positions filled from the
  // stored text starting at `desde` (a scrolling field's offset). An
  // inactive field shows blanks.
  std::string Visible(int desde = 0) const;
  // Column (relative to the field) of stored position `pos`, given the
  // scrolling offset.
  int ColumnaDe(int pos, int desde = 0) const;
  // Whether a typed byte is allowed by the type letter; `c` may be
  // rewritten (upper-casing of 'P').
  bool Admite(int& c) const;
};

// The 99 x 7 grid of a form: rows of cells of the same columns, shown
// `visibles` rows at a time from screen row `fila`. Cells live wherever the
// caller keeps them (celda gives the buffer of a row and column).
struct ColumnaRejilla {
  int columna = 0;
  std::string mascara;
  char tipo = ' ';
  Validador valida = nullptr;
  std::string ayuda;
  Defecto defecto = nullptr;
  int maximo = 0;  // as Campo::maximo
};
struct Rejilla {
  int fila = 0;
  int visibles = 5;
  int total = 99;
  std::vector<ColumnaRejilla> columnas;
  std::function<char*(int fila, int columna)> celda;
  // Optional text drawn at column 0 of each shown row (a row number).
  std::function<std::string(int fila)> etiqueta;
  int primera = 0;  // first row shown

  // The cell as a field placed on the screen (row relative to `primera`).
  Campo CampoDe(int fila_datos, int columna) const;
  bool FilaEnBlanco(int fila_datos) const;
};

// What the entry asks the renderer to do beside drawing.
enum class Peticion { NINGUNA, AYUDA, SHELL };

// A form: its fields in entry order and, optionally, one grid entered after
// the field `tras_campo` (index of the field the grid follows; fields after
// it are entered after the grid).
class Formulario {
 public:
  std::vector<Campo> campos;
  Rejilla* rejilla = nullptr;
  int tras_campo = -1;

  // Run after a field's check has accepted it (a change of one field may
  // switch others on or off: Campo::activo), before the cursor moves on.
  std::function<void()> tras_aceptar;

  // Starts an entry: the cursor on the first enterable field (template
  // clear: the current field goes back to the first).
  void Empieza();
  // One key. Returns 0 while the entry goes on, or the key that ended it:
  // ESC, ENTER past the last field (or on a form without enterable fields),
  // F3. Typing overwrites at the cursor, except at the first position of a
  // field, where it replaces the whole text; once the last position is
  // typed the field takes no more letters until a delete or a move. A
  // letter the field's type does not take is not stored, and the message
  // line says so. A check refused keeps the cursor in the field. The entry
  // ends with F3 or Enter only when every enterable field, and every cell
  // of the grid's rows that are not blank, passes its check in entry order,
  // visited or not; the first refused one takes the cursor. After any check or default every
  // field must be redrawn (the renderer redraws all after each key).
  int Tecla(int tecla);
  // Set by F1, '?' (where the field does not take it as text: not in free
  // text, nor in letter fields longer than one position) and F6; the renderer acts and
  // calls Atendida().
  Peticion peticion() const { return peticion_; }
  void Atendida() { peticion_ = Peticion::NINGUNA; }
  // The topic for F1: the current field's, else the form's.
  std::string TemaAyuda() const;
  std::string ayuda;  // the form's topic

  // The field under the cursor (a grid cell is a temporary field), its
  // cursor position and scrolling offset; null when none is enterable.
  const Campo* Actual() const;
  int Cursor() const { return cursor_; }
  int Desde() const { return desde_; }
  bool EnRejilla() const { return en_rejilla_; }
  int FilaRejilla() const { return fila_r_; }
  int ColumnaRejilla() const { return col_r_; }

 private:
  bool Entrable(int i) const;
  int Siguiente(int i) const;  // next enterable field after i, or -1
  int Anterior(int i) const;
  Campo* ActualMutable();
  void Situa();         // cursor 0, offset 0
  bool Sale();          // normalises and checks the current field
  bool Completo();      // checks every field and used grid row in entry order
  int Avanza();         // forward move; returns ENTER when past the end
  void Retrocede();
  void AjustaDesde();
  void EntraRejilla(int fila);
  bool GridUsable() const;

  int actual_ = -1;     // field index (when not in the grid)
  bool en_rejilla_ = false;
  int fila_r_ = 0, col_r_ = 0;
  mutable Campo celda_;  // the grid cell as a field
  int cursor_ = 0, desde_ = 0;
  bool lleno_ = false;  // the last position was just typed: the cursor is past it
  Peticion peticion_ = Peticion::NINGUNA;
};

// The message line. error_menu (set_ferror's target) writes here; the entry
// clears it at the next key.
void PonMensaje(const std::string& texto);
const std::string& Mensaje();
void BorraMensaje();

// A message fitted to `ancho` columns: a longer one loses the middle of
// its paths (words holding a '/'), the longest first, shown as "...": each
// keeps its first directory and its last component, where a message names
// what is at fault, and the words around the paths stay. When that is not
// enough, the paths after the first shrink further (the last first) to
// their head and a short end, or a short end alone, so that the first
// keeps its last component
// (the file a message says was looked for in a later directory). What is
// still too long loses its own middle.
std::string AjustaMensaje(const std::string& texto, size_t ancho);
// The message line's rows: a message longer than `ancho` is wrapped once,
// at the last blank that lets its first row fit; the second row is fitted
// with AjustaMensaje. One or two rows.
std::vector<std::string> LineasMensaje(const std::string& texto, size_t ancho);

class Ayuda;
// The help texts that explain a refusal: when a field's check refuses and
// leaves the message line empty, the entry shows RazonRechazo of the field.
// Null (the default) gives the bare text.
void AyudaDeRechazos(const Ayuda* ayuda);
// The width of the message line (two rows of it, LineasMensaje).
inline constexpr size_t kColumnasMensaje = 79;
// "Valor no valido", followed by ". " and the field's help text on one line
// when its topic has one; when that text does not fit the message line's
// two rows, the sentences of it that do, and " (F1: ayuda)".
std::string RazonRechazo(const Campo& campo);

// A list of rows with a row action. Enter calls the action with the row's
// index: non-zero keeps the list open (the action may change the rows, and
// the list is redrawn); zero, or no action, takes the row.
class Lista {
 public:
  std::vector<std::string> filas;
  std::function<int(int)> accion;
  int alto = 1;      // rows shown
  int actual = 0;
  int primera = 0;
  static constexpr int SIGUE = -2;
  // Returns SIGUE, -1 for ESC, or the index of the row taken.
  int Tecla(int tecla);

 private:
  void Ajusta();
};

// The read-only viewer over lines of 78 bytes.
class Visor {
 public:
  std::vector<std::string> lineas;
  int alto = 1;
  int primera = 0;
  // Returns 0 while viewing, or the key that ended it (ESC or Enter).
  int Tecla(int tecla);
  int Ultima() const;  // greatest `primera`
};

// Help texts of our own format: a line "@topic" starts a topic (the topic
// without trailing blanks), the lines after it up to the next "@" line are
// its text; lines starting with '#' outside a topic are comments. A missing
// file gives an empty set; a missing topic gives no lines.
class Ayuda {
 public:
  bool Carga(const std::string& fichero);
  void CargaTexto(const std::string& texto);
  std::vector<std::string> Texto(const std::string& tema) const;
  size_t Temas() const { return temas_.size(); }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> temas_;
};

// A Latin-1 byte as drawn: control bytes (below 0x20, 0x7F, 0x80-0x9F) are a
// blank; the rest are their own code point.
wchar_t DeLatin1(unsigned char c);
// A typed character as a Latin-1 byte, or -1 when it has none or is a
// control character.
int ALatin1(wchar_t w);

// Typed bytes to keys. The terminal sends its characters in the character
// set of the locale (LC_CTYPE); records hold Latin-1. A character becomes
// its Latin-1 key (ASCII control bytes their Tecla: CR and LF ENTER, DEL
// and BS BORRAR_ATRAS; the other control characters are ignored). What
// cannot be stored is refused whole, with the reason for the message line:
// a character Latin-1 has no byte for ("U+20AC"), and bytes the locale
// cannot read (its bytes are kept together as one refusal). Under "C" and
// "POSIX" the bytes are taken as given, as the commands take them
// (texto_tecleado.h): only a control character is refused. The bytes after
// a refusal are read on their own: nothing typed after it is lost.
class LectorTeclas {
 public:
  struct Resultado {
    int tecla = -1;       // the key, or -1 for a refusal
    std::string rechazo;  // the refusal's message
  };
  // One byte from the terminal; the keys and refusals it completes are
  // queued.
  void Byte(unsigned char b);
  // A key the terminal layer decoded itself (function and cursor keys),
  // queued after the unfinished character before it (as Fin).
  void Especial(int tecla);
  // No more bytes come now: an unfinished character is read as it stands
  // (a UTF-8 character cut short is refused).
  void Fin();
  // True while an unfinished character waits for its next bytes.
  bool Pendiente() const { return !pendiente_.empty(); }
  // Takes the oldest queued result; false when there is none.
  bool Siguiente(Resultado* r);

 private:
  void Decodifica();
  void ComoVienen(std::string_view bytes);
  void Rechaza(const std::string& bytes);
  void Pon(int tecla);
  std::string pendiente_;  // bytes of a character not complete yet
  size_t faltan_ = 0;      // continuation bytes it still expects
  std::vector<Resultado> cola_;
};

// The foot-line format: "~X~" marks a highlighted key name. Splits a line
// into runs of (text, highlighted).
std::vector<std::pair<std::string, bool>> TrozosPie(const std::string& linea);

}  // namespace pantalla
