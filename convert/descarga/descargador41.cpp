// descargador41: the unload converter of CSB layout 4.1.
#include "convert/descarga/descargador.h"
#include "crypto/qvncr.h"
#include "platform/utiles/reserva.h"

// Started ahead as a spare, it starts the cryptographic library (its first
// digest's cost), then waits for its command line.
int main(int argc, char** argv) {
  qvn::utiles::EsperaEncargo(argc, argv, QVNCR_Precalienta);
  return ProgramaDescargador(argc, argv, LayoutCsb::V41);
}
