#include "platform/perfil/lote.h"

#include "platform/perfil/almacen.h"

namespace {

bool Ejecuta(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

bool PerfilLoteAbre() {
  sqlite3* db = perfil::Conexion();
  return db != nullptr && sqlite3_get_autocommit(db) != 0 && Ejecuta(db, "BEGIN IMMEDIATE");
}

bool PerfilLoteConfirma() {
  sqlite3* db = perfil::Conexion();
  if (db == nullptr || sqlite3_get_autocommit(db) != 0) return false;
  if (Ejecuta(db, "COMMIT")) return true;
  Ejecuta(db, "ROLLBACK");
  return false;
}

void PerfilLoteDeshace() {
  sqlite3* db = perfil::Conexion();
  if (db != nullptr && sqlite3_get_autocommit(db) == 0) Ejecuta(db, "ROLLBACK");
}
