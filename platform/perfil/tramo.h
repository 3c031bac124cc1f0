// Internal to libperfil: the transaction of one write call. Alone it is a
// transaction of its own (BEGIN IMMEDIATE ... COMMIT); inside an open batch
// (lote.h) it is a savepoint of the batch, so a failed call undoes only its
// own part and a confirmed one waits for the batch's commit.
#pragma once

#include <sqlite3.h>

namespace perfil {

class Tramo {
 public:
  Tramo();
  ~Tramo();
  Tramo(const Tramo&) = delete;
  Tramo& operator=(const Tramo&) = delete;
  bool ok() const { return ok_; }
  bool Confirmar();

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
  bool anidado_ = false;
  bool hecho_ = false;
};

}  // namespace perfil
