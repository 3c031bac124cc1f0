/*
 * Runs a text of commands made of "NAME = value" lines, each command closed by "%%=".
 * Cfg_ProcessFile reads and classifies the lines, Campo checks the fields, and FinComando commits
 * the command or runs its EXEC order. Once operation and profile are both known, the begin hook is
 * called; it is the place to install the field and commit hooks, since they are cleared after each
 * command. Everything lives in one global state, so runs cannot overlap, and the counters stay
 * readable until the next run starts.
 */
#include "profiles/importa/lenguaje.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/locks_u.h"

namespace {

// Longest line accepted, without its line end. Campo sizes its value buffer from it too.
constexpr int kMaxLinea = 511;

// Cfg_ProcessFile renews the whole struct except `begin` and `ordenes`, which are set before a
// run. ReiniciaComando clears the part that belongs to a single command; counters, `numero` and
// `rechazadas` run on.
struct Estado {
  const char* cabecera = nullptr;
  int edicion = CFG_EDICION_PROTOCOLO;
  CfgLookup lookup_base = nullptr;
  // Lookup for the current command; it goes back to lookup_base when the command ends.
  CfgLookup lookup = nullptr;
  CfgBeginHook begin = nullptr;
  CfgFieldHook field = nullptr;
  CfgCommitHook commit = nullptr;
  // Zero until known, then 'a', 'b', 'm' or 'x'.
  int operacion = 0;
  int perfil = 0;
  // The rest of the command is ignored up to its "%%=", and nothing is committed.
  bool saltando = false;
  bool abierto = false;  // some line of the current command was read
  bool nombrado = false;  // the command named its profile (SESION, PRESENTACION)
  int ejecutados = 0;
  int errores_act = 0;
  int errores_sint = 0;
  int linea = 0;
  // The text Cfg_Report shows as the place of the error; set it before reporting.
  std::string cerca;
  bool fallo_local = false;
  bool detener = false;  // set by a commit hook: the run stops if it fails
  // The command being read, for the list of refused ones: its number, its
  // first line, and OPERACION, PERFIL and the profile's name as given.
  int numero = 0;
  int primera = 0;
  bool refusado = false;
  bool otros = false;  // a field other than OPERACION was read
  std::string op_texto, perfil_texto, nombre_texto;
  std::string orden;  // EXEC:<orden>
  std::vector<std::string> rechazadas;
  std::vector<std::string>* ordenes = nullptr;  // EXEC orders kept, not run
};

Estado g;
char g_mensaje_lib[CFG_TAM_MENSAJE];
int g_lock = -1;
bool g_lock_intentado = false;

int Lock() {
  // Creation is tried once, even if it fails. A handle that is not positive means writing goes on
  // without the lock.
  if (!g_lock_intentado) {
    g_lock_intentado = true;
    g_lock = Lck_CreateMutex("CFGCMD");
  }
  return g_lock;
}

// Writes and flushes the whole text under the mutex, so messages of others using the same mutex do
// not mix with it.
void EscribeBajoLock(FILE* f, const std::string& s) {
  const int h = Lock();
  if (h > 0) Lck_MutexBegin(h, nullptr);
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
  if (h > 0) Lck_MutexEnd(h);
}

std::string Recorta(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

void ReiniciaComando() {
  g.refusado = false;
  g.otros = false;
  g.op_texto.clear();
  g.perfil_texto.clear();
  g.nombre_texto.clear();
  g.orden.clear();
  g.primera = 0;
  g.operacion = 0;
  g.perfil = 0;
  g.saltando = false;
  g.detener = false;
  g.abierto = false;
  g.nombrado = false;
  g.field = nullptr;
  g.commit = nullptr;
  g.lookup = g.lookup_base;
}

// Lexer result of one line.
enum class Linea { Vacia, Campo, SinIgual, Fin, Larga };

struct Token {
  Linea tipo = Linea::Vacia;
  std::string nombre;  // upper-cased keyword, or the text of a line without '='
  std::string valor;
};

// Cuts the comment: "--" at the start or after a blank or a tab.
void QuitaComentario(std::string* s) {
  // A "--" inside a word is kept: "a--b" stays whole, "a --b" is cut to "a ". The test i + 1 <
  // size also covers an empty line.
  for (size_t i = 0; i + 1 < s->size(); ++i) {
    if ((*s)[i] == '-' && (*s)[i + 1] == '-' && (i == 0 || (*s)[i - 1] == ' ' || (*s)[i - 1] == '\t')) {
      s->resize(i);
      return;
    }
  }
}

Token Analiza(std::string linea) {
  Token t;
  QuitaComentario(&linea);
  const std::string limpia = Recorta(linea);
  if (limpia.empty()) return t;
  // The first '=' splits the line, so a value may hold more of them: "A = b=c" gives the value
  // "b=c". Without '=' the whole line is taken as the name.
  const size_t igual = limpia.find('=');
  std::string nombre = Recorta(limpia.substr(0, igual));
  for (char& c : nombre) c = AsciiMayuscula(c);
  // Any name starting with "%%" closes the command, with or without the '='.
  if (nombre.compare(0, 2, "%%") == 0) {
    t.tipo = Linea::Fin;
    return t;
  }
  if (igual == std::string::npos) {
    t.tipo = Linea::SinIgual;
    t.nombre = limpia;
    return t;
  }
  t.tipo = Linea::Campo;
  t.nombre = nombre;
  t.valor = Recorta(limpia.substr(igual + 1));
  return t;
}

// Reads one line. False at the end of the input. *larga: the line did not
// fit kMaxLinea characters (its rest is read and dropped).
bool LeeLinea(FILE* in, std::string* linea, bool* larga) {
  // Room for 511 characters, the newline and the NUL.
  char buf[kMaxLinea + 2];
  *larga = false;
  if (std::fgets(buf, sizeof buf, in) == nullptr) return false;
  size_t n = std::strlen(buf);
  // A last line without a newline is accepted if the input ended there; otherwise a missing
  // newline means the line did not fit.
  if (n > 0 && buf[n - 1] == '\n') {
    --n;
    if (n > 0 && buf[n - 1] == '\r') --n;
  } else if (!std::feof(in)) {
    *larga = true;
    int c;
    // Drops the rest, so that the next call starts on a fresh line and the line count stays right.
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
    }
  }
  linea->assign(buf, n);
  return true;
}

// The command being read was refused: noted once, naming it.
void NotaRechazo() {
  // A command may give several errors but is listed once, with what had been read by the first of
  // them, for example "operacion 2 (linea 7) OPERACION = A, PERFIL = QVN".
  if (g.refusado) return;
  g.refusado = true;
  std::string d;
  if (!g.op_texto.empty()) d += "OPERACION = " + g.op_texto;
  if (!g.perfil_texto.empty()) d += (d.empty() ? "" : ", ") + ("PERFIL = " + g.perfil_texto);
  if (!g.nombre_texto.empty()) d += (d.empty() ? "" : ", ") + g.nombre_texto;
  g.rechazadas.push_back("operacion " + std::to_string(g.numero) + " (linea " + std::to_string(g.primera) + ") " + d);
}

// Does not abandon the command; callers do that themselves where the run goes on.
void ErrorSintaxis(const char* mensaje) {
  NotaRechazo();
  ++g.errores_sint;
  Cfg_Report(true, CFG_ERROR_SINTACTICO, g.linea, mensaje);
}

void Abandona() { g.saltando = true; }

// Called after OPERACION and after PERFIL, as they may come in either order. Repeated values are
// refused earlier, so the hook is called once per command.
void IniciaSiProcede() {
  if (g.operacion != 0 && g.perfil != 0 && !g.saltando && g.begin != nullptr) g.begin(g.operacion, g.perfil);
}

// A refused OPERACION or PERFIL value: reported, the command abandoned.
void Rechaza(const std::string& motivo) {
  NotaRechazo();
  ++g.errores_act;
  Cfg_Report(true, CFG_ERROR_CAMPO, g.linea, motivo.c_str());
  Abandona();
}

void Operacion(const std::string& valor) {
  // A command does one operation: a second would silently win.
  if (g.operacion != 0) {
    Rechaza("OPERACION: segundo valor '" + valor + "' en la misma operacion (cada operacion acaba en \"%%=\")");
    return;
  }
  // Kept before it is checked, so that the list of refused commands shows a wrong value too.
  g.op_texto = valor;
  const int letra = Cfg_LetraOperacion(valor);
  switch (letra) {
    case 0: Rechaza(Cfg_MotivoOperacion(valor)); return;
    case 'x':
    case 'e': {
      // EXEC runs its order at the end of the command, which holds nothing
      // else: a field beside it would be dropped unsaid.
      const std::string orden = letra == 'x' ? Recorta(valor.substr(valor.find(':') + 1)) : std::string();
      if (orden.empty()) {
        Rechaza("OPERACION: valor '" + valor + "': EXEC sin orden (se escribe EXEC:<orden>)");
        return;
      }
      // An earlier PERFIL counts as a field here; fields that come after EXEC are refused in
      // Campo.
      if (g.otros) {
        Rechaza("OPERACION: EXEC no lleva campos (cada campo del comando se ignoraria)");
        return;
      }
      g.orden = orden;
      g.operacion = 'x';
      return;
    }
    default: g.operacion = letra;
  }
  IniciaSiProcede();
}

void Perfil(const std::string& valor) {
  // A command acts on one kind of profile: a second would silently win.
  if (g.perfil != 0) {
    Rechaza("PERFIL: segundo valor '" + valor + "' en la misma operacion (una operacion es de un solo perfil)");
    return;
  }
  g.perfil_texto = valor;
  const int p = Cfg_LetraPerfil(valor);
  if (p == 0) {
    Rechaza(Cfg_MotivoPerfil(valor));
    return;
  }
  const bool ajeno = g.edicion == CFG_EDICION_PROTOCOLO ? (p == CFG_PERFIL_ZOP || p == CFG_PERFIL_FICHERO)
                                                        : (p == CFG_PERFIL_SESION || p == CFG_PERFIL_LOCAL);
  if (ajeno) {
    // A profile of the other edition is skipped silently: no error, no entry among the refused and
    // no count as executed. One input can thus serve both editions.
    g.saltando = true;
    return;
  }
  g.perfil = p;
  IniciaSiProcede();
}

// End of a command. False when the run must stop.
bool FinComando() {
  g.cerca = "%%=";
  char mensaje[CFG_TAM_MENSAJE] = {};
  if (g.operacion == 'x') {
    ++g.ejecutados;
    // An order put aside for the caller counts as executed, just like one that is run.
    if (g.ordenes != nullptr) {
      g.ordenes->push_back(g.orden);
    } else {
      // Empties the output buffers first, so that text already written appears before the order's
      // own output.
      std::fflush(nullptr);
      if (std::system(g.orden.c_str()) == -1) {
      }
    }
  } else if (g.operacion != 0 && g.perfil != 0 && g.commit != nullptr) {
    Cfg_LimpiaMensajeLibreria();
    const int r = g.commit(mensaje);
    if (r == CFG_HOOK_OK) {
      ++g.ejecutados;
    } else if (r == CFG_HOOK_AVISO) {
      ++g.ejecutados;
      Cfg_Report(false, CFG_ERROR_ACTUALIZACION, g.linea, mensaje);
    } else {
      NotaRechazo();
      ++g.errores_act;
      Cfg_Report(true, CFG_ERROR_ACTUALIZACION, g.linea, mensaje);
      // A failed creation of the local profile, or a failure after Cfg_DetenerSiFalla, ends the
      // whole run. The command is not reset, and Cfg_ProcessFile returns 0.
      if ((g.operacion == 'a' && g.perfil == CFG_PERFIL_LOCAL) || g.detener) {
        g.fallo_local = true;
        return false;
      }
    }
  } else if (g.abierto) {
    NotaRechazo();
    ++g.errores_act;
    Cfg_Report(true, CFG_ERROR_ACTUALIZACION, g.linea, "Perfil incompleto");
  }
  ReiniciaComando();
  return true;
}

// The order of the checks matters: OPERACION is handled before the EXEC test, so a second one gets
// its own message, and PERFIL before the test for a missing operation, so it may come first.
void Campo(const Token& t) {
  g.cerca = t.nombre;
  if (t.nombre.empty()) {
    g.cerca.assign(1, '=');
    ErrorSintaxis("<Identificador de campo> esperado");
    Abandona();
    return;
  }
  const CfgLookup lookup = g.lookup != nullptr ? g.lookup : g.lookup_base;
  const int id = lookup != nullptr ? lookup(t.nombre.c_str()) : -1;
  if (id < 0) {
    NotaRechazo();
    ++g.errores_act;
    Cfg_Report(true, CFG_CAMPO_NO_RECONOCIDO, g.linea, nullptr);
    Abandona();
    return;
  }
  // LeeLinea has removed the '\r' of a normal line end, so one found here is inside the value.
  if (t.valor.find('\r') != std::string::npos) {
    NotaRechazo();
    ++g.errores_act;
    Cfg_Report(true, CFG_ERROR_CAMPO, g.linea, "Caracter de control en el valor");
    Abandona();
    return;
  }
  if (id == CFG_ID_OPERACION) {
    Operacion(t.valor);
    return;
  }
  if (g.operacion == 'x') {
    Rechaza(t.nombre + ": una operacion EXEC no lleva campos (se ignoraria)");
    return;
  }
  g.otros = true;
  if (id == CFG_ID_PERFIL) {
    Perfil(t.valor);
    return;
  }
  if (g.operacion == 0) {
    NotaRechazo();
    ++g.errores_act;
    Cfg_Report(true, CFG_ERROR_CAMPO, g.linea, "Campo sin declaracion previa de operacion u operacion erronea");
    Abandona();
    return;
  }
  if (g.perfil == 0) {
    NotaRechazo();
    ++g.errores_act;
    Cfg_Report(true, CFG_ERROR_CAMPO, g.linea, "Campo sin declaracion previa de perfil o perfil erroneo");
    Abandona();
    return;
  }
  // A command acts on one profile: a second name would silently win.
  const bool nombre = g.edicion == CFG_EDICION_PROTOCOLO ? id == CFG_ID_SESION : id == CFG_ID_PRESENTACION;
  if (nombre) {
    if (g.nombrado) {
      Rechaza(t.nombre + ": segundo valor '" + t.valor + "' en la misma operacion (una operacion nombra un solo perfil)");
      return;
    }
    g.nombrado = true;
    g.nombre_texto = t.nombre + " = " + t.valor;
  }
  // Just a warning: the field still goes on to the hook.
  if (id == CFG_ID_OBSOLETO) Cfg_Report(false, CFG_CAMPO_OBSOLETO, g.linea, nullptr);
  if (g.field == nullptr) return;
  g.cerca = t.valor.empty() ? "=" : t.valor;
  // The hook gets a copy in a local buffer, valid during the call only. It has room for any value,
  // as a value is shorter than its line.
  char valor[kMaxLinea + 1];
  std::snprintf(valor, sizeof valor, "%s", t.valor.c_str());
  char mensaje[CFG_TAM_MENSAJE] = {};
  Cfg_LimpiaMensajeLibreria();
  const int r = g.field(id, valor, mensaje, g.perfil);
  // After an error the command is abandoned, so its commit is never called; a warning lets it go
  // on.
  if (r == CFG_HOOK_ERROR) {
    NotaRechazo();
    ++g.errores_act;
    Cfg_Report(true, CFG_ERROR_CAMPO, g.linea, mensaje);
    Abandona();
  } else if (r == CFG_HOOK_AVISO) {
    Cfg_Report(false, CFG_ERROR_CAMPO, g.linea, mensaje);
  }
}

}  // namespace

