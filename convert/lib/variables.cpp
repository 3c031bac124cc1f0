/*
 * Encodes and decodes numbered variables in caller-owned buffers, and converts integers to and
 * from big-endian bytes. The writers build an attribute list and hand it to Escribir, which checks
 * the full size before storing anything. The readers work on a local Lector and copy its position
 * back only once the variable has been accepted, so a failed read can be repeated from the same
 * place. The thread's current attributes link VAR_SetAtributo, VAR_RecvTratamiento and
 * VAR_SendTratamiento: what one leaves there, the next send writes.
 */
#include "convert/lib/variables.h"

#include <cstring>

#include "convert/lib/traza.h"

using qvn::conv::Traza;

namespace {

// Current attributes of types 0, 1 and 2.
thread_local int t_atributos[3] = {VAR_ATR_AUSENTE, VAR_ATR_AUSENTE, VAR_ATR_AUSENTE};

// Names of the variables for log lines, 22 characters each.
const char* const kNombres[16] = {
    "                      ", "                      ", "Identificador mensaje ",
    "Longitud transmision  ", "Sincronismo aplicacion", "Caracter set          ",
    "Compresion            ", "Conexion              ", "Crc                   ",
    "Cifrado               ", "Confidencialidad      ", "Autenticacion         ",
    "Incertidumbre         ", "Clave sesion          ", "Firma digital         ",
    "Desconexion automatica"};

struct Atributo {
  int tipo, valor;
};

// Bytes needed by the value part: kind, length, value.
int LongitudValor(int len, bool con_valor) {
  if (!con_valor) return 1;
  // Kind byte plus one or two length bytes: 255 gives 2 + 255 = 257, 256 gives 3 + 256 = 259. The
  // limit must match the branch in Escribir that writes the length.
  return (len <= 255 ? 2 : 3) + len;
}

// Writes one variable whole, or nothing.
int Escribir(int id, const Atributo* atr, int natr, int len, const void* valor, bool con_valor,
             bool con_bytes, unsigned char* buf, int cap, int* pos) {
  if (buf == nullptr || pos == nullptr || *pos < 0 || id < 0 || id > 255 || len < 0 ||
      len > VAR_MAX_VALOR)
    return VAR_ERR;
  // Start, id and count, two bytes for each attribute, then the value part. It must equal the
  // bytes stored below, since *pos advances by this sum and not by the pointer.
  int total = 3 + 2 * natr + LongitudValor(len, con_valor);
  // Comparing with the room left also rejects a *pos already beyond cap, where the difference is
  // negative.
  if (total > cap - *pos) return VAR_ERR;
  unsigned char* p = buf + *pos;
  *p++ = VAR_INICIO;
  *p++ = static_cast<unsigned char>(id);
  *p++ = static_cast<unsigned char>(natr);
  for (int i = 0; i < natr; i++) {
    *p++ = static_cast<unsigned char>(atr[i].tipo);
    *p++ = static_cast<unsigned char>(atr[i].valor);
  }
  if (!con_valor) {
    *p++ = 0;
  } else {
    if (len <= 255) {
      *p++ = 1;
      *p++ = static_cast<unsigned char>(len);
    } else {
      *p++ = 2;
      *p++ = static_cast<unsigned char>(len >> 8);
      *p++ = static_cast<unsigned char>(len);
    }
    // A length of 0 still writes kind 1 and a zero length, which differs from kind 0; there is
    // then nothing to copy, and valor may be null.
    if (len > 0) {
      if (con_bytes)
        memcpy(p, valor, static_cast<size_t>(len));
      else
        memset(p, 0, static_cast<size_t>(len));
    }
  }
  *pos += total;
  return 0;
}

// Reading cursor bounded by the buffer end.
struct Lector {
  const unsigned char* buf;
  int len;
  int pos;
  // Gives the next byte as 0..255, or false at the end without moving.
  bool Byte(int* b) {
    if (pos >= len) return false;
    *b = buf[pos++];
    return true;
  }
};

bool LeerId(Lector& l, int* id) {
  int b;
  if (!l.Byte(&b)) return false;
  // A wrong start byte is not a failure here: id becomes -1, one byte is consumed and the caller
  // goes on to read the attribute count.
  if (b != VAR_INICIO) {
    *id = -1;
    return true;
  }
  return l.Byte(id);
}

// Reads the value form; kind 0 (or any other kind) leaves no value.
bool LeerValor(Lector& l, const unsigned char** valor, int* ln) {
  int kind;
  *valor = nullptr;
  *ln = 0;
  if (!l.Byte(&kind)) return false;
  int n = 0;
  if (kind == 1) {
    if (!l.Byte(&n)) return false;
  } else if (kind == 2) {
    int hi, lo;
    if (!l.Byte(&hi) || !l.Byte(&lo)) return false;
    // High byte first: 01 2c gives 256 + 44 = 300.
    n = (hi << 8) | lo;
  } else {
    return true;
  }
  // The announced length is checked against the bytes left before a pointer to the value is
  // formed.
  if (n > l.len - l.pos) return false;
  *valor = l.buf + l.pos;
  *ln = n;
  l.pos += n;
  return true;
}

// A *pos beyond len passes here, but the first Byte call then fails and the reader returns
// VAR_ERR.
bool Valido(const unsigned char* buf, int len, const int* pos) {
  return buf != nullptr && pos != nullptr && *pos >= 0 && len >= 0;
}

}  // namespace

