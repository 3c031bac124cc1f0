// Stop points for tests that kill the server at one exact step: with
// QVN_PRUEBA_PARADA naming a point, the server stops itself (SIGSTOP) when it
// reaches that point, right after the log line that precedes it, so that a
// test can kill it there and see that it did. With
// QVN_PRUEBA_PARADA_MIENTRAS=<file> as well, the point stops only while that
// file exists (a server passes its environment to every converter it runs;
// the file picks the run that stops). With the variable unset, as in any
// installation, a point does nothing.
#pragma once

namespace qvn::srv {

void PuntoDeParada(const char* nombre);

}  // namespace qvn::srv
