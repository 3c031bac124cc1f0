// The engine's bodies 38, 39, 42 and 44 as the channel reads them, the
// pieces of 42 collected into units; the channel's 43 as the engine reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "network/red/primitivas.h"
#include "network/red/trama.h"

namespace {
// Lives across inputs, so a unit begun by one input can be continued by a later one; a failure may
// depend on the inputs before it.
red::Colector g_colector;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n == 0) return 0;
  const uint8_t* body = datos + 1;
  const size_t len = n - 1;
  // The first byte picks the body and the rest is its content: 7 % 5 = 2 reads a data request.
  switch (datos[0] % 5) {
    case 0: {
      red::NConnectReq m;
      if (red::LeerConnectReq(body, len, &m) && m.con.cud_len > red::kMaxCud) std::abort();
      break;
    }
    case 1: {
      red::NConnectRes m;
      // An accepted body must hold its 21 fixed bytes and the user data it declares: cud_len 4
      // needs at least 25.
      if (red::LeerConnectRes(body, len, &m) && (m.cud_len > red::kMaxCud || len < 21u + m.cud_len)) std::abort();
      break;
    }
    case 2: {
      red::NDataReq m;
      if (red::LeerDataReq(body, len, &m)) {
        // Checked before Pieza reads m.len bytes; zero is allowed here, unlike in the data
        // indication below.
        if (m.len < 0 || m.len > red::kMaxPieza || len < 28u + static_cast<size_t>(m.len)) std::abort();
        g_colector.Pieza(m.datos, static_cast<size_t>(m.len), m.flags);
        if (g_colector.Largo() > static_cast<size_t>(red::kMaxUnidad)) std::abort();
      }
      break;
    }
    case 3: {
      red::NDisconnectReq m;
      red::LeerDisconnectReq(body, len, &m);
      break;
    }
    default: {
      red::NDataInd m;
      if (red::LeerDataInd(body, len, &m) &&
          (m.len < 1 || m.len > red::kMaxDatosInd || len < 32u + static_cast<size_t>(m.len)))
        std::abort();
      break;
    }
  }
  return 0;
}
