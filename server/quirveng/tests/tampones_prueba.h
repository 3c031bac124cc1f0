// Buffer files as the load converters and the engine leave them, for the
// server's tests and test doubles: a control record and a record 1 holding
// the CSB prefix and header that names the CSB's applications.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/tampon/tampon.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"

namespace qvn::test {

struct DatosTampon {
  std::vector<std::string> aplicaciones;  // names in the CSB header
  int version = 52;                       // CSB version
  std::string tid;                        // IDTransmision
  char cargado = 'C';                     // offset 60
  char completo = 'N';                    // offset 36
  int confirmados = 0;                    // offset 32
  int numero = 0;                         // offset 80: the sender's sequence number
  int longitud = 4020;                    // record length L
  bool ebcdic = false;                    // header flag and EBCDIC names
  bool cabecera = true;                   // write record 1
  int longitud_prefijo = CAB_LN_TOTAL;    // total length in the prefix
};

// Makes the directories of a path ("a/b/c" -> "a", "a/b").
inline void CreaDirectorios(const std::string& ruta) {
  for (std::size_t p = ruta.find('/', 1); p != std::string::npos; p = ruta.find('/', p + 1)) {
    mkdir(ruta.substr(0, p).c_str(), 0755);
  }
}

// Writes the buffer file; false when it cannot be written.
inline bool EscribeTampon(const std::string& ruta, const DatosTampon& d) {
  CreaDirectorios(ruta);
  FILE* f = TMP_Crea(ruta.c_str(), nullptr);
  if (f == nullptr) return false;
  Control_tampon ctl;
  TMP_NuevoRegistroControl(&ctl);
  ctl.formato = d.version * 10;
  ctl.longitud = d.longitud;
  ctl.total = 1;
  ctl.cargado = d.cargado;
  ctl.completo = d.completo;
  ctl.confirmados = d.confirmados;
  ctl.numero = d.numero;
  std::snprintf(ctl.IDTransmision, sizeof ctl.IDTransmision, "%s", d.tid.c_str());
  bool ok = EscribirRegistroControl(f, &ctl) == 0;
  if (ok && d.cabecera) {
    RegistroCabecera c;
    c.ebcdic = d.ebcdic ? 1 : 0;
    std::memcpy(c.entidad, "A00000001", 9);
    std::memcpy(c.aplicacion, "APLIC1", 6);
    c.version = static_cast<uint32_t>(d.version);
    std::memset(c.sesiones, ' ', sizeof c.sesiones);
    for (std::size_t i = 0; i < d.aplicaciones.size() && i < CAB_MAX_SESIONES; ++i) {
      const std::string& a = d.aplicaciones[i];
      std::memcpy(c.sesiones + i * CAB_LN_SESION, a.data(), std::min<std::size_t>(a.size(), CAB_LN_SESION));
    }
    if (d.ebcdic) {
      // The names in EBCDIC: upper-case letters and digits only.
      for (char& ch : c.sesiones) {
        if (ch >= '0' && ch <= '9') ch = static_cast<char>(0xF0 + (ch - '0'));
        else if (ch >= 'A' && ch <= 'I') ch = static_cast<char>(0xC1 + (ch - 'A'));
        else if (ch >= 'J' && ch <= 'R') ch = static_cast<char>(0xD1 + (ch - 'J'));
        else if (ch >= 'S' && ch <= 'Z') ch = static_cast<char>(0xE2 + (ch - 'S'));
        else if (ch == ' ') ch = 0x40;
      }
    }
    auto* reg = new Resto_tampon{};
    reg->longitud = d.longitud;
    ClaveCSB clave;
    clave.nreg = 1;
    clave.id = CSB_CABECERA;
    clave.longitud = d.longitud_prefijo - CSB_LN_CLAVE;
    ok = CSB_PackClave(&clave, reg->datos) == 0 && CAB_Escribir(&c, reg->datos + CSB_LN_CLAVE) == 0 &&
         EscribirRegistroTampon(f, 1, reg) == 0;
    delete reg;
  }
  std::fclose(f);
  return ok;
}

// What the converter double writes to QVN_PRUEBA_DESTINO: the first half
// before it waits for its gate, the second after.
inline std::string ContenidoDescarga(bool primera_mitad) {
  std::string t;
  for (int i = primera_mitad ? 0 : 500; i < (primera_mitad ? 500 : 1000); ++i) {
    t += "registro " + std::to_string(i) + "\n";
  }
  return t;
}

}  // namespace qvn::test
