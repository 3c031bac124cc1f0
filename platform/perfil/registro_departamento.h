// Department (user) record of the departmental mode, `RegistroDepartamento`
// (1076 bytes). Records handed back by the library carry an empty password:
// only a salted hash of it is kept.
#pragma once

#include <cstddef>

inline constexpr int kEdicionGestion = 0;     // management edition ('G')
inline constexpr int kEdicionProtocolo = 1;   // protocol edition ('P')
inline constexpr int kMaxDepartamentos = 100;
inline constexpr size_t kTamUsuarioDepartamento = 25;

// Permission values (1 to 5), plus kPermisoAdminDistribuido for a
// distributed administrator.
inline constexpr unsigned char kPermisoAdminDistribuido = 8;

// A permissions byte of the layout: 1 to 5, or one of them plus
// kPermisoAdminDistribuido (9 to 13). Any other value names no level.
constexpr bool PermisosValidos(unsigned p) {
  const unsigned base = p > kPermisoAdminDistribuido ? p - kPermisoAdminDistribuido : p;
  return base >= 1 && base <= 5;
}

struct RegistroDepartamento {
  char usuario[25];         // 0   user, up to 24 characters
  char password[50];        // 25  password, up to 49 characters
  unsigned char permisos;   // 75  1..5, plus 8
  char sesiones[1000];      // 76  upper-case session patterns separated by ';'
};

static_assert(sizeof(RegistroDepartamento) == 1076);
static_assert(offsetof(RegistroDepartamento, password) == 25);
static_assert(offsetof(RegistroDepartamento, permisos) == 75);
static_assert(offsetof(RegistroDepartamento, sesiones) == 76);
