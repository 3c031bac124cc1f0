#include "profiles/importa/programa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/estado/envvars.h"
#include "common/misc/ayuda.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/lote.h"
#include "platform/perfil/nombre_tecleado.h"
#include "profiles/lib/chequeos.h"
#include "profiles/importa/volcado.h"

namespace {

const char* g_prog = "";

bool Digitos(const std::string& s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Checks the dump options; 0 when good, else the exit status.
int ValidaOpciones(OpcionesVolcado* op, void (*uso)()) {
  if ((!op->version.empty() || !op->release.empty()) && !op->tecleados.empty()) {
    ErrorVolcadoTexto("-s", "-R y/o -V incompatibles con volcado de sesiones");
    uso();
    return 1;
  }
  if (!op->todo && !op->local && op->tecleados.empty()) {
    ErrorVolcadoTexto("-r", " No se ha definido ninguna sesion");
    uso();
    return 1;
  }
  int v = 52, r = 1;
  if (!op->version.empty()) {
    v = Digitos(op->version) ? std::atoi(op->version.c_str()) : -1;
    if (v != 31 && v != 40 && v != 41 && v != 50 && v != 51 && v != 52) {
      ErrorVolcadoTexto("-V" + op->version, "Version invalida");
      return 1;
    }
  }
  if (!op->release.empty()) r = Digitos(op->release) ? std::atoi(op->release.c_str()) : -1;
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
    ErrorVolcadoTexto("-R" + op->release, "Release invalida para Version dada");
    return 1;
  }
  op->num_version = v;
  op->num_release = r;
  return 0;
}

// The home directory as the refusal names it: the variable's value (or
// that it is unset), the absolute path it stands for and what is missing
// there. Read before the change of directory.
std::string HomeNombrado() {
  const char* v = std::getenv("QVN_HOME");
  const std::string abs = EnvDirHomeAbsoluto();
  std::error_code ec;
  const std::string falta = std::filesystem::is_directory(abs, ec) ? abs + "/bin" : abs;
  return (v != nullptr && *v != '\0' ? "QVN_HOME=" + std::string(v) : std::string("QVN_HOME (sin definir: ..)")) +
         " (" + falta + " no existe)";
}

bool PreparaEntorno() {
  static int hecho = -1;
  static std::string home;
  if (hecho < 0) {
    home = HomeNombrado();
    hecho = EnvSetup(1) == 1 ? 1 : 0;
  }
  if (hecho == 0) MensajePrograma(home, ": directorio invalido");
  return hecho == 1;
}

}  // namespace

const char* ProgramaActual() { return g_prog; }

void MensajePrograma(const std::string& objeto, const char* texto) {
  AvisoBloqueado(std::string(g_prog) + ": " + objeto + " " + texto + "\n");
}

namespace {

// A refused argument: the line goes straight to the error stream, without
// the lock file, so that a wrong command line leaves nothing behind.
void MensajeArgumento(const std::string& objeto, const char* texto) {
  std::fputs((std::string(g_prog) + ": " + objeto + " " + texto + "\n").c_str(), stderr);
}

}  // namespace

