// gcprofmigrate: migrates an old key-management profile file into
// subsystems, running convrsa (fork and exec, no shell) for their keys.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/estado/envvars.h"
#include "common/misc/salida_local.h"
#include "keytools/comun/herramientas.h"
#include "keytools/gc/perfil_gc_antiguo.h"
#include "platform/claves/claves.h"
#include "platform/utiles/version.h"

namespace {

// Reads the old profile entry by entry, builds a SubsistemaGC from each usable one and has the
// library generate it. main gathers the options into Opciones and passes them to MigraPerfilesGC,
// where LeeEntrada brings either file layout to the common Entrada, so the rest of the loop does
// not depend on the layout. Convrsa migrates the keys before their subsystem is generated, and a
// version whose key fails is left out. The result depends on whether the loop reached the end of
// the file: leaving it earlier gives -2.
const char* g_prog = "gcprofmigrate";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "%s ", g_prog);
  Banner(0);
  std::fprintf(f, "\nComando de migracion de perfiles QUIrven/GC\n");
  std::fprintf(f, "\nUso: %s [ -w ] [ -a ] fichero\n", g_prog);
  std::fprintf(f, "    -w  : Fichero de perfiles SO Windows\n");
  std::fprintf(f, "    -a  : Continua tras una clave activa no migrada\n");
  std::fprintf(f, "fichero : Fichero a convertir\n");
}

[[noreturn]] void Uso(const char* opcion, const char* mensaje) {
  std::fprintf(stderr, "\n%s: %s %s\n", g_prog, opcion, mensaje);
  Ayuda(stderr);
  std::exit(1);
}

// The stored fields may fill their whole width with no terminator, so the length is bounded by n
// and stops at the first NUL if there is one.
std::string Campo(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Both bounds are inclusive; a minimum of 0 lets the empty string through, which the error message
// below relies on.
bool Alfanumerico(const std::string& s, size_t minimo, size_t maximo) {
  if (s.size() < minimo || s.size() > maximo) return false;
  for (char c : s) {
    if (!AsciiEsAlfanumerico(c)) return false;
  }
  return true;
}

// Runs <home>/bin/convrsa with `args`; its exit status (0 migrated), or -1.
int Convrsa(const std::vector<std::string>& args) {
  const std::string prog = EnvDirHome() + "/bin/convrsa";
  // Flushed before the fork so that what this process has already printed comes out ahead of
  // convrsa's own lines on the same streams.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The pointers refer to prog and args, which outlive the execv call; execv needs the list
    // closed by a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers inherited from the parent, and
    // 127, being non-zero, counts as a key not migrated.
    _exit(127);
  }
  int st = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again instead of
  // giving up the status.
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and is reported as -1, which callers treat like
  // any other failure.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Opciones {
  bool windows = false;
  bool seguir = false;
  std::string fichero;
};

// One entry in the layout's terms.
struct Entrada {
  char tipo_entrada, tipo, letra, firmante, marca;
  std::string local, remoto, descripcion, label_remota, label_local, aplicacion;
  struct {
    int estado, version;
    std::string creacion, modificacion;
  } v[3];
};

// E is one of the packed layouts, so one fread fills it exactly. False when less than a whole
// entry could be read, leaving *out untouched.
template <class E>
bool LeeEntrada(FILE* f, Entrada* out) {
  E e{};
  if (std::fread(&e, 1, sizeof e, f) != sizeof e) return false;
  out->tipo_entrada = e.tipo_entrada;
  out->tipo = e.tipo;
  out->letra = e.letra;
  out->firmante = e.firmante;
  out->marca = e.marca;
  out->local = Campo(e.local, sizeof e.local);
  out->remoto = Campo(e.remoto, sizeof e.remoto);
  out->descripcion = Campo(e.descripcion, sizeof e.descripcion);
  out->label_remota = Campo(e.label_remota, sizeof e.label_remota);
  out->label_local = Campo(e.label_local, sizeof e.label_local);
  out->aplicacion = Campo(e.aplicacion, sizeof e.aplicacion);
  for (int i = 0; i < 3; ++i) {
    // Byte-swapped numbers are put right here: a version 2 stored as 0x02000000 (33554432) is
    // above 256 and becomes 2, while a plain 2 stays as it is.
    out->v[i].estado = NumeroGCAntiguo(e.versiones[i].estado);
    out->v[i].version = NumeroGCAntiguo(e.versiones[i].version);
    out->v[i].creacion = Campo(e.versiones[i].creacion, sizeof e.versiones[i].creacion);
    out->v[i].modificacion = Campo(e.versiones[i].modificacion, sizeof e.versiones[i].modificacion);
  }
  return true;
}

