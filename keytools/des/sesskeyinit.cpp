// sesskeyinit: gives a protocol-edition session profile a new session key.
// The key goes at +236 under the transport key; the check blocks at +244,
// +252 and +260 are the default buffer key, each enciphered on its own under
// the new session key, so the converters and the engine of both ends find
// the default key there.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/misc/salida_local.h"
#include "keystore/ckds.h"
#include "keystore/clave_defecto.h"
#include "keystore/des.h"
#include "keytools/comun/herramientas.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/version.h"

int main(int argc, char** argv) {
  SalidaEnLocale();
  const char* prog = NombrePrograma(argv[0]);
  char sesion[64] = {};
  if (argc == 2) {
    std::snprintf(sesion, sizeof sesion, "%s", argv[1]);
    StrTrimBlanks(sesion, sizeof sesion);
  }
  const bool ayuda = argc == 2 && std::strcmp(argv[1], "--help") == 0;
  if (argc != 2 || ayuda || sesion[0] == '\0' || std::strlen(argv[1]) >= sizeof sesion) {
    std::fprintf(stderr, "\n%s. Utilidad de inicializacion de Claves Quirven.\n", prog);
    Banner(0);
    if (!ayuda) std::fprintf(stderr, "Sintaxis incorrecta");
    std::fprintf(stderr, "\nUso : %s <sesion#>\n", prog);
    return ayuda ? 0 : -1;
  }
  Perfil_sesion ps{};
  if (LeerPerfilSesion(sesion, nullptr, &ps) != 0) {
    if (errno == 0) errno = ENOENT;
    std::perror("No existe perfil de la sesion");
    return 1;
  }
  DesBlock hmk_form{}, transporte{}, defecto{};
  int rc = carga_hmk();
  if (rc == CKDS_OK) rc = GenDesKey(&hmk_form, &transporte, CKDS_LABEL_TRANSPORTE);
  if (rc != CKDS_OK || !ClaveDesDefectoBloque(&defecto)) {
    std::fprintf(stderr, "Error de criptografia: %s %s\n", rc != CKDS_OK ? CkdsTextoError(rc) : "QVN_DES_DEFECTO invalida",
                 CkdsDetalleError());
    return 2;
  }
  unsigned char bloque[32];
  BlockToBytes(&transporte, bloque);
  for (int i = 1; i < 4; ++i) {
    BlockToBytes(&defecto, bloque + 8 * i);
    if (CifrarDES(&hmk_form, bloque + 8 * i, 8, nullptr, CKDS_MODO_CBC) != CKDS_OK) rc = -1;
  }
  DesBorra(&defecto, sizeof defecto);
  DesBorra(&hmk_form, sizeof hmk_form);
  if (rc != CKDS_OK) {
    std::fprintf(stderr, "Error de criptografia\n");
    return 2;
  }
  std::memcpy(ps.clave_kek, bloque, 8);
  std::memcpy(ps.clave_emision, bloque + 8, 8);
  std::memcpy(ps.clave_recepcion, bloque + 16, 8);
  std::memcpy(ps.clave_reserva, bloque + 24, 8);
  if (ModificarPerfilSesion(sesion, &ps) != 0) {
    if (errno == 0) errno = EIO;
    std::perror("Error al anadir perfil sesion");
    return 3;
  }
  return 0;
}
