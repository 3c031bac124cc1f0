// Transfer identifier record `T_Id_Transporte` (60 bytes), the lookup block
// that LeerPerfilSesion accepts in place of a session name.
//
// Kind 'l' (long form) names both entities: code A is the own (local) entity
// code, code B the partner's. Kind 's' (short form) names only the partner
// (code B) with a prefix character; code A is left empty.
// The record is zeroed before it is filled; texts are NUL-terminated unless
// they take the whole width.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kIdTransporteLargo = 'l';
inline constexpr char kIdTransporteCorto = 's';
inline constexpr int32_t kIdTransporteRedTcp = 4;

struct T_Id_Transporte {
  char tipo;            // 0   'l' or 's'
  char reserva1[3];     // 1
  int32_t red;          // 4   network kind, 4 = TCP
  char codigo_a[16];    // 8   own entity code
  char codigo_b[16];    // 24  partner entity code
  char aplic[16];       // 40  application
  char prefijo;         // 56  prefix character of the short form
  char reserva57[3];    // 57
};

static_assert(sizeof(T_Id_Transporte) == 60);
static_assert(offsetof(T_Id_Transporte, red) == 4);
static_assert(offsetof(T_Id_Transporte, codigo_a) == 8);
static_assert(offsetof(T_Id_Transporte, codigo_b) == 24);
static_assert(offsetof(T_Id_Transporte, aplic) == 40);
static_assert(offsetof(T_Id_Transporte, prefijo) == 56);
