// Fuzz target of the ISO/IEC 9796-1 signature check, which reads the
// partner's signatures. Input: a mode byte, the message length byte (0 to
// 65: the refused lengths too), the message, then the rest by mode:
//   - mode 0: a key of claves9796.h, then the 128-byte signature as it
//     arrives;
//   - mode 1: a key, then the opened value wanted (128 bytes, big-endian),
//     which is signed here with the key's private exponent: the check then
//     meets fuzzed redundancy strings, which plain signatures almost never
//     open to;
//   - mode 2: a modulus of 1 to 128 bytes and a public exponent of 1 to 4
//     bytes taken from the input, then the signature;
//   - mode 3: no check; the big-number routines the check runs on (bytes to
//     number and back, compare, subtract, remainder, Montgomery power) are
//     run on an odd modulus, a base and an exponent from the input and
//     compared with OpenSSL's results.
// Short inputs are padded with zeros. The verdict is checked against an
// independent construction of the standard's intermediate integer over
// OpenSSL's numbers: an accepted signature opens (s or n - s) to the
// message's value for some padding indicator 1 to 8; a mode 1 value that is
// the message's own (indicator 1, a length the modulus allows) is accepted.
#include <openssl/bn.h>

#include <cstddef>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/fuzz/claves9796.h"
#include "crypto/rsbg9796.h"
#include "crypto/rsbgmath.h"

