// Single-DES block cipher and the 64-bit block type of the DES key store.
//
// DES here is the standard algorithm on 8-byte blocks in standard byte order:
// byte 0 of a block or key is its most significant byte. Every result that
// leaves the process (buffer records, exchange keys, peers' data) is plain
// standard DES; there is no other bit order anywhere in the key store.
//
// A block is held as two 32-bit halves, the first byte most significant in
// h[0]. Keys are blocks too (the low bit of each byte is the parity bit,
// which DES ignores).
#pragma once

#include <cstddef>
#include <cstdint>

struct DesBlock {
  uint32_t h[2];  // h[0] = bytes 0..3, h[1] = bytes 4..7, big-endian
};
static_assert(sizeof(DesBlock) == 8);

// Key schedule of one DES key: the 16 round keys as 8 six-bit groups each.
struct DesSchedule {
  uint8_t k[16][8];
};

// Direction argument of des_block.
constexpr int DES_CIFRAR = 0;
constexpr int DES_DESCIFRAR = 1;

// Computes the key schedule of `key`.
void des_schedule(const DesBlock* key, DesSchedule* ks);

// One DES block operation: enciphers (DES_CIFRAR) or deciphers
// (DES_DESCIFRAR) `in` into `out` (they may be the same). When `nueva_clave`
// is non-zero the schedule `ks` is first computed from the clear key `key`;
// otherwise `ks` is used as it is and `key` may be null.
void des_block(const DesBlock* in, const DesBlock* key, int nueva_clave, DesSchedule* ks,
               int direccion, DesBlock* out);

// Enciphers or deciphers one block with a schedule computed beforehand.
DesBlock DesCifraBloque(const DesSchedule& ks, DesBlock in);
DesBlock DesDescifraBloque(const DesSchedule& ks, DesBlock in);

// Conversions between texts, bytes and blocks.
// HexToBlock: 16 hexadecimal digits (upper or lower case) to a block; false
// (and `out` untouched) when any of the 16 characters is not a digit.
bool HexToBlock(const char* hex16, DesBlock* out);
// BlockToHex: 16 upper-case hexadecimal digits and a NUL (17 bytes).
void BlockToHex(const DesBlock* in, char out[17]);
void BytesToBlock(const unsigned char bytes[8], DesBlock* out);
void BlockToBytes(const DesBlock* in, unsigned char bytes[8]);
// KeyFromBytes: the 8 bytes of a clear key as a key block (same as
// BytesToBlock; kept under this name for the callers that build keys).
void KeyFromBytes(const unsigned char bytes[8], DesBlock* out);

// Sets every byte of the block to odd parity (low bit adjusted).
void SetOddParity(DesBlock* key);
// True when every byte of the 8 bytes has an odd number of set bits.
bool HasOddParity(const unsigned char bytes[8]);

// Overwrites memory that held keys so the compiler cannot drop the store.
void DesBorra(void* p, size_t n);
