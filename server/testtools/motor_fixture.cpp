// Test double of the protocol engine: owns queue 78, prints every message it
// receives as one line "MSG <type> <length> <body in hex>" on its standard
// output, and answers the management server ({79, 0}) by rules:
//   29 A1R  -> 26 A3P for the same session and presentation
//   34 TACK -> 35 ACK with code 0
//   19 EDP  -> 28 A7I with the emission flag and code 10
// It prints "LISTO" once its queue exists and ends when the queue is removed.
#include <cstdio>
#include <string>

#include "platform/colas/colas.h"
#include "server/lib/mensajes.h"

using namespace qvn::srv;

namespace {

std::string Hex(const unsigned char* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (int i = 0; i < n; ++i) {
    r += d[p[i] >> 4];
    r += d[p[i] & 15];
  }
  return r;
}

void Responde(int tipo, const MensajeProtocolo& m) {
  const std::string cuerpo = CodificaProtocolo(m);
  SendMsgQueue(static_cast<uint16_t>(tipo), cuerpo.data(), static_cast<int>(cuerpo.size()),
               ClaveCola{kModuloServidor, 0});
}

}  // namespace

int main() {
  IPC_MT_Init();
  if (CreateMsgQueue(kModuloMotor) != 0) {
    std::fprintf(stderr, "no se puede crear la cola 78\n");
    return 1;
  }
  std::printf("LISTO\n");
  std::fflush(stdout);
  for (;;) {
    unsigned char buffer[COLAS_MAX_MENSAJE];
    uint16_t tipo = 0;
    ClaveCola clave{kModuloMotor, 0};
    const int n = ReceiveMsgQueue(&tipo, buffer, sizeof buffer, &clave, 0);
    if (n < 0) break;
    std::printf("MSG %d %d %s\n", tipo, n, Hex(buffer, n).c_str());
    std::fflush(stdout);
    MensajeProtocolo m;
    if (!DecodificaProtocolo(buffer, static_cast<std::size_t>(n), m)) continue;
    MensajeProtocolo r;
    r.sesion = m.sesion;
    r.presentacion = m.presentacion;
    if (tipo == kMsgA1r) {
      Responde(kMsgA3p, r);
    } else if (tipo == kMsgTack) {
      Responde(kMsgAck, r);
    } else if (tipo == kMsgEdp) {
      r.indicadores = MensajeProtocolo::kIndicadorEmision;
      r.codigo1 = 10;
      Responde(kMsgA7i, r);
    }
  }
  return 0;
}
