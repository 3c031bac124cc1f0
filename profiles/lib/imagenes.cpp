// Conversions between the local and session records and their text images.
#include "profiles/lib/imagenes.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "profiles/lib/campo.h"

using perfiles::Campo;
using perfiles::CampoRecortado;
using perfiles::PonCampo;

namespace {

// Copies the text of one field into another, cut to the destination.
void Copia(char* dst, size_t ancho_dst, const char* src, size_t ancho_src) {
  // The source text is bounded by its own width and the result by the destination's, so fields of
  // different sizes can be copied either way.
  PonCampo(dst, ancho_dst, Campo(src, ancho_src));
}
// Both arguments must be real arrays: sizeof on a pointer would give the pointer's size and cut
// the text there.
#define COPIA(dst, src) Copia(dst, sizeof(dst), src, sizeof(src))
#define COPIA_RECORTADO(dst, src) PonCampo(dst, sizeof(dst), CampoRecortado(src, sizeof(src)))

// Writes `v` zero-padded to `minimo` digits when it has at most `maximo`
// digits (what the reverse conversion reads); else the field stays empty.
void PonNumero(char* campo, size_t ancho, long long v, int minimo, int maximo) {
  // Cleared first, so each early return leaves an empty field and the digits copied at the end
  // already have their NUL.
  memset(campo, 0, ancho);
  if (v < 0) return;
  char t[32];
  // The precision pads with zeros but never cuts: with minimo 3, 7 becomes "007" and 1000 stays
  // four digits, which the next line refuses when maximo is 3.
  const int n = snprintf(t, sizeof t, "%.*llu", minimo, static_cast<unsigned long long>(v));
  if (n <= 0 || n > maximo || static_cast<size_t>(n) >= ancho) return;
  memcpy(campo, t, static_cast<size_t>(n));
}
#define PON_NUMERO(campo, v, minimo, maximo) PonNumero(campo, sizeof(campo), v, minimo, maximo)

// Reads a number as "%<maximo>u" does: leading blanks skipped, then at most
// `maximo` digits. No digit: 0.
unsigned long LeeNumero(const char* campo, size_t ancho, int maximo) {
  std::string_view s = Campo(campo, ancho);
  size_t i = 0;
  while (i < s.size() && AsciiEsBlanco(s[i])) ++i;
  unsigned long v = 0;
  // Leading blanks do not count towards `maximo`, and the first non-digit ends the number: with
  // maximo 3, " 12x" gives 12 and "1234" gives 123. The largest maximo used here is 6, so the sum
  // cannot overflow.
  for (int k = 0; k < maximo && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++k, ++i)
    v = v * 10 + static_cast<unsigned long>(s[i] - '0');
  return v;
}
#define LEE_NUMERO(campo, maximo) LeeNumero(campo, sizeof(campo), maximo)

// A one-letter field from a stored letter (0 gives an empty field).
void PonLetra(char* campo, char c) {
  // Writes two bytes whatever the field's width, so the field must have room for the letter and
  // its NUL.
  campo[0] = c;
  campo[1] = '\0';
}
void PonSiNo(char* campo, bool si) { PonLetra(campo, si ? 'S' : 'N'); }
// Only a capital 'S' counts as yes; an empty field or a small 's' reads as no.
bool EsS(const char* campo) { return campo[0] == 'S'; }

// A code outside the list gives an empty text, which CodigoConfidencialidad turns into
// PS_ALG_NINGUNO. A new algorithm has to be added to both functions.
const char* NombreConfidencialidad(int32_t c) {
  switch (c) {
    case PS_ALG_DES: return "DES";
    case PS_ALG_TD2: return "TD2";
    case PS_ALG_TD3: return "TD3";
    case PS_ALG_AES: return "AES";
    case PS_ALG_AE2: return "AE2";
    case PS_ALG_AE3: return "AE3";
    default: return "";
  }
}

// Decides by the first and third letters only. The second is tested before the third so that
// nothing after the NUL of a one-letter text is used.
int32_t CodigoConfidencialidad(const char* t) {
  switch (t[0]) {
    case 'D': return PS_ALG_DES;
    case 'T':
      if (t[1] == '\0') return PS_ALG_NINGUNO;
      if (t[2] == '2') return PS_ALG_TD2;
      if (t[2] == '3') return PS_ALG_TD3;
      return PS_ALG_NINGUNO;
    case 'A':
      if (t[1] != '\0' && t[2] == '2') return PS_ALG_AE2;
      if (t[1] != '\0' && t[2] == '3') return PS_ALG_AE3;
      // Unlike 'T', which needs its digit, an 'A' without 2 or 3 in third place is taken as AES.
      return PS_ALG_AES;
    default: return PS_ALG_NINGUNO;
  }
}

void Mayusculas(char* campo, size_t ancho) {
  for (size_t i = 0; i < ancho && campo[i] != '\0'; ++i)
    campo[i] = AsciiMayuscula(campo[i]);
}

}  // namespace

