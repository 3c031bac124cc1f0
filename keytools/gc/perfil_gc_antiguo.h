// The old key-management profile file read by gcprofmigrate: one entry
// after another, in the Unix layout or (-w) the Windows layout, which
// differ only in alignment filler. Numbers are 32-bit integers as the old
// system wrote them: a value above 256 is byte-swapped.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct VersionGCAntiguaUnix {
  int32_t estado;
  int32_t version;
  char creacion[15];
  char modificacion[15];
  char relleno[2];
};
struct VersionGCAntiguaWin {
  int32_t estado;
  int32_t version;
  char creacion[15];
  char modificacion[15];
};

template <class Version, size_t Relleno1, size_t Relleno2>
struct EntradaGCAntigua {
  char tipo_entrada;      // must be 0
  char tipo;              // 'L' own, 'R' remote
  char local[10];
  char remoto[10];
  char letra;
  char descripcion[21];
  char label_remota[13];  // label of an 'R' subsystem
  char label_local[13];   // label of an 'L' subsystem
  char relleno1[Relleno1];
  char firmante;
  char relleno2[Relleno2];
  Version versiones[3];
  char aplicacion[7];
  char relleno3;
  char marca;             // 'A' migrate, 'B' skip, other: end
};
#pragma pack(pop)

using EntradaGCUnix = EntradaGCAntigua<VersionGCAntiguaUnix, 6, 3>;
using EntradaGCWin = EntradaGCAntigua<VersionGCAntiguaWin, 4, 1>;
static_assert(sizeof(VersionGCAntiguaUnix) == 40 && sizeof(VersionGCAntiguaWin) == 38);
static_assert(sizeof(EntradaGCUnix) == 209 && sizeof(EntradaGCWin) == 199);
static_assert(offsetof(EntradaGCUnix, firmante) == 76 && offsetof(EntradaGCWin, firmante) == 74);
static_assert(offsetof(EntradaGCUnix, versiones) == 80 && offsetof(EntradaGCWin, versiones) == 76);
static_assert(offsetof(EntradaGCUnix, aplicacion) == 200 && offsetof(EntradaGCWin, aplicacion) == 190);

// A stored number as the old system meant it.
inline int32_t NumeroGCAntiguo(int32_t v) { return v > 256 ? static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))) : v; }
