// CSB record prefix (ClaveCSB), packed-BCD helpers and the one-byte code
// tables that CSB records carry for the record format, character set,
// cipher and hash of a file.
//
// Every CSB record starts with an 18-byte prefix in packed BCD (two decimal
// digits per byte, the first in the high nibble, no sign nibble):
//
//   offset bytes digits field
//   0      6     12     record number (1 = header, then consecutive)
//   6      1     2      file number (CSB versions below 50), else 0
//   7      6     12     application-record counter
//   13     1     2      record Id (CSB_CABECERA, CSB_INICIO, CSB_DATO, CSB_SINCRONISMO)
//   14     1     2      sub-key (1 in sync records)
//   15     3     6      total record length = body length + 18
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Record Ids.
constexpr int CSB_CABECERA = 0;
constexpr int CSB_INICIO = 1;
constexpr int CSB_DATO = 2;
constexpr int CSB_SINCRONISMO = 3;

// Prefix layout.
constexpr int CSB_LN_CLAVE = 18;
constexpr int CSB_OFF_NREG = 0;      // 6 bytes
constexpr int CSB_OFF_NFICH = 6;     // 1 byte
constexpr int CSB_OFF_CONTADOR = 7;  // 6 bytes
constexpr int CSB_OFF_ID = 13;       // 1 byte
constexpr int CSB_OFF_SUBCLAVE = 14; // 1 byte
constexpr int CSB_OFF_LONGITUD = 15; // 3 bytes
// Largest body length the 6-digit total length can describe.
constexpr int CSB_MAX_CUERPO = 999999 - CSB_LN_CLAVE;

// Unpacked prefix. `longitud` is the body length (without the 18 prefix bytes).
struct ClaveCSB {
  uint64_t nreg = 0;      // record number
  int nfich = 0;          // file number
  uint64_t contador = 0;  // application-record counter
  int id = 0;             // record Id
  int subclave = 0;       // sub-key
  int longitud = 0;       // body length
};

// Packs the key into 18 bytes; the length field is longitud + 18.
// Returns 0, or -1 (nothing defined in `out`) when a field does not fit its
// digits or is negative.
int CSB_PackClave(const ClaveCSB* clave, unsigned char out[CSB_LN_CLAVE]);

// Unpacks 18 bytes. A total length above 17 is reduced by 18 so the key
// holds the body length; a total of 17 or less stays as read.
// Returns 0, or -1 when a byte is not valid packed BCD (the key is then
// left zeroed).
int CSB_UnpackClave(const unsigned char in[CSB_LN_CLAVE], ClaveCSB* clave);

// Reads the record starting at *offset: the prefix, then the body when its
// length is above 0. On success stores the position after the body in
// *offset and returns 0. Results: -2 no stream, -7 the seek failed, -3 the
// prefix or body was not read in full or the stream shows an error, -4 the
// prefix is not packed BCD or the body is longer than `capacidad`.
int CSB_LeerRegistro(FILE* f, long* offset, ClaveCSB* clave, unsigned char* cuerpo,
                     size_t capacidad);

// Writes prefix and body at *offset (seek, write, flush) and stores the new
// position in *offset. The body length is clave->longitud. Returns 0, or -1
// on a seek/write failure or a key that does not pack (the loaders report
// 68 WRITE_DATA).
int CSB_EscribirRegistro(FILE* f, long* offset, const ClaveCSB* clave, const unsigned char* cuerpo);

// Packed BCD of `nbytes` bytes (2*nbytes digits).
// BCD_Pack: the value printed with leading zeros; -1 when it needs more digits.
int BCD_Pack(uint64_t valor, unsigned char* out, int nbytes);
// BCD_Unpack: 0, or -1 when a nibble is above 9 or nbytes is outside 1..9.
int BCD_Unpack(const unsigned char* in, int nbytes, uint64_t* valor);

// A packed field of at most 6 bytes as a number; more than 6 bytes, or a
// field that is not valid packed BCD, gives 0.
uint64_t UnpackBCDLong(const unsigned char* in, short nbytes);
uint64_t UnpackBCDNum(const unsigned char* in, int nbytes);

// Code tables between the letters/names of RegistroRel and the CSB bytes.
//   format:  'F' 0, 'H' 0, 'V' 1, 'B' 3, other 15 | 0 'F', 1 'V', 2 'V', 3 'B', other ' '
//   charset: 'A' 0, 'E' 1, other 2               | 0 'A', 1 'E', other 'N'
//   cipher:  "" 0, "DES" 1, "TD2" 4, "TD3" 5, "AES" 6, "AE2" 7, "AE3" 8, other -1
//            | 0 "", 1 "DES", 2 and 3 "-", 4..8 as above, other null
//   hash:    "" 0, "sha1" 1, "sha256" 2, other 255 | 0 "", 1 "sha1", 2 "sha256", other null
// Names are compared as whole, case-sensitive strings; a null name counts as "".
int formato_to_csb(int letra);
int formato_from_inicio(int codigo);
int alfabeto_to_csb(int letra);
int alfabeto_from_csb(int codigo);
int cifrado_to_csb(const char* nombre);
const char* cifrado_from_csb(int codigo);
int hash_to_csb(const char* nombre);
const char* hash_from_csb(int codigo);
