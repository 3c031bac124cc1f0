// ISO/IEC 9796-1 digital signature with message recovery, for RSA keys of up
// to 1024 bits, over the library's own big numbers.
//
// Formatting of a message of z whole bytes (padding indicator r = 1) for a
// modulus of ks + 1 bits, with t the smallest number such that 16t >= ks - 1:
// extension to t bytes by repeating the message bytes cyclically; redundancy,
// each byte followed by its shadow (the nibble permutation applied to both
// nibbles), the shadow of the most significant message byte XORed with r;
// truncation to ks bits with the top bit set; the least significant byte
// replaced by its low nibble followed by the nibble 6. The signature is the
// smaller of IR^d mod n and n - IR^d mod n.
#include "crypto/rsbg9796.h"

#include <csetjmp>
#include <cstring>
#include <mutex>

#include "common/misc/ascii.h"
#include "crypto/rsbgmath.h"

using namespace rsbg;

const char* const taberr9796[20] = {
    mens_error[0], mens_error[1], mens_error[2], mens_error[3], mens_error[4],
    mens_error[5], mens_error[6], mens_error[7], mens_error[8], mens_error[9],
    "Detectada longitud de string a zero",
    "Insuficiente memoria para definir string",
    "Invalida longitud en string de trabajo",
    "String no esta en formato adecuado",
    "Longitud demasiado grande para el Modulo",
    "Mensaje rechazado para Firma Digital",
    "Firma digital erronea",
    "Error en Chequeo de Redundancia",
    "Hash erroneo",
    "Longitud de clave invalida",
};

int Error9796 = 0;

