// Framing, disconnect blocks and the collection of pieces into units.
#include "network/red/trama.h"

#include <cstring>

namespace red {

size_t Enmarcar(const uint8_t* unidad, size_t n, uint8_t* out) {
  size_t o = 0;
  // Strictly greater, so the last block is never empty: 255 bytes go out as one block, and 300 as
  // 00 + 255 bytes, then 45 + 45 bytes.
  while (n > kMaxBloque) {
    out[o++] = 0;
    std::memcpy(out + o, unidad, kMaxBloque);
    o += kMaxBloque;
    unidad += kMaxBloque;
    n -= kMaxBloque;
  }
  if (n > 0) {
    out[o++] = static_cast<uint8_t>(n);
    std::memcpy(out + o, unidad, n);
    o += n;
  }
  return o;
}

void BloqueDesconexion(int32_t causa, int32_t diag, uint8_t out[kLargoBloqueDesconexion]) {
  out[0] = 3;
  out[1] = 0x13;
  out[2] = static_cast<uint8_t>(causa & 0xFF);
  out[3] = static_cast<uint8_t>(diag & 0xFF);
}

namespace {
int32_t Be32(const uint8_t* p) {
  // Widened to unsigned before the shift: a first byte of 0x80 or more would not fit a shifted
  // int.
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
}  // namespace

bool IP_GetDisconnect(const uint8_t* b, size_t n, bool proxy, Desconexion* d) {
  if (b == nullptr || n == 0 || b[0] != 0x13) return false;
  if (n == 3) {
    *d = Desconexion{b[1], b[2], false, 0, 0};
    return true;
  }
  if (proxy && n == 11) {
    *d = Desconexion{b[1], b[2], true, Be32(b + 3), Be32(b + 7)};
    return true;
  }
  return false;
}

Colector::Resultado Colector::Pieza(const uint8_t* datos, size_t len, int32_t flags, bool* incompleta,
                                    size_t* largo_previo) {
  const bool primera = (flags & kPrimeraPieza) != 0;
  const bool mas = (flags & kMasPiezas) != 0;
  if (incompleta != nullptr) *incompleta = false;
  if (primera) {
    if (incompleta_ && incompleta != nullptr) {
      *incompleta = true;
      // This is 0 when the unfinished unit had been dropped for its length.
      if (largo_previo != nullptr) *largo_previo = largo_;
    }
    largo_ = 0;
    descartando_ = false;
  } else if (completa_) {
    // The reset waits until here so that Unidad() and Largo() still hold the finished unit until
    // the next piece.
    largo_ = 0;
  }
  completa_ = false;
  if (descartando_) {
    incompleta_ = mas;
    return Resultado::Descartada;
  }
  // Written as a subtraction because `largo_` never passes kMaxUnidad, while a sum with a huge
  // `len` could wrap. With 10000 bytes held, 508 more fit and 509 do not.
  if (len > static_cast<size_t>(kMaxUnidad) - largo_) {
    largo_ = 0;
    incompleta_ = mas;
    descartando_ = true;
    return Resultado::Excedida;
  }
  if (len > 0) std::memcpy(buf_ + largo_, datos, len);
  largo_ += len;
  incompleta_ = mas;
  if (mas) return Resultado::Sigue;
  completa_ = true;
  return Resultado::Completa;
}

}  // namespace red
