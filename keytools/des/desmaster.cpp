// desmaster: installs the master key of the DES key store, or changes it.
// Both keys are read from the standard input (never from the command line,
// never echoed): "desmaster - -".
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/ckds_rutas.h"
#include "keystore/des.h"
#include "keytools/comun/herramientas.h"

namespace {

// Holds a usable name until main sets it from argv[0]; Ayuda, Uso and the --help lambda read it
// from here.
const char* g_prog = "desmaster";

// The usage lines: the refusals print them on the error stream, "--help"
// on the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\nUso : %s - -\n", g_prog);
  std::fprintf(f, "Siendo :\n");
  std::fprintf(f, "\t- : la clave se lee de la entrada estandar (sin eco), %u caracteres en formato hexadecimal.\n",
               32u);
  std::fprintf(f, "\t    Para un fichero nuevo, la Clave Maestra y su repeticion; para uno existente,\n");
  std::fprintf(f, "\t    la Clave Maestra anterior y la nueva.\n");
}

// Ends the process, so callers need no return after it; the status -1 is seen by a shell as 255.
[[noreturn]] void Uso(const char* mensaje) {
  std::fprintf(stderr, "\n%s. Instalacion de la Clave Maestra DES.\n", g_prog);
  std::fprintf(stderr, "%s", mensaje);
  Ayuda(stderr);
  std::exit(-1);
}

// Installs the master key `hex` (then wiped); prints `error` with the
// key-store result when that fails. The result.
int Instala(char* hex, const char* error) {
  // `error` is used as the printf format and must hold exactly one %d, which receives rc.
  const int rc = InstalaClaveMaestraHex(hex);
  if (rc != CKDS_OK) std::printf(error, rc);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  if (argc != 3) Uso("Numero de argumentos invalido.\n");
  if (std::strcmp(argv[1], "-") != 0 || std::strcmp(argv[2], "-") != 0)
    Uso("Las claves no se admiten en la linea de comandos: se leen de la entrada estandar.\n");

  // Tested before any key is asked for, so the operator does not type them in vain while the store
  // is locked.
  if (!CkdsBloqueoLibre()) {
    std::printf("ERROR: El fichero %s esta bloqueado. Asegurese de tener detenido QUIrven.\n", CKDS_FICHERO);
    return 12;
  }

  struct stat st {};
  // A missing file and an empty one both count as a new store, which decides what the two typed
  // lines mean.
  const bool existe = ::stat(CkdsRutaAlmacen().c_str(), &st) == 0 && st.st_size > 0;
  char clave[2][40] = {};
  const char* preguntas[2] = {existe ? "Clave Maestra anterior: " : "Clave Maestra: ",
                              existe ? "Nueva Clave Maestra: " : "Repita la Clave Maestra: "};
  // clave[0] is the current key, or the first typing for a new store; clave[1] is the new key, or
  // the repetition. Both must pass the format check before either is compared.
  for (int i = 0; i < 2; ++i) {
    if (!LeeLinea(preguntas[i], clave[i], sizeof clave[i], false)) Uso("Falta la clave en la entrada estandar.\n");
    const int v = ValidaClaveHex(clave[i]);
    if (v == 1) Uso("Longitud incorrecta.\n");
    if (v == 2) Uso("Caracter incorrecta.\n");
  }

  int rc;
  if (existe) {
    if (std::strcmp(clave[0], clave[1]) == 0) {
      std::printf("ERROR: La nueva Clave Maestra no puede ser igual a la anterior\n");
      DesBorra(clave, sizeof clave);
      return 12;
    }
    // Zero means that every byte has odd parity: 01, with one bit set, is accepted, while 03, with
    // two, is refused. Only the new key is tested, as the former one just has to match the
    // installed key.
    if (ByteParidadPar(clave[1]) != 0) {
      std::printf("ERROR: La Nueva Clave Maestra ha de tener paridad impar\n");
      DesBorra(clave, sizeof clave);
      return 12;
    }
    // The operator must prove knowledge of the current key before anything is installed; a result
    // of 2 means that no master key is loaded, and other nonzero values that it differs.
    const int cmp = ComparaClaveMaestraHex(clave[0]);
    if (cmp != 0) {
      std::printf("ERROR: Clave Maestra indicada es incorrecta (%s)\n", cmp == 2 ? "no cargada" : "diferente");
      DesBorra(clave, sizeof clave);
      return 12;
    }
    rc = Instala(clave[1], "ERROR: No se ha modificado nueva Clave Maestra\nRetorno=%d\n");
    DesBorra(clave, sizeof clave);
    // The key-store result becomes the exit status, apart from the 12 used for refusals made here.
    if (rc != CKDS_OK) return rc;
    std::printf("La Clave Maestra anterior se ha dado de baja.\n");
    std::printf("La Clave Maestra ha sido instalada correctamente.\n");
    return 0;
  }
  // With no earlier key to compare against, typing it twice is what catches a slip before it
  // becomes the master key.
  if (std::strcmp(clave[0], clave[1]) != 0) {
    std::printf("ERROR: La Clave Maestra y su repeticion no coinciden.\n");
    DesBorra(clave, sizeof clave);
    return 12;
  }
  const int par = ByteParidadPar(clave[0]);
  // A nonzero result is the number of the offending byte, shown to the operator in the message.
  if (par != 0) {
    std::printf("ERROR: la Clave Maestra no tiene paridad impar (byte %d)\n", par);
    DesBorra(clave, sizeof clave);
    return 12;
  }
  rc = Instala(clave[0], "ERROR: No creado Fichero Claves DES. Retorno=%d\n");
  // Instala wipes just the copy it was given; the repetition in clave[1] is still there, so the
  // whole array is cleared before rc is tested.
  DesBorra(clave, sizeof clave);
  if (rc != CKDS_OK) return rc;
  std::printf("Se ha creado correctamente fichero de claves DES.\n");
  std::printf("La Clave Maestra ha sido instalada correctamente.\n");
  return 0;
}
