// Readers of the profiles that the dumps write: the current profiles
// (version 52) or the profile file of an older installation, named by
// CFG_PERFIL (default "quirvenp.cfg" / "quirveng.cfg" in the working
// directory). Every old record is turned into the current image or record,
// so the dumps do not depend on the version.
#pragma once

#include <cstdint>

#include "platform/perfil/perfil.h"
#include "profiles/lib/imagenes.h"

// Protocol edition. The local profile: 0 with the image filled; 1 when the
// file cannot be opened or its local block is not in use (or is short); for
// version 52 the absolute value of the store's code.
int P_LeerLocalAntiguo(ImagenPerfilLocal* local, int version, int release);
// The next session in use: 0 with the image and its 32 key bytes; -5 at the
// end; -1 when the file cannot be opened or its local block is not in use;
// -3 at a bad status byte or a short block. After a non-zero result the
// next call starts again from the first session.
int P_LeerSesionAntigua(ImagenPerfilSesion* sesion, unsigned char claves[32], int version, int release);
// Starts the session reading again from the first session.
void P_ReiniciaLecturaSesiones();
