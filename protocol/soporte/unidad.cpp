/*
 * Builds and takes apart transport units in place, inside the data area of a T_SSDU. On the way
 * out the session code goes behind the data, the trailer behind that, and Segmentar cuts the
 * result into pieces; on the way in Ensamblar joins the pieces, CheckCrc takes the trailer off and
 * ExtractSession then the session code. Both removals work from the end of the unit, so they must
 * run in the reverse order of the insertions. The state they share is `longitud`, which marks
 * where the next part is written or the last one is found.
 */
#include "protocol/soporte/unidad.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "platform/utiles/bcd.h"

namespace {

// Entry i is the CRC of the single byte i, so Crc16 advances one byte per lookup. For i = 1, seven
// shifts bring 0x0100 to 0x8000 and the eighth drops the top bit and leaves 0x1021.
constexpr std::array<uint16_t, 256> TablaCrc() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[static_cast<size_t>(i)] = c;
  }
  return t;
}
constexpr auto kTablaCrc = TablaCrc();
constexpr const char* kAmbitoUnidad = "motorp";

// Copies a text field of the profile into 9 characters (NUL-padded).
void Codigo9(const char* codigo, char (&salida)[9]) {
  std::memset(salida, 0, sizeof salida);
  std::memcpy(salida, codigo, strnlen(codigo, sizeof salida));
}

}  // namespace

uint16_t Crc16(const unsigned char* datos, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kTablaCrc[((crc >> 8) ^ datos[i]) & 0xFF]);
  return crc;
}

void EmpaquetarEntidad(const char* codigo, unsigned char* salida) {
  char c[9];
  Codigo9(codigo, c);
  char digitos[9];
  // The seven middle characters need a leading '0' to make eight digits, which fill four whole
  // bytes: "1234567" is packed as "01234567".
  digitos[0] = '0';
  std::memcpy(digitos + 1, c + 1, 7);
  digitos[8] = 0;
  salida[0] = static_cast<unsigned char>(c[0]);
  PackBCD(digitos, salida + 1, 8);
  salida[5] = static_cast<unsigned char>(c[8]);
}

void DesempaquetarEntidad(const unsigned char* entrada, char* codigo) {
  char digitos[9];
  UnpackBCD(entrada + 1, 8, 8, digitos);
  codigo[0] = static_cast<char>(entrada[0]);
  // Starts at the second digit to drop the '0' that EmpaquetarEntidad put in front.
  std::memcpy(codigo + 1, digitos + 1, 7);
  codigo[8] = static_cast<char>(entrada[5]);
  codigo[9] = 0;
}

void ConstruirCodigoSesion(const char* local, const char* remoto, const char* aplic, unsigned char* salida) {
  EmpaquetarEntidad(local, salida);
  EmpaquetarEntidad(remoto, salida + kLongEntidadEmpaquetada);
  std::memcpy(salida + 2 * kLongEntidadEmpaquetada, aplic, 6);
}

void InsertSession(T_SSDU* u, const Perfil_sesion* perfil) {
  // Comparing against the area less 18 keeps the sum from being formed on a bad length. A unit
  // that fails stays as it was.
  if (u->longitud < 0 || u->longitud > kAreaUnidad - kLongCodigoSesion) return;
  ConstruirCodigoSesion(perfil->codigo_local, perfil->codigo_remoto, perfil->aplic, u->datos + u->longitud);
  u->longitud += kLongCodigoSesion;
}

int ExtractSession(T_SSDU* u, const Perfil_sesion* perfil) {
  char primero[10] = "";
  char segundo[10] = "";
  char aplic[7] = "";
  const int32_t ln = u->longitud;
  bool valida = ln >= kLongCodigoPdu + kLongCodigoSesion && ln <= kAreaUnidad;
  if (valida) {
    const unsigned char* c = u->datos + ln - kLongCodigoSesion;
    DesempaquetarEntidad(c, primero);
    DesempaquetarEntidad(c + kLongEntidadEmpaquetada, segundo);
    std::memcpy(aplic, c + 2 * kLongEntidadEmpaquetada, 6);
    u->longitud = ln - kLongCodigoSesion;
    // The codes are compared crosswise because the sender wrote its own local code first, and that
    // is the remote code here.
    valida = std::strncmp(segundo, perfil->codigo_local, sizeof perfil->codigo_local) == 0 &&
             std::strncmp(primero, perfil->codigo_remoto, sizeof perfil->codigo_remoto) == 0 &&
             std::memcmp(aplic, perfil->aplic, 6) == 0;
    if (valida) return 1;
  } else {
    // Bounds the length to the area before subtracting, and the result to zero after it: 10 gives
    // -8 and is stored as 0.
    u->longitud = std::max(0, std::min(ln, kAreaUnidad) - kLongCodigoSesion);
  }
  ambito = kAmbitoUnidad;
  auto imprimible = [](unsigned char b) { return b ? static_cast<char>(b) : ' '; };
  _Alarma(1, "%c%c%c (%s) con datos sesion diferentes (%s-%s-%s)", imprimible(u->datos[0]),
          imprimible(u->datos[1]), imprimible(u->datos[2]), perfil->sesion, segundo, primero, aplic);
  return 0;
}

