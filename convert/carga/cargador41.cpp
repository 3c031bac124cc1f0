// cargador41: load converter writing CSB layout 4.1.
#include "convert/carga/convcmd.h"
#include "crypto/qvncr.h"
#include "platform/utiles/reserva.h"

// Started ahead as a spare, it starts the cryptographic library (its first
// digest's cost), then waits for its command line.
int main(int argc, char** argv) {
  qvn::utiles::EsperaEncargo(argc, argv, QVNCR_Precalienta);
  return ProgramaCargador(argc, argv, FormatoCsb::V41);
}
