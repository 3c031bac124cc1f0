/*
 * Turns session records into fixed-layout text bodies and back. Going out, Escribe formats the
 * leading fields and Anade appends what is copied by count, such as control text, packed digits or
 * record bytes, at the position given by the unit's length, so Escribe has to run first. Coming
 * in, Copia usually makes a zero-filled local copy that can be edited before Escaner walks its
 * columns, leaving the unit as it arrived; SFP, SOP and the expedited units read the unit
 * directly. Writer and reader of a pair must agree on every offset.
 */
#include "protocol/soporte/codecs_texto.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "common/misc/wrappers.h"
#include "platform/utiles/bcd.h"
#include "protocol/soporte/control_texto.h"
#include "protocol/soporte/escaner.h"

namespace {

// ambito is shared state; each routine here sets it again just before it logs, so that a scope
// left by other code does not label its lines.
constexpr const char* kAmbito = "convert";
constexpr int32_t kLongSecuencia = 13;  // "%.1u%.12u"

// Body length of a received unit within the data area.
int32_t Cuerpo(T_SSDU* u) { return std::clamp(u->longitud, 0, kAreaUnidad - kLongCodigoPdu); }

// Copy of code and body into a zeroed local of n bytes: what a short body
// lacks reads as NUL.
void Copia(T_SSDU* u, char* destino, size_t n) {
  std::memset(destino, 0, n);
  const size_t hay = static_cast<size_t>(kLongCodigoPdu + Cuerpo(u));
  std::memcpy(destino, u->datos, std::min(n, hay));
}

// Formats into the data area (at most 10500 bytes) and sets the body
// length.
__attribute__((format(printf, 2, 3))) int32_t Escribe(T_SSDU* u, const char* formato, ...) {
  char buf[kDatosUnidad + 1];
  va_list ap;
  va_start(ap, formato);
  int n = std::vsnprintf(buf, sizeof buf, formato, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, or a negative value on failure, so
  // it is bounded before it serves as a copy size. Copying by count also carries a NUL produced by
  // %c.
  n = std::clamp(n, 0, kDatosUnidad);
  std::memcpy(u->datos, buf, static_cast<size_t>(n));
  u->longitud = n - kLongCodigoPdu;
  u->flag = 0;
  return n;
}

// Appends bytes after the data written so far (bounded to 10500).
void Anade(T_SSDU* u, const void* bytes, int32_t n) {
  const int32_t desde = kLongCodigoPdu + u->longitud;
  n = std::clamp(n, 0, kDatosUnidad - desde);
  std::memcpy(u->datos + desde, bytes, static_cast<size_t>(n));
  u->longitud += n;
}

uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

void ECP_StructToString(const T_ECP* ecp, T_SSDU* u, const Perfil_sesion* perfil) {
  // Remote code first, then local; SRX writes them the other way round. The codes come from the
  // profile, and the identification in ecp is not consulted.
  Escribe(u, "---%9.9s%9.9s%6.6s%.1u", perfil->codigo_remoto, perfil->codigo_local, perfil->aplic, U(ecp->digito));
}

void ECP_StringToStruct(T_SSDU* u, T_ECP* ecp, const Perfil_sesion*) {
  char b[kLongCodigoPdu + kCuerpoEcp];
  Copia(u, b, sizeof b);
  char* id = ecp->sesion.texto;
  Escaner(b, sizeof b).Salta(3).Caracteres(id, 9).Caracteres(id + 9, 9).Caracteres(id + 18, 6).Sin(1, &ecp->digito);
}

void SCX_StructToString(const T_SCX* scx, T_SSDU* u) {
  Escribe(u, "---%.1u%.12u", U(scx->digito), U(scx->numero));
  char texto[kLongControlTexto];
  Control_StructToString(&scx->control, texto);
  // The NUL replaces the state inside the text, so the body keeps all 245 columns: 13 + 245 = 258,
  // kCuerpoScx.
  texto[kColEstadoControl] = 0;
  Anade(u, texto, kLongControlTexto);
  ambito = kAmbito;
  LogInfo(2, "SCX_ToStr[%.12u][NTotales=%u][NConfirmados=%u][NEnviados=%u]\n", U(scx->numero),
          U(scx->control.total), U(scx->control.confirmados), U(scx->control.ultimo));
}

void SCX_StringToStruct(T_SSDU* u, T_SCX* scx) {
  char b[kLongCodigoPdu + kCuerpoScx];
  Copia(u, b, sizeof b);
  char* texto = b + kLongCodigoPdu + kLongSecuencia;
  // Only the local copy is cleaned. Columns missing from a short body are NUL here and become '0',
  // so their digit fields read as zero.
  Control_Sanitize(texto);
  Escaner(b, sizeof b).Salta(3).Sin(1, &scx->digito).Sin(12, &scx->numero);
  // Control_StringToStruct clears the whole record before filling it, so the key is set aside
  // first and put back afterwards.
  unsigned char clave[sizeof scx->control.clave];
  std::memcpy(clave, scx->control.clave, sizeof clave);
  Control_StringToStruct(texto, &scx->control);
  std::memcpy(scx->control.clave, clave, sizeof clave);
  // The clean-up has turned the NUL of the state column into '0', a nonzero character, so the
  // state is cleared by hand.
  scx->control.cargado = 0;
  ambito = kAmbito;
  LogInfo(2, "SCX_FromStr[%.12u][Ln=%u][NTotales=%u][NConfirmados=%u][NEnviados=%u]\n", U(scx->numero),
          U(scx->control.longitud), U(scx->control.total), U(scx->control.confirmados), U(scx->control.ultimo));
}

void SBP_StructToString(const T_SBP* sbp, T_SSDU* u) {
  // An int32 needs at most ten digits, so sign and eleven digits take exactly 12 characters at the
  // end of the text: with a one-digit digito n is 29 and the field starts at 17.
  const int32_t n = Escribe(u, "---%.1u%.12u%c%+.11d", U(sbp->digito), U(sbp->numero), sbp->caracter, sbp->valor);
  if (n >= 12) SignedToZoned(reinterpret_cast<char*>(u->datos) + n - 12);
}

void SBP_StringToStruct(T_SSDU* u, T_SBP* sbp) {
  char b[kLongCodigoPdu + kCuerpoSbp];
  Copia(u, b, sizeof b);
  // Must come before the scan: the last byte carries the sign until this call restores a leading
  // sign and plain digits for Con.
  ZonedToSigned(b + 17, 12);
  Escaner(b, sizeof b).Salta(3).Sin(1, &sbp->digito).Sin(12, &sbp->numero).Caracteres(&sbp->caracter, 1)
      .Con(12, &sbp->valor);
}

void SBR_StructToString(const T_SBR* sbr, T_SSDU* u) {
  const int32_t n = Escribe(u, "---%.1u%.12u%c%+.11d%.12u", U(sbr->digito), U(sbr->numero), sbr->caracter,
                            sbr->valor, U(sbr->numero2));
  // The signed field no longer ends the text, so its place is counted from the front: 3 + 1 + 12 +
  // 1 = 17, which needs a digito of one digit.
  if (n >= 29) SignedToZoned(reinterpret_cast<char*>(u->datos) + 17);
}

void SBR_StringToStruct(T_SSDU* u, T_SBR* sbr) {
  char b[kLongCodigoPdu + kCuerpoSbr];
  Copia(u, b, sizeof b);
  ZonedToSigned(b + 17, 12);
  Escaner(b, sizeof b).Salta(3).Sin(1, &sbr->digito).Sin(12, &sbr->numero).Caracteres(&sbr->caracter, 1)
      .Con(12, &sbr->valor).Sin(12, &sbr->numero2);
}

void SEX_StructToString(const T_SEX* sex, T_SSDU* u) {
  Escribe(u, "---%.1u%.12u", U(sex->digito), U(sex->numero));
  ambito = kAmbito;
  LogInfo(2, "(->)[SEX]:Version (%d)\n", sex->version);
  if (sex->version > 41) {
    char v[8];
    std::snprintf(v, sizeof v, "%.2hu", static_cast<unsigned short>(sex->version));
    Anade(u, v, 2);
    ambito = kAmbito;
    LogInfo(2, "(->)[SEX-PDU]:Version (%.2s)\n", v);
  }
}

void SEX_StringToStruct(T_SSDU* u, T_SEX* sex) {
  char b[kLongCodigoPdu + 15];
  Copia(u, b, sizeof b);
  Escaner e(b, sizeof b);
  e.Salta(3).Sin(1, &sex->digito).Sin(12, &sex->numero);
  // With a 13-byte body no version is read, so the value the caller put in sex stays, subject to
  // the cap below.
  if (e.ok() && Cuerpo(u) >= 14) {
    const size_t pos = e.pos();
    if (Escaner(b + pos, sizeof b - pos).Sin(2, &sex->version).ok()) {
      ambito = kAmbito;
      LogInfo(2, "(<-) [SEX-PDU]:Version (%2.2s)\n", b + pos);
    }
  }
  if (sex->version > 52) sex->version = 52;
  ambito = kAmbito;
  LogInfo(2, "(<-)[SEX]:Version (%d)\n", sex->version);
}

void SDX_StructToString(const T_SDX* sdx, T_SSDU* u, const Perfil_sesion* perfil) {
  Escribe(u, "---%.1u%.12u%.2u", U(sdx->digito), U(sdx->numero), U(sdx->razon));
  if (perfil->num_version > 21) {
    char digitos[16];
    std::snprintf(digitos, sizeof digitos, "%.4u", U(sdx->razon));
    unsigned char bcd[4] = {0, 0, 0, 0};
    PackBCD(digitos, bcd, 4);
    // Going back to 13 drops the text digits of the reason, and the packed bytes take their place.
    // Reason 123 becomes "0123" and is packed; 13 + 4 gives the body of 17.
    u->longitud = kLongSecuencia;
    Anade(u, bcd, 4);
  }
}

void SDX_StringToStruct(T_SSDU* u, T_SDX* sdx, const Perfil_sesion* perfil) {
  char b[kLongCodigoPdu + 17];
  Copia(u, b, sizeof b);
  Escaner(b, sizeof b).Salta(3).Sin(1, &sdx->digito).Sin(12, &sdx->numero).Sin(2, &sdx->razon);
  if (perfil->num_version > 21) {
    char digitos[5];
    UnpackBCD(reinterpret_cast<const unsigned char*>(b) + kLongCodigoPdu + kLongSecuencia, 4, 4, digitos);
    Escaner(digitos, 4).Sin(4, &sdx->razon);
  }
}

void SOP_StructToString(const char* texto, T_SSDU* u) {
  // strnlen stops at 59, so a text without a NUL is still bounded. "ABC" travels as eight
  // characters, and the reader keeps the five blanks.
  const int ln = static_cast<int>(strnlen(texto, kLongTextoSop - 1));
  Escribe(u, "---%-8.*s", ln, texto);
  ambito = kAmbito;
  LogInfo(2, "SOP[%d]->[%.*s]\n", u->longitud, u->longitud, reinterpret_cast<const char*>(u->datos) + 3);
}

void SOP_StringToStruct(T_SSDU* u, char* texto) {
  std::memset(texto, 0, kLongTextoSop);
  const int32_t n = std::min(Cuerpo(u), kLongTextoSop - 1);
  const char* cuerpo = reinterpret_cast<const char*>(u->datos) + kLongCodigoPdu;
  std::memcpy(texto, cuerpo, strnlen(cuerpo, static_cast<size_t>(n)));
  ambito = kAmbito;
  LogInfo(2, "SOP[%d]<-[%s]\n", u->longitud, texto);
}

void SMX_StructToString(const T_XMX* xmx, T_SSDU* u) {
  const int32_t n = std::clamp(xmx->unidad.longitud, 0, kDatosUnidad - kLongCodigoPdu);
  std::memcpy(u->datos + kLongCodigoPdu, xmx->unidad.datos, static_cast<size_t>(n));
  u->longitud = n;
  u->flag = 0;
}

void SMX_StringToStruct(T_SSDU* u, T_XMX* xmx) {
  const int32_t n = Cuerpo(u);
  std::memcpy(xmx->unidad.datos, u->datos + kLongCodigoPdu, static_cast<size_t>(n));
  xmx->unidad.longitud = n;
  xmx->unidad.pdu = u->pdu;
}

void SFP_StructToString(const T_SFP* sfp, T_SSDU* u) {
  Escribe(u, "---%.1u%.12u", U(sfp->digito), U(sfp->numero));
  // resto.longitud counts the 12 digits of the number but not digito. With L = 112, 100 record
  // bytes follow the 13 characters and the body is 113 long; an L below 12 appends nothing.
  Anade(u, sfp->resto.datos, std::clamp(sfp->resto.longitud - 12, 0, fichero_tampon::MAX_DATOS));
  ambito = kAmbito;
  LogInfo(2, "[SFP_Struct][ln=%d][StrLn=%d]\n", sfp->resto.longitud, u->longitud);
}

int SFP_StringToStruct(T_SSDU* u, T_SFP* sfp, int32_t longitud_tampon) {
  const int32_t cuerpo = Cuerpo(u);
  const char* b = reinterpret_cast<const char*>(u->datos) + kLongCodigoPdu;
  Escaner e(b, static_cast<size_t>(cuerpo));
  sfp->digito = 0;
  sfp->numero = 0;
  e.Sin(1, &sfp->digito).Sin(12, &sfp->numero);
  // Where the digits do not scan, the header still counts as 13 bytes, or as the whole body if
  // that is shorter, so datos cannot go negative.
  const int32_t cabecera = e.ok() ? static_cast<int32_t>(e.pos()) : std::min(cuerpo, kLongSecuencia);
  const int32_t datos = cuerpo - cabecera;
  const int32_t copiados = std::min(datos, fichero_tampon::MAX_DATOS);
  std::memcpy(sfp->resto.datos, b + cabecera, static_cast<size_t>(copiados));
  // l is the length received, resto.longitud the length kept. A body of 113 gives datos 100 and l
  // 112, which has to equal longitud_tampon; a record cut to MAX_DATOS returns 0 even when the
  // lengths agree.
  const int32_t l = datos + 12;
  sfp->resto.longitud = copiados + 12;
  if (l == longitud_tampon && copiados == datos) return 1;
  ambito = kAmbito;
  LogInfo(1, "[SFP_String][%d][StrLn=%d HdrLn=%d][SfpLn=%d][LnTampon=%d]\n", sfp->numero, cuerpo,
          kLongSecuencia, l, longitud_tampon);
  return 0;
}

void SRX_StructToString(const T_ERX* erx, T_SSDU* u, const Perfil_sesion* perfil) {
  Escribe(u, "---%9.9s%9.9s%6.6s", perfil->codigo_local, perfil->codigo_remoto, perfil->aplic);
  char texto[kLongControlTexto];
  Control_StructToString(&erx->control, texto);
  Anade(u, texto, kLongControlTexto);
}

void SRX_StringToStruct(T_SSDU* u, T_ERX* erx) {
  char b[kLongCodigoPdu + kCuerpoSrx];
  Copia(u, b, sizeof b);
  char* texto = b + kLongCodigoPdu + 24;
  Control_Sanitize(texto);
  Escaner(b, sizeof b).Salta(3).Caracteres(erx->sesion, 24);
  Control_StringToStruct(texto, &erx->control);
}

int SCP_ValidaDatosG(const T_SCX* scx, const char* codigo_local, const char* codigo_remoto) {
  const int32_t v = scx->control.formato;
  const char* mensaje = nullptr;
  char texto[96];
  // Retired versions are listed one by one; other values below 521 pass, 0 and 520 included. texto
  // is declared outside the switch because mensaje still points to it when the alarm is raised.
  switch (v) {
    case 21: case 29: case 31: case 40: case 210: case 290: case 310: case 400:
      std::snprintf(texto, sizeof texto, "Version Quirven/G remota descatalogada (V%d)", v);
      mensaje = texto;
      break;
    default:
      if (v >= 521) {
        std::snprintf(texto, sizeof texto, "Version Quirven/G remota superior a la instalada (V%d)", v);
        mensaje = texto;
      }
  }
  const int resultado = mensaje ? 1 : 0;
  ambito = kAmbito;
  LogInfo(2, "[SCP_ValidaDatosG][%s-%s][D=%d]\n", codigo_local, codigo_remoto, resultado);
  if (mensaje) {
    ambito = kAmbito;
    _Alarma(1, "[SCP %s-%s][%s]:%s", codigo_local, codigo_remoto, mensaje, "");
  }
  return resultado;
}

void EOI_AbortProfiles(int codigo, T_EOI* eoi) {
  std::memset(eoi->texto, 0, sizeof eoi->texto);
  if (codigo == 1) w_strncpy(eoi->texto, sizeof eoi->texto, "(version)");
}

void SCP_SetCrypt() {
  ambito = kAmbito;
  LogInfo(2, "[DEBUG] Borrar SCP_SetCrypt (PKI)\n");
}

void SCP_GetCrypt() {
  ambito = kAmbito;
  LogInfo(2, "[DEBUG] Borrar SCP_GetCrypt (PKI)\n");
}
