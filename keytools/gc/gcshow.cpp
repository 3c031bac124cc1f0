// gcshow: lists key-management subsystems, or shows the key versions of one.
// Exit 0 shown; 1 after a usage error or when the subsystems cannot be read
// or the one asked for is not there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "keytools/comun/herramientas.h"
#include "platform/claves/claves.h"
#include "platform/perfil/limites.h"
#include "platform/utiles/version.h"

namespace {

// Turns the options into a SubsistemaGC used as a search filter and queries the library with it.
// When local code, remote code and letter are all given, main looks up that one subsystem and
// prints its key versions; with any of them absent, ListaSubsistemasGC prints one line per match.
// Both paths need GCInit first, and both use Texto to word the library's error codes.
const char* g_prog = "gcshow";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\n\n%s. Muestra las claves de un Subsistema Quirven/GC.\n", g_prog);
  Banner(0);
  std::fprintf(f, "\nUso : %s [-L | -R] [-l<local>] [-r<remoto>] [-s<subsistema>]\n", g_prog);
  std::fprintf(f, "\nSiendo :\n");
  std::fprintf(f, "  -L        :\tSubsistema propio\n");
  std::fprintf(f, "  -R        :\tSubsistema remoto\n");
  std::fprintf(f, "  -l<local> :\tCodigo Quirven de entidad local\n");
  std::fprintf(f, "  -r<remoto>:\tCodigo Quirven de entidad remota\n");
  std::fprintf(f, "  -s<subsistema> :\tNuevo subsistema Quirven/GC\n");
}

[[noreturn]] void Uso(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_prog, mensaje.c_str());
  Ayuda(stderr);
  std::exit(1);
}

std::string Texto(int code) {
  char t[256];
  GCDameTextoError(code, t, sizeof t);
  return t;
}

// Lists the subsystems matching the filter: type, codes, letter and the
// newest active version. 0 or the library's code.
int ListaSubsistemasGC(const SubsistemaGC& filtro) {
  // Static because 1024 records would weigh on the stack; the function is therefore not reentrant.
  static SubsistemaGC subs[1024];
  const int n = GCConsultarSubsistema(&filtro, 1024, subs);
  if (n < 0) {
    std::printf("[ERROR][GCConsulta][%s]\n", Texto(n).c_str());
    return n;
  }
  std::printf("T Local     Remoto    Sub V_Activa\n");
  for (int i = 0; i < n; ++i) {
    const SubsistemaGC& r = subs[i];
    std::printf("%c %s %s  %c  ", r.tipo, r.local, r.remoto, r.letra);
    int activa = 0;
    for (int s = 0; s < GC_VERSIONES; ++s) {
      const VersionClaveGC v = GCVersion(r, s);
      // A later slot replaces an earlier one: with versions 3 and 4 active in slots 0 and 1, the
      // line shows 4. With none active the column stays blank.
      if (v.version != 0 && (v.estado == GC_ESTADO_ACTIVA || v.estado == GC_ESTADO_ACTIVA_PROPIA)) activa = v.version;
    }
    if (activa != 0) std::printf("%u", static_cast<unsigned>(activa));
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  // Starts zeroed, and a field left empty does not narrow the search.
  SubsistemaGC filtro{};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') Uso(std::string("Opcion ilegal -- ") + a[0]);
    switch (a[1]) {
      case 'L': filtro.tipo = 'L'; break;
      case 'R': filtro.tipo = 'R'; break;
      case 'l':
        // The length is checked before the copy, because snprintf would silently cut a long code
        // and the query would then look for a different entity.
        if (const std::string m = MotivoLimite("-l (local)", a + 2, kLimiteCodigoEntidad); !m.empty())
          Uso(m + ": " + (a + 2));
        std::snprintf(filtro.local, sizeof filtro.local, "%s", a + 2);
        break;
      case 'r':
        if (const std::string m = MotivoLimite("-r (remoto)", a + 2, kLimiteCodigoEntidad); !m.empty())
          Uso(m + ": " + (a + 2));
        std::snprintf(filtro.remoto, sizeof filtro.remoto, "%s", a + 2);
        break;
      case 's':
        // The letter must be attached to the option and be a single character: -sA is accepted, -s
        // and -sAB are refused.
        if (std::strlen(a + 2) != 1) Uso(std::string("-s (subsistema): una letra: ") + (a + 2));
        filtro.letra = a[2];
        break;
      // A lone '-' has no option letter to show, so the dash itself is printed.
      default: Uso(std::string("Opcion ilegal -- ") + (a[1] != '\0' ? a[1] : '-'));
    }
  }
  GCInit();
  if (filtro.local[0] != '\0' && filtro.remoto[0] != '\0' && filtro.letra != '\0') {
    // Without -L or -R a fully specified subsystem is taken as remote; the listing leaves the type
    // open instead.
    if (filtro.tipo == '\0') filtro.tipo = 'R';
    SubsistemaGC r{};
    const int n = GCConsultarSubsistema(&filtro, 1, &r);
    if (n != 1) {
      // A count of 0 is not an error code, so it is worded as "not found"; negative values already
      // are codes.
      std::printf("[ERROR][GCConsulta][%s]\n", Texto(n < 0 ? n : GC_ERR_NO_ENCONTRADO).c_str());
      return 1;
    }
    for (int s = 0; s < GC_VERSIONES; ++s) {
      const VersionClaveGC v = GCVersion(r, s);
      // Version 0 marks an unused slot. The number printed as Clave is the slot index, so gaps in
      // it are normal.
      if (v.version == 0) continue;
      char estado[GC_TEXTO_ESTADO];
      GCDameTextoEstado(v.estado, estado);
      std::printf("[%c] [Clave %u] [Version %u] [Estado %s]\n", r.letra, static_cast<unsigned>(s),
                  static_cast<unsigned>(v.version), estado);
    }
    return 0;
  }
  // Library codes are folded into 1, as the raw negative value would be cut to eight bits in the
  // exit status.
  return ListaSubsistemasGC(filtro) == 0 ? 0 : 1;
}
