/*
 * Converts a control record to and from 245 fixed columns, and signed numbers to and from zoned
 * form. One table drives the digit fields in both directions, while character fields are copied by
 * hand at named columns. A received text has to pass through Control_Sanitize before
 * Control_StringToStruct, because columns left NUL by the writer or by a short body would
 * otherwise reach the scanner. The zoned helpers depend on the order of sign handling and
 * character-set conversion.
 */
#include "protocol/soporte/control_texto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/utiles/ebcdic.h"
#include "protocol/soporte/escaner.h"

namespace {

// Digit fields: column, width, control-record offset.
struct CampoDigitos {
  size_t col;
  size_t ancho;
  size_t off;
};
// Writer and reader both walk this table, so a moved column changes for both, but the clean-up
// ranges below must be moved with it.
constexpr CampoDigitos kDigitos[] = {
    {0, 4, offsetof(Control_tampon, formato)},          {13, 4, offsetof(Control_tampon, longitud)},
    {26, 12, offsetof(Control_tampon, ultimo)},         {38, 12, offsetof(Control_tampon, total)},
    {50, 12, offsetof(Control_tampon, confirmados)},    {63, 2, offsetof(Control_tampon, resultado)},
    {65, 6, offsetof(Control_tampon, fecha_inicio)},    {71, 6, offsetof(Control_tampon, hora_inicio)},
    {77, 6, offsetof(Control_tampon, fecha_fin)},       {83, 6, offsetof(Control_tampon, hora_fin)},
    {114, 2, offsetof(Control_tampon, siglo_inicio)},   {116, 2, offsetof(Control_tampon, siglo_fin)},
    {118, 6, offsetof(Control_tampon, fecha_creacion)}, {124, 6, offsetof(Control_tampon, hora_creacion)},
    {226, 4, offsetof(Control_tampon, numero)},         {236, 2, offsetof(Control_tampon, siglo_creacion)},
};

// Clean-up ranges [desde, hasta].
struct Rango {
  size_t desde;
  size_t hasta;
};
constexpr Rango kNoDigitos[] = {{0, 3}, {13, 16}, {26, 61}, {65, 88}, {114, 129}, {226, 229}};
// Columns 5-12 are included, so a key that was not sent reads back as eight '0' characters, not as
// NULs.
constexpr Rango kNulos[] = {{4, 12}, {17, 17}, {24, 25}, {62, 64}, {89, 89}, {236, 237}};

constexpr size_t kColCifrado = 4;
constexpr size_t kColClave = 5;
constexpr size_t kColMarca = 17;
constexpr size_t kColEsquema = 18;
constexpr size_t kColAutenticacion = 22;
constexpr size_t kColAlgoritmo = 23;
constexpr size_t kColCompleto = 62;
constexpr Rango kCeros[] = {{130, 141}, {178, 213}, {238, 239}};

int32_t* Entero(Control_tampon* c, size_t off) { return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(c) + off); }
int32_t Entero(const Control_tampon* c, size_t off) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(c) + off, sizeof v);
  return v;
}

}  // namespace

void NulToZero(char* campo, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (campo[i] == 0) campo[i] = '0';
}

void NonDigitToZero(char* campo, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (campo[i] < '0' || campo[i] > '9') campo[i] = '0';
}

void Control_Sanitize(char* texto) {
  for (const Rango& r : kNoDigitos) NonDigitToZero(texto + r.desde, r.hasta - r.desde + 1);
  for (const Rango& r : kNulos) NulToZero(texto + r.desde, r.hasta - r.desde + 1);
}

void Control_StructToString(const Control_tampon* c, char* texto) {
  std::memset(texto, 0, kLongControlTexto);
  for (const CampoDigitos& f : kDigitos) {
    char tmp[16];
    // The precision pads with zeros: 80 in a width of 4 gives "0080". The copy takes the digits
    // without the NUL, as the next column may belong to another field.
    std::snprintf(tmp, sizeof tmp, "%.*u", static_cast<int>(f.ancho), static_cast<uint32_t>(Entero(c, f.off)));
    std::memcpy(texto + f.col, tmp, f.ancho);
  }
  texto[kColCifrado] = c->cifrado;
  if (c->cifrado == 'S') std::memcpy(texto + kColClave, c->clave, sizeof c->clave);
  texto[kColMarca] = c->marca;
  // Other values leave the three columns NUL, and the reader then leaves esquema at 0.
  if (c->esquema == 3) std::memcpy(texto + kColEsquema, "300", 3);
  if (c->esquema == 5) std::memcpy(texto + kColEsquema, "400", 3);
  texto[kColAutenticacion] = c->autenticacion;
  texto[kColAlgoritmo] = c->algoritmo;
  texto[kColCompleto] = c->completo;
  texto[kColEstadoControl] = c->cargado;
  for (const Rango& r : kCeros) std::memset(texto + r.desde, '0', r.hasta - r.desde + 1);
}

void Control_StringToStruct(const char* texto, Control_tampon* c) {
  std::memset(c, 0, sizeof *c);
  // Each field gets a scanner of its own, so a failed scan does not carry over to the next field.
  for (const CampoDigitos& f : kDigitos) Escaner(texto + f.col, f.ancho).Sin(f.ancho, Entero(c, f.off));
  c->cifrado = texto[kColCifrado];
  std::memcpy(c->clave, texto + kColClave, sizeof c->clave);
  c->marca = texto[kColMarca];
  if (std::memcmp(texto + kColEsquema, "300", 3) == 0) c->esquema = 3;
  if (std::memcmp(texto + kColEsquema, "400", 3) == 0) c->esquema = 5;
  c->autenticacion = texto[kColAutenticacion];
  c->algoritmo = texto[kColAlgoritmo];
  c->completo = texto[kColCompleto];
  c->cargado = texto[kColEstadoControl];
}

void SignedToZoned(char* campo) {
  const char signo = campo[0];
  const unsigned d = static_cast<unsigned>(campo[11] - '0') & 0x0F;
  // The zone is an EBCDIC one, so it is set before the conversion to ASCII. "-00000000123" gets
  // 0xD3 as its last byte and '0' in front; only then is that byte converted.
  campo[11] = static_cast<char>(d | (signo == '-' ? 0xD0 : 0xC0));
  campo[0] = '0';
  EbcdicToAscii(campo + 11, 1);
}

void ZonedToSigned(char* campo, size_t n) {
  if (n == 0) return;
  NonDigitToZero(campo, n - 1);
  unsigned char b = static_cast<unsigned char>(campo[n - 1]);
  // A byte from 0xC0 to 0xDF is taken as EBCDIC already. A plain ASCII '5' converts to 0xF5, whose
  // zone is neither C nor D, so the digit is kept and no sign is written.
  if (b < 0xC0 || b > 0xDF) AsciiToEbcdic(&b, 1);
  campo[n - 1] = static_cast<char>('0' + (b & 0x0F));
  // The sign overwrites the first character, so the field needs a leading '0' there to lose no
  // digit.
  if ((b & 0xF0) == 0xC0) campo[0] = '+';
  if ((b & 0xF0) == 0xD0) campo[0] = '-';
}

long ZonedToLong(const char* campo, size_t n) {
  char tmp[32] = {};
  // Keeps the last byte of tmp as the NUL that strtol needs; working on the copy leaves the
  // caller's field zoned.
  if (n >= sizeof tmp) n = sizeof tmp - 1;
  std::memcpy(tmp, campo, n);
  ZonedToSigned(tmp, n);
  return std::strtol(tmp, nullptr, 10);
}
