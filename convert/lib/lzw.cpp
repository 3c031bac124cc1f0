// LZW codec: 9- to 11-bit codes, MSB first, a 2048-entry dictionary whose
// leaf entries are recycled through a free list once the linear indexes run
// out. The dictionary policy (Politica) is shared by both sides so the
// decoder rebuilds exactly the compressor's dictionary.
#include "convert/lib/lzw.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "convert/lib/motivo.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "convert/lib/traza.h"

using qvn::conv::Alarma;
using qvn::conv::Traza;

namespace {

constexpr int kEntradas = 2048;
constexpr int kSimbolos = 257;     // 256 bytes and the record mark
constexpr int kMarca = 256;        // record mark symbol
constexpr int kPrimerIndice = 257;
constexpr int kUltimoLineal = 2043;
constexpr int kMaxLibres = 1023;
constexpr int kCodigoNada = 0;
constexpr int kCodigoFin = 1;
constexpr int kCodigoAncho = 2;
constexpr int kDesplazamiento = 3;  // code = index + 3
constexpr int kAnchoInicial = 9;
constexpr int kAnchoMaximo = 12;
constexpr int kUmbralInicial = 512;
constexpr int kLimiteInicial = 512;
constexpr int kPasadasMax = 8;
constexpr uint16_t kNinguno = 0xFFFF;

// Dictionary contents and the policy that picks the next index. Entries 0..256
// are the single symbols; every other entry is a parent entry plus a symbol.
struct Politica {
  uint16_t padre[kEntradas];
  uint16_t simbolo[kEntradas];
  uint16_t nhijos[kEntradas];
  uint8_t usado[kEntradas];
  // Entries from kPrimerIndice on that are in use and have no child: the
  // candidates of a rebuild, kept up to date so that a rebuild visits only
  // them instead of every index of its range.
  uint64_t hoja[kEntradas / 64];
  int siguiente;
  int ancho;
  int umbral;
  bool lleno;
  bool reciclando;
  uint16_t libres[kMaxLibres + 1];
  int lectura;
  int scan_pos;
  int scan_lim;

  static constexpr uint64_t Bit(int i) { return uint64_t{1} << (i & 63); }

  void Reiniciar() {
    for (int i = 0; i < kEntradas; i++) {
      padre[i] = kNinguno;
      simbolo[i] = static_cast<uint16_t>(i < kSimbolos ? i : 0);
      nhijos[i] = 0;
      usado[i] = i < kSimbolos ? 1 : 0;
    }
    memset(hoja, 0, sizeof hoja);
    siguiente = kPrimerIndice;
    ancho = kAnchoInicial;
    umbral = kUmbralInicial;
    lleno = false;
    reciclando = false;
    libres[0] = 0;
    lectura = 0;
    scan_pos = kPrimerIndice;
    scan_lim = kLimiteInicial;
  }

  void Anadir(int idx, int p, int s) {
    padre[idx] = static_cast<uint16_t>(p);
    simbolo[idx] = static_cast<uint16_t>(s);
    nhijos[idx] = 0;
    usado[idx] = 1;
    nhijos[p]++;
    hoja[idx >> 6] |= Bit(idx);
    hoja[p >> 6] &= ~Bit(p);  // bits below kPrimerIndice stay clear
  }

