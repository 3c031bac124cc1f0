// Single-DES block cipher (the standard algorithm on 8-byte blocks).
//
// Bits are numbered as in the standard: bit 1 is the most significant bit
// of byte 0. The permutations are applied through tables built once from the
// standard's tables: the initial and final permutations by byte lookups, the
// round function by combined S-box/P tables.
#include "keystore/des.h"

#include <array>
#include <cstring>

#include "common/misc/hex.h"

namespace {

// Entry i names the input bit that becomes output bit i + 1: kIP[0] = 58 puts input bit 58 first.
// The other permutation tables read the same way.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Each box is stored as its four rows of 16 one after another, so an entry is found at row * 16 +
// col.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7, 14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// The first 28 entries fill half C and the last 28 half D. No multiple of 8 appears, so the parity
// bits of a key have no effect on the cipher.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, a full turn of each half.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Bit `pos` (1 = most significant) of a 64-bit value.
inline uint64_t Bit64(uint64_t v, int pos) { return (v >> (64 - pos)) & 1u; }

// A permutation moves each bit independently, so the permuted block is the OR of what each byte
// contributes. That allows eight lookups per block instead of 64 single-bit moves.
struct Tables {
  // ip[i][b]: the contribution of byte i having value b to the permuted block.
  uint64_t ip[8][256];
  uint64_t fp[8][256];
  // sp[j][v]: S-box j of the 6-bit input v, placed and permuted by P.
  uint32_t sp[8][64];

  Tables() {
    uint8_t fp_table[64];
    // Inverts kIP: since kIP[0] is 58, fp_table[57] becomes 1, which sends bit 1 back to bit 58.
    for (int i = 0; i < 64; ++i) fp_table[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
    for (int byte = 0; byte < 8; ++byte) {
      for (int b = 0; b < 256; ++b) {
        const uint64_t in = static_cast<uint64_t>(b) << (56 - 8 * byte);
        uint64_t out_ip = 0;
        uint64_t out_fp = 0;
        for (int i = 0; i < 64; ++i) {
          out_ip |= Bit64(in, kIP[i]) << (63 - i);
          out_fp |= Bit64(in, fp_table[i]) << (63 - i);
        }
        ip[byte][b] = out_ip;
        fp[byte][b] = out_fp;
      }
    }
    for (int j = 0; j < 8; ++j) {
      for (int v = 0; v < 64; ++v) {
        // The outer two bits of v choose the row and the middle four the column. For v = 27
        // (011011) the row is 1 and the column 13; box 0 gives 5, which the shift by 28 places as
        // 0x50000000 before P is applied.
        const int row = ((v >> 4) & 2) | (v & 1);
        const int col = (v >> 1) & 0xF;
        const uint32_t s = static_cast<uint32_t>(kS[j][row * 16 + col]) << (28 - 4 * j);
        uint32_t p = 0;
        for (int i = 0; i < 32; ++i) p |= ((s >> (32 - kP[i])) & 1u) << (31 - i);
        sp[j][v] = p;
      }
    }
  }
};

// The tables are built on the first call. Initialisation of a local static is thread-safe, so
// concurrent first callers need no lock.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// h[0] is the high word and holds bytes 0 to 3. Working on values rather than memory keeps the
// result independent of the machine's byte order.
inline uint64_t ToU64(DesBlock b) { return (static_cast<uint64_t>(b.h[0]) << 32) | b.h[1]; }
inline DesBlock FromU64(uint64_t v) {
  return DesBlock{{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}};
}

inline uint64_t Permute(const uint64_t (&t)[8][256], uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r |= t[i][(v >> (56 - 8 * i)) & 0xFF];
  return r;
}

// Shifting a 32-bit value by 32 is undefined, hence the separate case for 0; s must lie between 0
// and 31.
inline uint32_t Rotl32(uint32_t v, int s) { return s == 0 ? v : (v << s) | (v >> (32 - s)); }

// The round function f(R, K).
inline uint32_t F(const Tables& t, uint32_t r, const uint8_t k[8]) {
  uint32_t out = 0;
  // For j = 0 the rotation is 31, which brings bit 32 in front of bits 1 to 5; for j = 1 it is 3,
  // which brings bits 4 to 9 to the top. Neighbouring groups share two bits, giving the 48 bits
  // that meet the round key.
  for (int j = 0; j < 8; ++j) {
    // Expansion: group j is standard bits 4j .. 4j+5 of R (bit 0 = bit 32).
    const uint32_t v = (Rotl32(r, (4 * j + 31) % 32) >> 26) & 0x3F;
    // Both operands are below 64, so the index stays in the table. The boxes land on separate
    // output bits, so OR joins them without loss.
    out |= t.sp[j][v ^ k[j]];
  }
  return out;
}

// One routine serves both directions: running the same 16 rounds with the round keys in reverse
// order undoes the encipherment.
uint64_t Crypt(const DesSchedule& ks, uint64_t in, bool decipher) {
  const Tables& t = T();
  const uint64_t x = Permute(t.ip, in);
  uint32_t l = static_cast<uint32_t>(x >> 32);
  uint32_t r = static_cast<uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = ks.k[decipher ? 15 - round : round];
    // Computed before l is overwritten, because the new right half needs the old left one.
    const uint32_t next = l ^ F(t, r, k);
    l = r;
    r = next;
  }
  // The halves are swapped before the final permutation.
  const uint64_t pre = (static_cast<uint64_t>(r) << 32) | l;
  return Permute(t.fp, pre);
}

}  // namespace

