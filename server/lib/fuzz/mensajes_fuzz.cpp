// Fuzz target of the codecs of the server's queue messages and of the FF
// server's answers. The first byte picks the codec; the rest is the message
// body as it arrives, in a buffer of exactly its size. A body that decodes
// is encoded, decoded and encoded again: the two encodings must agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/lib/ff_cliente.h"
#include "server/lib/mensajes.h"

namespace {

using namespace qvn::srv;

void Comprueba(bool ok) {
  if (!ok) __builtin_trap();
}

// Decode, encode, decode, encode: the encodings agree.
template <typename M, typename Dec, typename Cod>
void IdaVuelta(const std::vector<unsigned char>& b, Dec decodifica, Cod codifica) {
  M m;
  if (!decodifica(b.data(), b.size(), m)) return;
  const std::string e1 = codifica(m);
  M m2;
  Comprueba(decodifica(e1.data(), e1.size(), m2));
  Comprueba(codifica(m2) == e1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 1 || n > kMensajeMax + 1) return 0;
  const int que = datos[0] % 5;
  const std::vector<unsigned char> b(datos + 1, datos + n);
  switch (que) {
    case 0: {
      MensajePeticion m;
      if (DecodificaPeticion(b.data(), b.size(), m)) RutaListaValida(m.lista);
      break;
    }
    case 1:
      IdaVuelta<MensajeEstado>(
          b, [](const void* d, std::size_t l, MensajeEstado& m) { return DecodificaEstado(d, l, m); },
          [](const MensajeEstado& m) { return CodificaEstado(m); });
      break;
    case 2:
      IdaVuelta<RegistroNotificacion>(
          b, [](const void* d, std::size_t l, RegistroNotificacion& m) { return DecodificaNotificacion(d, l, m); },
          [](const RegistroNotificacion& m) { return CodificaNotificacion(m); });
      {
        // The body read as a run of whole records, joined as a menu joins
        // them: never past the bound.
        using R = RegistroNotificacion;
        UnionNotificaciones u;
        for (std::size_t i = 0; i + R::kLongitud <= b.size(); i += R::kLongitud) {
          R m;
          Comprueba(DecodificaNotificacion(b.data() + i, R::kLongitud, m));
          u.Anade(m);
          Comprueba(u.Texto().size() <= R::kPieza * R::kMaxPiezas);
        }
      }
      break;
    case 3: {
      const std::size_t longitud = b.size() >= MensajeProtocolo::kLongitud ? MensajeProtocolo::kLongitud
                                                                           : MensajeProtocolo::kLongitudCorta;
      IdaVuelta<MensajeProtocolo>(
          b, [](const void* d, std::size_t l, MensajeProtocolo& m) { return DecodificaProtocolo(d, l, m); },
          [longitud](const MensajeProtocolo& m) { return CodificaProtocolo(m, longitud); });
      break;
    }
    default: {
      RespuestaFF r;
      if (DecodificaRespuestaFF(b.data(), b.size(), r)) Comprueba(r.texto.size() <= RespuestaFF::kAnchoTexto);
      break;
    }
  }
  return 0;
}
