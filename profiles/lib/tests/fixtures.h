// Small profile makers shared by the library's tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/perfil/perfil.h"
#include "profiles/lib/valida_sesion.h"

namespace perfiles::prueba {

inline void Pon(char* campo, size_t ancho, const std::string& s) {
  memset(campo, 0, ancho);
  memcpy(campo, s.data(), s.size() < ancho - 1 ? s.size() : ancho - 1);
}
#define PON(campo, texto) ::perfiles::prueba::Pon(campo, sizeof(campo), texto)

// A presentation (or remote/application with `tipo`) with its APLIC QVN list.
inline RegistroPerfilG Presentacion(const std::string& nombre, const std::string& local, const std::string& remoto,
                                    const std::string& aplic, std::initializer_list<const char*> qvn = {},
                                    char tipo = 'P') {
  RegistroPerfilG r;
  memset(&r, 0, sizeof r);
  r.tipo = tipo;
  PON(r.presentacion, nombre);
  PON(r.codigo_local, local);
  PON(r.codigo_remoto, remoto);
  PON(r.aplic, aplic);
  char num[4];
  snprintf(num, sizeof num, "%.2zu", qvn.size());
  PON(r.num_sesiones_qvn, num);
  int i = 0;
  for (const char* a : qvn) PON(r.aplic_qvn[i++], a);
  return r;
}

inline void Alta(const RegistroPerfilG& r) {
  ASSERT_EQ(AnadirPerfilSesionZOP(r.tipo, r.presentacion, &r), 0) << r.presentacion;
}

// A TCP session profile with the three codes.
inline Perfil_sesion Sesion(const std::string& nombre, const std::string& local, const std::string& remoto,
                            const std::string& aplic) {
  Perfil_sesion s;
  memset(&s, 0, sizeof s);
  PON(s.sesion, nombre);
  PON(s.codigo_local, local);
  PON(s.codigo_remoto, remoto);
  PON(s.aplic, aplic);
  PON(s.nombre_local, "LOCAL");
  PON(s.nombre_remoto, "REMOTO");
  s.tipo_red = PS_RED_TCP;
  s.red.tipo = 1;
  PON(s.red.remotas[0].ip, "127.0.0.1");
  PON(s.red.remotas[0].puerto, "7000");
  s.num_version = 52;
  s.longitud_tampon = 4050;
  s.confidencialidad = PS_ALG_NINGUNO;
  s.autenticacion = PS_AUT_NINGUNA;
  return s;
}

inline void Alta(const Perfil_sesion& s) { ASSERT_EQ(AnadirPerfilSesion(s.sesion, &s), 0) << s.sesion; }

// A session image that passes validation, built with the default setters
// (the local profile gives the local code when there is one).
inline ImagenPerfilSesion ImagenSesionValida(const std::string& nombre = "SES1", const std::string& aplic = "123456") {
  ImagenPerfilSesion i;
  memset(&i, 0, sizeof i);
  VSes_DefectosNuevaSesion(&i);
  VSes_DefectosRed(&i);
  VSes_DefectosOpciones(&i);
  VSes_DefectosCriptografia(&i);
  PON(i.sesion, nombre);
  PON(i.codigo_local, "A00000001");
  PON(i.codigo_remoto, "B00000002");
  PON(i.aplic, aplic);
  PON(i.tipo_conexion[0], "T");
  PON(i.red.remotas[0].ip, "127.0.0.2");
  PON(i.red.remotas[0].puerto, "7000");
  return i;
}

}  // namespace perfiles::prueba
