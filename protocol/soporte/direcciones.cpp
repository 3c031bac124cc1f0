#include "protocol/soporte/direcciones.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/estado/alarma.h"
#include "platform/utiles/cadenas.h"

namespace {

constexpr const char* kAmbito = "motorp";

std::string Host(const DireccionRed& d) { return std::string(d.ip, strnlen(d.ip, sizeof d.ip)); }

bool Puesta(const DireccionRed& d) { return d.ip[0] != 0; }
bool Llamable(const DireccionRed& d) { return Puesta(d) && d.puerto[0] != 0; }

// Whether one of the addresses the slot's text resolves to is `direccion`.
bool ResuelveA(const std::string& host, const char* direccion, int ipv6) {
  addrinfo pista{};
  pista.ai_family = ipv6 ? AF_INET6 : AF_INET;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &pista, &res);
  if (rc != 0) {
    std::fprintf(stderr, "ADDR(%s): [%s]\n", host.c_str(), gai_strerror(rc));
    std::fflush(stderr);
    return false;
  }
  bool encontrada = false;
  for (addrinfo* a = res; a && !encontrada; a = a->ai_next) {
    char numerica[NI_MAXHOST];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, numerica, 46, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    ambito = kAmbito;
    LogInfo(2, "%s-[%s]\n", host.c_str(), numerica);
    encontrada = std::strcmp(numerica, direccion) == 0;
  }
  freeaddrinfo(res);
  return encontrada;
}

}  // namespace

int HayIpRemota(const DireccionRed* lista) {
  for (int i = 0; i < kSlotsDireccion; ++i)
    if (Puesta(lista[i])) return 1;
  return 0;
}

int CheckIp(const DireccionRed* lista, const char* direccion, int ipv6) {
  if (direccion == nullptr || direccion[0] == 0) return 0;
  if (!HayIpRemota(lista)) return 1;
  std::string encontrada;
  bool ok = false;
  for (int i = 0; i < kSlotsDireccion && !ok; ++i) {
    if (!Puesta(lista[i])) continue;
    const std::string host = Host(lista[i]);
    const char ultimo = host.back();
    if (ultimo == '.' || ultimo == ':')
      ok = std::strncmp(direccion, host.c_str(), host.size()) == 0;
    else
      ok = host == direccion || ResuelveA(host, direccion, ipv6);
    if (ok) encontrada = host;
  }
  ambito = kAmbito;
  LogInfo(2, "[CheckIP][%s] - found [%s]\n", direccion, encontrada.c_str());
  return ok ? 1 : 0;
}

int CheckHost(const DireccionRed* lista, const char* nombre) {
  ambito = kAmbito;
  LogInfo(2, "[CheckHost][%s]\n", nombre ? nombre : "");
  if (nombre == nullptr || nombre[0] == 0) return 0;
  if (!HayIpRemota(lista)) return 1;
  for (int i = 0; i < kSlotsDireccion; ++i) {
    if (!Puesta(lista[i])) continue;
    // Whole texts compared: the length reaches past the longer one's end.
    if (StrCaseCompare(nombre, Host(lista[i]).c_str(), sizeof lista[i].ip + 1)) return 1;
  }
  return 0;
}

int RotarIP(int indice, const DireccionRed* lista) {
  for (int i = indice < 0 ? 0 : indice + 1; i < kSlotsDireccion; ++i)
    if (Llamable(lista[i])) return i;
  return 0;
}

std::string SoloLlamantes(int indice, const DireccionRed* lista) {
  std::string r;
  for (int i = indice < 0 ? 0 : indice + 1; i < kSlotsDireccion; ++i) {
    if (!Puesta(lista[i]) || Llamable(lista[i])) continue;
    if (!r.empty()) r += ", ";
    r += Host(lista[i]);
  }
  return r;
}

void UpdateIp(int indice, DireccionRed* lista) {
  if (indice <= 0 || indice >= kSlotsDireccion) return;
  std::swap(lista[0], lista[indice]);
}
