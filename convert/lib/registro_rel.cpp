/*
 * Moves records between memory and a stdio stream by whole byte copies, so the struct layout is
 * the file layout; reading passes through REL_DeBytes, which terminates the texts before a caller
 * sees them.
 */
#include "convert/lib/registro_rel.h"

#include <cstring>

void REL_Limpiar(RegistroRel* r) { memset(r, 0, sizeof *r); }

void REL_ABytes(const RegistroRel* r, unsigned char out[REL_LN_REGISTRO]) {
  memcpy(out, r, REL_LN_REGISTRO);
}

void REL_DeBytes(const unsigned char in[REL_LN_REGISTRO], RegistroRel* r) {
  memcpy(r, in, REL_LN_REGISTRO);
  // Bytes from a file may fill a text to its last position.
  r->path[sizeof r->path - 1] = 0;
  r->cifrado[sizeof r->cifrado - 1] = 0;
  r->hash[sizeof r->hash - 1] = 0;
  r->fecha[sizeof r->fecha - 1] = 0;
  r->hora[sizeof r->hora - 1] = 0;
  r->nombre[sizeof r->nombre - 1] = 0;
  r->aplicacion_ff[sizeof r->aplicacion_ff - 1] = 0;
}

int REL_Escribir(FILE* f, const RegistroRel* r) {
  if (f == nullptr || r == nullptr) return -1;
  unsigned char b[REL_LN_REGISTRO];
  REL_ABytes(r, b);
  // Flushing here reports a buffered write failure now, not at a later close.
  if (fwrite(b, 1, sizeof b, f) != sizeof b || fflush(f) != 0) return -1;
  return 0;
}

int REL_Leer(FILE* f, RegistroRel* r) {
  if (f == nullptr || r == nullptr) return -1;
  unsigned char b[REL_LN_REGISTRO];
  size_t n = fread(b, 1, sizeof b, f);
  // A clean end has no byte read; 1 to 719 bytes are a cut record.
  if (n == 0 && feof(f) && !ferror(f)) return 0;
  if (n != sizeof b) return -1;
  REL_DeBytes(b, r);
  return 1;
}

void REL_CopiarTexto(char* campo, size_t ancho, const char* texto) {
  if (ancho == 0) return;
  memset(campo, 0, ancho);
  if (texto == nullptr) return;
  size_t n = strnlen(texto, ancho - 1);
  memcpy(campo, texto, n);
}
