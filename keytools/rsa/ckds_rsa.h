// The older RSA key store "ckds.rsa" read by convrsa: 431-byte entries, a
// 430-byte record and a status byte ('A' in use).
//
// Record: label (14) at 0, modulus (128) at 14, public exponent (128) at
// 142, private exponent (128, blanks for a public key) at 270, rest (32) at
// 398. The numbers are big-endian binary, each enciphered with single DES in
// CBC mode from a zero chaining value: moduli and public exponents under
// the first working key, private exponents under the second.
// The first entry is the header: a label of fourteen '0', status 'A', the
// label of a DES key of the key store at 14, and the two working keys, each
// enciphered (single block) under that DES key, at 28 and 36.
#pragma once

#include <cstddef>

struct RegistroCkdsRsa {
  char label[14];
  unsigned char modulo[128];
  unsigned char exponente[128];
  unsigned char privado[128];
  unsigned char resto[32];
  char estado;
};
static_assert(sizeof(RegistroCkdsRsa) == 431);
static_assert(offsetof(RegistroCkdsRsa, modulo) == 14);
static_assert(offsetof(RegistroCkdsRsa, exponente) == 142);
static_assert(offsetof(RegistroCkdsRsa, privado) == 270);
static_assert(offsetof(RegistroCkdsRsa, resto) == 398);
static_assert(offsetof(RegistroCkdsRsa, estado) == 430);

// Header fields, as offsets within the header entry.
constexpr size_t CKDS_RSA_CAB_LABEL_DES = 14;
constexpr size_t CKDS_RSA_CAB_CLAVE_PUBLICA = 28;
constexpr size_t CKDS_RSA_CAB_CLAVE_PRIVADA = 36;