// Returns 0 when the entries ran out, -2 when the file cannot be opened or the loop stopped before
// its end. Entries skipped on the way, and subsystems the library refused, are reported on stderr
// but do not change the result.
int MigraPerfilesGC(const Opciones& o) {
  FILE* f = std::fopen(o.fichero.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "\n%s: %s %s\n", g_prog, o.fichero.c_str(), ":error al abrir para leer");
    return -2;
  }
  Environment env{};
  EnvLookup(&env);
  GCInit();
  bool fin_fichero = false;
  for (;;) {
    Entrada e{};
    const bool leida = o.windows ? LeeEntrada<EntradaGCWin>(f, &e) : LeeEntrada<EntradaGCUnix>(f, &e);
    if (!leida) {
      fin_fichero = true;
      break;
    }
    // The mark is tested before anything else in the entry is used. One that is neither 'A' nor
    // 'B' leaves the loop with fin_fichero still false, so the run ends as incomplete.
    if (e.marca == 'B') continue;
    if (e.marca != 'A') break;
    const char* l = e.local.c_str();
    const char* r = e.remoto.c_str();
    if (e.tipo_entrada != 0) {
      std::fprintf(stderr, "WARNING %c-%s-%s: Tipo %2X no migrado\n", e.letra, l, r,
                   static_cast<unsigned>(static_cast<unsigned char>(e.tipo_entrada)));
      continue;
    }
    const bool remoto = e.tipo == 'R';
    // An 'L' entry counts as own only with the reserved remote code. With another remote code it
    // is still generated, but convrsa is not run for its versions.
    const bool propio = e.tipo == 'L' && e.remoto == GC_REMOTO_PROPIO;
    const std::string label = remoto ? e.label_remota : e.label_local;
    // Codes and labels reach file names and convrsa's arguments: checked first.
    if ((e.tipo != 'L' && e.tipo != 'R') || !Alfanumerico(e.local, 9, 9) || !Alfanumerico(e.remoto, 9, 9) ||
        !AsciiEsAlfanumerico(e.letra) || !Alfanumerico(label, 1, 12)) {
      // Parts that failed the check may hold unprintable bytes, so each is shown only if it is
      // plain text and otherwise as '?'.
      std::fprintf(stderr, "ERROR %c-%s-%s: datos del subsistema invalidos\n",
                   AsciiEsImprimible(e.letra) ? e.letra : '?',
                   Alfanumerico(e.local, 0, 9) ? l : "?", Alfanumerico(e.remoto, 0, 9) ? r : "?");
      if (o.seguir) continue;
      break;
    }
    SubsistemaGC n{};
    n.tipo = e.tipo;
    std::snprintf(n.local, sizeof n.local, "%s", l);
    std::snprintf(n.remoto, sizeof n.remoto, "%s", r);
    n.letra = e.letra;
    std::snprintf(n.descripcion, sizeof n.descripcion, "%s", e.descripcion.c_str());
    std::snprintf(n.label, sizeof n.label, "%s", label.c_str());
    n.firmante = e.firmante;
    std::snprintf(n.aplicacion, sizeof n.aplicacion, "%s", e.aplicacion.c_str());
    bool migrada = true;
    // Next free slot in the new subsystem. It advances only for versions kept, so if slots 0 and 2
    // survive they land in 0 and 1, with no gap.
    int destino = 0;
    for (int i = 0; i < 3; ++i) {
      int version = e.v[i].version;
      // Two digits are all the key label has room for: out-of-range numbers become 0, handled
      // below as a version without a key.
      if (version != 0 && (version < 1 || version > 99)) version = 0;
      if (version != 0 && (remoto || propio)) {
        char lv[16];
        // Label plus two-digit version, such as ABC and 7 giving ABC07. At most 12 + 2 = 14
        // characters, which is also the label width in ckds.rsa.
        std::snprintf(lv, sizeof lv, "%s%02d", label.c_str(), version);
        // A remote subsystem needs just the public key. An own one passes the same label as
        // private and public, with the local code whose password protects the private key file.
        const int rc = remoto ? Convrsa({lv}) : Convrsa({std::string("-p") + lv, std::string("-l") + l, lv});
        if (rc != 0) version = 0;
      }
      if (version == 0) {
        // No version and no state: the slot was empty, so nothing is reported.
        if (e.v[i].estado == 0) continue;
        const bool activa = e.v[i].estado == GC_ESTADO_ACTIVA || e.v[i].estado == GC_ESTADO_ACTIVA_PROPIA;
        std::fprintf(stderr, "%s %c-%s-%s: Clave %d no migrada\n", activa ? "ERROR" : "WARNING", e.letra, l, r, i);
        // Losing an active key blocks the whole subsystem; losing one in another state costs only
        // that version.
        if (activa) migrada = false;
        continue;
      }
      VersionClaveGC v{};
      v.estado = static_cast<int16_t>(e.v[i].estado);
      v.version = static_cast<int16_t>(version);
      // In bits: the moduli in ckds.rsa take 128 bytes, 128 * 8 = 1024.
      v.longitud = 1024;
      std::snprintf(v.creacion, sizeof v.creacion, "%s", e.v[i].creacion.c_str());
      std::snprintf(v.modificacion, sizeof v.modificacion, "%s", e.v[i].modificacion.c_str());
      GCPonVersion(&n, destino++, v);
    }
    // The subsystem is not generated, though key files convrsa already wrote for its other slots
    // remain. With -a the next entry is tried; without it the run stops here.
    if (!migrada) {
      if (o.seguir) continue;
      break;
    }
    const int rc = GCGenerarSubsistema(&n);
    if (rc == 0) {
      std::printf("%c-%c-%s-%s: OK\n", n.tipo, n.letra, l, r);
    } else {
      char t[256];
      GCDameTextoError(rc, t, sizeof t);
      std::fprintf(stderr, "WARNING %c-%s-%s: %s\n", n.letra, l, r, t);
    }
  }
  std::fclose(f);
  if (fin_fichero) return 0;
  std::fprintf(stderr, "ERROR: No se han migrado todos los subsistemas.\n");
  return -2;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  Opciones o;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '-') {
      if (std::strcmp(a, "-w") == 0) {
        o.windows = true;
      } else if (std::strcmp(a, "-a") == 0) {
        o.seguir = true;
      } else {
        Uso(a, ": argumento invalido");
      }
    } else {
      o.fichero = a;
    }
  }
  if (o.fichero.empty()) Uso("", "debe indicar el fichero de perfiles a migrar");
  // The -2 of a failed migration reaches the shell as status 254, since only the low eight bits
  // are kept.
  return MigraPerfilesGC(o);
}
