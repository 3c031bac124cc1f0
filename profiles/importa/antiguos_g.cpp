#include <cstring>

#include "profiles/importa/antiguos.h"

bool LectorPerfilesG::FicheroEnPerfil() const {
  return version_ == 31 || (version_ == 40 && release_ >= 3 && release_ <= 7);
}

int LectorPerfilesG::Siguiente(RegistroPerfilG* reg, RegistroFicheroG* propio) {
  std::memset(reg, 0, sizeof *reg);
  std::memset(propio, 0, sizeof *propio);
  if (version_ != 52) return -1;
  return BuscarSecPerfilSesionZOP(reg, &cursor_);
}

int LectorPerfilesG::SiguienteFichero(RegistroFicheroG* reg) {
  std::memset(reg, 0, sizeof *reg);
  if (version_ != 52) return -1;
  return LeerFicheroZOP("", &cursor_ficheros_, reg);
}