  // Rebuilds the free list from leaf entries, in passes over a growing part
  // of the index range: in index order, every entry of the range that has
  // no child at the moment the scan reaches it (a parent whose last child
  // was unlinked earlier in the same scan included). `soltar` is called for
  // every entry unlinked.
  template <typename F>
  [[gnu::noinline]] bool Reconstruir(F soltar) {
    int n = 0;
    for (int pasada = 0; n == 0 && pasada < kPasadasMax; pasada++) {
      const int hasta = scan_lim - kDesplazamiento;
      if (scan_pos < hasta) {
        const int ultima = (hasta - 1) >> 6;
        for (int w = scan_pos >> 6; w <= ultima && n < kMaxLibres; w++) {
          // This word's leaves within [scan_pos, hasta), worked on in a
          // register; a parent freed further on in this word joins them.
          uint64_t bits = hoja[w];
          if (w == scan_pos >> 6) bits &= ~uint64_t{0} << (scan_pos & 63);
          const uint64_t dentro = w == ultima ? ~uint64_t{0} >> (63 - ((hasta - 1) & 63)) : ~uint64_t{0};
          bits &= dentro;
          while (bits != 0) {
            const int i = (w << 6) + __builtin_ctzll(bits);
            bits &= bits - 1;
            soltar(i);
            const int p = padre[i];
            if (--nhijos[p] == 0 && p >= kPrimerIndice && usado[p]) {
              hoja[p >> 6] |= Bit(p);
              if ((p >> 6) == w && p > i) bits |= Bit(p) & dentro;
            }
            usado[i] = 0;
            hoja[w] &= ~Bit(i);
            libres[n++] = static_cast<uint16_t>(i);
            scan_pos = i + 1;
            if (n == kMaxLibres) break;
          }
        }
      }
      libres[n] = 0;
      scan_lim *= 2;
      if (scan_lim > kEntradas) {
        scan_lim = kLimiteInicial;
        scan_pos = kPrimerIndice;
      }
    }
    return n > 0;
  }

