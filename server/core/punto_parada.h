// Stop points for tests that kill the server at one exact step: with
// QVN_PRUEBA_PARADA naming a point, the server stops itself (SIGSTOP) when it
// reaches that point, right after the log line that precedes it, so that a
// test can kill it there and see that it did. With the variable unset, as
// in any installation, a point does nothing.
#pragma once

namespace qvn::srv {

void PuntoDeParada(const char* nombre);

}  // namespace qvn::srv
