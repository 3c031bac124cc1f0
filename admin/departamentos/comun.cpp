// Shared start, options and messages of the department commands.
#include "admin/departamentos/comun.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/misc/ascii.h"
#include "common/misc/dir_programa.h"
#include "common/misc/texto_tecleado.h"
#include "common/misc/wrappers.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/nombre_tecleado.h"
#include "platform/utiles/version.h"

namespace departamentos {

namespace {
// The start functions record the running command and its short program name in the two variables
// here, and ErrorSintaxis reads both to print the usage and end the process, so a refused option
// does not return to its caller. Typed values are decoded and measured before Registro copies them
// into a fixed-width record. User lookups build such a record for a candidate name and ask the
// store through DepartamentoLogin. Inicio has to run before the options are read, since until then
// an error prints no usage and names the program "dep".
const Comando* g_comando = nullptr;
std::string g_programa = "dep";
}  // namespace

// The message goes in as an argument and not as the format, so a percent sign typed by the user
// prints as it is. It needs no newline of its own, because each titulo opens with two.
void ErrorSintaxis(const std::string& mensaje) {
  fprintf(stderr, "%s: %s", g_programa.c_str(), mensaje.c_str());
  if (g_comando != nullptr) fprintf(stderr, g_comando->titulo, g_programa.c_str());
  Banner(0);
  if (g_comando != nullptr) {
    fprintf(stderr, g_comando->uso, g_programa.c_str());
    fputs("Siendo :\n", stderr);
    fputs(g_comando->siendo, stderr);
  }
  fflush(stderr);
  exit(1);
}

void OpcionIlegal(char letra) {
  // The text takes 19 bytes with its terminator. For a lone "-" the letter is the zero byte, so
  // the message ends after the dashes and the blank.
  char texto[32];
  snprintf(texto, sizeof texto, "Opcion ilegal -- %c", letra);
  ErrorSintaxis(texto);
}

void Inicio(const Comando& comando, const char* argv0) {
  // Set before the directory change, so that a failure there already prints this command's usage.
  g_comando = &comando;
  g_programa = NombrePrograma(argv0);
  std::string dir;
  if (!CambiaADirectorioPrograma(argv0, &dir)) ErrorSintaxis(dir + ": directorio invalido");
  if (IsClient()) {
    fputs("No se permite la utilizacion de los comandos asociados a QUIrven Departamental\n", stderr);
    fputs("en modo distribuido.\n", stderr);
    fputs("Utilice los comandos de manera local en el servidor o bien la\n", stderr);
    fputs("Interfaz Departamental de Windows.\n", stderr);
    exit(255);
  }
}

void Inicio(const Comando& comando, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") != 0) continue;
    const std::string programa = NombrePrograma(argv[0]);
    printf(comando.titulo, programa.c_str());
    printf(comando.uso, programa.c_str());
    fputs("Siendo :\n", stdout);
    fputs(comando.siendo, stdout);
    fflush(stdout);
    exit(0);
  }
  Inicio(comando, argv[0]);
}

void PasswordOpcion::Toma(char* valor) {
  dada = true;
  if (valor == nullptr || valor[0] == '\0' || strcmp(valor, "-") == 0) {
    de_entrada = true;
    // With repeated options the last one wins: "-wabc -w-" drops "abc" and reads the standard
    // input.
    texto.clear();
    return;
  }
  de_entrada = false;
  texto = valor;
  // Must follow the copy, as it overwrites the argument itself.
  memset(valor, 0, strlen(valor));
}

bool PasswordOpcion::Completa(const char* pregunta, const char* campo) {
  // An option not given counts as complete, so depmod can call this for both of its passwords
  // without asking which were written.
  if (!dada) return true;
  if (!de_entrada) return !texto.empty() && CabeEnRegistro(campo);
  const bool terminal = isatty(STDIN_FILENO) != 0;
  struct termios antes;
  bool sin_eco = false;
  if (terminal) {
    fputs(pregunta, stderr);
    fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &antes) == 0) {
      struct termios t = antes;
      // Only the echo goes off; input stays line by line, with the terminal's own editing keys.
      // TCSAFLUSH also discards anything typed ahead of the prompt.
      t.c_lflag &= static_cast<tcflag_t>(~ECHO);
      sin_eco = tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0;
    }
  }
  std::string linea;
  const bool leida = static_cast<bool>(std::getline(std::cin, linea));
  // Restores the saved settings only if the change was made. The newline stands in for the one the
  // user typed unseen.
  if (sin_eco) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &antes);
    fputc('\n', stderr);
  }
  // getline removes only the line feed, so input with CR LF line ends would leave the carriage
  // return in the password.
  if (!linea.empty() && linea.back() == '\r') linea.pop_back();
  texto = linea;
  std::fill(linea.begin(), linea.end(), '\0');
  return leida && !texto.empty() && CabeEnRegistro(campo);
}

bool PasswordOpcion::CabeEnRegistro(const char* campo) {
  std::string motivo = MotivoLimite(campo, texto, kLimiteClaveDepartamento);
  // The store reads a password of blanks as none: no login takes it and no
  // change can name it as the old one.
  if (motivo.empty() && texto.find_first_not_of(' ') == std::string::npos)
    motivo = std::string(campo) + ": solo blancos (una password ha de tener algun otro caracter)";
  if (motivo.empty()) return true;
  std::fill(texto.begin(), texto.end(), '\0');
  ErrorSintaxis(motivo);
}

