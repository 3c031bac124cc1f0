// ISO/IEC 9796-1 signatures with message recovery (module "rsbg9796") for
// RSA keys of up to 1024 bits, computed with the library's own big numbers
// (crypto/rsbgmath.h), not with OpenSSL. Used by QVNCR_PKEY_sign/verify with
// padding 1; the system signs 20- or 32-byte file digests this way.
//
// Hexadecimal texts (modulus n, exponent) are most significant digit first,
// either case; they are turned to upper case IN PLACE. The signature is 128
// bytes big-endian. Calls serialise themselves on a process-wide lock.
#pragma once

// Error codes (1 to 9 are the big-number codes of crypto/rsbgmath.h, passed on).
enum : int {
  E9796_LONG_CERO = 10,       // "Detectada longitud de string a zero"
  E9796_MEMORIA = 11,         // "Insuficiente memoria para definir string"
  E9796_LONG_TRABAJO = 12,    // "Invalida longitud en string de trabajo"
  E9796_FORMATO = 13,         // "String no esta en formato adecuado"
  E9796_LONG_MODULO = 14,     // "Longitud demasiado grande para el Modulo"
  E9796_RECHAZADO = 15,       // "Mensaje rechazado para Firma Digital"
  E9796_FIRMA = 16,           // "Firma digital erronea"
  E9796_REDUNDANCIA = 17,     // "Error en Chequeo de Redundancia"
  E9796_HASH = 18,            // "Hash erroneo"
  E9796_LONG_CLAVE = 19,      // "Longitud de clave invalida"
};

// Texts of the codes, indexed by code (0 to 19; 1 to 9 are the big-number texts).
extern const char* const taberr9796[20];

// Last error code of the module (process-wide); 0 after a success.
extern int Error9796;

// Signs message[0..length) (1 to 64 bytes) with modulus n and private
// exponent d: 0 and the 128-byte signature, or an error code: 19 a text over
// 256 characters, 18 a length below 0 or over 64, 10 an empty text or
// message, 13 a character that is not hexadecimal, 14 a message too long for
// the modulus, 1 to 9 a big-number error (e.g. 9 for an even modulus).
int xSignatureISO9796(const unsigned char* message, int length, char* modulus_hex, char* private_exponent_hex,
                      unsigned char signature[128]);

// Checks a signature: 0 when it opens with (n, e), its redundancy is right and
// the recovered message equals message[0..length); else 19, 18, 13 as above,
// 15 the opened value is not of the signature's form, 16 no message length or
// padding indicator found, 12 bad padding bits, 14 a recovered message too
// long, 17 the redundancy does not match, 18 a different message.
// Both s and n - s are accepted.
int xCheckSignatureISO9796(const unsigned char* message, int length, char* modulus_hex, char* public_exponent_hex,
                           const unsigned char signature[128]);
