/*
 * Guards for identifiers, paths and names: an identifier passes when the shared check gives no
 * reason against it, and a path must leave room for its NUL.
 */
#include "server/lib/identificador.h"

#include <climits>

#include "common/misc/texto_tecleado.h"

namespace qvn::srv {

bool IdentificadorValido(const std::string& id) { return MotivoIdentificador(id).empty(); }

bool RutaAdmisible(const std::string& ruta) { return ruta.size() < static_cast<std::size_t>(PATH_MAX); }

std::string SinSaltos(std::string nombre) {
  for (char& c : nombre) {
    if (c == '\r' || c == '\n') c = '?';
  }
  return nombre;
}

}  // namespace qvn::srv