namespace {

constexpr int kFirma = 128;

void Comprueba(bool ok) {
  if (!ok) __builtin_trap();
}

// Input bytes read in order; past the end they are zeros.
struct Lector {
  const uint8_t* p;
  size_t n, i = 0;
  uint8_t Byte() { return i < n ? p[i++] : 0; }
  std::vector<unsigned char> Bytes(size_t k) {
    std::vector<unsigned char> v(k);
    for (auto& b : v) b = Byte();
    return v;
  }
};

std::string Hex(const std::vector<unsigned char>& b) {
  static const char kDigitos[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : b) {
    h += kDigitos[c >> 4];
    h += kDigitos[c & 0xF];
  }
  return h;
}

// OpenSSL's numbers of one run, all freed at its end.
struct Numeros {
  BN_CTX* ctx;
  Numeros() : ctx(BN_CTX_new()) {
    Comprueba(ctx != nullptr);
    BN_CTX_start(ctx);
  }
  ~Numeros() {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  BIGNUM* Nuevo() {
    BIGNUM* b = BN_CTX_get(ctx);
    Comprueba(b != nullptr);
    return b;
  }
};

unsigned char Sombra(unsigned char b) {
  static const unsigned char kPi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
  return static_cast<unsigned char>(kPi[b >> 4] << 4 | kPi[b & 0xF]);
}

// The standard's intermediate integer of message m (z bytes) with padding
// indicator r for a modulus of ks + 1 bits: the message repeated to t pairs
// (16t >= ks - 1), each byte under its shadow, the shadow of the top
// message byte XORed with r; kept to ks - 1 bits with bit ks - 1 set; the
// low byte made of the low nibble of the last message byte and 6.
void Intermedio(const std::vector<unsigned char>& m, int r, int ks, BIGNUM* ir) {
  const int z = static_cast<int>(m.size());
  const int t = (ks - 1 + 15) / 16;
  std::vector<unsigned char> mr(static_cast<size_t>(2 * t));  // big-endian
  for (int i = 1; i <= t; i++) {
    const unsigned char mi = m[static_cast<size_t>(z - 1 - (i - 1) % z)];
    mr[static_cast<size_t>(2 * t - 2 * i + 1)] = mi;
    mr[static_cast<size_t>(2 * t - 2 * i)] = static_cast<unsigned char>(Sombra(mi) ^ (i == z ? r : 0));
  }
  Comprueba(BN_bin2bn(mr.data(), static_cast<int>(mr.size()), ir) != nullptr);
  if (BN_num_bits(ir) > ks - 1) Comprueba(BN_mask_bits(ir, ks - 1) == 1);
  Comprueba(BN_set_bit(ir, ks - 1) == 1);
  Comprueba(BN_rshift(ir, ir, 8) == 1 && BN_lshift(ir, ir, 8) == 1);
  Comprueba(BN_add_word(ir, static_cast<BN_ULONG>((m.back() & 0xF) << 4 | 0x6)) == 1);
}

// The big-number routines on m (odd), b and e, their results big-endian in
// 128 bytes each: b mod m, b - m (b when b < m), b^e mod m, and the bit
// count and comparison of b with m in *bits, *orden. False on a big-number
// error. Nothing with a destructor lives in this frame (the error jumps).
bool Aritmetica(const unsigned char* m, const unsigned char* b, const unsigned char* e, int le, unsigned char* resto,
                unsigned char* diferencia, unsigned char* potencia, int* bits, int* orden) {
  using namespace rsbg;
  static big n_, b_, e_, r_;
  n_ = b_ = e_ = r_ = nullptr;
  if (setjmp(jumper) != 0) {
    for (big x : {n_, b_, e_, r_}) libera_big(x);
    final();
    return false;
  }
  inicio(512, 16);
  n_ = crea_big(0);
  b_ = crea_big(0);
  e_ = crea_big(0);
  r_ = crea_big(0);
  keytobig(m, kFirma, n_);
  keytobig(b, kFirma, b_);
  keytobig(e, le, e_);
  *bits = LongBits(b_);
  *orden = compara(b_, n_);
  modulo(b_, n_, r_);
  bigtokey(r_, resto, kFirma);
  if (*orden >= 0) {
    resta(b_, n_, r_);
  } else {
    copia(b_, r_);
  }
  bigtokey(r_, diferencia, kFirma);
  fija_modulo(n_);
  expo_mod(b_, e_, r_);
  bigtokey(r_, potencia, kFirma);
  for (big x : {n_, b_, e_, r_}) libera_big(x);
  final();
  return true;
}

void CompruebaAritmetica(Lector* in) {
  std::vector<unsigned char> m(kFirma), b(kFirma), e = in->Bytes(1 + in->Byte() % 4);
  const size_t lm = 1 + in->Byte() % kFirma, lb = 1 + in->Byte() % kFirma;
  for (size_t i = kFirma - lm; i < kFirma; i++) m[i] = in->Byte();
  for (size_t i = kFirma - lb; i < kFirma; i++) b[i] = in->Byte();
  m[kFirma - 1] |= 1;
  unsigned char resto[kFirma], diferencia[kFirma], potencia[kFirma];
  int bits = 0, orden = 0;
  Comprueba(Aritmetica(m.data(), b.data(), e.data(), static_cast<int>(e.size()), resto, diferencia, potencia, &bits,
                       &orden));
  Numeros bn;
  BIGNUM *M = bn.Nuevo(), *B = bn.Nuevo(), *E = bn.Nuevo(), *R = bn.Nuevo();
  Comprueba(BN_bin2bn(m.data(), kFirma, M) && BN_bin2bn(b.data(), kFirma, B) &&
            BN_bin2bn(e.data(), static_cast<int>(e.size()), E));
  unsigned char esperado[kFirma];
  auto Igual = [&](const unsigned char* v) {
    Comprueba(BN_bn2binpad(R, esperado, kFirma) == kFirma && memcmp(esperado, v, kFirma) == 0);
  };
  Comprueba(bits == BN_num_bits(B) && orden == BN_cmp(B, M));
  Comprueba(BN_mod(R, B, M, bn.ctx) == 1);
  Igual(resto);
  Comprueba(orden >= 0 ? BN_sub(R, B, M) == 1 : BN_copy(R, B) != nullptr);
  Igual(diferencia);
  // By its contract a zero exponent gives 1, also modulo 1.
  Comprueba(BN_is_zero(E) ? BN_one(R) == 1 : BN_mod_exp(R, B, E, M, bn.ctx) == 1);
  Igual(potencia);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam) {
  Lector in{datos, tam};
  const int modo = in.Byte() % 4;
  if (modo == 3) {
    CompruebaAritmetica(&in);
    return 0;
  }
  const int longitud = in.Byte() % 66;
  std::vector<unsigned char> mensaje = in.Bytes(static_cast<size_t>(longitud));
  std::string n, e;
  std::vector<unsigned char> firma;
  Numeros bn;
  BIGNUM* N = bn.Nuevo();
  BIGNUM* E = bn.Nuevo();
  BIGNUM* S = bn.Nuevo();
  BIGNUM* pedido = nullptr;
  if (modo == 2) {
    n = Hex(in.Bytes(1 + in.Byte() % kFirma));
    e = Hex(in.Bytes(1 + in.Byte() % 4));
    firma = in.Bytes(kFirma);
  } else {
    const fuzz9796::ClavePrueba& k = fuzz9796::kClaves[in.Byte() % fuzz9796::kNumClaves];
    n = k.n;
    e = k.e;
    std::vector<unsigned char> bloque = in.Bytes(kFirma);
    if (modo == 0) {
      firma = bloque;
    } else {
      // The signature whose opening is the value asked for (reduced mod n).
      BIGNUM* D = bn.Nuevo();
      pedido = bn.Nuevo();
      Comprueba(BN_hex2bn(&N, k.n) > 0 && BN_hex2bn(&D, k.d) > 0);
      Comprueba(BN_bin2bn(bloque.data(), kFirma, pedido) != nullptr);
      Comprueba(BN_mod(pedido, pedido, N, bn.ctx) == 1);
      Comprueba(BN_mod_exp(S, pedido, D, N, bn.ctx) == 1);
      firma.assign(kFirma, 0);
      Comprueba(BN_bn2binpad(S, firma.data(), kFirma) == kFirma);
    }
  }
  std::string n_texto = n, e_texto = e;  // the check upper-cases them in place
  const int rc = xCheckSignatureISO9796(mensaje.data(), longitud, n_texto.data(), e_texto.data(), firma.data());
  Comprueba(rc >= 0 && rc <= 19 && rc == Error9796);

  Comprueba(BN_hex2bn(&N, n.c_str()) > 0 && BN_hex2bn(&E, e.c_str()) > 0);
  Comprueba(BN_bin2bn(firma.data(), kFirma, S) != nullptr);
  const int ks = BN_num_bits(N) - 1;
  if (rc == 0) {
    // Accepted: s (or n - s) opens to the message's value.
    Comprueba(longitud >= 1 && longitud <= 64 && ks >= 16 && BN_cmp(S, N) < 0);
    BIGNUM* abierto[2] = {bn.Nuevo(), bn.Nuevo()};
    BIGNUM* otra = bn.Nuevo();
    Comprueba(BN_mod_exp(abierto[0], S, E, N, bn.ctx) == 1);
    Comprueba(BN_sub(otra, N, S) == 1 && BN_mod_exp(abierto[1], otra, E, N, bn.ctx) == 1);
    BIGNUM* ir = bn.Nuevo();
    bool coincide = false;
    for (int r = 1; r <= 8 && !coincide; r++) {
      Intermedio(mensaje, r, ks, ir);
      coincide = BN_cmp(ir, abierto[0]) == 0 || BN_cmp(ir, abierto[1]) == 0;
    }
    Comprueba(coincide);
  } else if (pedido != nullptr && longitud >= 1 && longitud <= (ks + 3) / 16) {
    // Refused: the value asked for was not the message's own.
    BIGNUM* ir = bn.Nuevo();
    Intermedio(mensaje, 1, ks, ir);
    Comprueba(BN_cmp(ir, pedido) != 0);
  }
  return 0;
}