namespace {

// How many commands ran and were refused, and each refused one by name.
void InformaOperaciones(const std::string& nombre, const char* que) {
  std::string s = nombre + ": " + que + " [Ok=" + std::to_string(Cfg_ComandosEjecutados()) +
                  "] [Error=" + std::to_string(Cfg_Rechazadas().size()) + "]\n";
  for (const std::string& r : Cfg_Rechazadas()) s += nombre + ": rechazada la " + r + "\n";
  AvisoBloqueado(s);
}

// -t and -c: the input is read whole before the store is locked (a writer
// feeding a pipe slowly never holds it), then every command runs inside one
// batch of the store, kept only when every command was applied (-t) and
// never with -c. EXEC orders run after the batch is kept.
int EjecutaLote(const Importador& imp, const std::string& entrada, bool solo_juzga) {
  const std::string nombre = entrada.empty() ? std::string("<stdin>") : entrada;
  FILE* in = entrada.empty() ? stdin : std::fopen(entrada.c_str(), "r");
  if (in == nullptr) {
    MensajePrograma(nombre, ":No puedo abrir fichero de entrada ");
    return 2;
  }
  std::string texto;
  char buf[8192];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) texto.append(buf, n);
  const bool leido = !std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (!leido) {
    MensajePrograma(nombre, ":No puedo leer fichero de entrada ");
    return 2;
  }
  if (!PreparaEntorno()) return 5;
  FILE* mem = ::fmemopen(texto.data(), texto.size(), "r");
  if (texto.empty()) mem = ::fopen("/dev/null", "r");
  if (mem == nullptr || !PerfilLoteAbre()) {
    if (mem != nullptr) std::fclose(mem);
    MensajePrograma(nombre, ": no se puede abrir el fichero de perfiles: nada aplicado.");
    return 4;
  }
  const std::string cabecera = std::string(g_prog) + ": interpretando fichero " + nombre + ":";
  FijaOrigenNombres(OrigenNombre::kFichero);
  imp.instala_hooks();
  std::vector<std::string> ordenes;
  Cfg_GuardaOrdenes(&ordenes);
  const int r = Cfg_ProcessFile(mem, cabecera.c_str(), imp.edicion, imp.lookup);
  Cfg_GuardaOrdenes(nullptr);
  std::fclose(mem);
  if (r != 1 || solo_juzga) {
    PerfilLoteDeshace();
    if (r == 1) return 0;
    InformaOperaciones(nombre, "nada aplicado: operaciones aceptadas");
    if (r == 0 || Cfg_ErroresSintaxis() > 0) {
      MensajePrograma(nombre, ": Error(es) de sintaxis: nada aplicado.");
      return 3;
    }
    MensajePrograma(nombre, ": Error(es) en ejecucion: nada aplicado.");
    return 4;
  }
  if (!PerfilLoteConfirma()) {
    MensajePrograma(nombre, ": no se puede escribir el fichero de perfiles: nada aplicado.");
    return 4;
  }
  for (const std::string& o : ordenes) {
    std::fflush(nullptr);
    if (std::system(o.c_str()) == -1) {
    }
  }
  return 0;
}

}  // namespace

