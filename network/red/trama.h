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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
  // every block completed; returns the number of blocks. A block whole in
  // the read is given in place (its data valid during the call); only a block
  // that spans reads is kept and copied.
  template <typename F>
  int Alimentar(const uint8_t* p, size_t n, F&& f) {
    int bloques = 0;
    size_t i = 0;
    while (i < n) {
      if (faltan_ == 0) {
        const uint8_t l = p[i++];
        mas_ = (l == 0);
        tam_ = mas_ ? kMaxBloque : l;
        if (n - i >= tam_) {
          Bloque b{p + i, tam_, mas_, false, {}};
          if (!mas_) b.desconexion = IP_GetDisconnect(p + i, tam_, proxy_, &b.d);
          i += tam_;
          ++bloques;
          f(static_cast<const Bloque&>(b));
          continue;
        }
        faltan_ = tam_;
        usados_ = 0;
        continue;
      }
      size_t k = n - i < faltan_ ? n - i : faltan_;
      std::memcpy(buf_ + usados_, p + i, k);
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

// Receiving side, toward the engine: gathers the consecutive blocks of one
// unit into pieces of up to kMaxDatosInd bytes, so that a unit reaches the
// engine in as few N_Data_Ind as the queue's message size allows. A piece is
// given when the unit's last block completes (more flag false), or when the
// buffer is full and more data of the unit follows (more flag true). Data of
// a unit whose remaining blocks have not arrived yet is held; before a
// disconnect block is reported the data held is given (more flag true), as
// Soltar() does before the end of a connection: the engine sees the same
// bytes, in the same order, as block by block.
class Agrupador {
 public:
  struct Trozo {
    const uint8_t* datos;
    size_t len;  // 1 to kMaxDatosInd
    bool mas;    // more data of the same unit follows
  };

  explicit Agrupador(bool proxy = false) : des_(proxy) {}
  void Proxy(bool proxy) { des_.Proxy(proxy); }

  // Takes the n bytes of one read, in order: calls datos(const Trozo&) for
  // every piece ready and desconexion(const Desconexion&) for every
  // disconnect block.
  template <typename FD, typename FX>
  void Alimentar(const uint8_t* p, size_t n, FD&& datos, FX&& desconexion) {
    des_.Alimentar(p, n, [&](const Desenmarcador::Bloque& b) {
      if (b.desconexion) {
        Soltar(datos);
        desconexion(static_cast<const Desconexion&>(b.d));
        return;
      }
      size_t i = 0;
      while (i < b.len) {
        const size_t k = std::min(b.len - i, kCap - largo_);
        std::memcpy(buf_ + largo_, b.datos + i, k);
        largo_ += k;
        i += k;
        const bool fin = !b.mas && i == b.len;
        if (fin || largo_ == kCap) Dar(datos, !fin);
      }
    });
  }

  // Gives the data held of an unfinished unit (more flag true), if any.
  template <typename FD>
  void Soltar(FD&& datos) {
    if (largo_ > 0) Dar(datos, true);
  }

  size_t Retenidos() const { return largo_; }

 private:
  static constexpr size_t kCap = static_cast<size_t>(kMaxDatosInd);

  template <typename FD>
  void Dar(FD&& datos, bool mas) {
    const Trozo t{buf_, largo_, mas};
    largo_ = 0;
    datos(t);
  }

  Desenmarcador des_;
  size_t largo_ = 0;
  uint8_t buf_[kCap];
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