void VAR_SetAtributo(int tipo, int valor) {
  // The mask keeps the value within the one byte it takes on the wire; 255 passes unchanged and so
  // clears the attribute. Types outside 0..2 are ignored.
  if (tipo >= 0 && tipo <= 2) t_atributos[tipo] = valor & 0xFF;
}

int VAR_GetAtributo(int tipo) { return tipo >= 0 && tipo <= 2 ? t_atributos[tipo] : VAR_ATR_AUSENTE; }

const char* VAR_Nombre(int id) { return id >= 0 && id < 16 ? kNombres[id] : "?"; }

int VAR_Send(int id, int len, const void* valor, unsigned char* buf, int cap, int* pos) {
  Atributo a[1] = {{VAR_ATR_VALOR, 1}};
  // With a null value len is ignored and 0 is passed, so the range check on the length cannot
  // reject the call.
  int rc = Escribir(id, a, 1, valor ? len : 0, valor, valor != nullptr, true, buf, cap, pos);
  if (rc == 0) Traza(nullptr, 2, "Variable %s send len=%d\n", VAR_Nombre(id), valor ? len : 0);
  return rc;
}

int VAR_SendTratamiento(int id, int len, const void* valor, unsigned char* buf, int cap, int* pos) {
  Atributo a[2];
  int n = 0;
  // Absent is 255, so a treatment of 0 is still written. With both attributes absent the count
  // byte is 0.
  if (t_atributos[VAR_ATR_TRATAMIENTO] != VAR_ATR_AUSENTE)
    a[n++] = {VAR_ATR_TRATAMIENTO, t_atributos[VAR_ATR_TRATAMIENTO]};
  if (t_atributos[VAR_ATR_TIPO] != VAR_ATR_AUSENTE) a[n++] = {VAR_ATR_TIPO, t_atributos[VAR_ATR_TIPO]};
  // The value part is always present; the last flag only chooses between the caller's bytes and
  // zeros, so a placeholder has the same size as the final value.
  return Escribir(id, a, n, len, valor, true, valor != nullptr, buf, cap, pos);
}

int VAR_SendTipo(int id, int len, const void* valor, int tipo, unsigned char* buf, int cap, int* pos) {
  Atributo a[2] = {{VAR_ATR_VALOR, 1}, {VAR_ATR_TIPO, tipo}};
  int rc = Escribir(id, a, 2, valor ? len : 0, valor, valor != nullptr, true, buf, cap, pos);
  if (rc == 0) Traza(nullptr, 2, "Variable send %s\n", VAR_Nombre(id));
  return rc;
}

