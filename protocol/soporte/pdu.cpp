/*
 * Puts the three-letter code in front of a PDU body and recognises it on arrival, in ASCII or
 * EBCDIC. ClaveToData and NombrePDU share the tables that T() builds on first use, and the index
 * into them is the value kept in the unit's `pdu`.
 */
#include "protocol/soporte/pdu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "common/misc/ascii.h"
#include "platform/utiles/ebcdic.h"

namespace {

// The position is the PDU's index, so the order must follow the PDU_ constants.
constexpr const char* kLetras[kNumPdus] = {"SAP", "SAR", "SAB", "SBP", "SBR", "SDP", "SDR", "SEP",
                                           "SER", "ECP", "SCP", "SCR", "SRE", "SRR", "SPE", "SPR",
                                           "SOP", "SFP", "SMP", "SMR", "SWR", "SWP", "SPC", "SRC"};

struct Tablas {
  unsigned char ascii[kNumPdus][3];
  unsigned char ebcdic[kNumPdus][3];
  Tablas() {
    for (int i = 0; i < kNumPdus; ++i) {
      std::memcpy(ascii[i], kLetras[i], 3);
      std::memcpy(ebcdic[i], kLetras[i], 3);
      AsciiToEbcdic(ebcdic[i], 3);
      // The codes up to PDU_SAB are EBCDIC in both tables, so CodigoPdu returns the same bytes for
      // them whatever the caller asks.
      if (i <= PDU_SAB) std::memcpy(ascii[i], ebcdic[i], 3);
    }
  }
};

const Tablas& T() {
  static const Tablas t;
  return t;
}

}  // namespace

const unsigned char* CodigoPdu(int indice, int ebcdic) {
  if (indice < 0 || indice >= kNumPdus) return nullptr;
  return ebcdic ? T().ebcdic[indice] : T().ascii[indice];
}

const char* LetrasPdu(int indice) { return (indice < 0 || indice >= kNumPdus) ? "---" : kLetras[indice]; }

void ClaveToData(T_SSDU* u, int ebcdic) {
  if (const unsigned char* c = CodigoPdu(u->pdu, ebcdic)) std::memcpy(u->datos, c, 3);
  // On entry the length counts the body alone, which must already start at byte 3; a second call
  // would count the code twice.
  u->longitud += kLongCodigoPdu;
}

void NombrePDU(T_SSDU* u) {
  u->pdu = PDU_NINGUNO;
  if (u->longitud < kLongCodigoPdu) return;
  for (int i = 0; i < kNumPdus; ++i)
    if (std::memcmp(u->datos, T().ascii[i], 3) == 0) {
      u->pdu = i;
      return;
    }
  // The first pass has already tried the EBCDIC form of the codes before PDU_SBP.
  for (int i = PDU_SBP; i < kNumPdus; ++i)
    if (std::memcmp(u->datos, T().ebcdic[i], 3) == 0) {
      u->pdu = i;
      return;
    }
}

void DumpSDU(T_SSDU* u) {
  ambito = "convert";
  _Alarma(1, "[INFO]: SDU(ln=%d %2.2X%2.2X%2.2X)", u->longitud, u->datos[0], u->datos[1], u->datos[2]);
  // A negative length prints no bytes and one beyond the area is cut, so the loop stays inside the
  // buffer.
  const int32_t n = u->longitud < 0 ? 0 : (u->longitud > kAreaUnidad ? kAreaUnidad : u->longitud);
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char b = u->datos[i];
    if (AsciiEsAlfanumerico(b))
      std::printf(" %c", b);
    else
      std::printf("%2.2X", b);
    if (i % 32 == 31)
      std::printf("\n");
    else if (i % 8 == 7 && i + 1 < n)
      std::printf("    ");
  }
  // Ends a partial row only: 40 bytes need this newline, 64 already got theirs in the loop.
  if (n % 32 != 0) std::printf("\n");
  std::fflush(stdout);
}

int PrintToString(char* buffer, const char* formato, ...) {
  va_list ap;
  va_start(ap, formato);
  const int n = std::vsprintf(buffer, formato, ap);
  va_end(ap);
  return n;
}
