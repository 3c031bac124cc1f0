// verinfo: prints the version of the system and the product identification
// of the local profile.
//
// Exit status: 0; 255 when the local profile cannot be read.
#include <cstdio>

#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "platform/perfil/perfil.h"

int main(int argc, char** argv) {
  SalidaEnLocale();
  SinArgumentos(argc, argv, "Uso: verinfo\n\tSin argumentos: version del producto y del perfil local.\n");
  std::printf("Quirven v%d.%d.%d.%d\n", 5, 2, 1, 10);
  std::fflush(stdout);
  Perfil_local local;
  if (LeerPerfilLocal(&local) != 0) return 255;
  // Each product field is 16 bytes and need not end with a zero byte.
  std::printf("ProductId: %.16s %.16s %.16s %.16s\n", local.id_producto[0], local.id_producto[1],
              local.id_producto[2], local.id_producto[3]);
  return 0;
}
