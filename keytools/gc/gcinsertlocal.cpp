// gcinsertlocal: records that a key or confirmation file emitted by this
// installation has left (its version moves on from "not sent").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "keytools/comun/herramientas.h"
#include "platform/claves/claves.h"
#include "platform/utiles/version.h"

namespace {

const char* g_prog = "gcinsertlocal";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f,
               "\n%s. Utilidad de insercion de un fichero local de claves o de confirmacion\n de QUIrven/GC.\n", g_prog);
  Banner(0);
  std::fprintf(f, "\nUso   :\t%s -f <fichero>", g_prog);
  std::fprintf(f, "\nOpciones:\n");
  std::fprintf(f, "\t-f <fichero> : Obligatorio. Fichero de claves o confirmacion emitido.\n");
}

[[noreturn]] void Uso(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_prog, mensaje.c_str());
  Ayuda(stderr);
  std::exit(-1);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  std::string fichero;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] == '\0') Uso(std::string("Opcion ilegal -- ") + a);
    if (AsciiMinuscula(a[1]) != 'f') Uso(std::string("Opcion ilegal -- ") + a[1]);
    if (i + 1 >= argc || std::strlen(argv[i + 1]) >= 256) Uso("Error - falta el fichero");
    fichero = argv[++i];
  }
  if (fichero.empty()) Uso("Falta el parametro '[Fichero]'");
  GCInit();
  InfoFicheroGC info{};
  const int rc = GCEnviadoFicheroIntercambio(fichero.c_str(), &info);
  if (rc != 0) {
    char t[256];
    GCDameTextoError(rc, t, sizeof t);
    std::printf("Error:%d al Incorporar el fichero %s.\n%s\n", rc, fichero.c_str(), t);
    return rc;
  }
  std::printf("Se ha actualizado la clave de version %s con fecha de creacion:%s.\n", info.version, info.fecha);
  return 0;
}