namespace {

// True when `valor` is not empty and is a leading part of `palabra` in any
// case.
bool Inicio(std::string_view valor, std::string_view palabra) {
  // `palabra` must be in upper case. "mod" matches "MODIFICACION"; an empty value or one longer
  // than the word does not match.
  if (valor.empty() || valor.size() > palabra.size()) return false;
  for (size_t i = 0; i < valor.size(); ++i)
    if (AsciiMayuscula(valor[i]) != palabra[i]) return false;
  return true;
}

}  // namespace

// Returns 'x' for EXEC with a colon, 'e' for EXEC without one, which Operacion refuses, and 0 for
// an unknown value. The words start with different letters, so even one letter is clear.
int Cfg_LetraOperacion(std::string_view valor) {
  const size_t dos = valor.find(':');
  if (dos != std::string_view::npos) {
    std::string antes = Recorta(std::string(valor.substr(0, dos)));
    for (char& c : antes) c = AsciiMayuscula(c);
    if (antes == "EXEC") return 'x';
  }
  if (Inicio(valor, "ALTA")) return 'a';
  if (Inicio(valor, "BAJA")) return 'b';
  if (Inicio(valor, "MODIFICACION")) return 'm';
  if (Inicio(valor, "EXEC")) return 'e';
  return 0;
}

