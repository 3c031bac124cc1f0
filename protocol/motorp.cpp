// motorp: the protocol engine.
#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "protocol/motor.h"

// Hands the process to MotorMain with no preparation, once the output and argument helpers have
// run, and exits with its result.
int main(int argc, char** argv) {
  SalidaEnLocale();
  SinArgumentos(argc, argv, "Uso: motorp\n\tSin argumentos: motor de protocolo (cola 78).\n");
  return MotorMain(argc, argv, "motorp", nullptr);
}
