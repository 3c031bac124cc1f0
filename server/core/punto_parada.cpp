/*
 * Suspends the process at a named point picked through environment variables, which are read
 * afresh on each call.
 */
#include "server/core/punto_parada.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qvn::srv {

void PuntoDeParada(const char* nombre) {
  const char* punto = std::getenv("QVN_PRUEBA_PARADA");
  if (punto == nullptr || nombre == nullptr || std::strcmp(punto, nombre) != 0) return;
  const char* mientras = std::getenv("QVN_PRUEBA_PARADA_MIENTRAS");
  if (mientras != nullptr && access(mientras, F_OK) != 0) return;
  // SIGSTOP cannot be caught or ignored; after a SIGCONT the caller carries on from here.
  raise(SIGSTOP);
}

}  // namespace qvn::srv
