/*
 * Opens, commits or rolls back one SQLite transaction, telling from the connection's autocommit
 * flag whether one is open.
 */
#include "platform/perfil/lote.h"

#include "platform/perfil/almacen.h"

bool PerfilLoteAbre() {
  sqlite3* db = perfil::Conexion();
  return db != nullptr && sqlite3_get_autocommit(db) != 0 && perfil::Ejecutar(db, "BEGIN IMMEDIATE");
}

bool PerfilLoteConfirma() {
  sqlite3* db = perfil::Conexion();
  if (db == nullptr || sqlite3_get_autocommit(db) != 0) return false;
  if (perfil::Ejecutar(db, "COMMIT")) return true;
  // A COMMIT that fails with SQLITE_BUSY leaves the transaction open, and the next PerfilLoteAbre
  // would return false.
  perfil::Ejecutar(db, "ROLLBACK");
  return false;
}

void PerfilLoteDeshace() {
  sqlite3* db = perfil::Conexion();
  if (db != nullptr && sqlite3_get_autocommit(db) == 0) perfil::Ejecutar(db, "ROLLBACK");
}