int VSes_LocalToText(const Perfil_local* reg, ImagenPerfilLocal* imagen) {
  if (reg == nullptr || imagen == nullptr) return -1;
  memset(imagen, 0, sizeof *imagen);
  for (int i = 0; i < 4; ++i) COPIA(imagen->id_producto[i], reg->id_producto[i]);
  COPIA(imagen->codigo_local, reg->codigo_local);
  COPIA(imagen->nombre_local, reg->nombre_local);
  // The slots are copied as raw bytes in both directions, so the two arrays must keep the same
  // size and layout; the assertion checks only the size.
  static_assert(sizeof imagen->escucha == sizeof reg->escucha);
  memcpy(imagen->escucha, reg->escucha, sizeof imagen->escucha);
  PON_NUMERO(imagen->num_max_sesiones, reg->num_max_sesiones, 3, 3);
  PON_NUMERO(imagen->tout_conexion_tcp, reg->tout_conexion_tcp, 3, 3);
  return 0;
}

int VSes_TextToLocal(const ImagenPerfilLocal* imagen, Perfil_local* reg) {
  if (reg == nullptr || imagen == nullptr) return -1;
  memset(reg, 0, sizeof *reg);
  for (int i = 0; i < 4; ++i) COPIA(reg->id_producto[i], imagen->id_producto[i]);
  COPIA(reg->codigo_local, imagen->codigo_local);
  COPIA(reg->nombre_local, imagen->nombre_local);
  memcpy(reg->escucha, imagen->escucha, sizeof reg->escucha);
  // At most three digits are read, so the value is 0 to 999. A number that was too wide for the
  // image left its field empty and comes back as 0.
  reg->num_max_sesiones = static_cast<int32_t>(LEE_NUMERO(imagen->num_max_sesiones, 3));
  reg->tout_conexion_tcp = static_cast<int32_t>(LEE_NUMERO(imagen->tout_conexion_tcp, 3));
  return 0;
}

