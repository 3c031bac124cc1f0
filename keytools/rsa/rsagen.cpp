// rsagen: generates RSA key pairs in the installation's key directory.
// Private key files are written as PKCS#8 under the key-file password of
// the installation's local entity. A key file already under an alias is
// kept beside the new one ("<alias>.anterior", then ".anterior.2", ...) and
// named in the output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/estado/envvars.h"
#include "common/misc/salida_local.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/env_passwd.h"
#include "keytools/comun/herramientas.h"
#include "platform/claves/fichero_clave.h"

namespace {

const char* g_prog = "rsagen";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "%s ", g_prog);
  std::fprintf(f, "\nComando para la generacion de claves RSA\n");
  std::fprintf(f, "\nUso: %s [ -n<#> ] [--] alias\n", g_prog);
  std::fprintf(f, "    -- : Fin de opciones. El resto de argumentos son alias de claves\n");
  std::fprintf(f, "    -n<#>: Numero de bits de las claves RSA (2048 por defecto)\n");
  std::fprintf(f, "alias: Ids de las claves a generar\n");
}

[[noreturn]] void Uso(const char* opcion, const char* mensaje) {
  if (opcion != nullptr) std::fprintf(stderr, "\n%s: %s %s\n\n", g_prog, opcion, mensaje);
  Ayuda(stderr);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  int bits = 2048;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (AsciiMinuscula(argv[i][1]) != 'n') Uso(argv[i], ": argumento invalido");
    char* fin = nullptr;
    const long n = std::strtol(argv[i] + 2, &fin, 10);
    if (argv[i][2] == '\0' || *fin != '\0' || (n != 1024 && n != 2048 && n != 4096))
      Uso(argv[i], "con -n debe indicar 1024, 2048 0 4096");
    bits = static_cast<int>(n);
  }
  if (i >= argc) return 0;
  QVNCR_Init();
  if (PKEY_SetStore(EnvDirDatos().c_str()) != 0) {
    std::printf("%s: directorio de claves invalido\n", g_prog);
    return 2;
  }
  const std::string local = CodigoLocal();
  const char* pw = env_passwd(local.c_str());
  if (pw == nullptr) {
    std::printf("%s: sin perfil local, no hay clave de fichero para la clave privada\n", g_prog);
    return 2;
  }
  const std::string password = pw;
  int rc = 0;
  for (; i < argc; ++i) {
    const char* alias = argv[i];
    char err[QVNCR_ERR_SIZE];
    // The rule of the names profiles give a key: one they cannot name is
    // refused before anything is made.
    if (const std::string motivo = MotivoNombreClave(alias); !motivo.empty()) {
      std::printf("%s: alias invalido: %s\n", alias, motivo.c_str());
      rc = 2;
      continue;
    }
    EVP_PKEY* key = QVNCR_PKEY_new_rsa(bits, err);
    if (key == nullptr) {
      std::printf("%s[%d]: %s\n", alias, bits, err);
      rc = 2;
      continue;
    }
    // A key already under this alias is never lost: it is kept beside the
    // new one, and the output names where.
    std::string guardada, error;
    if (EscribeClave(key, nullptr, alias, false, password.c_str(), &guardada, &error)) {
      if (guardada.empty()) std::printf("%s: OK\n", alias);
      else std::printf("%s: OK (%s)\n", alias, AvisoClaveGuardada(nullptr, guardada).c_str());
    } else {
      std::printf("%s: %s\n", alias, error.c_str());
      rc = 2;
    }
    QVNCR_PKEY_free(key);
  }
  QVNCR_End();
  return rc;
}
