#include "platform/perfil/lote.h"

#include "platform/perfil/almacen.h"
#include "platform/perfil/tramo.h"

namespace perfil {

namespace {

bool Ejecuta(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

Tramo::Tramo() : db_(Conexion()) {
  if (db_ == nullptr) return;
  anidado_ = sqlite3_get_autocommit(db_) == 0;
  ok_ = Ejecuta(db_, anidado_ ? "SAVEPOINT tramo" : "BEGIN IMMEDIATE");
}

Tramo::~Tramo() {
  if (!ok_ || hecho_) return;
  if (anidado_) {
    Ejecuta(db_, "ROLLBACK TO tramo");
    Ejecuta(db_, "RELEASE tramo");
  } else {
    Ejecuta(db_, "ROLLBACK");
  }
}

bool Tramo::Confirmar() {
  if (!ok_) return false;
  if (anidado_) {
    hecho_ = Ejecuta(db_, "RELEASE tramo");
    return hecho_;
  }
  hecho_ = true;
  if (Ejecuta(db_, "COMMIT")) return true;
  Ejecuta(db_, "ROLLBACK");
  return false;
}

}  // namespace perfil

bool PerfilLoteAbre() {
  sqlite3* db = perfil::Conexion();
  return db != nullptr && sqlite3_get_autocommit(db) != 0 && perfil::Ejecuta(db, "BEGIN IMMEDIATE");
}

bool PerfilLoteConfirma() {
  sqlite3* db = perfil::Conexion();
  if (db == nullptr || sqlite3_get_autocommit(db) != 0) return false;
  if (perfil::Ejecuta(db, "COMMIT")) return true;
  perfil::Ejecuta(db, "ROLLBACK");
  return false;
}

void PerfilLoteDeshace() {
  sqlite3* db = perfil::Conexion();
  if (db != nullptr && sqlite3_get_autocommit(db) == 0) perfil::Ejecuta(db, "ROLLBACK");
}
