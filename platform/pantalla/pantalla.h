// libpantalla: the curses form layer of the operator and key-management
// menus. The screen is 80 x 24: rows 0-2 are the header (HeaderInit /
// HeaderDisplay / HeaderClose), the message line is row 21 (error_menu; a
// message too long for it is wrapped once onto row 22, LineasMensaje), and
// the menus' windows normally sit at row 3 with 21 rows, their two foot
// lines on their last two rows.
//
// What a screen holds (fields, grid, lists, the viewer's lines) is the model
// of modelo.h; this layer only draws it with wide ncurses and feeds it keys.
// Records are Latin-1: bytes are drawn through DeLatin1 (control bytes as
// blanks, never sent to the terminal); the typed bytes are read by
// LectorTeclas, which refuses what a record cannot hold on the message line.
//
// One thread: only the thread that called init_curses calls this layer.
// Other threads hand work to it with Publica(): the event runs on the screen
// thread between keys (every key wait polls the terminal and a self-pipe).
// Signals: InstalaSenales() makes the terminating signals set a flag and
// wake the key wait, where the program's stop routine runs on the screen
// thread; SIGSEGV and SIGBUS write the terminal's reset strings (saved by
// init_curses) with write(2) and _exit(1).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/pantalla/modelo.h"

// Loads the help file (our format, see pantalla::Ayuda). A missing file is
// not an error for the program: F1 then shows that no help exists. A
// field's help text also explains a refusal its check left unexplained.
// Returns 0 when read, -1 when not.
int load_help(const char* fichero);
// Starts curses (locale from the environment, keypad, no echo, cbreak, a
// short wait after ESC unless ESCDELAY is set) and saves the terminal's
// reset strings. `log_fd` (-1 for none) receives a line
// per start and end; `ayuda` is kept for the programs' compatibility (help
// comes from load_help). Returns 0, or -1 when no terminal can be used.
int init_curses(int log_fd, int ayuda);
// Ends curses and restores the terminal (cursor shown, normal screen).
void end_curses();
// Header: product text at column 0 of row 0 and `texto` at `columna`;
// HeaderDisplay writes the title centred on row 1 and the subtitle centred
// on row 2 and the current date and time at the right of row 0.
void HeaderInit(const char* producto, int columna, const char* texto);
void HeaderDisplay(const char* titulo, const char* subtitulo);
void HeaderClose();
// Clears the whole screen.
void ClearScreen();
// printf-like message on the message line (the target of set_ferror).
// Runs only on the screen thread; elsewhere the text is handed over with
// Publica. Returns the length of the text.
int error_menu(const char* formato, ...) __attribute__((format(printf, 1, 2)));
// Shows or hides the cursor.
void CursorVisible(bool visible);

// A window with its prompts, foot lines and form. Placement is on the
// 80 x 24 screen; prompts and fields are in window coordinates.
class Ventana {
 public:
  Ventana(int fila, int filas, int columna = 0, int columnas = 80);
  ~Ventana();
  Ventana(const Ventana&) = delete;
  Ventana& operator=(const Ventana&) = delete;

  // Text drawn at (fila, columna), "~X~" highlighted as in the foot lines;
  // stays until Limpia().
  void Prompt(int fila, int columna, const std::string& texto);
  // The two foot lines on the window's last two rows, "~X~" highlighted.
  void Pie(const std::string& linea1, const std::string& linea2);
  // Forgets prompts, foot lines, fields and grid.
  void Limpia();
  // Adds an input field (row, column in the window). Returns its index.
  int AnadeCampo(const pantalla::Campo& campo);
  pantalla::Campo& CampoN(int i) { return form.campos[i]; }
  // Draws everything and refreshes the screen.
  void Muestra();
  // Puts the window back at its place and size and draws it again, without
  // refreshing (after a terminal resize).
  void Repinta();

