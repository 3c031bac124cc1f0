/*
 * Encodes and decodes the bodies of CSB records (header, 4.1 and 5.2 start, 5.2 sync) and the 4.1
 * header-file block. Fixed fields sit at constant offsets, as packed BCD or raw bytes, and the 5.2
 * records and the block add a list of variables. Readers parse into a local struct and hand it
 * over only when the whole input was accepted; HDR_Leer and INI52_Leer also give back a reason
 * when they refuse. The block code passes variable attributes through shared VAR_ state. The last
 * functions handle the session list and fetch a header from a buffer file.
 */
#include "convert/lib/csb_registros.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/tampon/tampon.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/traza.h"
#include "convert/lib/variables.h"
#include "platform/utiles/ebcdic.h"

using qvn::conv::Traza;

namespace {

bool EsDigito(char c) { return c >= '0' && c <= '9'; }

// Strict unpacking into a narrower integer.
template <typename T>
bool Num(const unsigned char* in, int nbytes, T* out) {
  // The cast drops high bits, so T must hold 2 * nbytes digits: 3 bytes reach 999999 and need a
  // 32-bit type, 6 bytes reach 999999999999 and need 64 bits. On bad BCD *out keeps its value.
  uint64_t v;
  if (BCD_Unpack(in, nbytes, &v) != 0) return false;
  *out = static_cast<T>(v);
  return true;
}

// 5.2 variable: id, 2-byte big-endian length, value.
void PonerVar52(unsigned char* out, int* pos, int id, const void* valor, int ln) {
  // Nothing is checked here: the caller must have made sure that the variable fits in `out` and
  // its length in 16 bits. A length of 300 goes out as 01 2C.
  out[(*pos)++] = static_cast<unsigned char>(id);
  out[(*pos)++] = static_cast<unsigned char>(ln >> 8);
  out[(*pos)++] = static_cast<unsigned char>(ln);
  if (ln > 0) memcpy(out + *pos, valor, static_cast<size_t>(ln));
  *pos += ln;
}

// What a reader found wrong, for the reason of a refused file (printf
// format, cut to the field).
template <size_t N>
void __attribute__((format(printf, 2, 3))) PonFallo(char (&fallo)[N], const char* formato, ...) {
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(fallo, N, formato, ap);
  va_end(ap);
}

// Next 5.2 variable of a body; false when it runs past the end.
bool LeerVar52(const unsigned char* cuerpo, int ln, int* pos, int* id, const unsigned char** valor,
               int* lv) {
  // Too few bytes left for an id and a length. On either refusal *pos still points at the start of
  // the variable, and INI52_Leer quotes it in its reason.
  if (ln - *pos < V52_LN_CABEZA_VAR) return false;
  *id = cuerpo[*pos];
  *lv = (cuerpo[*pos + 1] << 8) | cuerpo[*pos + 2];
  // The value must end inside the body: with 10 bytes left, 3 of them for id and length, 7 is the
  // longest accepted. The value is not copied, so *valor is good only as long as the body is.
  if (*lv > ln - *pos - V52_LN_CABEZA_VAR) return false;
  *valor = cuerpo + *pos + V52_LN_CABEZA_VAR;
  *pos += V52_LN_CABEZA_VAR + *lv;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header record

int CAB_Escribir(const RegistroCabecera* c, unsigned char out[CAB_LN]) {
  // Starts as zeros, so a byte that no field covers goes out as 0.
  unsigned char b[CAB_LN] = {};
  // The entity code is split: characters 0 and 8 go out as they are, while the seven between them
  // are packed and so must be digits.
  for (int i = 1; i <= 7; i++)
    if (!EsDigito(c->entidad[i])) return -1;
  uint64_t medio = 0;
  // Seven digits in a field of eight leave the first nibble at 0: 1234567 goes out as 01 23 45 67.
  // CAB_Leer picks its nibbles by this layout.
  for (int i = 1; i <= 7; i++) medio = medio * 10 + static_cast<uint64_t>(c->entidad[i] - '0');
  // The version is packed times ten, so 52 goes out as 05 20. Without this limit a version of 100
  // would still fit the four digits, as 1000.
  if (c->version > 99 || c->version_propia > 99 || c->version_socio > 99) return -1;
  b[CAB_OFF_EBCDIC] = c->ebcdic;
  b[CAB_OFF_ENTIDAD1] = static_cast<unsigned char>(c->entidad[0]);
  b[CAB_OFF_ENTIDAD9] = static_cast<unsigned char>(c->entidad[8]);
  memcpy(b + CAB_OFF_APLICACION, c->aplicacion, sizeof c->aplicacion);
  if (BCD_Pack(medio, b + CAB_OFF_ENTIDAD_BCD, 4) || BCD_Pack(c->ln_max, b + CAB_OFF_LN_MAX, 3) ||
      BCD_Pack(c->nficheros, b + CAB_OFF_NFICHEROS, 2) ||
      BCD_Pack(c->ultimo_registro, b + CAB_OFF_ULTIMO_REG, 6) ||
      BCD_Pack(c->bytes_datos, b + CAB_OFF_BYTES, 6) || BCD_Pack(520, b + CAB_OFF_FORMATO, 2) ||
      BCD_Pack(c->version * 10u, b + CAB_OFF_VERSION, 2) ||
      BCD_Pack(c->version_propia, b + CAB_OFF_VER_PROPIA, 1) ||
      BCD_Pack(c->version_socio, b + CAB_OFF_VER_SOCIO, 1))
    return -1;
  b[CAB_OFF_CRITERIO] = c->criterio;
  b[CAB_OFF_LETRA_PROPIA] = c->letra_propia;
  b[CAB_OFF_LETRA_SOCIO] = c->letra_socio;
  b[CAB_OFF_COMPRIMIDO] = c->comprimido;
  b[CAB_OFF_VCIFRADO] = c->vcifrado;
  memcpy(b + CAB_OFF_CLAVE_DATOS, c->clave_datos, sizeof c->clave_datos);
  memcpy(b + CAB_OFF_SESIONES, c->sesiones, sizeof c->sesiones);
  // Copied in one go at the end, so every refusal above leaves `out` untouched.
  memcpy(out, b, CAB_LN);
  return 0;
}

int CAB_Leer(const unsigned char in[CAB_LN], RegistroCabecera* c) {
  RegistroCabecera r;
  uint64_t version;
  if (!Num(in + CAB_OFF_LN_MAX, 3, &r.ln_max) ||
      !Num(in + CAB_OFF_NFICHEROS, 2, &r.nficheros) ||
      !Num(in + CAB_OFF_ULTIMO_REG, 6, &r.ultimo_registro) ||
      !Num(in + CAB_OFF_BYTES, 6, &r.bytes_datos) || !Num(in + CAB_OFF_VERSION, 2, &version) ||
      !Num(in + CAB_OFF_VER_PROPIA, 1, &r.version_propia) ||
      !Num(in + CAB_OFF_VER_SOCIO, 1, &r.version_socio))
    return CSB_RC_READ_CTRL;
  r.ebcdic = in[CAB_OFF_EBCDIC];
  r.entidad[0] = static_cast<char>(in[CAB_OFF_ENTIDAD1]);
  // The entity code is only informative for readers: its digits are taken
  // nibble by nibble, without refusing a header whose sender packed
  // something else there.
  for (int i = 1; i <= 7; i++) {
    // Digit i sits in byte i / 2, in the low nibble when i is odd and the high one when it is
    // even. With 01 23 45 67, i = 1 takes the 1 of byte 0 and i = 2 the 2 of byte 1. A nibble
    // above 9 gives a character after '9', such as ':' for 10.
    unsigned char b = in[CAB_OFF_ENTIDAD_BCD + i / 2];
    r.entidad[i] = static_cast<char>('0' + ((i % 2) ? (b & 0x0F) : (b >> 4)));
  }
  r.entidad[8] = static_cast<char>(in[CAB_OFF_ENTIDAD9]);
  memcpy(r.aplicacion, in + CAB_OFF_APLICACION, sizeof r.aplicacion);
  r.criterio = in[CAB_OFF_CRITERIO];
  // Undoes the factor of ten: 520 gives 52. The last digit is dropped, so 525 gives 52 as well.
  r.version = static_cast<uint32_t>(version / 10);
  r.letra_propia = in[CAB_OFF_LETRA_PROPIA];
  r.letra_socio = in[CAB_OFF_LETRA_SOCIO];
  r.comprimido = in[CAB_OFF_COMPRIMIDO];
  r.vcifrado = in[CAB_OFF_VCIFRADO];
  memcpy(r.clave_datos, in + CAB_OFF_CLAVE_DATOS, sizeof r.clave_datos);
  memcpy(r.sesiones, in + CAB_OFF_SESIONES, sizeof r.sesiones);
  *c = r;
  return 0;
}

// ---------------------------------------------------------------------------
// 4.1 start record

void INI41_PonerNombre(InicioFichero41* r, const char* nombre) {
  // The field has a fixed width, with spaces as padding and no terminator when the name fills it.
  // A longer name is cut to the field.
  memset(r->nombre, ' ', sizeof r->nombre);
  size_t n = nombre ? strnlen(nombre, sizeof r->nombre) : 0;
  memcpy(r->nombre, nombre, n);
}

int INI41_Escribir(const InicioFichero41* r, unsigned char out[INI41_LN]) {
  unsigned char b[INI41_LN] = {};
  b[INI41_OFF_FORMATO] = r->formato;
  memcpy(b + INI41_OFF_NOMBRE, r->nombre, INI41_LN_NOMBRE);
  b[INI41_OFF_COMPRIMIDO] = r->comprimido;
  b[INI41_OFF_ALFABETO] = r->alfabeto;
  // The byte counts set the limits: 3 bytes take up to 999999, 6 bytes up to 999999999999 and 1
  // byte up to 99. One digit too many in any field refuses the whole record.
  if (BCD_Pack(r->ln_registro, b + INI41_OFF_LN_REG, 3) ||
      BCD_Pack(r->registros, b + INI41_OFF_REGISTROS, 6) ||
      BCD_Pack(r->fecha_cambio, b + INI41_OFF_FECHA_CAMBIO, 3) ||
      BCD_Pack(r->hora_cambio, b + INI41_OFF_HORA_CAMBIO, 3) ||
      BCD_Pack(r->fecha_mod, b + INI41_OFF_FECHA_MOD, 3) ||
      BCD_Pack(r->hora_mod, b + INI41_OFF_HORA_MOD, 3) ||
      BCD_Pack(r->bytes, b + INI41_OFF_BYTES, 6) ||
      BCD_Pack(r->bytes_csb, b + INI41_OFF_BYTES_CSB, 6) ||
      BCD_Pack(r->ln_trozo, b + INI41_OFF_LN_TROZO, 3) ||
      BCD_Pack(r->reg_datos, b + INI41_OFF_REG_DATOS, 6) ||
      BCD_Pack(r->siglo_cambio, b + INI41_OFF_SIGLO_CAMBIO, 1) ||
      BCD_Pack(r->siglo_mod, b + INI41_OFF_SIGLO_MOD, 1))
    return -1;
  memcpy(out, b, INI41_LN);
  return 0;
}

int INI41_Leer(const unsigned char* cuerpo, int ln, InicioFichero41* r) {
  // This record has no variable part, so a longer body is refused just like a shorter one.
  if (cuerpo == nullptr || ln != INI41_LN) {
    Traza(nullptr, 1, "[INICIOFICHERO][Ln=%d]:longitud invalida V41\n", ln);
    return CSB_RC_READ_CTRL;
  }
  // Filled in place of *r, which keeps its earlier contents when a field is refused.
  InicioFichero41 x;
  if (!Num(cuerpo + INI41_OFF_LN_REG, 3, &x.ln_registro) ||
      !Num(cuerpo + INI41_OFF_REGISTROS, 6, &x.registros) ||
      !Num(cuerpo + INI41_OFF_FECHA_CAMBIO, 3, &x.fecha_cambio) ||
      !Num(cuerpo + INI41_OFF_HORA_CAMBIO, 3, &x.hora_cambio) ||
      !Num(cuerpo + INI41_OFF_FECHA_MOD, 3, &x.fecha_mod) ||
      !Num(cuerpo + INI41_OFF_HORA_MOD, 3, &x.hora_mod) ||
      !Num(cuerpo + INI41_OFF_BYTES, 6, &x.bytes) ||
      !Num(cuerpo + INI41_OFF_BYTES_CSB, 6, &x.bytes_csb) ||
      !Num(cuerpo + INI41_OFF_LN_TROZO, 3, &x.ln_trozo) ||
      !Num(cuerpo + INI41_OFF_REG_DATOS, 6, &x.reg_datos) ||
      !Num(cuerpo + INI41_OFF_SIGLO_CAMBIO, 1, &x.siglo_cambio) ||
      !Num(cuerpo + INI41_OFF_SIGLO_MOD, 1, &x.siglo_mod))
    return CSB_RC_READ_CTRL;
  x.formato = cuerpo[INI41_OFF_FORMATO];
  // Copied with its padding; it is neither trimmed nor terminated here.
  memcpy(x.nombre, cuerpo + INI41_OFF_NOMBRE, INI41_LN_NOMBRE);
  x.comprimido = cuerpo[INI41_OFF_COMPRIMIDO];
  x.alfabeto = cuerpo[INI41_OFF_ALFABETO];
  *r = x;
  return 0;
}

// ---------------------------------------------------------------------------
// 4.1 header-file block

namespace {

constexpr int kTratFijo = 11;      // mandatory, value fixed by the format
constexpr int kTratVariable = 15;  // mandatory, carries a value

// Appends variables to one block and remembers the first failure. After it Var does nothing, so
// HDR_Construir can list its variables one after another and look at `ok` once at the end.
struct Emisor {
  unsigned char* out;
  int cap;
  int pos;
  bool ok = true;
  void Var(int id, int trat, const void* valor, int ln) {
    if (!ok) return;
    // The treatment is not an argument of the send call but an attribute set beforehand, so it is
    // set again for each variable.
    VAR_SetAtributo(VAR_ATR_TRATAMIENTO, trat);
    ok = VAR_SendTratamiento(id, ln, valor, out, cap, &pos) == 0;
  }
};

}  // namespace

int HDR_Construir(const HdrFichero41* h, unsigned char* out, int cap) {
  if (out == nullptr || cap < HDR_LN_CABECERA) return -1;
  // A larger buffer does not allow a larger block: HDR_Longitud refuses totals above HDR_LN_MAX,
  // so such a block could not be read back.
  if (cap > HDR_LN_MAX) cap = HDR_LN_MAX;
  // The key lengths count only when `claves` is set. The check value must have its exact length
  // here, while HDR_Leer takes any length up to HDR_MAX_KCHECK.
  if (h->claves && (h->ln_kcheck != HDR_LN_KCHECK || h->ln_clave < 0 || h->ln_clave > HDR_MAX_CLAVE))
    return -1;
  // These attributes outlive the call, so both are saved here and put back before the results are
  // examined. The refusals above return before anything has changed; a new return between here and
  // the restore would leak the settings into later calls.
  int trat = VAR_GetAtributo(VAR_ATR_TRATAMIENTO), tipo = VAR_GetAtributo(VAR_ATR_TIPO);
  VAR_SetAtributo(VAR_ATR_TIPO, VAR_ATR_AUSENTE);
  const unsigned char uno = 1, alg_sha1 = 1;
  // HDR_Leer turns this value back into `firmado`: 2 means signed, 1 not signed.
  const unsigned char aut = h->firmado ? 2 : 1;
  Emisor e{out, cap, HDR_LN_CABECERA};
  e.Var(HDR_VAR_VERSION, kTratFijo, &uno, 1);
  // The presence of this variable is the mark: HDR_Leer sets `comprimido` on finding it, whatever
  // its value, so it must be left out for plain data.
  if (h->comprimido) e.Var(HDR_VAR_LZW, kTratVariable, &uno, 1);
  e.Var(HDR_VAR_ALG_HASH, kTratFijo, &alg_sha1, 1);
  e.Var(HDR_VAR_HASH, kTratVariable, h->hash, HDR_LN_HASH);
  e.Var(HDR_VAR_CIFRADO, kTratVariable, &h->cifrado, 1);
  if (h->claves) {
    e.Var(HDR_VAR_AUTENTICACION, kTratVariable, &aut, 1);
    e.Var(HDR_VAR_CLAVE, kTratVariable, h->clave, h->ln_clave);
    e.Var(HDR_VAR_KCHECK, kTratVariable, h->kcheck, h->ln_kcheck);
  }
  if (h->firmado) {
    e.Var(HDR_VAR_FIRMA_FLAG, kTratVariable, &uno, 1);
    e.Var(HDR_VAR_FIRMA, kTratVariable, h->firma, HDR_LN_FIRMA);
  }
  VAR_SetAtributo(VAR_ATR_TRATAMIENTO, trat);
  VAR_SetAtributo(VAR_ATR_TIPO, tipo);
  if (!e.ok) return -1;
  // The mark and the length go in last, into the room left by starting at HDR_LN_CABECERA, because
  // the length is known only now. It counts the variables alone; HDR_Longitud adds the leading
  // bytes back.
  memcpy(out, HDR_MARCA, sizeof HDR_MARCA);
  if (BCD_Pack(static_cast<uint64_t>(e.pos - HDR_LN_CABECERA), out + 4, 3) != 0) return -1;
  return e.pos;
}

int HDR_Longitud(const unsigned char* datos, int ln, int* total) {
  // The first HDR_LN_CABECERA bytes are enough, so a caller can learn the size of the block before
  // it has the rest. *total may therefore be larger than `ln`; HDR_Leer makes that comparison
  // itself.
  if (datos == nullptr || ln < HDR_LN_CABECERA || memcmp(datos, HDR_MARCA, sizeof HDR_MARCA) != 0)
    return CSB_RC_HDRFILE;
  uint64_t n;
  // The limit is applied while the number is still 64 bits wide, so the cast below cannot lose
  // anything.
  if (BCD_Unpack(datos + 4, 3, &n) != 0 || n > static_cast<uint64_t>(HDR_LN_MAX - HDR_LN_CABECERA))
    return CSB_RC_HDRFILE;
  *total = static_cast<int>(n) + HDR_LN_CABECERA;
  return 0;
}

int HDR_Leer(const unsigned char* bloque, int ln, const char* nombre, HdrFichero41* h) {
  HdrFichero41 r;
  // A refused block leaves in *h only what it says was wrong.
  auto rechaza = [&]() {
    std::memcpy(h->fallo, r.fallo, sizeof r.fallo);
    return CSB_RC_HDRFILE;
  };
  int total;
  // HDR_Longitud tests the same things, but testing them here first lets the reason tell a wrong
  // mark from a wrong length.
  if (bloque == nullptr || ln < HDR_LN_CABECERA || memcmp(bloque, HDR_MARCA, sizeof HDR_MARCA) != 0) {
    PonFallo(r.fallo, "marca de bloque distinta de <QV>");
    return rechaza();
  }
  if (HDR_Longitud(bloque, ln, &total) != 0) {
    PonFallo(r.fallo, "longitud de bloque no valida");
    return rechaza();
  }
  if (total > ln) {
    PonFallo(r.fallo, "bloque de %d bytes cortado en %d", total, ln);
    return rechaza();
  }
  if (nombre == nullptr) nombre = "";
  // Set before the loop, so a block without the ALG HASH variable also comes out as sha1, the one
  // algorithm accepted below.
  strcpy(r.hash_nombre, "sha1");
  int pos = HDR_LN_CABECERA;
  // Runs to the declared total and not to `ln`, so bytes after the block are ignored. Variables
  // may come in any order, and a repeated one replaces what was read before.
  while (pos < total) {
    int id, lv;
    const unsigned char* v;
    if (VAR_RecvTratamiento(&id, &v, &lv, bloque, total, &pos) != 0 || id < 0) {
      Traza(nullptr, 1, "[HDR FILE][%s]:Variable truncada\n", nombre);
      PonFallo(r.fallo, "variable truncada en el byte %d", pos);
      return rechaza();
    }
    // Has to be read right after the receive, while the attribute still belongs to this variable.
    // A missing or odd treatment is only traced, and the variable is then handled as usual.
    int trat = VAR_GetAtributo(VAR_ATR_TRATAMIENTO);
    if (trat == VAR_ATR_AUSENTE)
      Traza(nullptr, 1, "[HDR FILE][%s]:Variable sin atributo TRATAMIENTO\n", nombre);
    else if (!(trat & VAR_TRAT_VALOR) && !(trat & VAR_TRAT_OBLIGATORIA))
      Traza(nullptr, 1, "[HDR FILE][%s]:Variable 0x%2X con valor opcional\n", nombre, id);
    switch (id) {
      case HDR_VAR_CIFRADO:
        // The length is tested first, so v[0] is not read from an empty value. Of the cipher table
        // this block takes only "", DES, TD2 and TD3, which also means that cifrado_from_csb
        // cannot return null below.
        if (lv != 1 || (v[0] != 0 && v[0] != 1 && v[0] != 4 && v[0] != 5)) {
          Traza(nullptr, 1, "[HDR FILE][%s]:Error en variable CIFRADO - v=%02X\n", nombre,
                lv > 0 ? v[0] : 0);
          PonFallo(r.fallo, "variable CIFRADO no valida (longitud %d, valor 0x%02X)", lv, lv > 0 ? v[0] : 0);
          return rechaza();
        }
        r.cifrado = v[0];
        r.cifrado_nombre = cifrado_from_csb(v[0]);
        break;
      case HDR_VAR_AUTENTICACION:
        if (lv != 1 || (v[0] != 1 && v[0] != 2)) {
          Traza(nullptr, 1, "[HDRFILE][%s]:Error en variable AUTENTICACION - %2X\n", nombre,
                lv > 0 ? v[0] : 0);
          PonFallo(r.fallo, "variable AUTENTICACION no valida (longitud %d, valor 0x%02X)", lv, lv > 0 ? v[0] : 0);
          return rechaza();
        }
        // Both accepted values mean that there are keys; 2 adds the signature. The CLAVE variable
        // sets the same flag.
        r.claves = true;
        r.firmado = v[0] == 2;
        break;
      case HDR_VAR_LZW:
        r.comprimido = true;
        Traza(nullptr, 2, "[HDRFILE][%s][LZW]:0x%02X\n", nombre, lv > 0 ? v[0] : 0);
        break;
      case HDR_VAR_CLAVE:
        if (lv > HDR_MAX_CLAVE) {
          Traza(nullptr, 1, "[HDR FILE][%s]:Error en variable CLAVEINTERCAMBIO\n", nombre);
          PonFallo(r.fallo, "variable CLAVEINTERCAMBIO de %d bytes (maximo %d)", lv, HDR_MAX_CLAVE);
          return rechaza();
        }
        r.claves = true;
        // An empty value is accepted and leaves a length of 0, with nothing to copy.
        if (lv > 0) memcpy(r.clave, v, static_cast<size_t>(lv));
        r.ln_clave = lv;
        break;
      case HDR_VAR_KCHECK:
        if (lv > HDR_MAX_KCHECK) {
          Traza(nullptr, 1, "[HDR FILE][%s]:Error en variable verificacion - ln=%d\n", nombre, lv);
          PonFallo(r.fallo, "variable VERIFICACION de %d bytes (maximo %d)", lv, HDR_MAX_KCHECK);
          return rechaza();
        }
        if (lv > 0) memcpy(r.kcheck, v, static_cast<size_t>(lv));
        r.ln_kcheck = lv;
        break;
      case HDR_VAR_FIRMA:
        // The length must be exact, because the struct gets a fixed number of bytes and no length
        // beside them. The same holds for HASH.
        if (lv != HDR_LN_FIRMA) {
          Traza(nullptr, 1, "[HDR FILE][%s]:Error en variable FIRMA - ln=%d\n", nombre, lv);
          PonFallo(r.fallo, "variable FIRMA de %d bytes (deben ser %d)", lv, HDR_LN_FIRMA);
          return rechaza();
        }
        memcpy(r.firma, v, HDR_LN_FIRMA);
        // Three marks about the signature are kept apart: `firmado` comes from AUTENTICACION,
        // `marca_firma` from the flag variable and `hay_firma` from the signature itself.
        r.hay_firma = true;
        break;
      case HDR_VAR_FIRMA_FLAG:
        r.marca_firma = true;
        Traza(nullptr, 2, "[HDRFILE][%s][FIRMA]:0x%02X\n", nombre, lv > 0 ? v[0] : 0);
        break;
      case HDR_VAR_ALG_HASH:
        if (lv != 1 || v[0] != 1) {
          Traza(nullptr, 1, "[HDRFILE][%s]:Error en variable ALG HASH - v=%2X\n", nombre,
                lv > 0 ? v[0] : 0);
          PonFallo(r.fallo, "variable ALG HASH no valida (longitud %d, valor 0x%02X)", lv, lv > 0 ? v[0] : 0);
          return rechaza();
        }
        strcpy(r.hash_nombre, "sha1");
        break;
      case HDR_VAR_HASH:
        if (lv != HDR_LN_HASH) {
          Traza(nullptr, 1, "[HDRFILE][%s]:Error en variable HASH - ln=%d\n", nombre, lv);
          PonFallo(r.fallo, "variable HASH de %d bytes (deben ser %d)", lv, HDR_LN_HASH);
          return rechaza();
        }
        memcpy(r.hash, v, HDR_LN_HASH);
        break;
      case HDR_VAR_VERSION:
        if (lv != 1 || v[0] != 1) {
          Traza(nullptr, 1, "[HDR FILE][%s]: VERSION 0x%2X ??\n", nombre, lv > 0 ? v[0] : 0);
          PonFallo(r.fallo, "variable VERSION no valida (longitud %d, valor 0x%02X)", lv, lv > 0 ? v[0] : 0);
          return rechaza();
        }
        break;
      // An unknown variable is traced if it claims to be mandatory, and passed over in both cases,
      // so extra variables do not make a block unreadable.
      default:
        if (trat != VAR_ATR_AUSENTE && (trat & VAR_TRAT_OBLIGATORIA))
          Traza(nullptr, 1, "[HDR FILE][%s]:Variable 0x%2X obligatoria ??\n", nombre, id);
        break;
    }
  }
  *h = r;
  return 0;
}

// ---------------------------------------------------------------------------
// 5.2 start record

int INI52_Longitud(const InicioFichero52* r) {
  // Must count exactly what INI52_Escribir puts out, since that function tests its room with this
  // sum. A name of 8 characters adds 3 + 8 = 11 bytes; with `claves` two more variables follow,
  // each with its own 3 bytes in front.
  int n = INI52_LN_FIJA + V52_LN_CABEZA_VAR + static_cast<int>(strnlen(r->nombre, sizeof r->nombre));
  if (r->claves) n += 2 * V52_LN_CABEZA_VAR + r->ln_kcheck + r->ln_clave;
  return n;
}

int INI52_Escribir(const InicioFichero52* r, unsigned char* out, int cap) {
  int lnom = static_cast<int>(strnlen(r->nombre, sizeof r->nombre));
  if (out == nullptr || lnom > INI52_MAX_NOMBRE) return -1;
  // Checked before the lengths are added up: a negative one would make the total too small and let
  // it pass the room test.
  if (r->claves && (r->ln_kcheck < 0 || r->ln_kcheck > INI52_MAX_KCHECK || r->ln_clave < 0 ||
                    r->ln_clave > INI52_MAX_CLAVE))
    return -1;
  int total = INI52_Longitud(r);
  if (total > cap) return -1;
  unsigned char b[INI52_LN_FIJA] = {};
  b[INI52_OFF_FORMATO] = r->formato;
  b[INI52_OFF_COMPRIMIDO] = r->comprimido;
  b[INI52_OFF_ALFABETO] = r->alfabeto;
  b[INI52_OFF_CIFRADO] = r->cifrado;
  b[INI52_OFF_AUTENTICACION] = r->autenticacion;
  b[INI52_OFF_FIRMADO] = r->firmado;
  b[INI52_OFF_HASH] = r->hash;
  // Dates take 4 bytes here, eight digits, against 3 bytes in the 4.1 record, so values cannot be
  // moved between the two structs unconverted.
  if (BCD_Pack(r->ln_registro, b + INI52_OFF_LN_REG, 3) ||
      BCD_Pack(r->fecha_cambio, b + INI52_OFF_FECHA_CAMBIO, 4) ||
      BCD_Pack(r->hora_cambio, b + INI52_OFF_HORA_CAMBIO, 3) ||
      BCD_Pack(r->fecha_mod, b + INI52_OFF_FECHA_MOD, 4) ||
      BCD_Pack(r->hora_mod, b + INI52_OFF_HORA_MOD, 3) ||
      BCD_Pack(r->ln_trozo, b + INI52_OFF_LN_TROZO, 3))
    return -1;
  // `out` is first touched here, after the last check that can fail; PonerVar52 relies on those
  // checks.
  memcpy(out, b, sizeof b);
  int pos = INI52_LN_FIJA;
  // The name goes first, so INI52_Leer already has it if it must refuse a later variable.
  PonerVar52(out, &pos, INI52_VAR_NOMBRE, r->nombre, lnom);
  if (r->claves) {
    PonerVar52(out, &pos, INI52_VAR_VERIFICACION, r->kcheck, r->ln_kcheck);
    PonerVar52(out, &pos, INI52_VAR_CLAVE, r->clave, r->ln_clave);
  }
  return pos;
}

int INI52_Leer(const unsigned char* cuerpo, int ln, InicioFichero52* r) {
  InicioFichero52 x;
  // A refused record leaves in *r what it says was wrong and the name, when
  // the name came before the fault.
  auto rechaza = [&]() {
    std::memcpy(r->fallo, x.fallo, sizeof x.fallo);
    std::memcpy(r->nombre, x.nombre, sizeof x.nombre);
    return CSB_RC_READ_CTRL;
  };
  // A body of exactly the fixed length is refused too, because it carries no variable and so no
  // name.
  if (cuerpo == nullptr || ln <= INI52_LN_FIJA) {
    PonFallo(x.fallo, "registro de %d bytes", ln);
    return rechaza();
  }
  if (!Num(cuerpo + INI52_OFF_LN_REG, 3, &x.ln_registro) ||
      !Num(cuerpo + INI52_OFF_FECHA_CAMBIO, 4, &x.fecha_cambio) ||
      !Num(cuerpo + INI52_OFF_HORA_CAMBIO, 3, &x.hora_cambio) ||
      !Num(cuerpo + INI52_OFF_FECHA_MOD, 4, &x.fecha_mod) ||
      !Num(cuerpo + INI52_OFF_HORA_MOD, 3, &x.hora_mod) ||
      !Num(cuerpo + INI52_OFF_LN_TROZO, 3, &x.ln_trozo)) {
    PonFallo(x.fallo, "campo numerico no valido");
    return rechaza();
  }
  x.formato = cuerpo[INI52_OFF_FORMATO];
  x.comprimido = cuerpo[INI52_OFF_COMPRIMIDO];
  x.alfabeto = cuerpo[INI52_OFF_ALFABETO];
  x.cifrado = cuerpo[INI52_OFF_CIFRADO];
  x.autenticacion = cuerpo[INI52_OFF_AUTENTICACION];
  x.firmado = cuerpo[INI52_OFF_FIRMADO];
  x.hash = cuerpo[INI52_OFF_HASH];
  int pos = INI52_LN_FIJA;
  while (pos < ln) {
    int id, lv;
    const unsigned char* v;
    // The variables must fill the body exactly. One or two bytes left at the end cannot hold an id
    // and a length, and they refuse the whole record.
    if (!LeerVar52(cuerpo, ln, &pos, &id, &v, &lv)) {
      Traza(nullptr, 1, "[CSBR_Inicio][V52]:variables fuera del registro\n");
      PonFallo(x.fallo, "variable del byte %d fuera del registro de %d bytes", pos, ln);
      return rechaza();
    }
    Traza(nullptr, 3, "[VAR-52 0x%02X Ln=%d]:Ln=%d\n", id, ln, lv);
    switch (id) {
      case INI52_VAR_NOMBRE:
        // A null byte inside would end the name early when it is used as a C string.
        // INI52_MAX_NOMBRE has to stay below the size of x.nombre, to leave room for the
        // terminator added below.
        if (lv > INI52_MAX_NOMBRE || memchr(v, 0, static_cast<size_t>(lv)) != nullptr) {
          Traza(nullptr, 1, "[Variable %s]:Longitud incorrecta - %d\n", "NOMBRE", lv);
          if (lv > INI52_MAX_NOMBRE) PonFallo(x.fallo, "variable NOMBRE de %d bytes (maximo %d)", lv, INI52_MAX_NOMBRE);
          else PonFallo(x.fallo, "variable NOMBRE con un byte nulo");
          return rechaza();
        }
        memcpy(x.nombre, v, static_cast<size_t>(lv));
        x.nombre[lv] = 0;
        break;
      case INI52_VAR_VERIFICACION:
        if (lv > INI52_MAX_KCHECK) {
          Traza(nullptr, 1, "[Variable %s]:Longitud incorrecta - %d\n", "VERIFICACION", lv);
          PonFallo(x.fallo, "variable VERIFICACION de %d bytes (maximo %d)", lv, INI52_MAX_KCHECK);
          return rechaza();
        }
        memcpy(x.kcheck, v, static_cast<size_t>(lv));
        x.ln_kcheck = lv;
        break;
      case INI52_VAR_CLAVE:
        if (lv > INI52_MAX_CLAVE) {
          Traza(nullptr, 1, "[Variable %s]:Longitud incorrecta - %d\n", "CLAVE", lv);
          PonFallo(x.fallo, "variable CLAVE de %d bytes (maximo %d)", lv, INI52_MAX_CLAVE);
          return rechaza();
        }
        memcpy(x.clave, v, static_cast<size_t>(lv));
        x.ln_clave = lv;
        // The key is what marks the record as carrying keys; a VERIFICACION variable alone does
        // not set this.
        x.claves = true;
        break;
      // Known by its id but not used: it is traced and passed over like an unknown one.
      case INI52_VAR_ICV:
        Traza(nullptr, 1, "[CSBR Variable ICV]:No esperada\n");
        break;
      default:
        Traza(nullptr, 1, "[CSBR Variable 0x%02X]:Desconocida\n", id);
        break;
    }
  }
  *r = x;
  return 0;
}

// ---------------------------------------------------------------------------
// 5.2 sync record

int SINC52_Longitud(const Sincronismo52* s) {
  // The hash variable is counted even when it is empty, the signature only when it has bytes, just
  // as SINC52_Escribir puts them out. A 32-byte hash without signature adds 3 + 32 = 35 bytes to
  // the fixed part.
  int n = SINC52_LN_FIJA + V52_LN_CABEZA_VAR + s->ln_hash;
  if (s->ln_firma > 0) n += V52_LN_CABEZA_VAR + s->ln_firma;
  return n;
}

int SINC52_Escribir(const Sincronismo52* s, unsigned char* out, int cap) {
  // Bounds both lengths before SINC52_Longitud adds them, so the room test works on a true total.
  if (out == nullptr || s->ln_firma < 0 || s->ln_firma > SINC52_MAX_FIRMA || s->ln_hash < 0 ||
      s->ln_hash > SINC52_MAX_HASH)
    return -1;
  int total = SINC52_Longitud(s);
  if (total > cap) return -1;
  // Not zeroed, unlike the buffers of the other writers, so the four counters must cover every
  // byte of the fixed part.
  unsigned char b[SINC52_LN_FIJA];
  if (BCD_Pack(s->registros, b + SINC52_OFF_REGISTROS, 6) ||
      BCD_Pack(s->bytes, b + SINC52_OFF_BYTES, 6) ||
      BCD_Pack(s->reg_datos, b + SINC52_OFF_REG_DATOS, 6) ||
      BCD_Pack(s->bytes_csb, b + SINC52_OFF_BYTES_CSB, 6))
    return -1;
  memcpy(out, b, sizeof b);
  int pos = SINC52_LN_FIJA;
  // An absent signature leaves no variable at all, and the reader then keeps its initial length.
  // The reader accepts the two variables in either order.
  if (s->ln_firma > 0) PonerVar52(out, &pos, SINC52_VAR_FIRMA, s->firma, s->ln_firma);
  PonerVar52(out, &pos, SINC52_VAR_HASH, s->hash, s->ln_hash);
  return pos;
}

int SINC52_Leer(const unsigned char* cuerpo, int ln, Sincronismo52* s) {
  // Unlike the 5.2 start record, a sync record with nothing after its fixed part is accepted.
  if (cuerpo == nullptr || ln < SINC52_LN_FIJA) return CSB_RC_READ_CTRL;
  Sincronismo52 x;
  if (!Num(cuerpo + SINC52_OFF_REGISTROS, 6, &x.registros) ||
      !Num(cuerpo + SINC52_OFF_BYTES, 6, &x.bytes) ||
      !Num(cuerpo + SINC52_OFF_REG_DATOS, 6, &x.reg_datos) ||
      !Num(cuerpo + SINC52_OFF_BYTES_CSB, 6, &x.bytes_csb))
    return CSB_RC_READ_CTRL;
  int pos = SINC52_LN_FIJA;
  while (pos < ln) {
    int id, lv;
    const unsigned char* v;
    if (!LeerVar52(cuerpo, ln, &pos, &id, &v, &lv)) {
      Traza(nullptr, 1, "[CSBR Sincronismo][V52]:variables fuera del registro\n");
      return CSB_RC_READ_CTRL;
    }
    if (id == SINC52_VAR_FIRMA) {
      // The limit protects the fixed array in the struct; LeerVar52 has only made sure that the
      // value lies inside the body.
      if (lv > SINC52_MAX_FIRMA) {
        Traza(nullptr, 1, "[Variable %s]:Longitud incorrecta - %d\n", "FIRMA", lv);
        return CSB_RC_READ_CTRL;
      }
      memcpy(x.firma, v, static_cast<size_t>(lv));
      x.ln_firma = lv;
    } else if (id == SINC52_VAR_HASH) {
      if (lv > SINC52_MAX_HASH) {
        Traza(nullptr, 1, "[Variable %s]:Longitud incorrecta - %d\n", "HASH", lv);
        return CSB_RC_READ_CTRL;
      }
      memcpy(x.hash, v, static_cast<size_t>(lv));
      x.ln_hash = lv;
    } else {
      // LeerVar52 has already moved `pos` past the value, so tracing is enough to skip an unknown
      // variable.
      Traza(nullptr, 1, "[CSBR Variable %2X]:Desconocida\n", id);
    }
  }
  *s = x;
  return 0;
}

void CAB_PonerSesiones(unsigned char cab[CAB_LN], const std::vector<std::string>& codigos, bool ebcdic) {
  unsigned char* area = cab + CAB_OFF_SESIONES;
  // Blanking the whole area first pads short codes and leaves unused slots as spaces, which is
  // where CAB_Sesiones stops. Codes longer than a slot are cut, and those beyond CAB_MAX_SESIONES
  // are dropped.
  std::memset(area, ' ', CAB_MAX_SESIONES * CAB_LN_SESION);
  for (size_t k = 0; k < codigos.size() && k < static_cast<size_t>(CAB_MAX_SESIONES); ++k) {
    std::memcpy(area + k * CAB_LN_SESION, codigos[k].data(), std::min<size_t>(codigos[k].size(), CAB_LN_SESION));
  }
  // Done last so that the padding is converted too. `ebcdic` must agree with the byte at
  // CAB_OFF_EBCDIC, because CAB_Sesiones decides by that byte.
  if (ebcdic) AsciiToEbcdic(area, CAB_MAX_SESIONES * CAB_LN_SESION);
}

std::vector<std::string> CAB_Sesiones(const unsigned char cab[CAB_LN]) {
  unsigned char area[CAB_MAX_SESIONES * CAB_LN_SESION];
  // A copy, because the conversion works in place and the caller's header must stay as it is.
  std::memcpy(area, cab + CAB_OFF_SESIONES, sizeof area);
  if (cab[CAB_OFF_EBCDIC] == 1) EbcdicToAscii(area, sizeof area);
  std::vector<std::string> codigos;
  for (int k = 0; k < CAB_MAX_SESIONES; ++k) {
    const char* c = reinterpret_cast<const char*>(area + k * CAB_LN_SESION);
    // A code that fills its slot has no terminator, so the search for one stops at the end of the
    // slot.
    std::string codigo(c, strnlen(c, CAB_LN_SESION));
    const size_t a = codigo.find_first_not_of(' ');
    // The first blank slot ends the list, and codes after a gap are not returned. A slot that
    // starts with a null byte counts as blank too.
    if (a == std::string::npos) break;
    codigos.push_back(codigo.substr(a, codigo.find_last_not_of(' ') - a + 1));
  }
  return codigos;
}

bool CAB_DeRegistro1(const unsigned char* datos, size_t n, unsigned char cab[CAB_LN]) {
  // Prefix and header lie one after the other, and bytes beyond the two are ignored. `cab` is
  // written only when the result is true.
  if (n < static_cast<size_t>(CAB_LN_TOTAL)) return false;
  ClaveCSB k;
  // Only the length tells a header here, as every reader of record 1 does;
  // the CSB reader refuses a record Id other than the header's later, with
  // its own code.
  if (CSB_UnpackClave(datos, &k) != 0 || k.longitud != CAB_LN) return false;
  std::memcpy(cab, datos + CSB_LN_CLAVE, CAB_LN);
  return true;
}

int CAB_LeerDeTampon(const char* ruta, unsigned char cab[CAB_LN], CabFallo* fallo, int* longitud) {
  // Holds the first step that failed, in the order control record, length, record 1, key; each
  // step runs only if the one before it succeeded.
  CabFallo paso = CAB_FALLO_NINGUNO;
  FILE* f = AbrirFicheroTampon(ruta);
  // The only return that leaves *fallo and *longitud unset, so the caller must look at the result
  // before using them.
  if (f == nullptr) return CAB_TAMPON_SIN_FICHERO;
  // The length in the control record counts the digits of the record number along with the data.
  // They are therefore part of both limits and are subtracted again before CAB_DeRegistro1.
  constexpr int kMin = fichero_tampon::DIGITOS_NUMERO + CAB_LN_TOTAL;
  constexpr int kMax = fichero_tampon::DIGITOS_NUMERO + fichero_tampon::MAX_DATOS;
  // Starts as zeros because its length goes to the caller even when the control record could not
  // be read.
  Control_tampon ctl{};
  if (LeerRegistroControl(f, &ctl) != 0) {
    paso = CAB_FALLO_CONTROL;
  } else if (ctl.longitud < kMin || ctl.longitud > kMax) {
    // Too short to hold a header, or longer than a record can be. Stopping here keeps such a
    // length away from the read of record 1.
    paso = CAB_FALLO_LONGITUD;
  } else {
    auto reg = std::make_unique<Resto_tampon>();
    reg->longitud = ctl.longitud;
    if (LeerRegistroTampon(f, 1, reg.get()) != 0) {
      paso = CAB_FALLO_REGISTRO1;
    } else if (!CAB_DeRegistro1(reg->datos, static_cast<size_t>(ctl.longitud - fichero_tampon::DIGITOS_NUMERO),
                                cab)) {
      paso = CAB_FALLO_CLAVE;
    }
  }
  // All the steps meet here, so the file is closed once whichever of them failed.
  std::fclose(f);
  if (fallo != nullptr) *fallo = paso;
  if (longitud != nullptr) *longitud = ctl.longitud;
  return paso == CAB_FALLO_NINGUNO ? CAB_TAMPON_OK : CAB_TAMPON_INVALIDO;
}
