// rsagen: generates RSA key pairs in the installation's key directory.
// Private key files are written as PKCS#8 under the key-file password of
// the installation's local entity. A key file already under an alias is
// kept beside the new one ("<alias>.anterior", then ".anterior.2", ...) and
// named in the output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A key file already under `alias` is kept beside it: linked under the
// first free name "<alias>.anterior", "<alias>.anterior.2", ... (a link is
// never made over an existing name, so an earlier kept key stays) and then
// unlinked from `alias`, without following links. The kept name, or empty
// when there was nothing to keep; false when it could not be kept.
bool GuardaAnterior(const char* alias, std::string* guardada, std::string* error) {
  guardada->clear();
  const int dir = ::open(PKEY_GetStore(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    *error = std::string(PKEY_GetStore()) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = true;
  if (::fstatat(dir, alias, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ok = false;
    for (int n = 1; n <= 999 && !ok; ++n) {
      const std::string nombre = std::string(alias) + ".anterior" + (n == 1 ? "" : "." + std::to_string(n));
      if (::linkat(dir, alias, dir, nombre.c_str(), 0) == 0) {
        ok = ::unlinkat(dir, alias, 0) == 0;
        if (ok) *guardada = nombre;
        else *error = std::string(alias) + ": " + std::strerror(errno);
        if (!ok) ::unlinkat(dir, nombre.c_str(), 0);
        break;
      }
      if (errno != EEXIST) {
        *error = nombre + ": " + std::strerror(errno);
        break;
      }
    }
    if (!ok && error->empty()) *error = std::string(alias) + ": sin nombre libre para guardar la clave anterior";
  } else if (errno != ENOENT) {
    ok = false;
    *error = std::string(alias) + ": " + std::strerror(errno);
  }
  ::close(dir);
  return ok;
}

// Puts a kept key back under `alias` after a failed write (the failed
// file, if any, removed first).
void RestauraAnterior(const char* alias, const std::string& guardada) {
  const int dir = ::open(PKEY_GetStore(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  ::unlinkat(dir, alias, 0);
  if (::linkat(dir, guardada.c_str(), dir, alias, 0) == 0) ::unlinkat(dir, guardada.c_str(), 0);
  ::close(dir);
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
    if (alias[0] == '\0' || std::strchr(alias, '/') != nullptr) {
      std::printf("%s: alias invalido\n", alias);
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
    if (!GuardaAnterior(alias, &guardada, &error)) {
      std::printf("%s: no se guarda la clave existente, no se genera otra: %s\n", alias, error.c_str());
      QVNCR_PKEY_free(key);
      rc = 2;
      continue;
    }
    if (QVNCR_PKEY_write(key, nullptr, alias, 0, password.c_str(), err) == 1) {
      if (guardada.empty()) std::printf("%s: OK\n", alias);
      else std::printf("%s: OK (la clave anterior queda en %s/%s)\n", alias, PKEY_GetStore(), guardada.c_str());
    } else {
      std::printf("%s: %s\n", alias, err);
      if (!guardada.empty()) RestauraAnterior(alias, guardada);
      rc = 2;
    }
    QVNCR_PKEY_free(key);
  }
  QVNCR_End();
  return rc;
}
