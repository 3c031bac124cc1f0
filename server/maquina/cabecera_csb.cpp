/*
 * Turns record 1 of a buffer file into a list of application names and a version number.
 * LeerCabeceraCsb maps the reader's failure to a return code and normalises the name area in
 * place. The CabeceraCsb constructor depends on that: it reads the fixed-width slots as NUL-padded
 * text and keeps its own copies, so lookups do not touch the file again.
 */
#include "server/maquina/cabecera_csb.h"

#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "common/tampon/tampon.h"
#include "convert/lib/csb_clave.h"
#include "platform/utiles/ebcdic.h"
#include "server/core/logger.h"

namespace qvn::srv {

namespace {

constexpr const char* kAmbito = "cabecera_csb";
constexpr int kAreaNombres = CAB_MAX_SESIONES * CAB_LN_SESION;

}  // namespace

int LeerCabeceraCsb(const char* ruta, unsigned char cabecera[CAB_LN]) {
  CabFallo fallo = CAB_FALLO_NINGUNO;
  int longitud = 0;
  const int rc = CAB_LeerDeTampon(ruta, cabecera, &fallo, &longitud);
  if (rc == CAB_TAMPON_SIN_FICHERO) return kCabeceraSinFichero;
  ambito = kAmbito;
  switch (fallo) {
    case CAB_FALLO_NINGUNO:
      break;
    case CAB_FALLO_CONTROL:
      ambito = nullptr;
      return kCabeceraInvalida;
    case CAB_FALLO_LONGITUD:
      _Alarma(1, "[TMP-%s]:longitud de registro invalida (%d)", ruta, longitud);
      return kCabeceraInvalida;
    case CAB_FALLO_REGISTRO1:
      _Alarma(1, "[TMP-%s][REG#1]:error lectura", ruta);
      return kCabeceraInvalida;
    case CAB_FALLO_CLAVE:
      _Alarma(1, "[TMP-%s]:Clave CABECERA invalida", ruta);
      return kCabeceraInvalida;
  }
  ambito = nullptr;
  unsigned char* nombres = cabecera + CAB_OFF_SESIONES;
  // Conversion comes before the blank pass because an EBCDIC blank is 0x40, not the ASCII ' '
  // compared below. The flag byte stays 1 afterwards, so a caller must not convert the names
  // again.
  if (cabecera[CAB_OFF_EBCDIC] == 1) {
    LogInfo(2, "[TMP-%s]:CABECERA EBCDIC\n", ruta);
    EbcdicToAscii(nombres, kAreaNombres);
  }
  for (int i = 0; i < kAreaNombres; ++i) {
    if (nombres[i] == ' ') nombres[i] = 0;
  }
  return kCabeceraLeida;
}

CabeceraCsb::CabeceraCsb(const std::string& ruta_tampon) {
  unsigned char cabecera[CAB_LN];
  if (LeerCabeceraCsb(ruta_tampon.c_str(), cabecera) != kCabeceraLeida) {
    Logger::Log("[CabeceraCsb][%s]:error lectura\n", ruta_tampon.c_str());
    return;
  }
  aplicaciones_.reserve(CAB_MAX_SESIONES);
  for (int i = 0; i < CAB_MAX_SESIONES; ++i) {
    const char* nombre = reinterpret_cast<const char*>(cabecera + CAB_OFF_SESIONES + i * CAB_LN_SESION);
    const std::size_t n = strnlen(nombre, CAB_LN_SESION);
    // The first empty slot ends the list, so names after a gap are not seen.
    if (n == 0) break;
    aplicaciones_.emplace_back(nombre, n);
  }
  uint64_t v = 0;
  // Integer division drops the last digit: an unpacked 410 gives 41. If unpacking fails, the
  // version stays 0 but the names are kept.
  if (BCD_Unpack(cabecera + CAB_OFF_VERSION, 2, &v) == 0) version_ = static_cast<int>(v / 10);
  Logger::Log("[CabeceraCsb][V%d][NSesiones=%d]\n", version_, static_cast<int>(aplicaciones_.size()));
}

bool CabeceraCsb::AplicacionCargada(const std::string& aplicacion) const {
  for (const std::string& a : aplicaciones_) {
    if (a == aplicacion) return true;
  }
  Logger::Log("[CabeceraCsb][%s]:aplicacion no cargada\n", aplicacion.c_str());
  return false;
}

}  // namespace qvn::srv
