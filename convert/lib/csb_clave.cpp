/*
 * Converts numbers to and from packed BCD and builds on that the record prefix and the reading and
 * writing of whole CSB records. BCD_Pack and BCD_Unpack do the digit work; the key functions apply
 * them field by field, and the record functions go through the key functions. The caller owns the
 * stream and the offset, which moves only after a record was handled in full, so a failed call
 * leaves it at the start of that record. The code tables are independent of the rest and keep no
 * state between calls.
 */
#include "convert/lib/csb_clave.h"

#include <cstring>

#include "convert/lib/traza.h"

using qvn::conv::Traza;

int BCD_Pack(uint64_t valor, unsigned char* out, int nbytes) {
  // Ten bytes are 20 digits, enough for the largest uint64_t.
  if (nbytes < 1 || nbytes > 10) return -1;
  unsigned char tmp[10];
  // Fills from the last byte back, two digits a turn: 1234 in 3 bytes gives 34, then 12, then 00,
  // that is 00 12 34.
  for (int i = nbytes - 1; i >= 0; i--) {
    unsigned lo = static_cast<unsigned>(valor % 10);
    valor /= 10;
    unsigned hi = static_cast<unsigned>(valor % 10);
    valor /= 10;
    tmp[i] = static_cast<unsigned char>((hi << 4) | lo);
  }
  // Digits left over mean that the value does not fit: 100 in one byte leaves 1. `out` has not
  // been touched yet.
  if (valor != 0) return -1;
  memcpy(out, tmp, static_cast<size_t>(nbytes));
  return 0;
}

int BCD_Unpack(const unsigned char* in, int nbytes, uint64_t* valor) {
  // Nine bytes are 18 digits, which fit in 64 bits; 20 digits could overflow.
  if (nbytes < 1 || nbytes > 9) return -1;
  uint64_t v = 0;
  for (int i = 0; i < nbytes; i++) {
    unsigned hi = in[i] >> 4, lo = in[i] & 0x0F;
    if (hi > 9 || lo > 9) return -1;
    // Each byte adds two digits: 00 12 34 goes through 0 and 12 to 1234.
    v = v * 100 + hi * 10 + lo;
  }
  *valor = v;
  return 0;
}

uint64_t UnpackBCDLong(const unsigned char* in, short nbytes) {
  return UnpackBCDNum(in, nbytes);
}

uint64_t UnpackBCDNum(const unsigned char* in, int nbytes) {
  if (nbytes < 1 || nbytes > 6) return 0;
  uint64_t v = 0;
  // A bad field and a real zero look the same to the caller; where the difference matters,
  // BCD_Unpack has to be used.
  if (BCD_Unpack(in, nbytes, &v) != 0) return 0;
  return v;
}

int CSB_PackClave(const ClaveCSB* c, unsigned char out[CSB_LN_CLAVE]) {
  unsigned char tmp[CSB_LN_CLAVE];
  // Checked before the casts, because a negative length could wrap into a valid one: -5 plus the
  // 18 prefix bytes would pack as 13.
  if (c->nfich < 0 || c->id < 0 || c->subclave < 0 || c->longitud < 0) return -1;
  if (BCD_Pack(c->nreg, tmp + CSB_OFF_NREG, 6) || BCD_Pack(static_cast<uint64_t>(c->nfich), tmp + CSB_OFF_NFICH, 1) ||
      BCD_Pack(c->contador, tmp + CSB_OFF_CONTADOR, 6) ||
      BCD_Pack(static_cast<uint64_t>(c->id), tmp + CSB_OFF_ID, 1) ||
      BCD_Pack(static_cast<uint64_t>(c->subclave), tmp + CSB_OFF_SUBCLAVE, 1) ||
      BCD_Pack(static_cast<uint64_t>(c->longitud) + CSB_LN_CLAVE, tmp + CSB_OFF_LONGITUD, 3))
    return -1;
  memcpy(out, tmp, sizeof tmp);
  return 0;
}

int CSB_UnpackClave(const unsigned char in[CSB_LN_CLAVE], ClaveCSB* c) {
  uint64_t nreg, nfich, cont, id, sub, lon;
  *c = ClaveCSB{};
  if (BCD_Unpack(in + CSB_OFF_NREG, 6, &nreg) || BCD_Unpack(in + CSB_OFF_NFICH, 1, &nfich) ||
      BCD_Unpack(in + CSB_OFF_CONTADOR, 6, &cont) || BCD_Unpack(in + CSB_OFF_ID, 1, &id) ||
      BCD_Unpack(in + CSB_OFF_SUBCLAVE, 1, &sub) || BCD_Unpack(in + CSB_OFF_LONGITUD, 3, &lon))
    return -1;
  c->nreg = nreg;
  c->nfich = static_cast<int>(nfich);
  c->contador = cont;
  c->id = static_cast<int>(id);
  c->subclave = static_cast<int>(sub);
  // A total of 4038 gives a body of 4020, and a total of 18 an empty body.
  c->longitud = lon > 17 ? static_cast<int>(lon) - CSB_LN_CLAVE : static_cast<int>(lon);
  return 0;
}