int VSes_SesionToText(const Perfil_sesion* reg, ImagenPerfilSesion* imagen) {
  if (reg == nullptr || imagen == nullptr) return -1;
  ImagenPerfilSesion& i = *imagen;
  memset(&i, 0, sizeof i);
  COPIA_RECORTADO(i.sesion, reg->sesion);
  COPIA(i.codigo_local, reg->codigo_local);
  COPIA(i.nombre_local, reg->nombre_local);
  COPIA(i.codigo_remoto, reg->codigo_remoto);
  COPIA(i.nombre_remoto, reg->nombre_remoto);
  COPIA(i.aplic, reg->aplic);
  COPIA(i.nombre_aplic, reg->nombre_aplic);

  PON_NUMERO(i.num_version, reg->num_version, 2, 2);
  // Only slot 0 is ever filled; the four backups stay empty from the memset.
  if (reg->tipo_red == PS_RED_TCP) {
    PonLetra(i.tipo_conexion[0], 'T');
    i.red = reg->red;
  }

  PON_NUMERO(i.bloque_emision, reg->bloque_emision, 3, 3);
  PON_NUMERO(i.longitud_tampon, reg->longitud_tampon, 4, 4);
  PonLetra(i.extremo_llamante, reg->extremo_llamante);
  PonLetra(i.sentido_trafico, reg->sentido_trafico);
  PonLetra(i.llamada_automatica, reg->llamada_automatica);
  PonLetra(i.guardar_rotaciones, reg->guardar_rotaciones);
  // Only the exact value 1 gives 'S' here, while the two flags below take any non-zero value.
  PonSiNo(i.usar_pasarela_swift, reg->usar_pasarela_swift == 1);
  PonSiNo(i.desconexion_automatica, reg->desconexion_automatica != 0);
  PonSiNo(i.crc, reg->crc != 0);

  // 'N' is the starting value because only the V22 case below looks at the record's flag; the
  // reverse conversion also reads it only for version 22.
  PonSiNo(i.cambio_clave, false);
  switch (reg->version_cripto) {
    case PS_CRIPTO_V22:
      PonSiNo(i.criptografia, true);
      PonCampo(i.version_criptografia, sizeof i.version_criptografia, "22");
      PonSiNo(i.cambio_clave, reg->cambio_clave != 0);
      break;
    case PS_CRIPTO_V30:
      PonSiNo(i.criptografia, true);
      PonCampo(i.version_criptografia, sizeof i.version_criptografia, "30");
      break;
    case PS_CRIPTO_V40:
      PonSiNo(i.criptografia, true);
      PonCampo(i.version_criptografia, sizeof i.version_criptografia, "40");
      break;
    default:
      PonSiNo(i.criptografia, false);
      // Without crypto the version still shows "22"; VSes_TextToSesion does not read it when
      // CRIPTOGRAFIA is 'N'.
      PonCampo(i.version_criptografia, sizeof i.version_criptografia, "22");
      break;
  }
  PonCampo(i.confidencialidad, sizeof i.confidencialidad, NombreConfidencialidad(reg->confidencialidad));
  PonCampo(i.autenticacion, sizeof i.autenticacion,
           reg->autenticacion == PS_AUT_DES ? "DES" : reg->autenticacion == PS_AUT_RSA ? "RSA" : "");

  COPIA(i.label_clave_local, reg->label_clave_local);
  COPIA(i.label_clave_remota, reg->label_clave_remota);
  PonLetra(i.gestion_claves, reg->gestion_claves);
  PonLetra(i.servidor_cliente, reg->servidor_cliente);
  PonLetra(i.ascii_ebcdic, reg->ascii_ebcdic != 0 ? 'E' : 'A');
  PonLetra(i.compresion, reg->compresion == PS_COMPRESION_S ? 'S' : reg->compresion == PS_COMPRESION_V ? 'V' : 'N');

  // Padding keeps the leading zero: 93000 is written as "093000" and read back as 93000.
  PON_NUMERO(i.hora_inicio, reg->hora_inicio, 6, 6);
  PON_NUMERO(i.hora_fin, reg->hora_fin, 6, 6);
  PON_NUMERO(i.time_out, reg->time_out[0], 3, 3);
  PON_NUMERO(i.timeout_sincronizacion, reg->timeout_sincronizacion[0], 3, 3);
  // The field is four bytes wide but the limit is one digit, so 9 is written and 10 leaves it
  // empty.
  PON_NUMERO(i.reintentos, reg->reintentos, 1, 1);
  return 0;
}

