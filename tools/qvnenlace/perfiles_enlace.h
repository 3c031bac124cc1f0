// Profile look-ups of the engine stand-in, through the installation's own
// profile store: the session of a name or of its three codes, and the
// presentation that carries a session (the first presentation whose local
// and remote codes are the session's and whose APLIC QVN list holds its
// application).
#pragma once

#include <string>

#include "platform/perfil/perfil.h"

namespace qvn::enlace {

// Codes of a session as its profile gives them, blanks trimmed.
struct CodigosSesion {
  std::string local;
  std::string remoto;
  std::string aplic;
};

// The session profile named `nombre`; false when there is none.
bool SesionPorNombre(const std::string& nombre, Perfil_sesion* ps, CodigosSesion* codigos);

// The session of the three codes: its name and profile; false when none.
bool SesionPorCodigos(const CodigosSesion& codigos, std::string* nombre, Perfil_sesion* ps);

// The identifier of the presentation that carries the session of these
// codes; false when no presentation lists it.
bool PresentacionPorCodigos(const CodigosSesion& codigos, std::string* presentacion);

}  // namespace qvn::enlace
