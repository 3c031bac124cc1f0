// The one check of a presentation identifier, made before any file or log
// path is built from it (identifiers reach the server from requesters and
// from the remote entity through the engine).
#pragma once

#include <string>

namespace qvn::srv {

// True when `id` may name a presentation's files: the one check of an
// identifier (MotivoIdentificador, common/misc/texto_tecleado.h), which
// the doors that store one make too: not empty, at most the 26 bytes a
// stored presentation holds (kLimitePresentacion), no
// '/', not "." or "..", no byte that the logs take for a control byte (C0,
// DEL and the C1 set 128 to 159). The Latin-1 letters and signs (160 up)
// are kept.
bool IdentificadorValido(const std::string& id);

// True when `ruta` fits the system's path limit (PATH_MAX - 1 characters).
// Paths are built in unbounded strings and refused, never cut, when longer.
bool RutaAdmisible(const std::string& ruta);

// Replaces every CR and LF of a name by '?', for line-oriented files (the
// daily report, the ".ficheros" list): names on reception come from the
// remote entity.
std::string SinSaltos(std::string nombre);

}  // namespace qvn::srv
