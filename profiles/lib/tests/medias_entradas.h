// The half entries every program that stores a profile refuses, each with
// the reason they all give: the one list the tests of the screens, the
// importers, perfcfg and the file server go through.
//
// Each session case is a calling session (EXTREMO LLAMANTE X; R where the
// case is about an answering one) otherwise valid, as an earlier build could have stored it; where the profile
// language can say it, `lineas` types the same half entry as a new session
// (fields of a "PERFIL = QVN" add, besides its name and codes).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/perfil/registro_perfil_g.h"
#include "profiles/lib/imagenes.h"
#include "profiles/lib/valida_sesion.h"

namespace perfiles::prueba {

struct MediaSesion {
  const char* que;
  void (*deja)(ImagenPerfilSesion&);  // the half entry, on a valid image
  std::vector<std::string> lineas;    // "FIELD = value" lines; empty when not expressible
  const char* motivo;                 // the reason every program gives
  // The profile language refuses one of `lineas` itself, at its field,
  // rather than the whole session at its end.
  bool en_campo = false;
};

inline void PonTexto(char* campo, size_t ancho, const char* texto) {
  std::memset(campo, 0, ancho);
  std::memcpy(campo, texto, std::min(std::strlen(texto), ancho - 1));
}

inline const std::vector<MediaSesion>& MediasSesion() {
  static const std::vector<MediaSesion> casos = {
      {"first remote address without its port",
       [](ImagenPerfilSesion& i) {
         PonTexto(i.red.remotas[0].ip, sizeof i.red.remotas[0].ip, "127.0.0.62");
         PonTexto(i.red.remotas[0].puerto, sizeof i.red.remotas[0].puerto, "");
         PonTexto(i.red.remotas[1].ip, sizeof i.red.remotas[1].ip, "127.0.0.3");
         PonTexto(i.red.remotas[1].puerto, sizeof i.red.remotas[1].puerto, "7102");
       },
       {"DIRECCION IP REMOTA = 127.0.0.62", "DIRECCION IP REMOTA = 127.0.0.3:7102"},
       "La sesion llama (EXTREMO LLAMANTE X): su primera IP remota no tiene puerto"},
      {"no remote address",
       [](ImagenPerfilSesion& i) { std::memset(i.red.remotas, 0, sizeof i.red.remotas); },
       {"TIPO CONEXION = T"},
       "La sesion llama (EXTREMO LLAMANTE X): falta la direccion IP remota"},
      {"a port without its address",
       [](ImagenPerfilSesion& i) {
         PonTexto(i.red.remotas[1].ip, sizeof i.red.remotas[1].ip, "");
         PonTexto(i.red.remotas[1].puerto, sizeof i.red.remotas[1].puerto, "7002");
       },
       {"DIRECCION IP REMOTA = 127.0.0.3:7102", "DIRECCION IP REMOTA = :7002"},
       "Puerto sin direccion IP"},
      {"blank VALIDAR IP REMOTA", [](ImagenPerfilSesion& i) { i.red.validar_ip_remota = '\0'; }, {},
       "VALIDAR IP REMOTA: S o N"},
      {"blank PROXY QUIRVEN", [](ImagenPerfilSesion& i) { i.red.proxy_quirven = '\0'; }, {},
       "PROXY QUIRVEN: S o N"},
      {"wrong VALIDAR IP REMOTA letter", [](ImagenPerfilSesion& i) { i.red.validar_ip_remota = 'X'; },
       {"DIRECCION IP REMOTA = 127.0.0.3:7102", "VALIDAR IP REMOTA = X"}, "VALIDAR IP REMOTA: S o N", true},
      {"VALIDAR IP REMOTA S with no remote address",
       [](ImagenPerfilSesion& i) {
         PonTexto(i.extremo_llamante, sizeof i.extremo_llamante, "R");
         std::memset(i.red.remotas, 0, sizeof i.red.remotas);
         i.red.validar_ip_remota = 'S';
       },
       {"TIPO CONEXION = T", "EXTREMO LLAMANTE = R", "VALIDAR IP REMOTA = S"},
       "VALIDAR IP REMOTA S: falta la DIRECCION IP REMOTA"},
      {"wrong PROXY QUIRVEN letter", [](ImagenPerfilSesion& i) { i.red.proxy_quirven = 'X'; },
       {"DIRECCION IP REMOTA = 127.0.0.3:7102", "PROXY QUIRVEN = X"}, "PROXY QUIRVEN: S o N", true},
  };
  return casos;
}

// What the profile language reports for a case's `lineas`: the field's own
// refusal, or the whole session's after the check's block headings.
inline std::string InformeLenguaje(const MediaSesion& m) {
  if (m.en_campo) return std::string("\terror en campo:\n\t(") + m.motivo + ")\n";
  return std::string("\terror en actualizacion:\n\t(Validando datos generales:Validando opciones:Validando datos red: ") +
         m.motivo + ")\n";
}

// A presentation whose first application slot, within NUM SESIONES QVN, is
// blank.
inline void PresentacionSinAplicaciones(RegistroPerfilG& r) {
  std::memset(r.aplic_qvn, 0, sizeof r.aplic_qvn);
  PonTexto(r.num_sesiones_qvn, sizeof r.num_sesiones_qvn, "01");
}
inline constexpr char kMotivoSinAplicaciones[] = "Falta la aplicacion Quirven/P 1: NUMERO DE SESIONES 1";

}  // namespace perfiles::prueba
