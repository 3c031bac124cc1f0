// qvnperfi: adds, modifies and deletes the local profile and the session
// profiles from commands of the profile language (standard input or -f), and
// with -r dumps them back into that language.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/estado/envvars.h"
#include "profiles/importa/lenguaje.h"
#include "profiles/importa/qvnperfi/qvnperfi.h"
#include "profiles/importa/tablas.h"
#include "profiles/importa/volcado.h"
#include "platform/utiles/version.h"

namespace {

const char* g_prog = "qvnperfi";

void Uso() {
  std::fprintf(stderr, "\n%s: Comando de Introduccion Desatendida de Perfiles QUIrven.\n", g_prog);
  Banner(0);
  std::fprintf(stderr, "Uso: %s %s\n", g_prog,
               "[-h] [-f<inputfile>] \n\t[-r {[-a [-V<v>] [-R<r>] [-n]] | [-l] | [-s<sesion>]} [-o<outputfile>]]");
  std::fputs("\t-h: ayuda (esta)\n"
             "\t-f<inputfile>: nombre del fichero con comandos de\n"
             "\t             modificacion de perfil. (defecto=stdin)\n"
             "\t-r: volcado de sesiones QUIrven a fichero. \n"
             "\t-s<sesion>: sesion QUIrven a volcar.\n"
             "\t-a: volcado de todas las sesiones y del perfil local a fichero. \n"
             "\t-l: volcado del perfil local a fichero \n"
             "\t-R<r>: Release del fichero a volcar\n\t       Valores posibles para <r> : 0..8\n"
             "\t-V<v>: Version del fichero a volcar\n\t       Valores posibles para <v> : 31, 40, 41, 50, 51 y 52\n"
             "\t-n: no volcar sesiones sin datos de red\n"
             "\t-o<outputfile>: nombre del fichero en el cual se \n"
             "\t              volcara la sesion. (defecto=stdout)\n",
             stderr);
}

void Mensaje(const std::string& objeto, const char* texto) {
  AvisoBloqueado(std::string(g_prog) + ": " + objeto + " " + texto + "\n");
}

bool Digitos(const std::string& s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Checks the dump options; 0 when good, else the exit status (after the
// messages).
int ValidaOpciones(const OpcionesVolcadoP& op) {
  if ((!op.version.empty() || !op.release.empty()) && !op.sesiones.empty()) {
    ErrorVolcadoTexto("-s", "-R y/o -V incompatibles con volcado de sesiones");
    Uso();
    return 1;
  }
  if (!op.todo && !op.local && op.sesiones.empty()) {
    ErrorVolcadoTexto("-r", " No se ha definido ninguna sesion");
    Uso();
    return 1;
  }
  int v = 52, r = 1;
  if (!op.version.empty()) {
    v = Digitos(op.version) ? std::atoi(op.version.c_str()) : -1;
    if (v != 31 && v != 40 && v != 41 && v != 50 && v != 51 && v != 52) {
      ErrorVolcadoTexto("-V" + op.version, "Version invalida");
      return 1;
    }
  }
  if (!op.release.empty()) r = Digitos(op.release) ? std::atoi(op.release.c_str()) : -1;
  bool bien;
  switch (v) {
    case 31: bien = r >= 3 && r <= 8; break;
    case 40: bien = r >= 0; break;
    case 41: bien = r >= 2 && r <= 7; break;
    case 50: bien = r >= 0 && r <= 2; break;
    case 51: bien = r == 0; break;
    default: bien = r >= 0 && r <= 1; break;
  }
  if (!bien) {
    ErrorVolcadoTexto("-R" + op.release, "Release invalida para Version dada");
    return 1;
  }
  return 0;
}

bool PreparaEntorno() {
  static int hecho = -1;
  if (hecho < 0) hecho = EnvSetup(1) == 1 ? 1 : 0;
  if (hecho == 0) Mensaje("QVN_HOME", ": directorio invalido");
  return hecho == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* p = std::strrchr(argv[0], '/')) g_prog = p + 1;
  else g_prog = argv[0];
  const std::string cwd = DirectorioActual();
  if (const char* cfg = std::getenv("CFG_PERFIL"); cfg != nullptr && cfg[0] != '\0')
    ::setenv("CFG_PERFIL", RutaAbsoluta(cwd, cfg).c_str(), 1);

  std::string entrada;
  bool hay_f = false, hay_r = false, volcado = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-' || a == "-h") {
      Uso();
      return 1;
    }
    if (a[1] == 'f' || a[1] == 'r') {
      if ((a[1] == 'f' && hay_f) || (a[1] == 'r' && hay_r)) {
        Mensaje(a, ":demasiados argumentos");
        Uso();
        return volcado && !hay_f ? 0 : 1;
      }
    }
    if (a[1] == 'f') {
      if (a.size() == 2) {
        Uso();
        return 1;
      }
      entrada = RutaAbsoluta(cwd, a.substr(2));
      hay_f = true;
    } else if (a[1] == 'r' && a.size() == 2) {
      hay_r = true;
      OpcionesVolcadoP op;
      int j = i + 1;
      for (; j < argc; ++j) {
        const std::string o = argv[j];
        if (o.size() < 2 || o[0] != '-' || std::strchr("RValnos", o[1]) == nullptr) break;
        const std::string v = o.substr(2);
        switch (o[1]) {
          case 'a': op.todo = true; break;
          case 'l': op.local = true; break;
          case 'n': op.sin_red = true; break;
          case 'V': op.version = v; break;
          case 'R': op.release = v; break;
          case 'o': op.salida = RutaAbsoluta(cwd, v); break;
          case 's':
            if (v.empty() || v.size() > 26) {
              Mensaje(o, ":argumento invalido");
              Uso();
              return 1;
            }
            op.sesiones.push_back(v);
            break;
        }
      }
      if (j == i + 1) {
        Uso();
        return 1;
      }
      i = j - 1;
      if (const int r = ValidaOpciones(op); r != 0) return r;
      if (!PreparaEntorno()) return 5;
      const int r = P_Volcado(g_prog, op);
      if (r != 0) return r;
      volcado = true;
    } else {
      Mensaje(a, ":argumento invalido");
      Uso();
      return 1;
    }
  }
  if (volcado && !hay_f) return 0;

  FILE* in = stdin;
  std::string nombre = "<stdin>";
  if (hay_f) {
    nombre = entrada;
    in = std::fopen(entrada.c_str(), "r");
    if (in == nullptr) {
      Mensaje(nombre, ":No puedo abrir fichero de entrada ");
      return 2;
    }
  }
  if (!PreparaEntorno()) return 5;
  const std::string cabecera = std::string(g_prog) + ": interpretando fichero " + nombre + ":";
  P_InstalaHooks();
  const int r = Cfg_ProcessFile(in, cabecera.c_str(), CFG_EDICION_PROTOCOLO, P_LookupName);
  if (in != stdin) std::fclose(in);
  if (Cfg_FalloAltaLocal()) return 1;
  if (r == 1) return 0;
  if (r == 0 || Cfg_ErroresSintaxis() > 0) {
    Mensaje(nombre, ": Error(es) de sintaxis.");
    return 3;
  }
  Mensaje(nombre, ": Error(es) en ejecucion.");
  return 4;
}
