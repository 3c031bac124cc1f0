/*
 * Matches an incoming caller against the remote slots of a profile and picks the slot to call
 * next. CheckIp tries the comparisons that need no resolving first, a prefix or the same text, and
 * turns to ResuelveA only when the text differs. ResuelveA reads a numeric slot on the spot and
 * takes a host name's addresses from nombres::Consultar, whose answers AnticiparNombres sets in
 * motion beforehand; a name not yet answered makes its slot refuse for now. The loops run over
 * kSlotsDireccion entries, so `lista` must point to that many.
 */
#include "protocol/soporte/direcciones.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/estado/alarma.h"
#include "platform/utiles/cadenas.h"
#include "protocol/soporte/nombres.h"

namespace {

constexpr const char* kAmbito = "motorp";

// A text that fills the whole field has no NUL, so the length is bounded by the field's size.
std::string Host(const DireccionRed& d) { return std::string(d.ip, strnlen(d.ip, sizeof d.ip)); }

bool Puesta(const DireccionRed& d) { return d.ip[0] != 0; }
bool Llamable(const DireccionRed& d) { return Puesta(d) && d.puerto[0] != 0; }

// Whether the slot's text is a numeric address of either family (read
// without a lookup): then its numeric form goes into `direcciones`.
bool Numerica(const std::string& host, std::vector<std::string>* direcciones) {
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  // With this flag getaddrinfo fails at once on a host name instead of asking a name server.
  pista.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &pista, &res) != 0) return false;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    char numerica[NI_MAXHOST];
    // Writing the address back gives one spelling for each address: a slot with "2001:DB8:0::1"
    // yields "2001:db8::1", which the plain text comparison can then match.
    if (getnameinfo(a->ai_addr, a->ai_addrlen, numerica, sizeof numerica, nullptr, 0, NI_NUMERICHOST) == 0)
      direcciones->emplace_back(numerica);
  }
  freeaddrinfo(res);
  return true;
}

// Whether the slot's text names `direccion`. A numeric text is read here
// (no lookup); a host name is judged by what was resolved apart
// (nombres.h): one not resolved yet, or that failed, is named in
// `sin_resolver`.
bool ResuelveA(const std::string& host, const char* direccion, int ipv6, std::string* sin_resolver) {
  std::vector<std::string> direcciones;
  if (!Numerica(host, &direcciones)) {
    nombres::Respuesta r = nombres::Consultar(host, ipv6 != 0);
    if (r.estado != nombres::Estado::kResuelto) {
      if (!sin_resolver->empty()) *sin_resolver += ", ";
      *sin_resolver += host + ": " + r.motivo;
      return false;
    }
    direcciones = std::move(r.direcciones);
  }
  for (const std::string& d : direcciones) {
    ambito = kAmbito;
    LogInfo(2, "%s-[%s]\n", host.c_str(), d.c_str());
    if (d == direccion) return true;
  }
  return false;
}

}  // namespace

int HayIpRemota(const DireccionRed* lista) {
  for (int i = 0; i < kSlotsDireccion; ++i)
    if (Puesta(lista[i])) return 1;
  return 0;
}

int CheckIp(const DireccionRed* lista, const char* direccion, int ipv6, std::string* sin_resolver) {
  std::string nombres_sin_resolver;
  if (sin_resolver == nullptr) sin_resolver = &nombres_sin_resolver;
  // Cleared before the early return, so the caller never reads names left from an earlier check.
  sin_resolver->clear();
  if (direccion == nullptr || direccion[0] == 0) return 0;
  std::string encontrada;
  bool ok = false;
  // Stops at the first slot that accepts. Names gathered from earlier slots stay in `sin_resolver`
  // even then.
  for (int i = 0; i < kSlotsDireccion && !ok; ++i) {
    if (!Puesta(lista[i])) continue;
    const std::string host = Host(lista[i]);
    const char ultimo = host.back();
    if (ultimo == '.' || ultimo == ':')
      ok = std::strncmp(direccion, host.c_str(), host.size()) == 0;
    else
      ok = host == direccion || ResuelveA(host, direccion, ipv6, sin_resolver);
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
  for (int i = 0; i < kSlotsDireccion; ++i) {
    if (!Puesta(lista[i])) continue;
    // Whole texts compared: the length reaches past the longer one's end.
    if (StrCaseCompare(nombre, Host(lista[i]).c_str(), sizeof lista[i].ip + 1)) return 1;
  }
  return 0;
}

int RotarIP(int indice, const DireccionRed* lista) {
  // A negative index starts at slot 0; with 2, slots 3 to 5 are tried. A result of 0 may thus mean
  // slot 0 itself or that no slot was found.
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
  // Whole slots change places, so each port stays with its host and the former first slot is kept.
  std::swap(lista[0], lista[indice]);
}

void AnticiparNombres(const DireccionRed* lista) {
  for (int i = 0; i < kSlotsDireccion; ++i) {
    if (!Puesta(lista[i])) continue;
    const std::string host = Host(lista[i]);
    if (host.back() == '.' || host.back() == ':') continue;
    std::vector<std::string> numericas;
    if (Numerica(host, &numericas)) continue;
    // Answers are kept by name and family, and CheckIp asks for just one family, so both are
    // started.
    for (const bool ipv6 : {false, true}) nombres::Anticipar(host, ipv6);
  }
}