void ParseSessionCode(const T_CodigoSesion* registro, char* primero, char* segundo, char* aplic) {
  if (registro->longitud != kLongCodigoSesion) {
    ambito = kAmbitoUnidad;
    _Alarma(1, "ParseSessionCode: Longitud invalida");
    return;
  }
  DesempaquetarEntidad(registro->datos, primero);
  DesempaquetarEntidad(registro->datos + kLongEntidadEmpaquetada, segundo);
  std::memcpy(aplic, registro->datos + 2 * kLongEntidadEmpaquetada, 6);
  aplic[6] = 0;
}

void InsertCrc(int crc, T_SSDU* u, int compresion, int extra) {
  const int32_t ln = u->longitud;
  if (ln < 0 || ln > kAreaUnidad - kLongTrailer) return;
  // Starts from zero, so without a CRC both CRC bytes go out as 0.
  TransportTrailer t{};
  if (crc) {
    const uint16_t c = Crc16(u->datos, static_cast<size_t>(ln));
    t.crc_alto = static_cast<unsigned char>(c >> 8);
    t.crc_bajo = static_cast<unsigned char>(c & 0xFF);
  }
  t.marca1 = kTrailerMarca1;
  t.marca2 = kTrailerMarca2;
  if ((compresion & 4) && u->flag == 1) t.flags |= kTrailerComprimido;
  if (extra) t.flags |= kTrailerExtra;
  t.fin = kTrailerFin;
  std::memcpy(u->datos + ln, &t, sizeof t);
  u->longitud = ln + kLongTrailer;
}

int CheckCrc(int crc, T_SSDU* u, int compresion) {
  // Cleared before the length test, so a refused unit does not keep an earlier flag.
  u->flag = 0;
  const int32_t ln = u->longitud;
  if (ln < kLongTrailer || ln > kAreaUnidad) return 0;
  TransportTrailer t;
  std::memcpy(&t, u->datos + ln - kLongTrailer, sizeof t);
  if (compresion == 4 && (t.flags & kTrailerComprimido)) u->flag = 1;
  const int32_t resto = ln - kLongTrailer;
  u->longitud = resto;
  int aceptada = 1;
  if (crc) {
    const uint16_t c = Crc16(u->datos, static_cast<size_t>(resto));
    aceptada = t.crc_alto == (c >> 8) && t.crc_bajo == (c & 0xFF);
  }
  // Stays inside the removed trailer, which is 6 bytes long.
  std::memset(u->datos + resto, 0, 3);
  return aceptada;
}

int Segmentar(T_SSDU* u, T_Trozo* trozo, int32_t* offset, int32_t maximo) {
  const int32_t ln = std::clamp(u->longitud, 0, kAreaUnidad);
  const int32_t tam = std::clamp(maximo, 1, kMaxTrozo);
  const int32_t desde = std::clamp(*offset, 0, ln);
  trozo->flags = desde == 0 ? kTrozoPrimero : 0;
  int32_t n;
  // The strict comparison leaves the flag off a piece that ends exactly at the unit's end. With a
  // maximum of 2048, 5000 bytes go as 2048, 2048 and 904; an empty unit gives one first piece of
  // length 0.
  if (desde + tam < ln) {
    n = tam;
    trozo->flags |= kTrozoMas;
  } else {
    n = ln - desde;
  }
  trozo->longitud = n;
  std::memcpy(trozo->datos, u->datos + desde, static_cast<size_t>(n));
  *offset = desde + n;
  return (trozo->flags & kTrozoMas) ? 1 : 0;
}

int Ensamblar(const T_Trozo* trozo, T_SSDU* u) {
  const int32_t ln = std::clamp(u->longitud, 0, kAreaUnidad);
  int32_t n = std::clamp(trozo->longitud, 0, kMaxTrozoRecibido);
  unsigned char flags = trozo->flags;
  if (ln + n > kAreaUnidad) {
    n = kAreaUnidad - ln;
    // Drops the more flag, so the caller is told that the unit ends here.
    flags = 0;
  }
  std::memcpy(u->datos + ln, trozo->datos, static_cast<size_t>(n));
  u->longitud = ln + n;
  return (flags & kTrozoMas) ? 1 : 0;
}
