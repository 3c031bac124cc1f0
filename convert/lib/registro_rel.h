// Transferred-file record (RegistroRel): the 720-byte description of one
// application file of a conversion, kept by the converters while they work
// and written to the presentation's ".rel" files ("%s/%s/%sE.rel" by the
// load, "%s/%s/%sR.rel" by the unload): a plain sequence of records, no
// header, host byte order, texts NUL-terminated inside their width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int REL_LN_REGISTRO = 720;

struct RegistroRel {
  char path[256];            // 0   full path of the file read / written
  int32_t formato;           // 256 'F', 'V', 'B', 'H' (' ' unknown)
  int32_t alfabeto_local;    // 260 'A', 'E', 'N'
  int32_t alfabeto_csb;      // 264 character set of the data in the CSB
  char delimitador;          // 268 'D' CR LF, 'U' LF, other none
  char comprimido;           // 269 1 when compressed
  char vcifrado;             // 270 3 or 5 when enciphered at file level, else 0
  char cifrado[8];           // 271 "DES", "TD2", "TD3", "AES", "AE2", "AE3" or ""
  char firmado;              // 279 1 when signed
  char hash[8];              // 280 "sha1", "sha256" or ""
  uint64_t ln_digest;        // 288 digest length in bytes
  unsigned char digest[32];  // 296 digest of the data as carried in the CSB
  uint32_t ln_registro;      // 328 record length
  unsigned char cero1[4];    // 332
  uint64_t registros;        // 336 application records read / written
  uint64_t reg_datos;        // 344 application-record counter reached in the CSB
  uint64_t tamano;           // 352 file size in bytes
  uint64_t bytes;            // 360 bytes read / written (after conversion)
  uint64_t bytes_csb;        // 368 bytes carried in data records
  char fecha[9];             // 376 modification date DDMMYYYY
  char hora[7];              // 385 modification time HHMMSS
  int16_t resultado;         // 392 0 converted, else the result code that stopped it
  char nombre[256];          // 394 source file name, without directories
  char aplicacion_ff[64];    // 650 FF application name
  unsigned char cero2[2];    // 714
  int32_t atributo;          // 716 destination-name attribute (bit 0 append, 2 directory)
};

static_assert(sizeof(RegistroRel) == REL_LN_REGISTRO, "RegistroRel must be 720 bytes");
static_assert(offsetof(RegistroRel, formato) == 256);
static_assert(offsetof(RegistroRel, delimitador) == 268);
static_assert(offsetof(RegistroRel, cifrado) == 271);
static_assert(offsetof(RegistroRel, firmado) == 279);
static_assert(offsetof(RegistroRel, hash) == 280);
static_assert(offsetof(RegistroRel, ln_digest) == 288);
static_assert(offsetof(RegistroRel, digest) == 296);
static_assert(offsetof(RegistroRel, ln_registro) == 328);
static_assert(offsetof(RegistroRel, registros) == 336);
static_assert(offsetof(RegistroRel, reg_datos) == 344);
static_assert(offsetof(RegistroRel, tamano) == 352);
static_assert(offsetof(RegistroRel, bytes) == 360);
static_assert(offsetof(RegistroRel, bytes_csb) == 368);
static_assert(offsetof(RegistroRel, fecha) == 376);
static_assert(offsetof(RegistroRel, hora) == 385);
static_assert(offsetof(RegistroRel, resultado) == 392);
static_assert(offsetof(RegistroRel, nombre) == 394);
static_assert(offsetof(RegistroRel, aplicacion_ff) == 650);
static_assert(offsetof(RegistroRel, atributo) == 716);

// All 720 bytes zero.
void REL_Limpiar(RegistroRel* r);

// Record <-> 720 bytes (host byte order). REL_DeBytes forces every text
// field to end inside its width.
void REL_ABytes(const RegistroRel* r, unsigned char out[REL_LN_REGISTRO]);
void REL_DeBytes(const unsigned char in[REL_LN_REGISTRO], RegistroRel* r);

// Appends one record to the stream. 0, or -1 when it was not written whole.
int REL_Escribir(FILE* f, const RegistroRel* r);
// Reads the next record: 1 read, 0 end of file, -1 a partial record or a
// read error.
int REL_Leer(FILE* f, RegistroRel* r);

// Copies a C string into a fixed text field of `ancho` bytes (cut to
// ancho - 1, NUL-terminated, rest zero).
void REL_CopiarTexto(char* campo, size_t ancho, const char* texto);
