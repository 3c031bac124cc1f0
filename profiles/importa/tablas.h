// Keyword tables of the profile description language.
//
// Each table keeps its rows in the order given here: the dumps walk that
// order. Lookups go through an index sorted by byte-wise keyword comparison,
// built once, and searched by binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ParmEntry {
  int32_t id;
  const char* keyword;
};

// Ids shared by every table.
constexpr int32_t CFG_ID_OPERACION = 900;
constexpr int32_t CFG_ID_PERFIL = 901;
constexpr int32_t CFG_ID_TIPO_PERFIL = 902;
constexpr int32_t CFG_ID_OBSOLETO = 1000;
// The fields that name the profile of a command: SESION (protocol edition),
// PRESENTACION (management edition, both tables).
constexpr int32_t CFG_ID_SESION = 0;
constexpr int32_t CFG_ID_PRESENTACION = 30;

class TablaClaves {
 public:
  TablaClaves(const ParmEntry* filas, size_t n);
  // The id of the keyword, -1 when absent.
  int Buscar(const char* keyword) const;
  // The keyword of an id (first row with it), null when absent.
  const char* Nombre(int32_t id) const;
  const ParmEntry* filas() const { return filas_; }
  size_t size() const { return n_; }

 private:
  const ParmEntry* filas_;
  size_t n_;
  std::vector<uint16_t> orden_;
};

// Protocol edition (qvnperfi): 50 live rows, then the obsolete keywords.
const TablaClaves& TablaProtocolo();
int P_LookupName(const char* keyword);

// Management edition (zopperfi).
const TablaClaves& TablaPerfilG();  // ITBL_PERFIL_G
const TablaClaves& TablaFileG();    // ITBL_FILE_G
enum TablaGestion { ITBL_PERFIL_G = 0, ITBL_FILE_G = 1 };
// Selects the table that the ITbl_ calls work on.
void ITbl_Set(TablaGestion t);
int ITbl_LookupName(const char* keyword);
int ITbl_NumEntries();
const ParmEntry* ITbl_Entry(int i);