int Cfg_LetraPerfil(std::string_view valor) {
  if (Inicio(valor, "QVN")) return CFG_PERFIL_SESION;
  if (Inicio(valor, "LOC")) return CFG_PERFIL_LOCAL;
  if (Inicio(valor, "ZOP")) return CFG_PERFIL_ZOP;
  if (Inicio(valor, "FILE")) return CFG_PERFIL_FICHERO;
  return 0;
}

std::string Cfg_MotivoOperacion(std::string_view valor) {
  return "OPERACION: valor '" + std::string(valor) + "' no admitido (A, B, M o EXEC:<orden>)";
}

std::string Cfg_MotivoPerfil(std::string_view valor) {
  return "PERFIL: valor '" + std::string(valor) + "' no admitido (QVN, LOC, ZOP o FILE)";
}

void Cfg_SetBeginHook(CfgBeginHook begin) { g.begin = begin; }

// A null lookup keeps the current one, but null hooks do replace the earlier ones. The settings
// last until the command ends.
void Cfg_SetHooks(CfgLookup lookup, CfgCommitHook commit, CfgFieldHook field) {
  if (lookup != nullptr) g.lookup = lookup;
  g.commit = commit;
  g.field = field;
}

// Returns 1 when all went well, minus the number of errors when the input was read to its end, and
// 0 when the run stopped early or the input ended inside a command. Two refused fields and one
// syntax error give -3.
int Cfg_ProcessFile(FILE* in, const char* cabecera, int edicion, CfgLookup lookup) {
  // Both were set by the caller before the run and must survive the new state.
  const CfgBeginHook begin = g.begin;
  std::vector<std::string>* ordenes = g.ordenes;
  g = Estado{};
  g.begin = begin;
  g.ordenes = ordenes;
  g.cabecera = cabecera;
  g.edicion = edicion;
  g.lookup_base = lookup;
  ReiniciaComando();
  Lock();
  std::string linea;
  bool larga = false;
  while (LeeLinea(in, &linea, &larga)) {
    ++g.linea;
    // The first line that is neither blank nor an end mark opens a command and gives it its
    // number. A line that is too long counts as well, though its content is not analysed.
    if (g.primera == 0) {
      const Token previo = larga ? Token{Linea::Campo, {}, {}} : Analiza(linea);
      if (previo.tipo != Linea::Vacia && previo.tipo != Linea::Fin) {
        g.primera = g.linea;
        ++g.numero;
      }
    }
    if (larga) {
      if (g.saltando) continue;
      g.cerca.clear();
      ErrorSintaxis("linea incompleta (falta fin de linea?)");
      g.abierto = true;
      Abandona();
      continue;
    }
    const Token t = Analiza(linea);
    switch (t.tipo) {
      case Linea::Vacia:
      case Linea::Larga:
        break;
      case Linea::Fin:
        // The end of an abandoned command just clears it; its errors were reported when they were
        // found.
        if (g.saltando) {
          ReiniciaComando();
        } else if (!FinComando()) {
          return 0;
        }
        break;
      case Linea::SinIgual:
        g.cerca = t.nombre;
        // A line without '=' while skipping suggests that the end mark was missed, so the run
        // stops instead of guessing where the next command begins.
        if (g.saltando) {
          ErrorSintaxis("fin de comando \"%%=\" esperado");
          return 0;
        }
        g.abierto = true;
        ErrorSintaxis("<Identificador de campo> esperado");
        Abandona();
        break;
      case Linea::Campo:
        if (g.saltando) break;
        g.abierto = true;
        Campo(t);
        break;
    }
  }
  // The input ended inside a command. It is not committed, even if its fields were correct.
  if (g.saltando || g.abierto) {
    g.cerca.clear();
    ErrorSintaxis("fin de comando \"%%=\" esperado");
    return 0;
  }
  const int errores = g.errores_act + g.errores_sint;
  return errores == 0 ? 1 : -errores;
}