  // Chooses the index after `usado_idx` was assigned. Returns false when no
  // index could be freed (cannot happen with a consistent dictionary).
  // *cambio_ancho: the linear range crossed the width threshold (the
  // compressor emits code 2 and widens; the decoder waits for the code).
  template <typename F>
  bool Elegir(int usado_idx, bool* cambio_ancho, F soltar) {
    *cambio_ancho = false;
    if (lleno) {
      if (!Reconstruir(soltar)) return false;
      lleno = false;
      reciclando = true;
      siguiente = libres[0];
      lectura = 1;
      if (libres[1] == 0) lleno = true;
    } else if (reciclando) {
      siguiente = libres[lectura];
      lectura++;
      if (libres[lectura] == 0) lleno = true;
    } else {
      siguiente = usado_idx + 1;
      if (usado_idx == kUltimoLineal)
        lleno = true;
      else if (usado_idx + 4 >= umbral)
        *cambio_ancho = true;
    }
    return true;
  }
};

// Grows a malloc'd area by doubling until it holds `necesario` bytes.
bool Crecer(unsigned char** datos, size_t* capacidad, size_t necesario) {
  if (necesario <= *capacidad && *datos != nullptr) return true;
  size_t nueva = *capacidad ? *capacidad : 1024;
  while (nueva < necesario) nueva *= 2;
  void* p = realloc(*datos, nueva);
  if (p == nullptr) {
    free(*datos);
    *datos = nullptr;
    *capacidad = 0;
    return false;
  }
  *datos = static_cast<unsigned char*>(p);
  *capacidad = nueva;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Compressor

struct CompresorLzw::Estado {
  Politica pol;
  // Child of (entry, symbol), 0 when none: the child lists of the
  // compressor. Indexed by symbol first, so that the children of the few
  // symbols a text uses share cache lines across entries.
  uint16_t hijo[kSimbolos][kEntradas];
  int actual = -1;  // current string, -1 before the first symbol
  bool activo = false;
  uint64_t acc = 0;  // pending bits are the low `nbits`; higher bits are stale
  int nbits = 0;
  unsigned char* out = nullptr;
  size_t lout = 0;
  size_t cap = 0;
  bool fallo_memoria = false;

  Estado() {
    memset(hijo, 0, sizeof hijo);
    pol.Reiniciar();
  }

  void Reiniciar() {
    for (int i = kPrimerIndice; i < kEntradas; i++)
      if (pol.usado[i]) hijo[pol.simbolo[i]][pol.padre[i]] = 0;
    pol.Reiniciar();
    actual = -1;
    acc = 0;
    nbits = 0;
  }

  // Output of one call. The caller has made room for the call's worst case
  // (see Comprimir), so bytes are stored without a check each.
  struct Bits {
    uint64_t acc;
    int nbits;
    unsigned char* o;
  };

  // Appends a code: the pending bits (at most 7 before, 19 after) are
  // stored as 8 bytes, most significant first, and the pointer advances
  // over the whole bytes among them; the rest is overwritten later.
  static void Emitir(Bits& w, int codigo, int ancho) {
    w.acc = (w.acc << ancho) | static_cast<uint64_t>(codigo);
    w.nbits += ancho;
    const uint64_t alto = __builtin_bswap64(w.acc << (64 - w.nbits));
    memcpy(w.o, &alto, sizeof alto);
    w.o += w.nbits >> 3;
    w.nbits &= 7;
  }

  // Symbol b after the current string `act` had no child for it: emits
  // act, adds act + b.
  [[gnu::always_inline]] void Nuevo(Bits& w, int act, int b) {
    Emitir(w, act + kDesplazamiento, pol.ancho);
    const int idx = pol.siguiente;
    pol.Anadir(idx, act, b);
    hijo[b][act] = static_cast<uint16_t>(idx);
    bool cambio = false;
    pol.Elegir(idx, &cambio, [this](int i) { hijo[pol.simbolo[i]][pol.padre[i]] = 0; });
    if (cambio) {
      Emitir(w, kCodigoAncho, pol.ancho);
      pol.ancho++;
      pol.umbral *= 2;
    }
  }

  // Compresses n symbols (bytes, then the record mark when `marca`).
  void Simbolos(const unsigned char* entrada, size_t n, bool marca) {
    Bits w{acc, nbits, out + lout};
    int act = actual;
    size_t i = 0;
    if (act < 0 && n > 0) act = entrada[i++];
    for (; i < n; i++) {
      const int b = entrada[i];
      const int h = hijo[b][act];
      if (h != 0) {
        act = h;
        continue;
      }
      Nuevo(w, act, b);
      act = b;
    }
    if (marca) {
      if (act >= 0 && hijo[kMarca][act] != 0) {
        act = hijo[kMarca][act];
      } else {
        if (act >= 0) Nuevo(w, act, kMarca);
        act = kMarca;
      }
    }
    actual = act;
    acc = w.acc;
    nbits = w.nbits;
    lout = static_cast<size_t>(w.o - out);
  }

  // Emits the current string and the last bits.
  void Terminar() {
    Bits w{acc, nbits, out + lout};
    if (actual >= 0) Emitir(w, actual + kDesplazamiento, pol.ancho);
    if (w.nbits > 0) *w.o++ = static_cast<unsigned char>(w.acc << (8 - w.nbits));
    lout = static_cast<size_t>(w.o - out);
    acc = 0;
    nbits = 0;
  }
};

CompresorLzw::CompresorLzw() : e_(new Estado) {}
CompresorLzw::~CompresorLzw() = default;

int CompresorLzw::Comprimir(const unsigned char* entrada, size_t n, SalidaLzw* salida, int flags,
                            int marca_registro) {
  Estado& e = *e_;
  if (flags & LZW_INICIO) {
    if (entrada == nullptr || n == 0) return LZW_ERR_ENTRADA;
    e.Reiniciar();
    e.activo = true;
  } else if (!e.activo) {
    return LZW_ERR_ENTRADA;
  }
  e.out = salida->datos;
  e.cap = salida->datos ? salida->capacidad : 0;
  e.lout = 0;
  e.fallo_memoria = false;
  // A call emits at most one code per symbol (n bytes and the mark), the
  // final code and two width changes, 12 bits each at most, after fewer
  // than 8 pending bits, plus the last byte: under n + n / 2 + 16 bytes;
  // 8 more for the bit writer, which stores 8 bytes at a time.
  if (!Crecer(&e.out, &e.cap, n + n / 2 + 16 + 8)) e.fallo_memoria = true;
  if (!e.fallo_memoria) {
    e.Simbolos(entrada, entrada != nullptr ? n : 0, marca_registro != 0);
    if (flags & LZW_FIN) {
      e.Terminar();
      e.activo = false;
    }
  }
  salida->datos = e.out;
  salida->capacidad = e.cap;
  salida->longitud = e.fallo_memoria ? 0 : e.lout;
  if (e.fallo_memoria) {
    e.activo = false;
    return -4;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Expander

struct ExpansorLzw::Estado {
  Politica pol;
  uint16_t primero[kEntradas];  // first symbol of the entry's string
  uint16_t largo[kEntradas];    // length of the entry's string
  uint8_t marca[kEntradas];     // the string holds the record mark
  // First kPrefijo bytes of every entry's string, so that a short string is
  // output with one copy and a long one walks its parents only down to the
  // ancestor whose string fits here.
  static constexpr int kPrefijo = 16;
  alignas(64) unsigned char prefijo[kEntradas][kPrefijo];
  int previo = -1;
  bool empezado = false;  // the first code was read
  bool parado = false;    // code 0 seen
  int error = 0;          // sticky error until the next start
  uint64_t acc = 0;
  int nbits = 0;
  // Output area of the expander (starts at 1024 bytes, doubles).
  unsigned char* out = nullptr;
  size_t lout = 0;
  size_t cap = 0;
  // Record mode: symbols decoded and not yet handed out.
  std::vector<uint16_t> pendientes;
  size_t pend_pos = 0;
  // Where an entry's string was last written in this call's output (valid
  // when its stamp equals `llamada`): a string already in the output is
  // copied instead of walked through its parents.
  uint32_t llamada = 1;
  uint32_t sello[kEntradas] = {};
  uint32_t posicion[kEntradas] = {};
  int64_t pos_previo = -1;  // start of the previous code's string in this call

  Estado() { Reiniciar(); }
  ~Estado() { free(out); }

  void Reiniciar() {
    pol.Reiniciar();
    for (int i = 0; i < kEntradas; i++) {
      primero[i] = static_cast<uint16_t>(i < kSimbolos ? i : 0);
      largo[i] = i < kSimbolos ? 1 : 0;
      marca[i] = i == kMarca ? 1 : 0;
      memset(prefijo[i], 0, kPrefijo);
      prefijo[i][0] = static_cast<unsigned char>(i);  // a mark never reaches byte output
    }
    previo = -1;
    empezado = false;
    parado = false;
    error = 0;
    acc = 0;
    nbits = 0;
    pendientes.clear();
    pend_pos = 0;
  }

  // Appends the string of entry idx (plus `extra` when >= 0) to the output
  // or, in record mode, to the pending symbols.
  bool Salida(int idx, int extra, bool registro) {
    const size_t l = largo[idx];
    const size_t n = l + (extra >= 0 ? 1 : 0);
    if (registro) {
      size_t base = pendientes.size();
      pendientes.resize(base + n);
      size_t k = base + l;
      if (extra >= 0) pendientes[k] = static_cast<uint16_t>(extra);
      for (int i = idx; i != kNinguno; i = pol.padre[i]) pendientes[--k] = pol.simbolo[i];
      return true;
    }
    if (marca[idx] || extra == kMarca) {
      error = LZW_ERR_CODIGO;
      return false;
    }
    // Room for the string and for a whole prefix copied past its end.
    if (lout + n + kPrefijo > cap && !Crecer(&out, &cap, lout + n + kPrefijo)) {
      lout = 0;
      error = -4;
      return false;
    }
    unsigned char* d = out + lout;
    if (l <= kPrefijo) {
      memcpy(d, prefijo[idx], kPrefijo);
    } else if (sello[idx] == llamada) {
      memcpy(d, out + posicion[idx], l);
    } else {
      size_t k = l;
      int i = idx;
      for (; k > kPrefijo; i = pol.padre[i]) d[--k] = static_cast<unsigned char>(pol.simbolo[i]);
      memcpy(d, prefijo[i], kPrefijo);
    }
    if (extra >= 0) d[l] = static_cast<unsigned char>(extra);
    if (lout <= UINT32_MAX) {
      sello[idx] = llamada;
      posicion[idx] = static_cast<uint32_t>(lout);
    }
    pos_previo = static_cast<int64_t>(lout);
    lout += n;
    return true;
  }

  void Anadir(int idx, int p, int s) {
    pol.Anadir(idx, p, s);
    primero[idx] = primero[p];
    largo[idx] = static_cast<uint16_t>(largo[p] + 1);
    marca[idx] = static_cast<uint8_t>(marca[p] || s == kMarca);
    memcpy(prefijo[idx], prefijo[p], kPrefijo);
    if (largo[p] < kPrefijo) prefijo[idx][largo[p]] = static_cast<unsigned char>(s);
  }

  // Handles one code; false on an error (stored in `error`).
  bool Codigo(int codigo, bool registro) {
    if (!empezado) {
      // The first code of a stream must be a single symbol.
      int idx = codigo - kDesplazamiento;
      if (idx < 0 || idx >= kSimbolos) {
        error = LZW_ERR_CODIGO;
        return false;
      }
      empezado = true;
      previo = idx;
      return Salida(idx, -1, registro);
    }
    if (codigo <= kCodigoAncho) {
      if (codigo == kCodigoNada) {
        parado = true;
        return true;
      }
      if (codigo == kCodigoFin) {
        error = LZW_ERR_FIN;
        return false;
      }
      if (pol.ancho >= kAnchoMaximo) {  // kCodigoAncho
        error = LZW_ERR_CODIGO;
        return false;
      }
      pol.ancho++;
      pol.umbral *= 2;
      return true;
    }
    int idx = codigo - kDesplazamiento;
    if (idx >= kEntradas) {
      error = LZW_ERR_CODIGO;
      return false;
    }
    int64_t pos_previo_codigo = pos_previo;
    int sim;
    if (idx == pol.siguiente) {
      // The entry being defined by this very code.
      sim = primero[previo];
      if (!Salida(previo, sim, registro)) return false;
    } else if (pol.usado[idx]) {
      sim = primero[idx];
      if (!Salida(idx, -1, registro)) return false;
    } else {
      error = LZW_ERR_CODIGO;
      return false;
    }
    int nuevo = pol.siguiente;
    Anadir(nuevo, previo, sim);
    sello[nuevo] = 0;
    if (!registro && pos_previo_codigo >= 0) {
      // The new string (previous string + this string's first symbol) sits
      // where the previous code's string was written.
      sello[nuevo] = llamada;
      posicion[nuevo] = static_cast<uint32_t>(pos_previo_codigo);
    }
    bool cambio;
    if (!pol.Elegir(nuevo, &cambio, [](int) {})) {
      error = LZW_ERR_CODIGO;
      return false;
    }
    if (!pol.usado[idx]) {
      error = LZW_ERR_CODIGO;
      return false;
    }
    previo = idx;
    return true;
  }

  void Decodificar(const unsigned char* entrada, size_t n, bool registro) {
    // Positions of an earlier call's output are no longer valid.
    if (++llamada == 0) {
      memset(sello, 0, sizeof sello);
      llamada = 1;
    }
    pos_previo = -1;
    if (parado || error != 0) return;
    // Bits not yet used are the low `bits` of `a`; higher bits are stale.
    uint64_t a = acc;
    int bits = nbits;
    for (size_t i = 0; i < n; i++) {
      a = (a << 8) | entrada[i];
      bits += 8;
      while (bits >= pol.ancho) {
        bits -= pol.ancho;
        const int codigo = static_cast<int>((a >> bits) & ((uint64_t{1} << pol.ancho) - 1));
        if (!Codigo(codigo, registro) || parado) {
          acc = a;
          nbits = bits;
          return;
        }
      }
    }
    acc = a;
    nbits = bits;
  }

  // Record mode: hands out pending symbols up to the first record mark.
  int Entregar() {
    size_t disponibles = pendientes.size() - pend_pos;
    if (!Crecer(&out, &cap, disponibles + 1)) {
      error = -4;
      return -4;
    }
    int rc = 0;
    while (pend_pos < pendientes.size()) {
      uint16_t s = pendientes[pend_pos++];
      if (s == kMarca) {
        rc = 1;
        break;
      }
      out[lout++] = static_cast<unsigned char>(s);
    }
    if (pend_pos == pendientes.size()) {
      pendientes.clear();
      pend_pos = 0;
    }
    return rc;
  }
};

ExpansorLzw::ExpansorLzw() : e_(new Estado) {}
ExpansorLzw::~ExpansorLzw() = default;

int ExpansorLzw::Expandir(const unsigned char* entrada, size_t n, const unsigned char** salida,
                          size_t* lsalida, int flags, int registro) {
  Estado& e = *e_;
  if (salida) *salida = nullptr;
  if (lsalida) *lsalida = 0;
  if (flags & LZW_FIN) {
    free(e.out);
    e.out = nullptr;
    e.cap = 0;
    e.lout = 0;
    return 0;
  }
  if (flags & LZW_INICIO) e.Reiniciar();
  bool pendiente = registro && e.pend_pos < e.pendientes.size();
  if ((entrada == nullptr || n == 0) && !pendiente) return LZW_ERR_ENTRADA;
  if (e.error != 0) return e.error;
  e.lout = 0;
  if (!Crecer(&e.out, &e.cap, 1024)) return -4;
  if (registro) {
    // Records already pending are handed out before new input is decoded.
    if (!pendiente || entrada != nullptr) e.Decodificar(entrada, entrada ? n : 0, true);
    if (e.error != 0) return e.error;
    int rc = e.Entregar();
    if (rc < 0) return rc;
    *salida = e.out;
    *lsalida = e.lout;
    return rc;
  }
  e.Decodificar(entrada, n, false);
  if (e.error != 0) {
    e.lout = 0;
    return e.error;
  }
  *salida = e.out;
  *lsalida = e.lout;
  return 0;
}

// ---------------------------------------------------------------------------
// Process-wide codec and task bodies

namespace {
CompresorLzw& CompresorGlobal() {
  static CompresorLzw c;
  return c;
}
ExpansorLzw& ExpansorGlobal() {
  static ExpansorLzw e;
  return e;
}
constexpr int kPieza = TAREA_LOTE;
const char* kAmbito = "thrlzw";

const char* NombreFichero(const Tarea* t) { return t->fichero ? t->fichero->path : ""; }

void Cerrar(Tarea* t) {
  if (t->entrada >= 0) close(t->entrada);
  if (t->salida >= 0) close(t->salida);
  t->entrada = -1;
  t->salida = -1;
}
}  // namespace

int RcdCompress(const unsigned char* entrada, size_t n, SalidaLzw* salida, int flags,
                int marca_registro) {
  return CompresorGlobal().Comprimir(entrada, n, salida, flags, marca_registro);
}

int RcdUncompress(const unsigned char* entrada, size_t n, const unsigned char** salida,
                  size_t* lsalida, int flags, int registro) {
  return ExpansorGlobal().Expandir(entrada, n, salida, lsalida, flags, registro);
}

void Task_Compress(Tarea* t) {
  Traza(kAmbito, 2, "[TASK-LZW][pIn=%d,pOut=%d]\n", t->entrada, t->salida);
  if (t->fichero == nullptr || !t->fichero->comprimido) {
    t->resultado = TAREA_ERR_DATOS;
    Cerrar(t);
    return;
  }
  unsigned char* pieza = static_cast<unsigned char*>(malloc(kPieza));
  SalidaLzw salida;
  salida.datos = static_cast<unsigned char*>(malloc(kPieza));
  salida.capacidad = kPieza;
  if (pieza == nullptr || salida.datos == nullptr) {
    Alarma(kAmbito, false, "[TASK-LZW][%s][malloc]", NombreFichero(t));
    free(pieza);
    free(salida.datos);
    t->resultado = TAREA_ERR_MEMORIA;
    Cerrar(t);
    return;
  }
  // Each task owns its codec, so chains of several files never share state.
  CompresorLzw lzw;
  int rc = TAREA_OK;
  bool primero = true;
  for (;;) {
    int n = Pipe_Read(t->entrada, pieza, kPieza);
    if (n == -2) {
      Alarma(kAmbito, true, "[TASK-LZW][%s][pipe]", NombreFichero(t));
      rc = TAREA_ERR_DATOS;
      break;
    }
    if (n < 0) {
      if (primero) {
        Traza(kAmbito, 1, "[TASK-LZW][%s]:fichero vacio??\n", NombreFichero(t));
        break;
      }
      n = 0;
    }
    int flags = (primero ? LZW_INICIO : LZW_SIGUE) | (n == 0 ? LZW_FIN : 0);
    if (lzw.Comprimir(n ? pieza : nullptr, static_cast<size_t>(n), &salida, flags, 0) != 0) {
      Alarma(kAmbito, false, "[TASK-LZW][%s][RcdCompress]:error de datos", NombreFichero(t));
      rc = TAREA_ERR_DATOS;
      break;
    }
    primero = false;
    if (salida.longitud > 0 &&
        Pipe_Write(t->salida, salida.datos, static_cast<int>(salida.longitud)) !=
            static_cast<int>(salida.longitud)) {
      Alarma(kAmbito, true, "[TASK-LZW][%s][write]", NombreFichero(t));
      rc = TAREA_ERR_DATOS;
      break;
    }
    if (n == 0) break;
  }
  Traza(kAmbito, 2, "[TASK-LZW][END]\n");
  free(pieza);
  free(salida.datos);
  t->resultado = rc;
  Cerrar(t);
}

void Task_Expand(Tarea* t) {
  t->resultado = TAREA_ERR_DATOS;
  if (t->fichero == nullptr || !t->fichero->comprimido) {
    Cerrar(t);
    return;
  }
  unsigned char* pieza = static_cast<unsigned char*>(malloc(kPieza));
  if (pieza == nullptr) {
    Alarma(kAmbito, false, "[TASK-LZW][%s][malloc]", NombreFichero(t));
    Cerrar(t);
    return;
  }
  ExpansorLzw lzw;
  unsigned long comprimidos = 0;
  int rc = TAREA_ERR_DATOS;
  bool primero = true;
  for (;;) {
    ssize_t n = read(t->entrada, pieza, kPieza);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Alarma(kAmbito, true, "[TASK-LZW][%s][pipe]", NombreFichero(t));
      break;
    }
    if (n == 0) {
      rc = TAREA_OK;
      break;
    }
    comprimidos += static_cast<unsigned long>(n);
    const unsigned char* datos;
    size_t ldatos;
    int r = lzw.Expandir(pieza, static_cast<size_t>(n), &datos, &ldatos,
                         primero ? LZW_INICIO : LZW_SIGUE, 0);
    primero = false;
    if (r != 0) {
      Alarma(kAmbito, false, "[TASK-LZW][%s][RcdUncompress]", NombreFichero(t));
      qvn::conv::MotivoFallo("datos comprimidos no validos (fichero %s): alterados en el camino o descifrados con "
                             "otra clave",
                             NombreFichero(t));
      break;
    }
    if (ldatos > 0 &&
        Pipe_Write(t->salida, datos, static_cast<int>(ldatos)) != static_cast<int>(ldatos)) {
      Alarma(kAmbito, true, "[TASK-LZW][%s][write]", NombreFichero(t));
      break;
    }
  }
  Traza(kAmbito, 2, "[TASK-LZW][Uncompress][BytesCmp=%.12lu]\n", comprimidos);
  lzw.Expandir(nullptr, 0, nullptr, nullptr, LZW_FIN, 0);
  free(pieza);
  t->resultado = rc;
  Cerrar(t);
}
