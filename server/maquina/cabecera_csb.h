// The CSB header as the server needs it: which applications a CSB carries
// and its version. The load and unload converters put the header into
// record 1 of a buffer file (an 18-byte CSB prefix, then the 222-byte header
// body of convert/lib/csb_registros.h); the session table reads it back
// after a load and when a reception's first buffer arrives.
#pragma once

#include <string>
#include <vector>

#include "convert/lib/csb_registros.h"

namespace qvn::srv {

// Results of LeerCabeceraCsb.
inline constexpr int kCabeceraLeida = 0;
inline constexpr int kCabeceraSinFichero = -1;
inline constexpr int kCabeceraInvalida = -3;

// Reads the header body of record 1 of a buffer file into `cabecera`:
// 0 read; -1 the buffer file could not be opened; -3 the control record or
// record 1 could not be read, the control record's record length is out of
// range (below 12 + 240 or above 9999 + 12), or record 1 is not a header
// record (its prefix length is not 240). An EBCDIC header (byte 0 is 1) has
// its name area turned to ASCII; every blank of the name area becomes NUL.
int LeerCabeceraCsb(const char* ruta, unsigned char cabecera[CAB_LN]);

// The two facts of a buffer's CSB header. An unreadable header leaves the
// object empty: version 0, no application (logged to the thread's log).
class CabeceraCsb {
 public:
  explicit CabeceraCsb(const std::string& ruta_tampon);
  virtual ~CabeceraCsb() = default;

  // The CSB version (41, 52), 0 when unknown.
  int Version() const { return version_; }
  // True when `aplicacion` is one of the names (same length, same bytes);
  // otherwise a line "aplicacion no cargada" in the thread's log.
  bool AplicacionCargada(const std::string& aplicacion) const;
  const std::vector<std::string>& Aplicaciones() const { return aplicaciones_; }

 private:
  int version_ = 0;
  std::vector<std::string> aplicaciones_;
};

}  // namespace qvn::srv