int Permisos(const char* valor) {
  if (valor == nullptr || *valor == '\0') return 0;
  int v = 0;
  for (const char* p = valor; *p != '\0'; ++p) {
    if (!AsciiEsDigito(*p)) return 0;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v is at most 255 before a step and 2559 after it, and cannot
    // overflow. "13" goes 1, 13 and is then checked as a level; "300" goes 3, 30, 300 and gives 0.
    if (v > 255) return 0;
  }
  return PermisosValidos(static_cast<unsigned>(v)) ? v : 0;
}

void PermisosNoValidos(const char* valor) {
  ErrorSintaxis(std::string("Permisos no validos: '") + (valor == nullptr ? "" : valor) +
                "'. Valores: 1 a 5, o esos mas 8 (9 a 13) para Administrador Distribuido");
}

std::string Tecleado(const char* valor, const char* campo, size_t limite) {
  std::string latin1, motivo;
  if (!TextoTecleado(valor == nullptr ? "" : valor, campo, &latin1, &motivo)) ErrorSintaxis(motivo);
  // The limit counts decoded characters, not typed bytes: under a UTF-8 locale 24 accented letters
  // are 48 bytes typed, but 24 here.
  motivo = MotivoLimite(campo, latin1, limite);
  if (!motivo.empty()) ErrorSintaxis(motivo);
  return latin1;
}

std::string UsuarioNuevo(const char* valor) {
  const std::string u = Tecleado(valor, "Usuario", kLimiteUsuario);
  // Also catches the empty name, which front() and back() below must not be called on.
  if (u.find_first_not_of(' ') == std::string::npos) ErrorSintaxis("Usuario: en blanco");
  if (u.front() == ' ' || u.back() == ' ')
    ErrorSintaxis("Usuario: blancos al principio o al final ('" + u + "'): el nombre se guardaria sin ellos");
  // The rule of every door that stores a name: one the character rule
  // refuses is the stored user it spells in either edition (the insert
  // then finds it), or refused.
  const std::string motivo = MotivoNombre(u);
  std::string guardado;
  const auto busca = [](const std::string& n) {
    // Registro would cut a longer name to the field, and the lookup could then find a different
    // user.
    if (n.size() > kLimiteUsuario) return false;
    for (const int edicion : {kEdicionProtocolo, kEdicionGestion}) {
      // No password goes into the record, so the lookup only tells whether the name is stored.
      RegistroDepartamento r = Registro(n);
      if (DepartamentoLogin(edicion, &r) == PERFIL_OK) return true;
    }
    return false;
  };
  if (!NombreAGuardar(u, motivo, busca, &guardado)) ErrorSintaxis("Usuario: " + motivo);
  return guardado;
}

std::string SesionesTecleadas(const char* valor, const char* campo) {
  std::string lista = Tecleado(valor, campo, kLimiteSesiones);
  std::string resultado;
  // The bound includes lista.size() so that the piece after a final ';' is visited too. For
  // "S1;AB" the pieces start at 0 and 3, and i then becomes 6, past the size of 5.
  for (size_t i = 0; i <= lista.size();) {
    size_t fin = lista.find(';', i);
    if (fin == std::string::npos) fin = lista.size();
    const std::string sesion = lista.substr(i, fin - i);
    // Each session by the rule of a stored session name: one it refuses is
    // the stored session it spells, or refused.
    const std::string motivo = MotivoNombre(sesion);
    std::string guardado;
    if (!PerfilAGuardar(true, sesion, motivo, &guardado))
      ErrorSintaxis(std::string(campo) + ": " + sesion + ": " + motivo);
    resultado += guardado;
    if (fin < lista.size()) resultado += ';';
    i = fin + 1;
  }
  // Measured again because a stored spelling may differ in length from the typed one that Tecleado
  // measured.
  if (const std::string m = MotivoLimite(campo, resultado, kLimiteSesiones); !m.empty()) ErrorSintaxis(m);
  return resultado;
}

bool UsuarioGuardado(int edicion, const char* tecleado, std::string* usuario) {
  return BuscaTecleado(
      tecleado == nullptr ? "" : tecleado,
      [edicion](const std::string& n) {
        if (n.size() > kLimiteUsuario) return false;
        RegistroDepartamento r = Registro(n);
        return DepartamentoLogin(edicion, &r) == PERFIL_OK;
      },
      usuario);
}

RegistroDepartamento Registro(const std::string& usuario, const std::string& password, const std::string& sesiones,
                              int permisos) {
  RegistroDepartamento r;
  // Gives every byte a defined value, including those after each text's terminator.
  memset(&r, 0, sizeof r);
  w_strncpy(r.usuario, sizeof r.usuario, usuario.c_str());
  w_strncpy(r.password, sizeof r.password, password.c_str());
  w_strncpy(r.sesiones, sizeof r.sesiones, sesiones.c_str());
  for (char* p = r.sesiones; *p != '\0'; ++p) *p = AsciiMayuscula(*p);
  // Permisos gives no value above 255, so one that comes from it loses nothing in the cast.
  r.permisos = static_cast<unsigned char>(permisos);
  return r;
}

void VerifiquePermisos() { fputs("Por favor verifique los permisos de los ficheros.\n", stderr); }

}  // namespace departamentos
