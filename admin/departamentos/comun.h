// What the department commands (depins, depmod, deplist, depdel) share:
// the common start, option reading, syntax errors, the department record
// filled from options, and reading a password without echo.
//
// Every message of these commands goes to the standard error stream.
#pragma once

#include <string>

#include "platform/perfil/perfil.h"

namespace departamentos {

// One command: its title and usage texts (after "Siendo :\n").
struct Comando {
  const char* titulo;  // "\n\n%s. Utilidad para ..." with the program name
  const char* uso;     // "\nUso   : ..." with the program name
  const char* siendo;  // option lines
};

// Common start: when started through a path, the program's directory becomes
// the working directory ("<dir>: directorio invalido" as a syntax error
// otherwise); on a departmental client the four-line refusal and exit 255.
// The program's short name is the name of the messages.
void Inicio(const Comando& comando, const char* argv0);
// The same, first answering "--help" anywhere on the command line: the
// title, the banner and the usage on the standard output, exit 0, before
// anything else is done.
void Inicio(const Comando& comando, int argc, char** argv);

// Syntax error: "%s: " with the program name and the message, then the
// title, the banner and the usage; exit 1.
[[noreturn]] void ErrorSintaxis(const std::string& mensaje);
[[noreturn]] inline void FaltanParametros() { ErrorSintaxis("Faltan parametros"); }
[[noreturn]] void OpcionIlegal(char letra);

// One option of the command line: '-', a letter (either case, given here in
// lower case) and its value written right after it.
struct Opcion {
  char letra;
  char* valor;  // points into argv
};
// Calls `f` for each argument that starts with '-', in order; arguments that
// do not are ignored.
template <typename F>
void RecorreOpciones(int argc, char** argv, F f) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    char letra = argv[i][1];
    if (letra >= 'A' && letra <= 'Z') letra = static_cast<char>(letra - 'A' + 'a');
    f(Opcion{letra, argv[i][1] == '\0' ? argv[i] + 1 : argv[i] + 2});
  }
}

// A password option. Toma() takes its value from the argument vector and
// wipes it there at once; with no value or "-" the password is to be read
// from the standard input, which Completa() does (one line, without echo on
// a terminal, after the prompt).
struct PasswordOpcion {
  bool dada = false;       // the option was given
  bool de_entrada = false; // to be read from the standard input
  std::string texto;
  void Toma(char* valor);
  // Reads it when it comes from the standard input. False when the option
  // was given and no password resulted (nothing read, or an empty line). A
  // password longer than the record holds, or one of blanks alone (the
  // store reads it as none), is a syntax error naming `campo`: it is never
  // cut.
  bool Completa(const char* pregunta, const char* campo);

 private:
  bool CabeEnRegistro(const char* campo);
};

// Permissions value: a decimal the layout takes (1 to 5, plus 8 for a
// distributed administrator, PermisosValidos); 0 for anything else.
int Permisos(const char* valor);
// Syntax error for a permissions value Permisos refused: names the value
// and the values taken.
[[noreturn]] void PermisosNoValidos(const char* valor);

// A text option typed for the field `campo`, decoded by the locale into
// Latin-1 (TextoTecleado, common/misc/texto_tecleado.h); a character that
// cannot be stored is a syntax error naming the field and the character,
// and so is a text longer than the `limite` characters its field holds
// (MotivoLimite): a name is never cut to fit.
std::string Tecleado(const char* valor, const char* campo, size_t limite);

// The longest user name and session list a department record holds.
inline constexpr size_t kLimiteUsuario = sizeof(RegistroDepartamento::usuario) - 1;
inline constexpr size_t kLimiteSesiones = sizeof(RegistroDepartamento::sesiones) - 1;

// The user name of a new department (depins): as Tecleado reads it, and
// refused as a syntax error when blank or with blanks at either end (the
// store would keep it without them, another name than the one typed). A
// name the character rule of stored names refuses (MotivoNombre: "Ñ" typed
// in UTF-8 under "C") is the stored user it spells, or a syntax error
// naming the letter: no user is stored beside the one it spells.
std::string UsuarioNuevo(const char* valor);

// A department's session list (`;`-separated, '*' and '?' as wildcards), as
// Tecleado reads it for the field `campo`; each session the character rule
// of a session name refuses is the stored session it spells
// (PerfilAGuardar), or a syntax error naming it.
std::string SesionesTecleadas(const char* valor, const char* campo);

// The stored user a typed user name names: the name decoded as Tecleado
// decodes it or, when no department has that name, the bytes as given (a
// user stored in UTF-8 by an earlier build, or under "C"). False when
// neither is stored; a name longer than the field names no stored user.
bool UsuarioGuardado(int edicion, const char* tecleado, std::string* usuario);

// The record with the user (and optionally the other fields), cut to their
// widths; sessions in upper case.
RegistroDepartamento Registro(const std::string& usuario, const std::string& password = "",
                              const std::string& sesiones = "", int permisos = 0);

// Edition letter of the messages: 'P' (1) or 'G' (0).
inline char LetraEdicion(int edicion) { return edicion == kEdicionProtocolo ? 'P' : 'G'; }

// "Por favor verifique los permisos de los ficheros.\n" after a failure.
void VerifiquePermisos();

}  // namespace departamentos