int VAR_SendResult(int id, int result, unsigned char* buf, int cap, int* pos) {
  Atributo a[1] = {{VAR_ATR_TRATAMIENTO, result}};
  int rc = Escribir(id, a, 1, 0, nullptr, false, false, buf, cap, pos);
  if (rc == 0)
    Traza(nullptr, 2, "Result send: variable=%s result=%d length=%d\n", VAR_Nombre(id), result, *pos);
  return rc;
}

int VAR_Recv(int* id, const unsigned char** valor, int* ln, const unsigned char* buf, int len,
             int* pos) {
  if (!Valido(buf, len, pos)) return VAR_ERR;
  Lector l{buf, len, *pos};
  int n, res = VAR_ATR_AUSENTE;
  *valor = nullptr;
  *ln = 0;
  if (!LeerId(l, id) || !l.Byte(&n)) return VAR_ERR;
  for (int i = 0; i < n; i++) {
    int t, v;
    if (!l.Byte(&t) || !l.Byte(&v)) return VAR_ERR;
    // A later type-1 attribute replaces an earlier one; other types are skipped.
    if (t == VAR_ATR_VALOR) res = v;
  }
  // For another result the position ends on the kind byte, so a caller that wants the next
  // variable must first deal with the rest of this one.
  if (res == 0 || res == 1) {
    if (!LeerValor(l, valor, ln)) return VAR_ERR;
  }
  *pos = l.pos;
  Traza(nullptr, 2, "Variable recv %s\n", VAR_Nombre(*id));
  return res;
}

int VAR_RecvTipo(int* id, void* dest, int cap_dest, int* ln, int* tipo, const unsigned char* buf,
                 int len, int* pos) {
  if (!Valido(buf, len, pos)) return VAR_ERR;
  Lector l{buf, len, *pos};
  int n, rc = 0;
  *tipo = VAR_ATR_AUSENTE;
  *ln = 0;
  if (!LeerId(l, id) || !l.Byte(&n)) return VAR_ERR;
  for (int i = 0; i < n; i++) {
    int t, v;
    if (!l.Byte(&t) || !l.Byte(&v)) return VAR_ERR;
    // An unexpected attribute sets the return code to -1 but does not stop the read: the value is
    // still copied and *pos still advances.
    if (t == VAR_ATR_TIPO)
      *tipo = v;
    else if (t != VAR_ATR_VALOR && v != 1)
      rc = -1;
  }
  const unsigned char* valor;
  int lv;
  if (!LeerValor(l, &valor, &lv)) return VAR_ERR;
  // Checked before copying, so dest is untouched when the value is too long, and *pos still marks
  // the start of the variable for another try.
  if (lv > cap_dest || (lv > 0 && dest == nullptr)) return VAR_ERR;
  if (lv > 0) memcpy(dest, valor, static_cast<size_t>(lv));
  *ln = lv;
  *pos = l.pos;
  Traza(nullptr, 2, "Variable recv %s\n", VAR_Nombre(*id));
  return rc;
}

int VAR_RecvTratamiento(int* id, const unsigned char** valor, int* ln, const unsigned char* buf,
                        int len, int* pos) {
  if (!Valido(buf, len, pos)) return VAR_ERR;
  Lector l{buf, len, *pos};
  int n;
  // Collected locally so that a variable cut short leaves the thread's current attributes as they
  // were.
  int atr[3] = {VAR_ATR_AUSENTE, VAR_ATR_AUSENTE, VAR_ATR_AUSENTE};
  if (!LeerId(l, id) || !l.Byte(&n)) return VAR_ERR;
  for (int i = 0; i < n; i++) {
    int t, v;
    if (!l.Byte(&t) || !l.Byte(&v)) return VAR_ERR;
    if (t >= 0 && t <= 2) atr[t] = v;
  }
  if (!LeerValor(l, valor, ln)) return VAR_ERR;
  // An attribute missing from the variable stores 255 here, which drops an earlier setting from
  // later sends. Type 1 is read but not kept.
  t_atributos[VAR_ATR_TRATAMIENTO] = atr[VAR_ATR_TRATAMIENTO];
  t_atributos[VAR_ATR_TIPO] = atr[VAR_ATR_TIPO];
  *pos = l.pos;
  return 0;
}