int CSB_LeerRegistro(FILE* f, long* offset, ClaveCSB* clave, unsigned char* cuerpo,
                     size_t capacidad) {
  if (f == nullptr) return -2;
  if (fseek(f, *offset, SEEK_SET) != 0) return -7;
  unsigned char prefijo[CSB_LN_CLAVE];
  if (fread(prefijo, 1, sizeof prefijo, f) != sizeof prefijo || ferror(f)) return -3;
  if (CSB_UnpackClave(prefijo, clave) != 0) return -4;
  if (clave->longitud > 0) {
    size_t n = static_cast<size_t>(clave->longitud);
    // Tested before the body is read, so a length from the file cannot overrun `cuerpo`.
    if (n > capacidad || cuerpo == nullptr) return -4;
    if (fread(cuerpo, 1, n, f) != n || ferror(f)) return -3;
  }
  long pos = ftell(f);
  if (pos < 0) return -3;
  *offset = pos;
  return 0;
}

int CSB_EscribirRegistro(FILE* f, long* offset, const ClaveCSB* clave, const unsigned char* cuerpo) {
  unsigned char prefijo[CSB_LN_CLAVE];
  // The key and the body pointer are checked before the seek, so a refused record writes nothing.
  if (f == nullptr || CSB_PackClave(clave, prefijo) != 0) return -1;
  if (clave->longitud > 0 && cuerpo == nullptr) return -1;
  if (fseek(f, *offset, SEEK_SET) != 0) return -1;
  if (fwrite(prefijo, 1, sizeof prefijo, f) != sizeof prefijo) return -1;
  size_t n = static_cast<size_t>(clave->longitud);
  if (n > 0 && fwrite(cuerpo, 1, n, f) != n) return -1;
  // Pushes out what stdio still holds, so a delayed write error shows here, before the offset
  // moves.
  if (fflush(f) != 0) return -1;
  long pos = ftell(f);
  if (pos < 0) return -1;
  *offset = pos;
  return 0;
}

int formato_to_csb(int letra) {
  switch (letra) {
    case 'F':
    case 'H':
      // 'F' and 'H' share this code, so an 'H' comes back from formato_from_inicio as 'F'.
      return 0;
    case 'V':
      return 1;
    case 'B':
      return 3;
    default:
      return 15;
  }
}

int formato_from_inicio(int codigo) {
  switch (codigo) {
    case 0:
      return 'F';
    case 1:
      return 'V';
    case 2:
      Traza(nullptr, 2, "[formato_from_inicio][VARIABLE EXPANDIDO]\n");
      return 'V';
    case 3:
      return 'B';
    default:
      return ' ';
  }
}

int alfabeto_to_csb(int letra) {
  if (letra == 'A') return 0;
  if (letra == 'E') return 1;
  return 2;
}

int alfabeto_from_csb(int codigo) {
  if (codigo == 0) return 'A';
  if (codigo == 1) return 'E';
  return 'N';
}

namespace {
struct Nombre {
  int codigo;
  const char* nombre;
};
// Cipher names by CSB code; 2 and 3 are old codes read back as "-".
constexpr Nombre kCifrados[] = {{0, ""},    {1, "DES"}, {2, "-"},   {3, "-"}, {4, "TD2"},
                                {5, "TD3"}, {6, "AES"}, {7, "AE2"}, {8, "AE3"}};
constexpr Nombre kHashes[] = {{0, ""}, {1, "sha1"}, {2, "sha256"}};
}  // namespace

int cifrado_to_csb(const char* nombre) {
  if (nombre == nullptr) nombre = "";
  for (const Nombre& n : kCifrados)
    if (n.codigo != 2 && n.codigo != 3 && strcmp(n.nombre, nombre) == 0) return n.codigo;
  return -1;
}

const char* cifrado_from_csb(int codigo) {
  if (codigo < 0 || codigo > 8) {
    Traza(nullptr, 1, "[cifrado_from_csb][%d]:invalido\n", codigo);
    return nullptr;
  }
  // The code is used as the index, so kCifrados must stay in code order without gaps.
  Traza(nullptr, 3, "[cifrado_from_csb][%d]:%s\n", codigo, kCifrados[codigo].nombre);
  return kCifrados[codigo].nombre;
}

int hash_to_csb(const char* nombre) {
  if (nombre == nullptr) nombre = "";
  for (const Nombre& n : kHashes)
    if (strcmp(n.nombre, nombre) == 0) return n.codigo;
  return 255;
}

const char* hash_from_csb(int codigo) {
  if (codigo < 0 || codigo > 2) {
    Traza(nullptr, 1, "[hash_from_csb][%d]:invalido\n", codigo);
    return nullptr;
  }
  Traza(nullptr, 3, "[hash_from_csb][%d]:%s\n", codigo, kHashes[codigo].nombre);
  return kHashes[codigo].nombre;
}
