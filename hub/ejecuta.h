// Running a client's command line for EXE.
#pragma once

#include <cstdint>
#include <string>

// Runs `linea` with "/bin/sh -c" in its own process group, with standard
// input and error on /dev/null, SIGPIPE at its default and no other
// descriptor of the hub, and collects its standard output in order. Past
// `max_salida` bytes of output or `tout_ms` milliseconds the process group
// is killed and the output read so far is kept. Returns the wait status, or
// 255 when the command could not be started (after writing "Error al
// ejecutar el comando." to the standard output).
int EjecutaComando(const char* linea, std::string* salida, uint64_t max_salida, int64_t tout_ms);
