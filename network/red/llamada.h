// Call set-up on the wire: the first bytes of a connection, not framed.
//
// The caller sends its call user data (15 to 128 bytes whose second byte is
// 0xA3 or 0xA4) or, through a proxy, the 112-byte proxy record (proxy.h);
// the called side answers with a call user data (by default the caller's,
// echoed); then both sides send framed blocks (trama.h).
//
// Both judges take everything received so far and say whether to read on;
// callers feed them until they give an answer other than "more".
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/red/trama.h"

namespace red {

inline constexpr int kMinCud = 15;
inline constexpr size_t kLargoSonda = 20;
// A network monitor's probe: a call whose call user data begins with these
// bytes is answered by echoing them, without telling the engine.
extern const uint8_t kSondaMonitor[kLargoSonda];

// --- The called side: the caller's message. ---

enum class Llamada {
  Falta,     // read on: the message's form needs more bytes
  Cud,       // a call user data (15 to 128 bytes, second byte 0xA3 or 0xA4)
  Proxy,     // a proxy record (112 bytes, second byte 0x0B, byte 39 0xFF)
  Invalida,  // anything else
};

// Bytes the caller's message needs before it can be judged, by its form:
// second byte 0xA4: 20; 0xA3: 15; first bytes 0x6F 0x0B: 112; fewer than 2
// bytes: 2; any other form: 0 (judge what has arrived).
size_t LargoFormaLlamada(const uint8_t* b, size_t n);

// Judges the `n` bytes received: Falta while fewer than the form needs,
// else the kind of message (all n bytes are the message).
Llamada JuzgarLlamada(const uint8_t* b, size_t n);

// Whether a call user data begins with the monitor probe.
bool EsSonda(const uint8_t* cud, size_t n);

// --- The calling side: the echo of the call user data sent. ---

enum class Eco {
  Falta,        // read on
  Coincide,     // the echo equals the call user data sent; `usados` bytes are it
  Desconexion,  // the answer is a disconnect block: cause and diagnostic in `d`
  Diferente,    // another answer of 3 to 128 bytes: diagnostic 15
  Invalido,     // fewer than 3 or more than 128 bytes: cause 0, diagnostic 0
};
struct JuicioEco {
  Eco eco = Eco::Falta;
  size_t usados = 0;
  Desconexion d;
};

// Judges the `n` bytes received against the call user data sent (`cud`,
// `ncud` bytes; for a proxied call the one inside the proxy record). Reads
// on until `ncud` bytes have arrived, or less when they already form a
// disconnect block (03 13 c d; or the 12-byte framed proxy form when
// `proxy`). Bytes after a matching echo are framed data for the caller.
JuicioEco JuzgarEco(const uint8_t* b, size_t n, const uint8_t* cud, size_t ncud, bool proxy);

}  // namespace red
