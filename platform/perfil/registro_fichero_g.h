// Emission-file entry of a presentation, `RegistroFicheroG` (312 bytes of
// fixed-width text, NUL-terminated within each width).
#pragma once

#include <cstddef>

inline constexpr char kFicheroGTipo = 'F';
// Highest entry number (ORDEN FICHERO) a presentation can hold.
inline constexpr unsigned long kMaxFicherosPresentacion = 100;

struct RegistroFicheroG {
  char tipo;                  // 0    'F'
  char presentacion[27];      // 1    PRESENTACION
  char nombre_fichero[256];   // 28   NOMBRE FICHERO (pattern, or FF application name);
                              //      a slot whose name begins with a blank is free
  char formato[2];            // 284  'B', 'F', 'H', 'V'
  char longitud_registro[6];  // 286  decimal text
  char alfabeto[2];           // 292  'A', 'E'
  char traducir[2];           // 294  'S' to translate
  char compresion[2];         // 296  'F' compressed, 'N' not
  char delimitador[2];        // 298  'D', 'U', other
  char orden_fichero[12];     // 300  ORDEN FICHERO: entry number 1..100, decimal text
};

static_assert(sizeof(RegistroFicheroG) == 312);
static_assert(offsetof(RegistroFicheroG, presentacion) == 1);
static_assert(offsetof(RegistroFicheroG, nombre_fichero) == 28);
static_assert(offsetof(RegistroFicheroG, formato) == 284);
static_assert(offsetof(RegistroFicheroG, longitud_registro) == 286);
static_assert(offsetof(RegistroFicheroG, alfabeto) == 292);
static_assert(offsetof(RegistroFicheroG, traducir) == 294);
static_assert(offsetof(RegistroFicheroG, compresion) == 296);
static_assert(offsetof(RegistroFicheroG, delimitador) == 298);
static_assert(offsetof(RegistroFicheroG, orden_fichero) == 300);
