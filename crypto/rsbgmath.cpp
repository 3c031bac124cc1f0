// Big-number arithmetic: non-negative integers in base 65536 with Montgomery
// modular exponentiation. Errors print one line and jump to `jumper`.
// Nothing in this file has a destructor, so the jump leaves no object behind.
#include "crypto/rsbgmath.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/cr_internal.h"

namespace rsbg {

const char mens_error[10][50] = {
    "Sin errores",
    "Base fuera de limites",
    "Longitud de cifras fuera de limites",
    "No espacio suficiente en memoria",
    "Overflow: tama\xf1o maximo de big sobrepasado",
    "Underflow: resultado negativo",
    "El numero no esta en la base correcta",
    "Big introducido demasiado grande",
    "Division por cero",
    "Montgomery no puede aplicarse",
};

const word s_primo[101] = {
    2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,  73,
    79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181,
    191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307,
    311, 313, 317, 331, 337, 347, 349, 353, 359, 367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433,
    439, 443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503, 509, 521, 523, 541, 547,
};

int Base = 0;
int LONGITUD_MAX = 0;
int LONG_MAX_OUT = 0;
big cero = nullptr, uno = nullptr, dos = nullptr;
big N = nullptr, R2 = nullptr;
word NPrima = 0;
int long_N = 0;
jmp_buf jumper;
int ultimo_error = 0;

namespace {

// Work numbers, each owned by one routine so that nested calls never share one.
enum Work {
  W_EXPO_B, W_EXPO_R,                    // expo
  W_BIS_B, W_BIS_R,                      // expo_bis
  W_MOD_B, W_MOD_R,                      // expo_mod
  W_MCD_A, W_MCD_B,                      // mcd
  W_INV_R0, W_INV_R1, W_INV_T0, W_INV_T1, W_INV_Q, W_INV_X, W_INV_Y,  // inverso
  W_PRI_D, W_PRI_X, W_PRI_Y, W_PRI_M1,   // es_primo
  W_STR,                                 // strtobig, bigtostr
  W_COUNT
};
big work[W_COUNT];

// Raw scratch arrays of digits (no count word), sized for double-length values.
word* mul_buf = nullptr;   // products: 2 * LONGITUD_MAX + 2
word* red_buf = nullptr;   // Montgomery reduction: 2 * LONGITUD_MAX + 4
word* div_u = nullptr;     // normalised dividend: 2 * LONGITUD_MAX + 4
word* div_v = nullptr;     // normalised divisor
word* div_q = nullptr;     // quotient digits
word* div_r = nullptr;     // remainder digits
int raw_size = 0;

big alloc_big() {
  big a = static_cast<big>(calloc(static_cast<size_t>(LONGITUD_MAX) + 3, sizeof(word)));
  if (a == nullptr) big_error(BIG_MEMORIA);
  a[0] = 1;
  return a;
}

word* alloc_raw() {
  word* p = static_cast<word*>(calloc(static_cast<size_t>(raw_size), sizeof(word)));
  if (p == nullptr) big_error(BIG_MEMORIA);
  return p;
}

// Stores digits[0..n) (least significant first, leading zeros allowed) into a.
void store(big a, const word* digits, int n) {
  while (n > 1 && digits[n - 1] == 0) n--;
  if (n < 1) {
    a[0] = 1;
    a[1] = 0;
    return;
  }
  if (n > LONGITUD_MAX) big_error(BIG_OVERFLOW);
  memmove(a + 1, digits, static_cast<size_t>(n) * sizeof(word));
  a[0] = static_cast<word>(n);
}

void set_small(big a, word v) {
  a[0] = 1;
  a[1] = v;
}

bool is_zero(const big a) { return a[0] == 1 && a[1] == 0; }

int nlz16(word x) {
  int n = 0;
  if (x == 0) return 16;
  while ((x & 0x8000) == 0) {
    x = static_cast<word>(x << 1);
    n++;
  }
  return n;
}

// Compares digit arrays of equal length n.
int cmp_raw(const word* a, const word* b, int n) {
  for (int i = n - 1; i >= 0; i--) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// out[0..la+lb) := a * b (digit arrays).
void mul_raw(const word* a, int la, const word* b, int lb, word* out) {
  memset(out, 0, static_cast<size_t>(la + lb) * sizeof(word));
  for (int i = 0; i < la; i++) {
    uint32_t carry = 0;
    uint32_t ai = a[i];
    if (ai == 0) continue;
    for (int j = 0; j < lb; j++) {
      uint32_t t = ai * b[j] + out[i + j] + carry;  // at most 2^32 - 1
      out[i + j] = static_cast<word>(t);
      carry = t >> 16;
    }
    out[i + lb] = static_cast<word>(carry);
  }
}

// Long division of u[0..m) by v[0..n) (v[n-1] != 0, n >= 1): quotient digits
// into q[0..m-n+1) when q is not null, remainder into r[0..n) when r is not null.
void divmod_raw(const word* u, int m, const word* v, int n, word* q, word* r) {
  if (m < n) {
    if (q) q[0] = 0;
    if (r) {
      memset(r, 0, static_cast<size_t>(n) * sizeof(word));
      memcpy(r, u, static_cast<size_t>(m) * sizeof(word));
    }
    return;
  }
  if (n == 1) {
    uint32_t rem = 0;
    for (int j = m - 1; j >= 0; j--) {
      uint32_t cur = (rem << 16) | u[j];
      if (q) q[j] = static_cast<word>(cur / v[0]);
      rem = cur % v[0];
    }
    if (r) r[0] = static_cast<word>(rem);
    return;
  }
  const int64_t b = 65536;
  int s = nlz16(v[n - 1]);
  word* vn = div_v;
  word* un = div_u;
  for (int i = n - 1; i > 0; i--) vn[i] = static_cast<word>((v[i] << s) | (static_cast<uint32_t>(v[i - 1]) >> (16 - s)));
  vn[0] = static_cast<word>(v[0] << s);
  un[m] = static_cast<word>(static_cast<uint32_t>(u[m - 1]) >> (16 - s));
  for (int i = m - 1; i > 0; i--) un[i] = static_cast<word>((u[i] << s) | (static_cast<uint32_t>(u[i - 1]) >> (16 - s)));
  un[0] = static_cast<word>(u[0] << s);
  for (int j = m - n; j >= 0; j--) {
    int64_t num = static_cast<int64_t>(un[j + n]) * b + un[j + n - 1];
    int64_t qhat = num / vn[n - 1];
    int64_t rhat = num % vn[n - 1];
    while (qhat >= b || qhat * vn[n - 2] > b * rhat + un[j + n - 2]) {
      qhat--;
      rhat += vn[n - 1];
      if (rhat >= b) break;
    }
    int64_t k = 0;
    int64_t t = 0;
    for (int i = 0; i < n; i++) {
      int64_t p = qhat * vn[i];
      t = static_cast<int64_t>(un[i + j]) - k - (p & 0xFFFF);
      un[i + j] = static_cast<word>(t);
      k = (p >> 16) - (t >> 16);
    }
    t = static_cast<int64_t>(un[j + n]) - k;
    un[j + n] = static_cast<word>(t);
    if (t < 0) {
      qhat--;
      k = 0;
      for (int i = 0; i < n; i++) {
        t = static_cast<int64_t>(un[i + j]) + vn[i] + k;
        un[i + j] = static_cast<word>(t);
        k = t >> 16;
      }
      un[j + n] = static_cast<word>(un[j + n] + k);
    }
    if (q) q[j] = static_cast<word>(qhat);
  }
  if (r) {
    for (int i = 0; i < n - 1; i++) {
      r[i] = static_cast<word>((un[i] >> s) | (static_cast<uint32_t>(un[i + 1]) << (16 - s)));
    }
    r[n - 1] = static_cast<word>(un[n - 1] >> s);
  }
}

// r := digits u[0..m) mod the number d (d not zero).
void mod_raw(const word* u, int m, const big d, big r) {
  int n = d[0];
  while (m > 1 && u[m - 1] == 0) m--;
  divmod_raw(u, m, d + 1, n, nullptr, div_r);
  store(r, div_r, n);
}

// Montgomery reduction of the digits t[0..2k+2) in place (t must hold 2k+2
// digits, value below N * R); the result goes to r.
void reduce_raw(word* t, big r) {
  int k = long_N;
  const word* n = N + 1;
  for (int i = 0; i < k; i++) {
    uint32_t m = static_cast<word>(static_cast<uint32_t>(t[i]) * NPrima);
    uint32_t carry = 0;
    for (int j = 0; j < k; j++) {
      uint32_t s = t[i + j] + m * n[j] + carry;  // at most 2^32 - 1
      t[i + j] = static_cast<word>(s);
      carry = s >> 16;
    }
    for (int idx = i + k; carry != 0 && idx < 2 * k + 2; idx++) {
      uint32_t s = t[idx] + carry;
      t[idx] = static_cast<word>(s);
      carry = s >> 16;
    }
  }
  // The upper part t[k .. 2k] is below 2N: subtract N once when needed.
  word* hi = t + k;
  bool ge = hi[k] != 0 || cmp_raw(hi, n, k) >= 0;
  if (ge) {
    int32_t borrow = 0;
    for (int j = 0; j <= k; j++) {
      int32_t s = static_cast<int32_t>(hi[j]) - (j < k ? n[j] : 0) - borrow;
      borrow = s < 0 ? 1 : 0;
      hi[j] = static_cast<word>(s);
    }
  }
  store(r, hi, k + 1);
}

void require_init() {
  if (LONGITUD_MAX == 0) big_error(BIG_CIFRAS);
}

}  // namespace

void big_error(int code) {
  const char* text = (code >= 0 && code < 10) ? mens_error[code] : "";
  printf("\241\241ERROR %d!! - %s\n", code, text);
  fflush(stdout);
  ultimo_error = code;
  longjmp(jumper, code == 0 ? -1 : code);
}

void inicio(int digits, int base) {
  if (base < 2 || base > 16) big_error(BIG_BASE);
  if (digits < 1 || digits > 4096) big_error(BIG_CIFRAS);
  if (LONGITUD_MAX != 0) final();
  // A tiny allowance keeps exact ratios (512 hex digits = 128 words) exact.
  double words = static_cast<double>(digits) * std::log(static_cast<double>(base)) / std::log(65536.0);
  LONGITUD_MAX = static_cast<int>(std::ceil(words - 1e-9));
  if (LONGITUD_MAX < 1) LONGITUD_MAX = 1;
  double out = static_cast<double>(LONGITUD_MAX) * std::log(65536.0) / std::log(static_cast<double>(base));
  LONG_MAX_OUT = static_cast<int>(std::ceil(out - 1e-9));
  Base = base;
  raw_size = 2 * LONGITUD_MAX + 4;
  cero = alloc_big();
  uno = alloc_big();
  dos = alloc_big();
  set_small(uno, 1);
  set_small(dos, 2);
  N = alloc_big();
  R2 = alloc_big();
  for (auto& w : work) w = alloc_big();
  mul_buf = alloc_raw();
  red_buf = alloc_raw();
  div_u = alloc_raw();
  div_v = alloc_raw();
  div_q = alloc_raw();
  div_r = alloc_raw();
  NPrima = 0;
  long_N = 0;
}

void final() {
  free(cero);
  free(uno);
  free(dos);
  free(N);
  free(R2);
  cero = uno = dos = N = R2 = nullptr;
  for (auto& w : work) {
    free(w);
    w = nullptr;
  }
  free(mul_buf);
  free(red_buf);
  free(div_u);
  free(div_v);
  free(div_q);
  free(div_r);
  mul_buf = red_buf = div_u = div_v = div_q = div_r = nullptr;
  Base = LONGITUD_MAX = LONG_MAX_OUT = 0;
  raw_size = 0;
  NPrima = 0;
  long_N = 0;
}

big crea_big(word v) {
  require_init();
  big a = alloc_big();
  a[1] = v;
  return a;
}

void libera_big(big a) { free(a); }

void vis(const big a) {
  for (int i = a[0]; i >= 1; i--) printf("%4x ", a[i]);
  printf("  ( %u )\n", static_cast<unsigned>(a[0]));
}

int igual(const big a, const big b) { return compara(a, b) == 0 ? 1 : 0; }

int compara(const big a, const big b) {
  if (a[0] != b[0]) return a[0] > b[0] ? 1 : -1;
  return cmp_raw(a + 1, b + 1, a[0]);
}

void copia(const big a, big b) {
  if (a == b) return;
  memcpy(b, a, (static_cast<size_t>(a[0]) + 1) * sizeof(word));
}

void incr(big a, word w) {
  uint32_t carry = w;
  int n = a[0];
  for (int i = 1; i <= n && carry != 0; i++) {
    uint32_t s = a[i] + carry;
    a[i] = static_cast<word>(s);
    carry = s >> 16;
  }
  if (carry != 0) {
    if (n + 1 > LONGITUD_MAX) big_error(BIG_OVERFLOW);
    a[n + 1] = static_cast<word>(carry);
    a[0] = static_cast<word>(n + 1);
  }
}

void decr(big a, word w) {
  int n = a[0];
  if (n == 1 && a[1] < w) big_error(BIG_UNDERFLOW);
  uint32_t borrow = w;
  for (int i = 1; i <= n && borrow != 0; i++) {
    if (a[i] >= borrow) {
      a[i] = static_cast<word>(a[i] - borrow);
      borrow = 0;
    } else {
      a[i] = static_cast<word>(65536 + a[i] - borrow);
      borrow = 1;
    }
  }
  store(a, a + 1, n);
}

void suma(const big a, const big b, big c) {
  int la = a[0], lb = b[0];
  int n = la > lb ? la : lb;
  uint32_t carry = 0;
  word* out = mul_buf;
  for (int i = 1; i <= n; i++) {
    uint32_t s = (i <= la ? a[i] : 0u) + (i <= lb ? b[i] : 0u) + carry;
    out[i - 1] = static_cast<word>(s);
    carry = s >> 16;
  }
  out[n] = static_cast<word>(carry);
  store(c, out, n + 1);
}

void resta(const big a, const big b, big c) {
  if (compara(a, b) < 0) big_error(BIG_UNDERFLOW);
  int la = a[0], lb = b[0];
  int32_t borrow = 0;
  word* out = mul_buf;
  for (int i = 1; i <= la; i++) {
    int32_t s = static_cast<int32_t>(a[i]) - (i <= lb ? b[i] : 0) - borrow;
    borrow = s < 0 ? 1 : 0;
    out[i - 1] = static_cast<word>(s);
  }
  store(c, out, la);
}

void small_mult(const big a, word w, big c) {
  int n = a[0];
  uint32_t carry = 0;
  word* out = mul_buf;
  for (int i = 1; i <= n; i++) {
    uint32_t t = static_cast<uint32_t>(a[i]) * w + carry;
    out[i - 1] = static_cast<word>(t);
    carry = t >> 16;
  }
  out[n] = static_cast<word>(carry);
  store(c, out, n + 1);
}

word small_div(const big a, word w, big q) {
  if (w == 0) big_error(BIG_DIV_CERO);
  int n = a[0];
  uint32_t rem = 0;
  word* out = mul_buf;
  for (int i = n; i >= 1; i--) {
    uint32_t cur = (rem << 16) | a[i];
    out[i - 1] = static_cast<word>(cur / w);
    rem = cur % w;
  }
  store(q, out, n);
  return static_cast<word>(rem);
}

void producto(const big a, const big b, big c) {
  mul_raw(a + 1, a[0], b + 1, b[0], mul_buf);
  store(c, mul_buf, a[0] + b[0]);
}

void cuadrado(const big a, big c) { producto(a, a, c); }

void cociente(const big a, const big b, big q) {
  if (is_zero(b)) big_error(BIG_DIV_CERO);
  int m = a[0], n = b[0];
  if (m < n) {
    set_small(q, 0);
    return;
  }
  divmod_raw(a + 1, m, b + 1, n, div_q, nullptr);
  store(q, div_q, m - n + 1);
}

void modulo(const big a, const big b, big r) {
  if (is_zero(b)) big_error(BIG_DIV_CERO);
  mod_raw(a + 1, a[0], b, r);
}

void expo(const big a, const big e, big c) {
  big base = work[W_EXPO_B];
  big acc = work[W_EXPO_R];
  copia(a, base);
  set_small(acc, 1);
  for (int bit = LongBits(e) - 1; bit >= 0; bit--) {
    producto(acc, acc, acc);
    if ((e[1 + bit / 16] >> (bit % 16)) & 1) producto(acc, base, acc);
  }
  copia(acc, c);
}

void expo_bis(const big b, const big e, const big m, big r) {
  if (is_zero(m)) big_error(BIG_DIV_CERO);
  big base = work[W_BIS_B];
  big acc = work[W_BIS_R];
  modulo(b, m, base);
  set_small(acc, 1);
  modulo(acc, m, acc);
  for (int bit = LongBits(e) - 1; bit >= 0; bit--) {
    producto(acc, acc, acc);
    modulo(acc, m, acc);
    if ((e[1 + bit / 16] >> (bit % 16)) & 1) {
      producto(acc, base, acc);
      modulo(acc, m, acc);
    }
  }
  copia(acc, r);
}

void mcd(const big a, const big b, big g) {
  big x = work[W_MCD_A];
  big y = work[W_MCD_B];
  copia(a, x);
  copia(b, y);
  while (!is_zero(y)) {
    modulo(x, y, x);
    big t = x;
    x = y;
    y = t;
  }
  copia(x, g);
}

int co_primo(const big a, const big b) {
  big g = work[W_INV_X];
  mcd(a, b, g);
  return (g[0] == 1 && g[1] == 1) ? 1 : 0;
}

void inverso(const big a, const big m, big r) {
  big r0 = work[W_INV_R0], r1 = work[W_INV_R1];
  big t0 = work[W_INV_T0], t1 = work[W_INV_T1];
  big q = work[W_INV_Q], x = work[W_INV_X], y = work[W_INV_Y];
  copia(m, r0);
  modulo(a, m, r1);
  set_small(t0, 0);
  set_small(t1, 1);
  while (!is_zero(r1)) {
    cociente(r0, r1, q);
    // (r0, r1) := (r1, r0 - q r1)
    producto(q, r1, x);
    resta(r0, x, x);
    copia(r1, r0);
    copia(x, r1);
    // (t0, t1) := (t1, t0 - q t1 mod m), kept in [0, m)
    producto(q, t1, y);
    modulo(y, m, y);
    suma(t0, m, x);
    resta(x, y, x);
    modulo(x, m, x);
    copia(t1, t0);
    copia(x, t1);
  }
  if (r0[0] == 1 && r0[1] == 1) {
    modulo(t0, m, r);
  } else {
    set_small(r, 0);
  }
}

void rand_mod(big a, const big m) {
  if (is_zero(m)) big_error(BIG_DIV_CERO);
  int k = m[0];
  word top = m[k];
  word mask = 0xFFFF;
  while ((mask >> 1) >= top && mask != 0) mask = static_cast<word>(mask >> 1);
  for (;;) {
    qvncr_internal::OsRandom(a + 1, static_cast<size_t>(k) * sizeof(word));
    a[k] = static_cast<word>(a[k] & mask);
    store(a, a + 1, k);
    if (compara(a, m) < 0) return;
  }
}

int es_primo(const big a) {
  if (a[0] == 1 && a[1] < 2) return 0;
  if ((a[1] & 1) == 0) return (a[0] == 1 && a[1] == 2) ? 1 : 0;
  // Trial division by 3 .. 541; a small prime itself is prime.
  for (int i = 1; i < 100; i++) {
    if (a[0] == 1 && a[1] == s_primo[i]) return 1;
    big q = work[W_PRI_Y];
    if (small_div(a, s_primo[i], q) == 0) return 0;
  }
  big d = work[W_PRI_D], x = work[W_PRI_X], y = work[W_PRI_Y], m1 = work[W_PRI_M1];
  copia(a, m1);
  decr(m1, 1);
  copia(m1, d);
  int s = 0;
  while ((d[1] & 1) == 0) {
    small_div(d, 2, d);
    s++;
  }
  for (int round = 0; round < 100; round++) {
    do {
      rand_mod(x, a);
    } while (is_zero(x));
    expo_bis(x, d, a, y);
    if ((y[0] == 1 && y[1] == 1) || igual(y, m1)) continue;
    bool witness = true;
    for (int i = 1; i < s; i++) {
      producto(y, y, y);
      modulo(y, a, y);
      if (igual(y, m1)) {
        witness = false;
        break;
      }
    }
    if (witness) return 0;
  }
  return 1;
}

void strtobig(const char* text, big a) {
  big acc = work[W_STR];
  set_small(acc, 0);
  for (const char* p = text; *p != '\0'; p++) {
    int c = static_cast<unsigned char>(*p);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else {
      big_error(BIG_DIGITO);
    }
    if (d >= Base) big_error(BIG_DIGITO);
    small_mult(acc, static_cast<word>(Base), acc);
    incr(acc, static_cast<word>(d));
  }
  copia(acc, a);
}

void bigtostr(const big a, char* text) {
  static const char lower[] = "0123456789abcdef";
  static const char upper[] = "0123456789ABCDEF";
  int pos = 0;
  if (Base == 16) {
    bool started = false;
    for (int i = a[0]; i >= 1; i--) {
      for (int sh = 12; sh >= 0; sh -= 4) {
        int nib = (a[i] >> sh) & 0xF;
        if (nib == 0 && !started) continue;
        started = true;
        text[pos++] = lower[nib];
      }
    }
    if (!started) text[pos++] = '0';
    text[pos] = '\0';
    return;
  }
  big q = work[W_STR];
  copia(a, q);
  do {
    word r = small_div(q, static_cast<word>(Base), q);
    text[pos++] = upper[r];
  } while (!is_zero(q));
  text[pos] = '\0';
  for (int i = 0, j = pos - 1; i < j; i++, j--) {
    char t = text[i];
    text[i] = text[j];
    text[j] = t;
  }
}

void bigtokey(const big a, unsigned char* bytes, int length) {
  memset(bytes, 0, static_cast<size_t>(length));
  int nbytes = a[0] * 2;
  for (int i = 0; i < nbytes && i < length; i++) {
    word w = a[1 + i / 2];
    bytes[length - 1 - i] = static_cast<unsigned char>((i % 2) ? (w >> 8) : (w & 0xFF));
  }
}

void keytobig(const unsigned char* bytes, int length, big a) {
  int start = 0;
  while (start < length && bytes[start] == 0) start++;
  int n = length - start;  // significant bytes
  int words = (n + 1) / 2;
  if (words > LONGITUD_MAX) big_error(BIG_OVERFLOW);
  if (words == 0) {
    set_small(a, 0);
    return;
  }
  for (int i = 1; i <= words; i++) a[i] = 0;
  for (int i = 0; i < n; i++) {
    unsigned char b = bytes[length - 1 - i];
    a[1 + i / 2] = static_cast<word>(a[1 + i / 2] | ((i % 2) ? (b << 8) : b));
  }
  a[0] = static_cast<word>(words);
}

int LongBits(const big a) {
  int n = a[0];
  if (n == 1 && a[1] == 0) return 0;
  return (n - 1) * 16 + (16 - nlz16(a[n]));
}

void fija_modulo(const big n) {
  if ((n[1] & 1) == 0) big_error(BIG_MONTGOMERY);
  int k = n[0];
  copia(n, N);
  long_N = k;
  // NPrima = -N^-1 mod 65536, by Newton steps on the lowest word.
  uint32_t n0 = n[1];
  uint32_t inv = n0;  // correct to 3 bits for odd n0
  for (int i = 0; i < 4; i++) inv = (inv * (2 - n0 * inv)) & 0xFFFF;
  NPrima = static_cast<word>((65536 - inv) & 0xFFFF);
  // R mod N with R = 65536^k, then R2 = (R mod N)^2 mod N.
  word* t = red_buf;
  memset(t, 0, static_cast<size_t>(k + 1) * sizeof(word));
  t[k] = 1;
  mod_raw(t, k + 1, N, R2);
  mul_raw(R2 + 1, R2[0], R2 + 1, R2[0], mul_buf);
  mod_raw(mul_buf, R2[0] * 2, N, R2);
}

void reduce(const big a, big r) {
  int k = long_N;
  if (k == 0) big_error(BIG_MONTGOMERY);
  word* t = red_buf;
  memset(t, 0, static_cast<size_t>(2 * k + 2) * sizeof(word));
  if (a[0] > 2 * k) {
    // Only values below N * R reduce directly: bring larger ones below N first.
    divmod_raw(a + 1, a[0], N + 1, k, nullptr, div_r);
    memcpy(t, div_r, static_cast<size_t>(k) * sizeof(word));
  } else {
    memcpy(t, a + 1, static_cast<size_t>(a[0]) * sizeof(word));
  }
  reduce_raw(t, r);
}

void bigtomon(const big a, big r) {
  int k = long_N;
  if (k == 0) big_error(BIG_MONTGOMERY);
  word* t = red_buf;
  const word* src = a + 1;
  int la = a[0];
  if (compara(a, N) >= 0) {
    divmod_raw(a + 1, a[0], N + 1, k, nullptr, div_r);
    src = div_r;
    la = k;
  }
  memset(t, 0, static_cast<size_t>(2 * k + 2) * sizeof(word));
  mul_raw(src, la, R2 + 1, R2[0], t);
  reduce_raw(t, r);
}

void montobig(const big a, big r) { reduce(a, r); }

namespace {

using u128 = unsigned __int128;

// out := a * b * 2^(-64k) mod n on 64-bit limbs (a, b < n; t has k + 2 limbs).
void MontMul64(const uint64_t* a, const uint64_t* b, const uint64_t* n, uint64_t n0inv, int k, uint64_t* t,
               uint64_t* out) {
  memset(t, 0, static_cast<size_t>(k + 2) * sizeof(uint64_t));
  for (int i = 0; i < k; i++) {
    u128 c = 0;
    for (int j = 0; j < k; j++) {
      c += static_cast<u128>(a[j]) * b[i] + t[j];
      t[j] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[k];
    t[k] = static_cast<uint64_t>(c);
    t[k + 1] = static_cast<uint64_t>(c >> 64);
    uint64_t m = t[0] * n0inv;
    c = static_cast<u128>(m) * n[0] + t[0];
    c >>= 64;
    for (int j = 1; j < k; j++) {
      c += static_cast<u128>(m) * n[j] + t[j];
      t[j - 1] = static_cast<uint64_t>(c);
      c >>= 64;
    }
    c += t[k];
    t[k - 1] = static_cast<uint64_t>(c);
    t[k] = t[k + 1] + static_cast<uint64_t>(c >> 64);
  }
  // t < 2n: subtract n once when needed.
  bool ge = t[k] != 0;
  if (!ge) {
    ge = true;
    for (int j = k - 1; j >= 0; j--) {
      if (t[j] != n[j]) {
        ge = t[j] > n[j];
        break;
      }
    }
  }
  if (ge) {
    uint64_t borrow = 0;
    for (int j = 0; j < k; j++) {
      u128 d = static_cast<u128>(t[j]) - n[j] - borrow;
      t[j] = static_cast<uint64_t>(d);
      borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
  }
  memcpy(out, t, static_cast<size_t>(k) * sizeof(uint64_t));
}

void To64(const big a, uint64_t* out, int k64) {
  memset(out, 0, static_cast<size_t>(k64) * sizeof(uint64_t));
  for (int i = 0; i < a[0]; i++) out[i / 4] |= static_cast<uint64_t>(a[1 + i]) << (16 * (i % 4));
}

}  // namespace

// The square-and-multiply of Montgomery products runs on 64-bit limbs (with
// R = 2^(64 k64)): the same b^e mod N as on 16-bit words with about sixteen
// times fewer limb products (a 1024-bit private-key exponentiation takes
// about half a millisecond instead of twelve).
void expo_mod(const big b, const big e, big r) {
  if (long_N == 0) big_error(BIG_MONTGOMERY);
  if (is_zero(e)) {
    set_small(r, 1);
    return;
  }
  int k = long_N;
  int k64 = (k + 3) / 4;
  big bm = work[W_MOD_B];
  big rr = work[W_MOD_R];
  if (compara(b, N) >= 0) {
    modulo(b, N, bm);
  } else {
    copia(b, bm);
  }
  // rr := R^2 mod N with R = 65536^(4 k64).
  word* t = red_buf;
  memset(t, 0, static_cast<size_t>(4 * k64 + 1) * sizeof(word));
  t[4 * k64] = 1;
  mod_raw(t, 4 * k64 + 1, N, rr);
  mul_raw(rr + 1, rr[0], rr + 1, rr[0], mul_buf);
  mod_raw(mul_buf, 2 * rr[0], N, rr);

  uint64_t* mem = static_cast<uint64_t*>(calloc(static_cast<size_t>(6 * k64 + 2), sizeof(uint64_t)));
  if (mem == nullptr) big_error(BIG_MEMORIA);
  uint64_t *n = mem, *a = n + k64, *x = a + k64, *r2 = x + k64, *one = r2 + k64, *tmp = one + k64;
  To64(N, n, k64);
  To64(bm, a, k64);
  To64(rr, r2, k64);
  one[0] = 1;
  uint64_t inv = n[0];  // -n^-1 mod 2^64 by Newton steps (3, 6, 12, .. 96 bits)
  for (int i = 0; i < 5; i++) inv *= 2 - n[0] * inv;
  uint64_t n0inv = 0 - inv;

  MontMul64(a, r2, n, n0inv, k64, tmp, a);  // into Montgomery form
  memcpy(x, a, static_cast<size_t>(k64) * sizeof(uint64_t));
  for (int bit = LongBits(e) - 2; bit >= 0; bit--) {
    MontMul64(x, x, n, n0inv, k64, tmp, x);
    if ((e[1 + bit / 16] >> (bit % 16)) & 1) MontMul64(x, a, n, n0inv, k64, tmp, x);
  }
  MontMul64(x, one, n, n0inv, k64, tmp, x);  // back
  word* digits = mul_buf;
  for (int i = 0; i < 4 * k64; i++) digits[i] = static_cast<word>(x[i / 4] >> (16 * (i % 4)));
  free(mem);
  store(r, digits, 4 * k64);
}

}  // namespace rsbg
