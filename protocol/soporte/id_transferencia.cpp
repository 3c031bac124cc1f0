/*
 * Converts a transfer identifier between its record and the packed bytes of a call's user data.
 * Writing and reading take opposite sides: the code B that TID_Format puts first in the long form
 * comes back from TID_Scan as code A, and the short form's code A comes back as code B. CUD_Leer
 * picks the form and leaves the reading to TID_Scan.
 */
#include "protocol/soporte/id_transferencia.h"

#include <cstdio>
#include <cstring>

#include "platform/utiles/bcd.h"
#include "protocol/soporte/unidad.h"

int TID_Format(const T_Id_Transporte* id, unsigned char* salida) {
  if (id->tipo == kIdTransporteLargo) {
    EmpaquetarEntidad(id->codigo_b, salida);
    EmpaquetarEntidad(id->codigo_a, salida + 6);
    std::memcpy(salida + 12, id->aplic, 6);
    return kLongTidLargo;
  }
  if (id->tipo == kIdTransporteCorto) {
    EmpaquetarEntidad(id->codigo_a, salida);
    char digitos[9];
    digitos[0] = id->prefijo;
    std::memcpy(digitos + 1, id->codigo_a + 1, 7);
    digitos[8] = 0;
    // Overwrites digits the entity packing has just written, so it must come after it. Code
    // "A1234567B" with prefix '5' packs "51234567".
    PackBCD(digitos, salida + 1, 8);
    std::memcpy(salida + 6, id->aplic, 6);
    return kLongTidCorto;
  }
  return 0;
}

int TID_Scan(const unsigned char* datos, int longitud, T_Id_Transporte* id) {
  char codigo[10];
  if (id->tipo == kIdTransporteLargo && longitud == kLongTidLargo) {
    DesempaquetarEntidad(datos, codigo);
    std::memcpy(id->codigo_a, codigo, 9);
    DesempaquetarEntidad(datos + 6, codigo);
    std::memcpy(id->codigo_b, codigo, 9);
    std::memcpy(id->aplic, datos + 12, 6);
    return 1;
  }
  if (id->tipo == kIdTransporteCorto && longitud == kLongTidCorto) {
    DesempaquetarEntidad(datos, codigo);
    std::memcpy(id->codigo_b, codigo, 9);
    char digitos[9];
    UnpackBCD(datos + 1, 8, 8, digitos);
    id->prefijo = digitos[0];
    std::memcpy(id->aplic, datos + 6, 6);
    return 1;
  }
  return 0;
}

int CUD_Leer(const unsigned char* cud, int longitud, T_Id_Transporte* id) {
  if (longitud >= 2 && cud[1] == kMarcaCudLargo) {
    id->tipo = kIdTransporteLargo;
    return TID_Scan(cud + 2, longitud - 2, id);
  }
  id->tipo = kIdTransporteCorto;
  // Two leading bytes and the end byte are taken off: 15 - 3 gives the 12 that TID_Scan demands.
  if (longitud >= 3 && cud[1] == kMarcaCudCorto) return TID_Scan(cud + 2, longitud - 3, id);
  return 0;
}

void TID_Sprint(char* texto, const T_Id_Transporte* id) {
  // Each field prints at most 16 characters, so the longest text takes 3 * 16 + 2 dashes + NUL =
  // 51 bytes.
  if (id->tipo == kIdTransporteLargo)
    std::snprintf(texto, 64, "%.16s-%.16s-%.16s", id->codigo_a, id->codigo_b, id->aplic);
  else if (id->tipo == kIdTransporteCorto)
    std::snprintf(texto, 64, "%2X-%.16s-%.16s", static_cast<unsigned char>(id->prefijo), id->codigo_b, id->aplic);
  else
    texto[0] = 0;
}
