/*
 * Splits an address value into address and port and joins the two again, using brackets to tell a
 * port from the colons of IPv6. Neither checks that the parts are valid.
 */
#include "profiles/importa/direccion.h"

#include <algorithm>

bool LeeDireccion(const std::string& valor, DireccionTexto* out) {
  out->ip.clear();
  out->puerto.clear();
  if (!valor.empty() && valor[0] == '[') {
    const size_t cierre = valor.find(']');
    if (cierre == std::string::npos) return false;
    out->ip = valor.substr(1, cierre - 1);
    const std::string resto = valor.substr(cierre + 1);
    if (resto.empty()) return true;
    if (resto[0] != ':') return false;
    out->puerto = resto.substr(1);
    return true;
  }
  const auto dos = std::count(valor.begin(), valor.end(), ':');
  if (dos == 1) {
    const size_t p = valor.find(':');
    out->ip = valor.substr(0, p);
    out->puerto = valor.substr(p + 1);
  } else {
    out->ip = valor;
  }
  return true;
}

// With port 80, "host" gives "host:80" and "::1" gives "[::1]:80". Without a port, "host" keeps
// its colon: "host:".
std::string EscribeDireccion(const std::string& ip, const std::string& puerto) {
  if (ip.find(':') != std::string::npos) return puerto.empty() ? ip : "[" + ip + "]:" + puerto;
  return ip + ":" + puerto;
}
