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

// Management edition: the profiles (presentations, remotes, applications)
// and emission-file entries of the current store (version 52, every release
// scanned from the start) or of an older file.
class LectorPerfilesG {
 public:
  LectorPerfilesG(int version, int release) : version_(version), release_(release) {}
  // The next profile in use: 0; -5 at the end; -1 the file cannot be
  // opened; -3 a bad status byte, a short block or an unusable header. For
  // layouts that carry one emission file inside each profile it goes to
  // `propio` (else `propio` is cleared).
  int Siguiente(RegistroPerfilG* reg, RegistroFicheroG* propio);
  // The next emission-file entry of any presentation: 0, -5 at the end,
  // -1, -3.
  int SiguienteFichero(RegistroFicheroG* reg);
  // True when each profile carries its own emission file (3.1, and 4.0 of
  // releases 3 to 7), written after it instead of the entries.
  bool FicheroEnPerfil() const;

 private:
  int version_;
  int release_;
  uint64_t cursor_ = 0;
  unsigned long cursor_ficheros_ = 0;
  long posicion_ = -1;
  long posicion_ficheros_ = -1;
};
