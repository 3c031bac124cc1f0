/*
 * Fills the struct with one raw fread of REL_LN_REGISTRO bytes, then overwrites the last byte of
 * seven text fields, so a full-width value loses its final character.
 */
#include "server/lib/registro_rel_lector.h"

namespace qvn::srv {

bool LeeEntradaRel(FILE* f, RegistroRel& r) {
  if (std::fread(&r, REL_LN_REGISTRO, 1, f) != 1) return false;
  r.path[sizeof r.path - 1] = '\0';
  r.cifrado[sizeof r.cifrado - 1] = '\0';
  r.hash[sizeof r.hash - 1] = '\0';
  r.fecha[sizeof r.fecha - 1] = '\0';
  r.hora[sizeof r.hora - 1] = '\0';
  r.nombre[sizeof r.nombre - 1] = '\0';
  r.aplicacion_ff[sizeof r.aplicacion_ff - 1] = '\0';
  return true;
}

}  // namespace qvn::srv