  pantalla::Formulario form;
  bool oculta = false;  // hidden windows are not drawn
  bool marco = false;   // drawn with a border
  int fila() const { return fila_; }
  int filas() const { return filas_; }
  int columna() const { return columna_; }
  int columnas() const { return columnas_; }
  void* nativa() const { return win_; }

 private:
  friend int data_entry(Ventana&);
  friend int field_tally(Ventana&);
  void Dibuja(bool con_cursor);
  int fila_, filas_, columna_, columnas_;
  void* win_;
  struct Texto {
    int fila, columna;
    std::string texto;
  };
  std::vector<Texto> prompts_;
  std::string pie1_, pie2_;
};

// Runs the entry of the window's form from its first field (template clear)
// and returns the key that ended it: 27 for ESC, Enter past the last field,
// F3 (pantalla::F3). F1/'?' show help, F2/F4 the defaults, F6 a shell.
int data_entry(Ventana& v);
// Redraws every field of the window (after a program changed buffers).
int field_tally(Ventana& v);

// A list window at (fila, columna) of `alto` x `ancho` over `filas`; while
// open it stays over the windows opened before it, whatever redraws them. Enter
// calls `accion` (may be empty) with the row's index: non-zero keeps the list
// open and redraws it. Returns the index of the row taken, or -1 for ESC.
int display_list_ex(int fila, int columna, int alto, int ancho, std::vector<std::string>& filas,
                    std::function<int(int)> accion);
// The same without a row action.
int get_selection(int fila, int columna, int alto, int ancho, std::vector<std::string>& filas);
// Read-only viewer over lines (shown 78 bytes wide) in a window at
// (fila, columna) of `alto` rows; ends with ESC or Enter, returns that key.
int ver_texto(int fila, int columna, int alto, const std::vector<std::string>& lineas);
// Shows the help topic in a window over the screen until a key.
void MuestraAyuda(const std::string& tema);
// Runs $SHELL (else /bin/sh) with the terminal outside curses, in the
// directory of DirectorioDelShell. A directory that cannot be entered is
// told on the message line and no shell runs.
void EjecutaShell();
// The directory F6's shell opens in (the program's working directory when
// empty, the default).
void DirectorioDelShell(const std::string& directorio);

// Waits for one key (terminal or posted events, running the events and the
// pending signal's stop routine between keys). Returns a pantalla::Tecla.
// A terminal resize is not a key: every window, lists and viewers included,
// is put back in place and drawn again. Neither is a refused character
// (LectorTeclas): its reason goes to the message line, where data_entry
// keeps it over the keys typed in the same burst.
int LeeTecla();

// Hands an event to the screen thread; safe from any thread.
void Publica(std::function<void()> evento);

// Installs the signal handling: HUP, QUIT, INT, ABRT, TERM set a flag and
// wake the key wait, where `parada(signal)` runs on the screen thread
// (it ends the program, through TerminaPrograma); SEGV and BUS restore the
// terminal and _exit(1), after writing the line "<nombre_fallo>(<signal>)"
// in the log's line format to the log descriptor of init_curses when
// `nombre_fallo` is given (the stop routine's own log line, which cannot run
// after a crash); PIPE is ignored. When the key wait finds the
// terminal gone (hang-up, error), `parada(SIGHUP)` runs there too; without a
// stop routine, or when it returns, the layer ends curses and the program
// with 1: a lost terminal never leaves a process waiting for keys.
void InstalaSenales(void (*parada)(int senal), const char* nombre_fallo = nullptr);

// Ends the program with `estado`, for the stop routines once they have
// given the terminal back. After a hang-up (SIGHUP, or the terminal found
// gone) the streams are flushed and the process leaves with _exit: the
// dying session sends SIGHUP and SIGCONT to the terminal's process group as
// it goes, and exit-time work that stops the process's threads (a leak
// checker does) would wait for a stop the SIGCONT cancels. Otherwise exit().
[[noreturn]] void TerminaPrograma(int estado);