int EjecutaImportador(int argc, char** argv, const Importador& imp) {
  const char* barra = std::strrchr(argv[0], '/');
  g_prog = barra != nullptr ? barra + 1 : argv[0];
  AyudaSiSePide(argc, argv, imp.uso);
  const std::string cwd = DirectorioActual();
  if (const char* cfg = std::getenv("CFG_PERFIL"); cfg != nullptr && cfg[0] != '\0')
    ::setenv("CFG_PERFIL", RutaAbsoluta(cwd, cfg).c_str(), 1);

  std::string entrada;
  bool hay_f = false, hay_r = false, volcado = false;
  // -t: every command applied or none; -c: every command judged, none
  // applied (perfcfg's options, for both editions before either applies).
  bool todo_o_nada = false, solo_juzga = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-' || a == "-h") {
      imp.uso();
      return 1;
    }
    if ((a[1] == 'f' && hay_f) || (a == "-r" && hay_r)) {
      MensajeArgumento(a, ":demasiados argumentos");
      imp.uso();
      return volcado && !hay_f ? 0 : 1;
    }
    if (a == "-t" || a == "-c") {
      (a == "-t" ? todo_o_nada : solo_juzga) = true;
    } else if (a[1] == 'f') {
      if (a.size() == 2) {
        imp.uso();
        return 1;
      }
      entrada = RutaAbsoluta(cwd, a.substr(2));
      hay_f = true;
    } else if (a == "-r") {
      hay_r = true;
      OpcionesVolcado op;
      int j = i + 1;
      for (; j < argc; ++j) {
        const std::string o = argv[j];
        if (o.size() < 2 || o[0] != '-' || std::strchr(imp.letras_volcado, o[1]) == nullptr) break;
        const std::string v = o.substr(2);
        switch (o[1]) {
          case 'a': op.todo = true; break;
          case 'l': op.local = true; break;
          case 'n': op.sin_red = true; break;
          case 'V': op.version = v; break;
          case 'R': op.release = v; break;
          case 'o': op.salida = RutaAbsoluta(cwd, v); break;
          case 's':
            if (v.empty()) {
              MensajeArgumento(o, ": falta el nombre tras -s");
              imp.uso();
              return 1;
            }
            op.tecleados.push_back(v);
            break;
        }
      }
      if (j == i + 1) {
        imp.uso();
        return 1;
      }
      i = j - 1;
      if (const int r = ValidaOpciones(&op, imp.uso); r != 0) return r;
      if (!PreparaEntorno()) return 5;
      // Each name as the store holds it, found as every door finds a typed
      // name; one stored nowhere goes on decoded, for the dump to name. The
      // limit holds for that name: a letter typed in two bytes is stored
      // in one.
      for (const std::string& t : op.tecleados) {
        std::string nombre;
        if (!PerfilTecleado(imp.edicion == CFG_EDICION_PROTOCOLO, t, &nombre)) {
          if (const std::string m = MotivoLimite("-s", nombre, kLimiteSesion); !m.empty()) {
            MensajeArgumento("-s" + t, (": " + m).c_str());
            imp.uso();
            return 1;
          }
        }
        op.nombres.push_back(nombre);
      }
      FILE* out = stdout;
      if (!op.salida.empty()) {
        std::string motivo;
        out = AbreSalidaVolcado(op.salida, &motivo);
        if (out == nullptr) {
          AvisoBloqueado(motivo.empty() ? op.salida + ": No se puede abrir fichero de salida \n" : motivo + "\n");
          return 2;
        }
      }
      // The dump is gathered whole and appended in one locked write, so two
      // dumpers sharing one -o file (perfcfg -ae -ai) never interleave.
      char* texto = nullptr;
      size_t largo = 0;
      FILE* mem = ::open_memstream(&texto, &largo);
      if (mem == nullptr) {
        if (out != stdout) std::fclose(out);
        AvisoBloqueado("No hay memoria para el volcado \n");
        return 2;
      }
      const int r = imp.volcado(mem, op);
      std::fclose(mem);
      Cfg_EscribeBloque(out, texto, largo);
      std::free(texto);
      const bool escrito = !std::ferror(out);
      if ((out != stdout ? std::fclose(out) : std::fflush(out)) != 0 || !escrito) {
        AvisoBloqueado((op.salida.empty() ? std::string("<stdout>") : op.salida) +
                       ": No se puede escribir fichero de salida \n");
        return 2;
      }
      if (r != 0) return r;
      volcado = true;
    } else {
      MensajeArgumento(a, ":argumento invalido");
      imp.uso();
      return 1;
    }
  }
  if (volcado && !hay_f) return 0;
  if (todo_o_nada || solo_juzga) return EjecutaLote(imp, hay_f ? entrada : std::string(), solo_juzga);

  FILE* in = stdin;
  std::string nombre = "<stdin>";
  if (hay_f) {
    nombre = entrada;
    in = std::fopen(entrada.c_str(), "r");
    if (in == nullptr) {
      MensajePrograma(nombre, ":No puedo abrir fichero de entrada ");
      return 2;
    }
  }
  if (!PreparaEntorno()) return 5;
  const std::string cabecera = std::string(g_prog) + ": interpretando fichero " + nombre + ":";
  // Commands (-f or the standard input) keep their bytes: a refused name
  // is advised about the file. perfcfg judges what it was typed before it
  // pipes it here.
  FijaOrigenNombres(OrigenNombre::kFichero);
  imp.instala_hooks();
  const int r = Cfg_ProcessFile(in, cabecera.c_str(), imp.edicion, imp.lookup);
  if (in != stdin) std::fclose(in);
  if (Cfg_FalloAltaLocal()) return 1;
  if (r == 1) return 0;
  InformaOperaciones(nombre, "operaciones realizadas");
  if (r == 0 || Cfg_ErroresSintaxis() > 0) {
    MensajePrograma(nombre, ": Error(es) de sintaxis.");
    return 3;
  }
  MensajePrograma(nombre, ": Error(es) en ejecucion.");
  return 4;
}
