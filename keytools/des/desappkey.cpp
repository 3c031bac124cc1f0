// desappkey: stores an application key typed by the operator (both halves
// without echo) in the DES key store.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/hex.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "keystore/ckds.h"
#include "keystore/ckds_rutas.h"
#include "keystore/des.h"
#include "keytools/comun/herramientas.h"

namespace {

// The length is tested first, so an empty string fails here; that is why main tests k2 for
// emptiness before calling this. HexValor gives a negative value for a character that is not a hex
// digit.
bool Hex16(const char* t) {
  if (std::strlen(t) != 16) return false;
  for (const char* p = t; *p != '\0'; ++p) {
    if (HexValor(*p) < 0) return false;
  }
  return true;
}

// The prompt has no newline, so without the flush a buffered stdout could hold it back while the
// program already waits for input.
void Pregunta(const char* texto) {
  std::printf("%s", texto);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  SinArgumentos(argc, argv,
                "Uso: desappkey\n\tSin argumentos: pide en la entrada estandar el LABEL y las dos mitades de la "
                "Clave de Aplicacion.\n");
  const char* prog = NombrePrograma(argv[0]);
  std::fprintf(stderr, "\n%s. Incorporacion en %s de una Clave de Aplicacion.\n", prog, CKDS_FICHERO);

  char label[64] = {};
  int intentos = 0;
  for (;;) {
    Pregunta("Introduzca el LABEL de la Clave-Aplicacion (14 bytes): ");
    if (!LeeLinea(nullptr, label, sizeof label, true)) return 9;
    // Typed text: decoded by the locale into the Latin-1 the store holds.
    std::string latin1, motivo;
    if (!TextoTecleado(label, "LABEL", &latin1, &motivo)) {
      std::printf("ERROR: %s\n", motivo.c_str());
    } else {
      // The decoded text replaces the typed bytes, so the 14 is counted in Latin-1: thirteen
      // letters and an Ñ typed in UTF-8 take 15 bytes but pass as 14.
      std::snprintf(label, sizeof label, "%s", latin1.c_str());
      for (char* p = label; *p != '\0'; ++p) *p = AsciiMayuscula(*p);
      if (std::strlen(label) == 14) break;
      std::printf("ERROR: LABEL de Clave-Aplicacion ha de tener 14 bytes\n");
    }
    // A label that cannot be decoded and one of the wrong length use up the same three attempts.
    if (++intentos == 3) return 9;
  }

  char k1[17] = {}, k2[17] = {};
  intentos = 0;
  for (;;) {
    Pregunta("Teclee la CLAVE-APLICACION #1 (16 caract. en hex.): ");
    if (!LeeLineaMayusculas(k1)) return 9;
    Pregunta("Teclee la CLAVE-APLICACION #2 (16 caract. en hex.): ");
    if (!LeeLineaMayusculas(k2)) return 9;
    // The first half is mandatory; the second may be left empty, which gives a single-length key.
    // An error in either half makes the operator type both again.
    if (!Hex16(k1)) {
      std::printf("ERROR: la CLAVE-APLICACION #1 ha de tener 16 caracteres en hex.\n");
    } else if (k2[0] != '\0' && !Hex16(k2)) {
      std::printf("ERROR: la CLAVE-APLICACION #2 ha de tener 16 caracteres en hex o vacia.\n");
    } else {
      break;
    }
    if (++intentos == 3) {
      DesBorra(k1, sizeof k1);
      DesBorra(k2, sizeof k2);
      return 9;
    }
  }
  char clave[33] = {};
  // Two halves give 32 digits, which with the terminator fill the 33 bytes; an empty second half
  // leaves just 16 digits.
  std::snprintf(clave, sizeof clave, "%s%s", k1, k2);
  DesBorra(k1, sizeof k1);
  DesBorra(k2, sizeof k2);

  int rc = AltaClaveDesNueva(label, clave);
  // From this call CKDS_NO_ENCONTRADA means that the label is already taken, despite its name.
  // Only this result leads to the replacement question; others go to the else branch.
  if (rc == CKDS_NO_ENCONTRADA) {
    std::printf("\nATENCION: Ya existe una clave con dicho label %s\n", label);
    char r[8] = {};
    for (;;) {
      Pregunta("Antes del alta de la nueva Clave, quiere dar de baja la actual ?[S/N]: ");
      // End of input counts as N, so an existing key is replaced only after an explicit S. This
      // loop has no limit of attempts.
      if (!LeeLinea(nullptr, r, sizeof r, true)) {
        r[0] = 'N';
        r[1] = '\0';
      }
      if (std::strlen(r) == 1 && (AsciiMayuscula(r[0]) == 'S' || AsciiMayuscula(r[0]) == 'N')) break;
      std::printf("\nDato incorrecto.  Teclee <S> o <N>.\n");
    }
    if (AsciiMayuscula(r[0]) == 'N') {
      DesBorra(clave, sizeof clave);
      std::printf("\n\nNo se ha dado de baja a la clave. PROCESO de Incorporacion ANULADO.\n");
      return 5;
    }
    std::string guardado;
    rc = AltaClaveDes(label, clave, false, &guardado);
    // Wiped before rc is looked at, so the success and error paths both leave no clear key in this
    // buffer.
    DesBorra(clave, sizeof clave);
    if (rc != CKDS_OK) {
      std::printf("\nERROR en Actualizacion de registro de clave en %s. Retorno =%d\n%s\n", CKDS_FICHERO, rc,
                  CkdsDetalleError());
      return 6;
    }
    if (!guardado.empty()) std::printf("\nLa clave anterior queda en %s.", guardado.c_str());
  } else {
    DesBorra(clave, sizeof clave);
    if (rc != CKDS_OK) {
      std::printf("ERROR en Alta de clave en %s. Retorno alta=%d\n", CKDS_FICHERO, rc);
      return 2;
    }
  }
  std::printf("\n\nLa nueva Clave-Aplicacion ha sido guardada en '%s' correctamente.", CKDS_FICHERO);
  std::printf("\nEl label de dicha clave es %s.\nFIN DE PROCESO CORRECTO.\n", label);
  return 0;
}