int Cfg_ComandosEjecutados() { return g.ejecutados; }
const std::vector<std::string>& Cfg_Rechazadas() { return g.rechazadas; }
// The vector belongs to the caller and must outlive the run. Null makes EXEC orders run again.
void Cfg_GuardaOrdenes(std::vector<std::string>* ordenes) { g.ordenes = ordenes; }
int Cfg_ErroresSintaxis() { return g.errores_sint; }
int Cfg_ErroresActualizacion() { return g.errores_act; }
bool Cfg_FalloAltaLocal() { return g.fallo_local; }
// Holds for the current command alone, so it has to be called from one of that command's hooks.
void Cfg_DetenerSiFalla() { g.detener = true; }

void Cfg_Report(bool error, const char* tipo, int linea, const char* mensaje) {
  std::string s;
  if (g.cabecera != nullptr) {
    s += g.cabecera;
    s += '\n';
  }
  s += error ? "ERROR" : "AVISO:";
  if (!g.cerca.empty()) s += " [cerca de <" + g.cerca + ">]";
  s += " en linea " + std::to_string(linea) + ":\n\t";
  s += tipo;
  if (mensaje != nullptr && mensaje[0] != '\0') {
    s += ":\n\t(";
    s += mensaje;
    s += ")\n";
  } else {
    s += '\n';
  }
  EscribeBajoLock(stderr, s);
}

void Cfg_EscribeBloque(FILE* f, const char* texto, size_t len) { EscribeBajoLock(f, std::string(texto, len)); }
void Cfg_EscribeBloque(FILE* f, const char* texto) { EscribeBajoLock(f, std::string(texto)); }

// Leaves a message in the shared buffer, cut to its size. The result is the full length, which may
// be larger than what was kept.
int Cfg_FormatMessage(const char* formato, ...) {
  va_list ap;
  va_start(ap, formato);
  const int n = std::vsnprintf(g_mensaje_lib, sizeof g_mensaje_lib, formato, ap);
  va_end(ap);
  return n;
}
// Gives the buffer itself: the text changes with the next message and is emptied before each field
// or commit hook.
char* Cfg_MensajeLibreria() { return g_mensaje_lib; }
void Cfg_LimpiaMensajeLibreria() { g_mensaje_lib[0] = '\0'; }
