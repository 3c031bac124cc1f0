// Wire framing between two installations, after the call set-up: transport
// units as length-byte blocks, and the disconnect blocks.
//
// A unit of n bytes goes out as (n - 1) / 255 blocks "00 + 255 bytes" (more
// blocks of the unit follow) and one last block "L + L bytes" (L 1 to 255);
// an empty unit sends nothing. The framed block 03 13 <cause> <diagnostic>
// ends a connection; on a connection through a proxy the 11-byte proxy form
// 13 <cause> <diagnostic> <errno: 4 bytes big-endian> <return code: 4 bytes
// big-endian> is one as well. No transport unit can be taken for one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/red/primitivas.h"

namespace red {

// Bytes of the framed form of a unit of n bytes.
constexpr size_t LargoEnmarcado(size_t n) { return n == 0 ? 0 : n + (n + kMaxBloque - 1) / kMaxBloque; }

// Writes the framed form of `unidad` (n bytes) into `out` (at least
// LargoEnmarcado(n) bytes); returns the bytes written.
size_t Enmarcar(const uint8_t* unidad, size_t n, uint8_t* out);

// The 4-byte disconnect block with the low bytes of cause and diagnostic.
inline constexpr size_t kLargoBloqueDesconexion = 4;
void BloqueDesconexion(int32_t causa, int32_t diag, uint8_t out[kLargoBloqueDesconexion]);

// Whether the block data `b` (n bytes, the length byte not included) is a
// disconnect: n 3 and first byte 0x13; or, when `proxy`, n 11 and first byte
// 0x13 (the proxy's errno and return code then go to the optional outputs).
// Gives the cause and diagnostic when it is one.
struct Desconexion {
  int causa = 0;
  int diag = 0;
  bool de_proxy = false;
  int32_t proxy_errno = 0;
  int32_t proxy_ret = 0;
};
bool IP_GetDisconnect(const uint8_t* b, size_t n, bool proxy, Desconexion* d);

// Receiving side: cuts the byte stream of one connection into blocks. A
// block may span any number of reads; the de-framer keeps the block in
// progress (at most 255 bytes).
class Desenmarcador {
 public:
  // One complete block.
  struct Bloque {
    const uint8_t* datos;
    size_t len;          // 1 to 255
    bool mas;            // more blocks of the same unit follow
    bool desconexion;    // a disconnect block (never with `mas`)
    Desconexion d;
  };

  explicit Desenmarcador(bool proxy = false) : proxy_(proxy) {}
  void Proxy(bool proxy) { proxy_ = proxy; }

  // Takes the n bytes of one read, in order, and calls f(const Bloque&) for
  // every block completed; returns the number of blocks.
  template <typename F>
  int Alimentar(const uint8_t* p, size_t n, F&& f) {
    int bloques = 0;
    size_t i = 0;
    while (i < n) {
      if (faltan_ == 0) {
        const uint8_t l = p[i++];
        mas_ = (l == 0);
        tam_ = mas_ ? kMaxBloque : l;
        faltan_ = tam_;
        usados_ = 0;
        continue;
      }
      size_t k = n - i < faltan_ ? n - i : faltan_;
      for (size_t j = 0; j < k; ++j) buf_[usados_ + j] = p[i + j];
      usados_ += k;
      faltan_ -= k;
      i += k;
      if (faltan_ == 0) {
        Bloque b{buf_, usados_, mas_, false, {}};
        if (!mas_) b.desconexion = IP_GetDisconnect(buf_, usados_, proxy_, &b.d);
        ++bloques;
        f(static_cast<const Bloque&>(b));
      }
    }
    return bloques;
  }

  // Whether a block has been started and not completed.
  bool EnBloque() const { return faltan_ != 0; }

 private:
  bool proxy_;
  bool mas_ = false;
  size_t tam_ = 0;
  size_t faltan_ = 0;
  size_t usados_ = 0;
  uint8_t buf_[kMaxBloque];
};

// Sending side: collects the engine's pieces (N_Data_Req) into one unit.
// A first piece (flag kPrimeraPieza) starts a new unit; kMasPiezas says that
// more pieces follow. A unit never passes kMaxUnidad bytes: a piece that
// would is dropped with the unit, and so is every piece until the next
// first piece. Otherwise a piece without the first flag after a complete
// unit starts a new unit.
class Colector {
 public:
  enum class Resultado {
    Sigue,       // the unit goes on; nothing to write yet
    Completa,    // the unit is complete: Unidad() / Largo() hold it
    Excedida,    // this piece made the unit too long: the unit is dropped
    Descartada,  // the piece belongs to a dropped unit
  };
  // `incompleta` (optional) tells that a first piece arrived while the
  // previous unit was incomplete; `largo_previo` is then its length.
  Resultado Pieza(const uint8_t* datos, size_t len, int32_t flags, bool* incompleta = nullptr,
                  size_t* largo_previo = nullptr);
  const uint8_t* Unidad() const { return buf_; }
  size_t Largo() const { return largo_; }

 private:
  bool incompleta_ = false;
  bool descartando_ = false;
  bool completa_ = false;
  size_t largo_ = 0;
  uint8_t buf_[kMaxUnidad];
};

}  // namespace red
