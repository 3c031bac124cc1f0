// rsaexport: prints the public modulus and exponent of a key pair of the
// key directory, each right-aligned with zeros in twice the key's size.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/estado/envvars.h"
#include "common/misc/salida_local.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/env_passwd.h"
#include "keytools/comun/herramientas.h"

// Resolves one key alias to its pair, exports modulus and exponent as text and prints both with no
// separator or newline. Since each field fills exactly ancho characters, a reader splits the
// output at its middle. Errors also go to standard output, after the alias, so the exit code tells
// them from a key.
int main(int argc, char** argv) {
  SalidaEnLocale();
  const char* prog = NombrePrograma(argv[0]);
  const bool ayuda = argc == 2 && std::strcmp(argv[1], "--help") == 0;
  if (argc != 2 || ayuda) {
    std::fprintf(stderr, "%s ", prog);
    std::fprintf(stderr, "\nComando para la exportacion de claves RSA\n");
    std::fprintf(stderr, "\nUso: %s alias\n", prog);
    std::fprintf(stderr, "alias: Ids de la clave a exportar\n");
    return ayuda ? 0 : 1;
  }
  const char* alias = argv[1];
  // PKEY_SetStore is not given err, so its failure prints this initial text.
  char err[QVNCR_ERR_SIZE] = "directorio de claves invalido";
  QVNCR_Init();
  if (std::strchr(alias, '/') != nullptr || PKEY_SetStore(EnvDirDatos().c_str()) != 0) {
    std::printf("%s: %s\n", alias, std::strchr(alias, '/') != nullptr ? "alias invalido" : err);
    return 2;
  }
  const std::string local = CodigoLocal();
  const char* pw = env_passwd(local.c_str());
  EVP_PKEY* key = QVNCR_PKEY_read(nullptr, alias, 0, pw, err);
  char m[1025], e[1025];
  if (key == nullptr || QVNCR_PKEY_export_rsa(key, m, e, sizeof m, err) != 1) {
    std::printf("%s: %s\n", alias, err);
    QVNCR_PKEY_free(key);
    return 2;
  }
  // The size must be read before the key is freed. With a size of 256, ancho is 512, and a text of
  // 6 characters gets 506 zeros in front.
  const int ancho = 2 * QVNCR_PKEY_size(key);
  QVNCR_PKEY_free(key);
  for (const char* t : {static_cast<const char*>(m), static_cast<const char*>(e)}) {
    const int largo = static_cast<int>(std::strlen(t));
    for (int k = largo; k < ancho; ++k) std::putchar('0');
    std::fputs(t, stdout);
  }
  std::fflush(stdout);
  QVNCR_End();
  return 0;
}
