// The library's own big-number arithmetic (module "rsbgmath"): non-negative
// arbitrary-precision integers with Montgomery modular exponentiation, used by
// the ISO/IEC 9796-1 signature (crypto/rsbg9796.h).
//
// A number ("big") is an array of unsigned 16-bit words: word 0 holds the
// count k of digit words (at least 1; zero is {1, 0}); words 1..k hold the
// digits in base 65536, least significant first, with no leading zero word.
// Every number is allocated by crea_big with LONGITUD_MAX + 3 words; release
// it with libera_big (or free()).
//
// Use: set the recovery point (`if (setjmp(rsbg::jumper) != 0) { code in
// rsbg::ultimo_error }`), call inicio, make numbers with crea_big, compute,
// free the numbers, call final. An error prints "\241\241ERROR %d!! - %s\n" to
// standard output and jumps to `jumper` with the code; numbers allocated since
// are not freed on that path (keep track of them). Frames between the call and
// the recovery point must hold nothing with a destructor.
//
// All configuration, constants, temporaries and the recovery point are
// process-wide: one computation at a time in a process.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace rsbg {

using word = uint16_t;
using big = word*;

// Error codes and their texts (ISO-8859-1 bytes), rows of 50 characters.
enum : int {
  BIG_OK = 0,             // "Sin errores"
  BIG_BASE = 1,           // "Base fuera de limites"
  BIG_CIFRAS = 2,         // "Longitud de cifras fuera de limites"
  BIG_MEMORIA = 3,        // "No espacio suficiente en memoria"
  BIG_OVERFLOW = 4,       // "Overflow: tamaño maximo de big sobrepasado"
  BIG_UNDERFLOW = 5,      // "Underflow: resultado negativo"
  BIG_DIGITO = 6,         // "El numero no esta en la base correcta"
  BIG_GRANDE = 7,         // "Big introducido demasiado grande" (never raised)
  BIG_DIV_CERO = 8,       // "Division por cero"
  BIG_MONTGOMERY = 9,     // "Montgomery no puede aplicarse"
};
extern const char mens_error[10][50];

// Configuration set by inicio (0 before and after final).
extern int Base;          // base of texts, 2 to 16
extern int LONGITUD_MAX;  // largest word count
extern int LONG_MAX_OUT;  // largest number of text digits

// Constants made by inicio: 0, 1, 2.
extern big cero, uno, dos;
// Montgomery state set by fija_modulo: modulus, R^2 mod N (R = 65536^k),
// -N^-1 mod 65536, k = word count of N.
extern big N, R2;
extern word NPrima;
extern int long_N;

// The first 101 primes, 2 to 547.
extern const word s_primo[101];

// Recovery point and the code of the last error raised.
extern jmp_buf jumper;
extern int ultimo_error;

// Prints the error line and jumps to `jumper` with the code. Never returns.
[[noreturn]] void big_error(int code);

// Base 2..16 (else error 1), digits 1..4096 (else error 2).
// LONGITUD_MAX := ceil(digits * ln base / ln 65536), LONG_MAX_OUT :=
// ceil(LONGITUD_MAX * ln 65536 / ln base); makes constants and work numbers.
// inicio(512, 16) gives 128 and 512.
void inicio(int digits, int base);
// Frees what inicio (and fija_modulo) made; limits back to 0.
void final();

big crea_big(word v);     // new number of value v; error 3
void libera_big(big a);   // frees a number (null allowed)
void vis(const big a);    // prints "%4x " per word from the top, then "  ( %u )\n"

int igual(const big a, const big b);    // 1 when equal
int compara(const big a, const big b);  // 1, -1, 0
void copia(const big a, big b);         // b := a
void incr(big a, word w);               // a += w in place; 4
void decr(big a, word w);               // a -= w in place; 5
void suma(const big a, const big b, big c);   // c := a + b; 4
void resta(const big a, const big b, big c);  // c := a - b; 5 when a < b
void small_mult(const big a, word w, big c);  // c := a * w; 4
word small_div(const big a, word w, big q);   // q := a / w, returns a mod w; 8
void producto(const big a, const big b, big c);  // c := a * b; 4
void cuadrado(const big a, big c);               // c := a^2; 4
void cociente(const big a, const big b, big q);  // q := a / b; 8
void modulo(const big a, const big b, big r);    // r := a mod b; 8
void expo(const big a, const big e, big c);      // c := a^e; 4
void expo_bis(const big b, const big e, const big m, big r);  // r := b^e mod m; 4, 8
void mcd(const big a, const big b, big g);     // g := gcd(a, b)
int co_primo(const big a, const big b);        // 1 when gcd(a, b) = 1
void inverso(const big a, const big m, big r); // r := a^-1 mod m (0 when none)
void rand_mod(big a, const big m);             // a := uniform random below m (system's secure source); 8
int es_primo(const big a);                     // 1 prime, 0 not (small primes count as prime)
void strtobig(const char* text, big a);        // a := text in Base, either case; 6, 4
void bigtostr(const big a, char* text);        // base 16: lower-case, no leading zeros; else upper-case
                                               // text needs LONG_MAX_OUT + 1 bytes
void bigtokey(const big a, unsigned char* bytes, int length);   // big-endian, zero-filled on the left
                                                                // (only the low `length` bytes when longer)
void keytobig(const unsigned char* bytes, int length, big a);   // big-endian bytes; 4
int LongBits(const big a);                     // number of significant bits (0 for zero)

// Montgomery arithmetic modulo N.
void fija_modulo(const big n);          // n odd (else 9); sets N, R2, NPrima, long_N; 4 when too long
void reduce(const big a, big r);        // r := a * R^-1 mod N, for a < N*R
void bigtomon(const big a, big r);      // into Montgomery form: reduce(a * R2)
void montobig(const big a, big r);      // back: reduce(a)
void expo_mod(const big b, const big e, big r);  // r := b^e mod N (e = 0 gives 1)

}  // namespace rsbg
