// The record format of the DES key store "ckds.des", used by its reader
// and its writers alike.
//
// One record is 47 bytes of text:
//   offset 0  14 bytes  label
//   offset 14 16 bytes  first key, 16 upper-case hexadecimal digits
//   offset 30 16 bytes  second key, or "0000000000000000" for a single key
//   offset 46  1 byte   line feed
// Record n starts at byte 47 x n. The key fields hold the keys in
// master-key form, byte 0 first.
//
// Records 0 to 15 are the master-key records, labelled "SI0000000000"
// followed by the two-digit record number. Together they carry the master
// key enciphered under the key-encrypting key (ckds_rutas.h): 48
// hexadecimal digits, three per record at positions chosen from the record
// number (CkdsPosicionHMK), every other digit of their key fields random.
// The 48 digits are, enciphered with three-key triple DES in CBC mode from a
// zero chaining value under the key-encrypting key: K1, K2 and the check
// block E_HMK(0) that proves the right key-encrypting key and intact records.
//
// Single-key store (read by desimport -s, from older installations): 31-byte
// records, label (14), one key of 16 hexadecimal digits, line feed. Its
// records 0 to 15 carry the same 48 hidden digits as above, three per record
// at positions CkdsPosicionHMKSimple within the one 16-digit field; its key
// entries hold a single DES key enciphered under K1 alone.
#pragma once

#include <cstddef>
#include <string>

#include "keystore/des.h"

struct RegistroCkds {
  char label[14];
  char clave1[16];
  char clave2[16];
  char fin;  // '\n'
};
static_assert(sizeof(RegistroCkds) == 47);

constexpr size_t CKDS_REGISTRO = sizeof(RegistroCkds);
constexpr size_t CKDS_OFF_LABEL = 0;
constexpr size_t CKDS_OFF_CLAVE1 = 14;
constexpr size_t CKDS_OFF_CLAVE2 = 30;
constexpr size_t CKDS_OFF_FIN = 46;
static_assert(offsetof(RegistroCkds, clave1) == CKDS_OFF_CLAVE1);
static_assert(offsetof(RegistroCkds, clave2) == CKDS_OFF_CLAVE2);
static_assert(offsetof(RegistroCkds, fin) == CKDS_OFF_FIN);

// Number of master-key records at the start of the store.
constexpr int CKDS_REGISTROS_HMK = 16;
// Label prefix of the master-key records (followed by "%02d").
inline constexpr const char CKDS_PREFIJO_HMK[] = "SI0000000000";
// Second key field of a single-key entry.
inline constexpr const char CKDS_CLAVE_CERO[] = "0000000000000000";
// Hexadecimal digits of the hidden master key, and how many per record.
constexpr int CKDS_DIGITOS_HMK = 48;
constexpr int CKDS_DIGITOS_POR_REGISTRO = 3;
// Largest store accepted (records), far above any real installation.
constexpr long CKDS_MAX_REGISTROS = 1000000;

// Position (0..31, within the 32 digits of the two key fields) of digit
// `j` (0..2) of master-key record `r` (0..15).
constexpr int CkdsPosicionHMK(int r, int j) { return (7 * r + 11 * j + 5) % 32; }

// Record length of a single-key store and the position (0..15) of hidden
// digit `j` of its master-key record `r`.
constexpr size_t CKDS_REGISTRO_SIMPLE = 31;
constexpr int CkdsPosicionHMKSimple(int r, int j) { return CkdsPosicionHMK(r, j) % 16; }

// The 14-byte form of a label: up to 14 characters of `label` (stopping at a
// NUL), padded with blanks. False when a character is a control character.
bool CkdsLabel(const char* label, char out[14]);

// True when the record is a master-key record of the right number.
bool CkdsEsRegistroHMK(const RegistroCkds& r, int numero);

// Checks a record's shape: line feed at its end and, for a key entry,
// hexadecimal key fields. False with the reason in `why`.
bool CkdsRegistroValido(const RegistroCkds& r, std::string* why);

// Fills a key entry: label (already in 14-byte form), one or two keys in
// master-key form (the second zero-filled when `n` is 1), line feed.
void CkdsLlenaRegistro(RegistroCkds* r, const char label[14], const DesBlock* keys, int n);
