// cargador41: load converter writing CSB layout 4.1.
#include "convert/carga/convcmd.h"
#include "platform/utiles/reserva.h"

// Started ahead as a spare, it first waits for its command line.
int main(int argc, char** argv) {
  qvn::utiles::EsperaEncargo(argc, argv);
  return ProgramaCargador(argc, argv, FormatoCsb::V41);
}
