// Fuzz target of the engine's queue-78 table. The first byte picks the way:
// below 128 a message in (the row of that message type, else the row at that
// index; the sender by the second byte; the rest is the body, in a buffer of
// exactly its size), from 128 a
// signal out (its record filled with the rest of the bytes, texts possibly
// unterminated). Every signal read in is also written out when the table
// carries it both ways.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/nucleo/contexto.h"
#include "protocol/entorno_quirvenp.h"
#include "protocol/senales.h"

namespace {

struct Estado {
  RelojVirtual reloj;
  RegistroMemoria registro{0};
  Contexto contexto;
  TablaEntorno tabla;
  Estado() {
    contexto.reloj = &reloj;
    contexto.registro = &registro;
    tabla = TablaQuirvenp({"/nonexistent/quirvenp.log", "/nonexistent/motorp.log"}, contexto);
  }
};

template <class Def>
std::unique_ptr<Senal> DeBytes(const uint8_t* d, size_t n) {
  auto s = xGetSignal<Def>();
  if (n > 0) std::memcpy(&s->param, d, n < sizeof s->param ? n : sizeof s->param);
  return s;
}

void Escribir(Estado& e, const Senal& s) {
  std::vector<MensajeCola> out;
  for (const auto& fila : e.tabla.salidas) {
    if (fila.senal == s.tipo) fila.escribir(s, &out);
  }
  for (const auto& m : out) {
    if (m.cuerpo.size() > COLAS_MAX_MENSAJE) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static Estado e;
  if (n < 2) return 0;
  const std::vector<uint8_t> cuerpo(datos + 2, datos + n);
  if (datos[0] < 128) {
    const TablaEntorno::Entrada* fila = &e.tabla.entradas[datos[0] % e.tabla.entradas.size()];
    for (const auto& f : e.tabla.entradas) {
      if (f.tipo == datos[0]) fila = &f;
    }
    static const int32_t modulos[] = {75, 79, 70, 122};
    ClaveCola de{modulos[datos[1] % 4], datos[1]};
    std::string error;
    std::unique_ptr<Senal> s = fila->leer(cuerpo.data(), cuerpo.size(), de, &error);
    // Null with an empty reason is a drop on purpose (the row has logged why).
    if (s) Escribir(e, *s);
    return 0;
  }
  std::unique_ptr<Senal> s;
  switch (datos[0] % 8) {
    case 0: s = DeBytes<sig::EOI>(cuerpo.data(), cuerpo.size()); break;
    case 1: s = DeBytes<sig::EOP>(cuerpo.data(), cuerpo.size()); break;
    case 2: s = DeBytes<sig::E00_res>(cuerpo.data(), cuerpo.size()); break;
    case 3: s = DeBytes<sig::A7I>(cuerpo.data(), cuerpo.size()); break;
    case 4: s = DeBytes<sig::ACK>(cuerpo.data(), cuerpo.size()); break;
    case 5: s = DeBytes<sig::EWP>(cuerpo.data(), cuerpo.size()); break;
    case 6: s = DeBytes<sig::A1P>(cuerpo.data(), cuerpo.size()); break;
    default: s = DeBytes<sig::TACK>(cuerpo.data(), cuerpo.size()); break;
  }
  Escribir(e, *s);
  return 0;
}
