// Judges of the call set-up messages.
#include "network/red/llamada.h"

#include <cstring>

namespace red {

// Classifies the unframed bytes at the start of a connection, for the called side and for the
// calling side. No state is kept between calls, so each judgement depends on the arguments alone,
// and JuzgarLlamada relies on LargoFormaLlamada to know when it may judge.
const uint8_t kSondaMonitor[kLargoSonda] = {0x13, 0xA4, 0x39, 0x99, 0x99, 0x99, 0x99, 0x39, 0x39, 0x99,
                                            0x99, 0x99, 0x99, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39};

namespace {
constexpr size_t kLargoProxy = 112;
constexpr size_t kMarcaProxy = 39;
}  // namespace

size_t LargoFormaLlamada(const uint8_t* b, size_t n) {
  if (n < 2) return 2;
  if (b[1] == 0xA4) return 20;
  if (b[1] == 0xA3) return 15;
  if (b[0] == 0x6F && b[1] == 0x0B) return kLargoProxy;
  return 0;
}

Llamada JuzgarLlamada(const uint8_t* b, size_t n) {
  // An unknown form needs 0 bytes, so it never waits: two bytes 00 00 go on to the next test and
  // are Invalida, being fewer than kMinCud.
  if (n < LargoFormaLlamada(b, n)) return Llamada::Falta;
  if (n < static_cast<size_t>(kMinCud) || n > static_cast<size_t>(kMaxCud)) return Llamada::Invalida;
  if (n == kLargoProxy && b[1] == 0x0B && b[kMarcaProxy] == 0xFF) return Llamada::Proxy;
  if (b[1] == 0xA3 || b[1] == 0xA4) return Llamada::Cud;
  return Llamada::Invalida;
}

bool EsSonda(const uint8_t* cud, size_t n) {
  return n >= kLargoSonda && std::memcmp(cud, kSondaMonitor, kLargoSonda) == 0;
}

JuicioEco JuzgarEco(const uint8_t* b, size_t n, const uint8_t* cud, size_t ncud, bool proxy) {
  JuicioEco j;
  if (n == 0) return j;
  if (ncud >= 3 && n >= ncud && std::memcmp(b, cud, ncud) == 0) {
    j.eco = Eco::Coincide;
    j.usados = ncud;
    return j;
  }
  // A single framed block that is a disconnect.
  if (n == static_cast<size_t>(b[0]) + 1 && IP_GetDisconnect(b + 1, n - 1, proxy, &j.d)) {
    j.eco = Eco::Desconexion;
    j.usados = n;
    return j;
  }
  // A short answer may still be the start of the echo. The disconnect test has to come earlier,
  // because such a block can be shorter than `ncud`.
  if (n < ncud) return j;
  j.usados = n;
  j.eco = (n >= 3 && n <= static_cast<size_t>(kMaxCud)) ? Eco::Diferente : Eco::Invalido;
  return j;
}

}  // namespace red