// Splits the 56 effective key bits into two 28-bit halves, rotates them for each round and picks
// 48 bits through kPC2. Each round key is stored as eight 6-bit groups, the form in which F
// combines them with its own groups.
void des_schedule(const DesBlock* key, DesSchedule* ks) {
  const uint64_t k = ToU64(*key);
  uint32_t c = 0;
  uint32_t d = 0;
  for (int i = 0; i < 28; ++i) c |= static_cast<uint32_t>(Bit64(k, kPC1[i])) << (27 - i);
  for (int i = 0; i < 28; ++i) d |= static_cast<uint32_t>(Bit64(k, kPC1[28 + i])) << (27 - i);
  for (int round = 0; round < 16; ++round) {
    // The rotations accumulate: each round starts from the halves the previous one left, so the
    // rounds must be produced in order.
    for (int s = 0; s < kShifts[round]; ++s) {
      // Rotates within 28 bits: the top bit returns at the bottom and the mask removes the copy
      // pushed to bit 28. For example 0x8000001 becomes 0x0000003.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t cd = (static_cast<uint64_t>(c) << 28) | d;  // 56 bits, bit 1 at position 55
    for (int j = 0; j < 8; ++j) {
      uint8_t g = 0;
      for (int b = 0; b < 6; ++b) {
        const int pos = kPC2[6 * j + b];  // 1..56
        // The first selected bit ends up as the highest of the six, matching the bit order of v in
        // F.
        g = static_cast<uint8_t>((g << 1) | ((cd >> (56 - pos)) & 1u));
      }
      ks->k[round][j] = g;
    }
  }
}

DesBlock DesCifraBloque(const DesSchedule& ks, DesBlock in) { return FromU64(Crypt(ks, ToU64(in), false)); }

DesBlock DesDescifraBloque(const DesSchedule& ks, DesBlock in) { return FromU64(Crypt(ks, ToU64(in), true)); }

void des_block(const DesBlock* in, const DesBlock* key, int nueva_clave, DesSchedule* ks, int direccion,
               DesBlock* out) {
  // When nueva_clave is zero, `key` is not read and `ks` must already hold a schedule from an
  // earlier call. Any direction other than DES_DESCIFRAR enciphers.
  if (nueva_clave) des_schedule(key, ks);
  *out = FromU64(Crypt(*ks, ToU64(*in), direccion == DES_DESCIFRAR));
}

// Reads at most 16 characters and ignores what follows them. `out` is written only after all 16
// have proved valid, so a failure leaves it unchanged.
bool HexToBlock(const char* hex16, DesBlock* out) {
  uint64_t v = 0;
  for (int i = 0; i < 16; ++i) {
    const int d = HexValor(hex16[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = FromU64(v);
  return true;
}

void BlockToHex(const DesBlock* in, char out[17]) {
  const uint64_t v = ToU64(*in);
  // The shifted value still carries the digits above the wanted one, so HexDigito has to use the
  // low four bits alone.
  for (int i = 0; i < 16; ++i) out[i] = HexDigito(static_cast<unsigned>(v >> (60 - 4 * i)), true);
  out[16] = '\0';
}

void BytesToBlock(const unsigned char bytes[8], DesBlock* out) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  *out = FromU64(v);
}

void BlockToBytes(const DesBlock* in, unsigned char bytes[8]) {
  const uint64_t v = ToU64(*in);
  // Byte 0 comes from the top of the value (shift 56) and byte 7 from the bottom (shift 0), the
  // inverse of BytesToBlock.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

// Takes the bytes as they are; parity is neither checked nor adjusted.
void KeyFromBytes(const unsigned char bytes[8], DesBlock* out) { BytesToBlock(bytes, out); }

void SetOddParity(DesBlock* key) {
  unsigned char b[8];
  BlockToBytes(key, b);
  for (unsigned char& c : b) {
    const int ones = __builtin_popcount(static_cast<unsigned>(c & 0xFE));
    // Only the lowest bit can change: 0x00 becomes 0x01, while 0x03 becomes 0x02 because its upper
    // seven bits already hold one set bit.
    c = static_cast<unsigned char>((c & 0xFE) | (ones % 2 == 0 ? 1 : 0));
  }
  BytesToBlock(b, key);
  DesBorra(b, sizeof b);
}

// One byte with an even number of set bits is enough to fail, so an all-zero key is refused.
bool HasOddParity(const unsigned char bytes[8]) {
  for (int i = 0; i < 8; ++i) {
    if (__builtin_popcount(bytes[i]) % 2 == 0) return false;
  }
  return true;
}

void DesBorra(void* p, size_t n) {
  // The writes go through a volatile pointer so that the compiler cannot drop them as useless just
  // before the memory goes out of use.
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}