int VAR_RecvResult(int* id, const unsigned char** valor, int* ln, int* result,
                   const unsigned char* buf, int len, int* pos) {
  if (!Valido(buf, len, pos)) return VAR_ERR;
  Lector l{buf, len, *pos};
  int n, t;
  // The order of the tests is the order of the bytes: each one runs only if those before it
  // succeeded. The attribute's type is read just to step over it.
  if (!LeerId(l, id) || !l.Byte(&n) || n != 1 || !l.Byte(&t) || !l.Byte(result)) return VAR_ERR;
  if (!LeerValor(l, valor, ln)) return VAR_ERR;
  *pos = l.pos;
  Traza(nullptr, 2, "Result recv: variable=%s result=%d length=%d\n", VAR_Nombre(*id), *result, *ln);
  return 0;
}

namespace {
bool HostLittleEndian() {
  const uint16_t x = 1;
  unsigned char b;
  // The byte at the lowest address is 1 only when the low half is stored first.
  memcpy(&b, &x, 1);
  return b == 1;
}
// Big-endian bytes of a host integer (widths 2, 4, 8 swapped on a
// little-endian host; other widths as they are).
void AGrande(const unsigned char* in, int ancho, unsigned char* out) {
  bool swap = HostLittleEndian() && (ancho == 2 || ancho == 4 || ancho == 8);
  for (int i = 0; i < ancho; i++) out[i] = swap ? in[ancho - 1 - i] : in[i];
}
}  // namespace

void VAR_PutNum(const void* valor, int ancho, void* dest, int ancho_dest) {
  // The upper limit on ancho is the size of the local buffer be.
  if (valor == nullptr || dest == nullptr || ancho <= 0 || ancho > 8 || ancho_dest <= 0) return;
  unsigned char be[8];
  AGrande(static_cast<const unsigned char*>(valor), ancho, be);
  unsigned char* d = static_cast<unsigned char*>(dest);
  if (ancho_dest > ancho) {
    // Wider destination: zeros in front.
    memset(d, 0, static_cast<size_t>(ancho_dest - ancho));
    memcpy(d + (ancho_dest - ancho), be, static_cast<size_t>(ancho));
  } else {
    // Skips the high bytes: 0x01020304 into two bytes starts at be + 2 and stores 03 04.
    memcpy(d, be + (ancho - ancho_dest), static_cast<size_t>(ancho_dest));
  }
}

void VAR_GetNum(void* dest, int ancho, const void* origen, int ancho_origen) {
  if (dest == nullptr || origen == nullptr || ancho <= 0 || ancho > 8 || ancho_origen <= 0) return;
  unsigned char be[8] = {};
  const unsigned char* o = static_cast<const unsigned char*>(origen);
  // A longer source loses its leading bytes; a shorter one goes to the end of be, whose zeros fill
  // the front. AB CD into 4 bytes gives 00 00 AB CD, that is 0xABCD.
  if (ancho_origen >= ancho)
    memcpy(be, o + (ancho_origen - ancho), static_cast<size_t>(ancho));
  else
    memcpy(be + (ancho - ancho_origen), o, static_cast<size_t>(ancho_origen));
  unsigned char host[8];
  AGrande(be, ancho, host);  // the swap is its own inverse
  memcpy(dest, host, static_cast<size_t>(ancho));
}
