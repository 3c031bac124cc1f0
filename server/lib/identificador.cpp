#include "server/lib/identificador.h"

#include <climits>

#include "common/estado/texto_log.h"

namespace qvn::srv {

bool IdentificadorValido(const std::string& id) {
  if (id.empty() || id.size() > kIdentificadorMax) return false;
  if (id == "." || id == "..") return false;
  for (unsigned char c : id) {
    if (c == '/' || EsControlLog(c)) return false;
  }
  return true;
}

bool RutaAdmisible(const std::string& ruta) { return ruta.size() < static_cast<std::size_t>(PATH_MAX); }

std::string SinSaltos(std::string nombre) {
  for (char& c : nombre) {
    if (c == '\r' || c == '\n') c = '?';
  }
  return nombre;
}

}  // namespace qvn::srv