namespace {

constexpr int kMaxHex = 256;     // 1024 bits
constexpr int kMaxMessage = 64;  // bytes
constexpr int kSigBytes = 128;
constexpr int kMaxMr = 2 * 64 + 2;  // 2t bytes for ks <= 1023

// The shadow permutation of the standard and its inverse.
constexpr unsigned char kPi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
constexpr unsigned char kPiInv[16] = {0x8, 0xF, 0x6, 0x1, 0x5, 0x2, 0xB, 0xC, 0x3, 0x4, 0xD, 0xA, 0xE, 0x9, 0x0, 0x7};

std::mutex g_lock;

// Numbers of the current computation, freed on every path (also after a
// big-number error jumped back here). Guarded by g_lock.
big g_held[8];
int g_nheld = 0;

big Hold() {
  big a = crea_big(0);
  g_held[g_nheld++] = a;
  return a;
}

void Release() {
  for (int i = 0; i < g_nheld; i++) libera_big(g_held[i]);
  g_nheld = 0;
  final();
}

unsigned char Shadow(unsigned char b) {
  return static_cast<unsigned char>((kPi[b >> 4] << 4) | kPi[b & 0xF]);
}

// Length and character checks of a hexadecimal text; upper-cases it in place.
int CheckHex(char* text) {
  size_t n = strlen(text);
  if (n == 0) return E9796_LONG_CERO;
  for (size_t i = 0; i < n; i++) {
    if (!AsciiEsHex(text[i])) return E9796_FORMATO;
    text[i] = AsciiMayuscula(text[i]);
  }
  return 0;
}

int CheckArgs(int length, char* modulus_hex, char* exponent_hex) {
  if (modulus_hex == nullptr || exponent_hex == nullptr) return E9796_LONG_CERO;
  if (strlen(modulus_hex) > kMaxHex || strlen(exponent_hex) > kMaxHex) return E9796_LONG_CLAVE;
  if (length < 0 || length > kMaxMessage) return E9796_HASH;
  if (length == 0) return E9796_LONG_CERO;
  if (int rc = CheckHex(modulus_hex)) return rc;
  return CheckHex(exponent_hex);
}

int WordsT(int ks) { return ks <= 1 ? 0 : (ks - 1 + 15) / 16; }

// Builds the intermediate integer IR (ks bits, big-endian in ir[0..nb),
// nb = ceil(ks / 8)) of the z-byte message msg (big-endian) with indicator r.
void BuildIR(const unsigned char* msg, int z, int r, int ks, unsigned char* ir, int nb) {
  int t = WordsT(ks);
  unsigned char mr[kMaxMr] = {0};
  for (int i = 1; i <= t; i++) {
    unsigned char me = msg[z - 1 - ((i - 1) % z)];  // m_i, least significant first
    mr[2 * i - 2] = me;
    mr[2 * i - 1] = Shadow(me);
  }
  mr[2 * z - 1] = static_cast<unsigned char>(mr[2 * z - 1] ^ r);
  // Truncate to ks - 1 bits and set bit ks - 1 (0-based).
  unsigned char lsb[kMaxMr] = {0};
  for (int bit = 0; bit < ks - 1; bit++) {
    if ((mr[bit / 8] >> (bit % 8)) & 1) lsb[bit / 8] = static_cast<unsigned char>(lsb[bit / 8] | (1 << (bit % 8)));
  }
  lsb[(ks - 1) / 8] = static_cast<unsigned char>(lsb[(ks - 1) / 8] | (1 << ((ks - 1) % 8)));
  lsb[0] = static_cast<unsigned char>(((mr[0] & 0x0F) << 4) | 0x6);
  for (int i = 0; i < nb; i++) ir[nb - 1 - i] = lsb[i];
}

// Message recovery and redundancy check of an opened value. On success the
// message is in msg[0..*z).
int Recover(const big ir, int ks, unsigned char* msg, int* z) {
  int nb = (ks + 7) / 8;
  int t = WordsT(ks);
  if (LongBits(ir) != ks || (ir[1] & 0xF) != 0x6) return E9796_RECHAZADO;
  unsigned char irb[kSigBytes];
  bigtokey(ir, irb, nb);
  // Redundancy string, least significant byte first; bits from ks - 1 up unknown.
  unsigned char mr[kMaxMr] = {0};
  unsigned char known[kMaxMr] = {0};
  for (int bit = 0; bit < 16 * t; bit++) {
    if (bit < ks - 1) {
      int b = (irb[nb - 1 - bit / 8] >> (bit % 8)) & 1;
      mr[bit / 8] = static_cast<unsigned char>(mr[bit / 8] | (b << (bit % 8)));
      known[bit / 8] = static_cast<unsigned char>(known[bit / 8] | (1 << (bit % 8)));
    }
  }
  // The low byte carries its own low nibble on top; its high nibble comes back
  // from the shadow byte above it.
  if ((known[1] & 0xF0) != 0xF0) return E9796_LONG_TRABAJO;
  mr[0] = static_cast<unsigned char>((kPiInv[mr[1] >> 4] << 4) | (irb[nb - 1] >> 4));
  known[0] = 0xFF;
  // The most significant pair whose shadow does not match gives z and r.
  int found = 0;
  int r = 0;
  for (int i = t; i >= 1 && !found; i--) {
    unsigned char lo = mr[2 * i - 2], hi = mr[2 * i - 1];
    unsigned char klo = known[2 * i - 2], khi = known[2 * i - 1];
    unsigned char diff = 0;
    if ((klo & 0xF0) == 0xF0) diff = static_cast<unsigned char>(diff | (((hi >> 4) ^ kPi[lo >> 4]) & (khi >> 4)) << 4);
    if ((klo & 0x0F) == 0x0F) diff = static_cast<unsigned char>(diff | (((hi & 0xF) ^ kPi[lo & 0xF]) & (khi & 0xF)));
    if (diff != 0) {
      found = i;
      r = diff;
    }
  }
  if (found == 0 || r < 1 || r > 8) return E9796_FIRMA;
  if (found > (ks + 3) / 16) return E9796_LONG_MODULO;
  *z = found;
  unsigned char top = mr[2 * found - 2];
  if (r > 1 && (top >> (9 - r)) != 0) return E9796_LONG_TRABAJO;
  for (int i = 1; i <= found; i++) msg[found - i] = mr[2 * i - 2];
  unsigned char rebuilt[kSigBytes];
  BuildIR(msg, found, r, ks, rebuilt, nb);
  if (memcmp(rebuilt, irb, static_cast<size_t>(nb)) != 0) return E9796_REDUNDANCIA;
  return 0;
}

int DoSign(const unsigned char* message, int length, const char* modulus_hex, const char* exponent_hex,
           unsigned char* signature) {
  if (setjmp(jumper) != 0) {
    Release();
    return ultimo_error;
  }
  inicio(512, 16);
  big n = Hold(), d = Hold(), ir = Hold(), s = Hold(), ns = Hold();
  strtobig(modulus_hex, n);
  strtobig(exponent_hex, d);
  int ks = LongBits(n) - 1;
  if (length > (ks + 3) / 16) {
    Release();
    return E9796_LONG_MODULO;
  }
  int nb = (ks + 7) / 8;
  unsigned char irb[kSigBytes];
  BuildIR(message, length, 1, ks, irb, nb);
  keytobig(irb, nb, ir);
  fija_modulo(n);
  expo_mod(ir, d, s);
  resta(n, s, ns);
  bigtokey(compara(ns, s) < 0 ? ns : s, signature, kSigBytes);
  Release();
  return 0;
}

int DoCheck(const unsigned char* message, int length, const char* modulus_hex, const char* exponent_hex,
            const unsigned char* signature) {
  if (setjmp(jumper) != 0) {
    Release();
    return ultimo_error;
  }
  inicio(512, 16);
  big n = Hold(), e = Hold(), s = Hold(), ir = Hold();
  strtobig(modulus_hex, n);
  strtobig(exponent_hex, e);
  keytobig(signature, kSigBytes, s);
  int ks = LongBits(n) - 1;
  int rc = E9796_FIRMA;
  if (ks >= 1 && compara(s, n) < 0) {
    fija_modulo(n);
    unsigned char msg[kSigBytes];
    int z = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
      if (attempt == 1) resta(n, s, s);
      expo_mod(s, e, ir);
      rc = Recover(ir, ks, msg, &z);
      if (rc != E9796_RECHAZADO && rc != E9796_FIRMA) break;
    }
    if (rc == 0 && (z != length || memcmp(msg, message, static_cast<size_t>(z)) != 0)) rc = E9796_HASH;
  }
  Release();
  return rc;
}

}  // namespace

int xSignatureISO9796(const unsigned char* message, int length, char* modulus_hex, char* private_exponent_hex,
                      unsigned char signature[128]) {
  std::lock_guard<std::mutex> lock(g_lock);
  int rc = CheckArgs(length, modulus_hex, private_exponent_hex);
  if (rc == 0) rc = DoSign(message, length, modulus_hex, private_exponent_hex, signature);
  Error9796 = rc;
  return rc;
}

int xCheckSignatureISO9796(const unsigned char* message, int length, char* modulus_hex, char* public_exponent_hex,
                           const unsigned char signature[128]) {
  std::lock_guard<std::mutex> lock(g_lock);
  int rc = CheckArgs(length, modulus_hex, public_exponent_hex);
  if (rc == 0) rc = DoCheck(message, length, modulus_hex, public_exponent_hex, signature);
  Error9796 = rc;
  return rc;
}