int VSes_TextToSesion(ImagenPerfilSesion* imagen, Perfil_sesion* reg) {
  if (reg == nullptr || imagen == nullptr) return -1;
  ImagenPerfilSesion& i = *imagen;
  // The keys and the short-identifier prefix are not in the image.
  unsigned char claves[32];
  // Saved before the memset wipes them and restored after it. The caller must therefore pass a
  // record whose keys and prefijo are already set, even for a new profile.
  memcpy(claves, reg->clave_kek, sizeof claves);
  const char prefijo = reg->prefijo;
  memset(reg, 0, sizeof *reg);
  memcpy(reg->clave_kek, claves, sizeof claves);
  reg->prefijo = prefijo;

  COPIA_RECORTADO(reg->sesion, i.sesion);
  COPIA(reg->codigo_local, i.codigo_local);
  COPIA(reg->nombre_local, i.nombre_local);
  COPIA(reg->codigo_remoto, i.codigo_remoto);
  COPIA(reg->nombre_remoto, i.nombre_remoto);
  COPIA(reg->aplic, i.aplic);
  COPIA(reg->nombre_aplic, i.nombre_aplic);
  reg->num_version = static_cast<int32_t>(LEE_NUMERO(i.num_version, 2));

  reg->usar_pasarela_swift = EsS(i.usar_pasarela_swift) ? 1 : 0;
  reg->tipo_red = PS_RED_TCP;
  // The whole block is taken from the image first; the kind byte is set afterwards, or the copy
  // would overwrite it.
  reg->red = i.red;
  reg->red.tipo = 1;

  reg->bloque_emision = static_cast<int32_t>(LEE_NUMERO(i.bloque_emision, 3));
  reg->longitud_tampon = static_cast<int32_t>(LEE_NUMERO(i.longitud_tampon, 4));
  // This letter and the next three are stored unchecked, and an empty field stores 0; checking
  // them is left to validation.
  reg->extremo_llamante = i.extremo_llamante[0];
  reg->sentido_trafico = i.sentido_trafico[0];
  reg->llamada_automatica = i.llamada_automatica[0];
  reg->guardar_rotaciones = i.guardar_rotaciones[0];
  reg->desconexion_automatica = EsS(i.desconexion_automatica) ? 1 : 0;
  reg->crc = EsS(i.crc) ? 1 : 0;

  // Set ahead of the branch, so a record without crypto, or with an unknown AUTENTICACION letter,
  // ends with these values.
  reg->confidencialidad = PS_ALG_NINGUNO;
  reg->autenticacion = PS_AUT_NINGUNA;
  if (EsS(i.criptografia)) {
    switch (LEE_NUMERO(i.version_criptografia, 2)) {
      case 22:
        reg->version_cripto = PS_CRIPTO_V22;
        reg->cambio_clave = EsS(i.cambio_clave) ? 1 : 0;
        break;
      case 30: reg->version_cripto = PS_CRIPTO_V30; break;
      case 40: reg->version_cripto = PS_CRIPTO_V40; break;
      default: break;
    }
    reg->confidencialidad = CodigoConfidencialidad(i.confidencialidad);
    if (i.autenticacion[0] == 'D') reg->autenticacion = PS_AUT_DES;
    if (i.autenticacion[0] == 'R') reg->autenticacion = PS_AUT_RSA;
  } else {
    reg->version_cripto = PS_CRIPTO_NO;
    // This changes the caller's image, which is why the parameter is not const: afterwards image
    // and record agree that there is no algorithm.
    memset(i.confidencialidad, 0, sizeof i.confidencialidad);
    memset(i.autenticacion, 0, sizeof i.autenticacion);
  }

  COPIA_RECORTADO(reg->label_clave_local, i.label_clave_local);
  COPIA_RECORTADO(reg->label_clave_remota, i.label_clave_remota);
  // Must come after AUTENTICACION has been decoded and the labels copied. With DES or no
  // authentication the labels keep their case.
  if (reg->autenticacion == PS_AUT_RSA) {
    Mayusculas(reg->label_clave_local, sizeof reg->label_clave_local);
    Mayusculas(reg->label_clave_remota, sizeof reg->label_clave_remota);
  }

  reg->servidor_cliente = i.servidor_cliente[0];
  reg->gestion_claves = i.gestion_claves[0];
  reg->ascii_ebcdic = i.ascii_ebcdic[0] == 'E' ? 1 : 0;
  // Any letter but 'S' or 'V', and an empty field, means no compression.
  reg->compresion = i.compresion[0] == 'S' ? PS_COMPRESION_S : i.compresion[0] == 'V' ? PS_COMPRESION_V : PS_COMPRESION_NO;

  // Only the digit count is limited, not the range: "999999" is stored as it stands.
  reg->hora_inicio = static_cast<int32_t>(LEE_NUMERO(i.hora_inicio, 6));
  reg->hora_fin = static_cast<int32_t>(LEE_NUMERO(i.hora_fin, 6));
  // Only the first element travels in the image; anything after it in the array stays zero from
  // the memset.
  reg->time_out[0] = static_cast<int64_t>(LEE_NUMERO(i.time_out, 3));
  reg->timeout_sincronizacion[0] = static_cast<int64_t>(LEE_NUMERO(i.timeout_sincronizacion, 3));
  reg->reintentos = static_cast<int32_t>(LEE_NUMERO(i.reintentos, 1));
  reg->reserva196 = 0;
  return 0;
}
