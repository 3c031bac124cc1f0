// Records written straight into an installation's profile store as an
// earlier build left them: past the store's own rules (a file name as
// typed, not in its normal form; a presentation named in UTF-8). Tests
// including it link SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "platform/perfil/registro_fichero_g.h"
#include "platform/perfil/registro_perfil_g.h"

namespace qvn::test {

// Replaces entry `orden` of presentation `id`, in the store of the
// installation at `home`, with `f` byte for byte.
inline void EscribeFicheroComoAntes(const std::string& home, const std::string& id, int orden,
                                    const RegistroFicheroG& f) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home + "/cfg/perfiles.db").c_str(), &db), SQLITE_OK) << home;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE ficheros_g SET datos = ?3 WHERE presentacion = ?1 AND orden = ?2", -1, &st,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, orden);
  sqlite3_bind_blob(st, 3, &f, sizeof f, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  EXPECT_EQ(sqlite3_changes(db), 1) << id << " " << orden;
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Entry `orden` of `id` as stored, with NOMBRE FICHERO `nombre` as typed.
inline void NombreFicheroComoAntes(const std::string& home, const std::string& id, int orden,
                                   const std::string& nombre) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home + "/cfg/perfiles.db").c_str(), &db), SQLITE_OK) << home;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT datos FROM ficheros_g WHERE presentacion = ?1 AND orden = ?2", -1, &st,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, orden);
  RegistroFicheroG f{};
  const bool leido = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == static_cast<int>(sizeof f);
  if (leido) std::memcpy(&f, sqlite3_column_blob(st, 0), sizeof f);
  sqlite3_finalize(st);
  sqlite3_close(db);
  ASSERT_TRUE(leido) << id << " " << orden;
  ASSERT_LT(nombre.size(), sizeof f.nombre_fichero) << nombre;
  std::memset(f.nombre_fichero, 0, sizeof f.nombre_fichero);
  std::memcpy(f.nombre_fichero, nombre.data(), nombre.size());
  EscribeFicheroComoAntes(home, id, orden, f);
}

// Adds the presentation `p`, named by its PRESENTACION, byte for byte.
inline void PresentacionComoAntes(const std::string& home, const RegistroPerfilG& p) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home + "/cfg/perfiles.db").c_str(), &db), SQLITE_OK) << home;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO perfiles_g(tipo, nombre, datos) VALUES (?1, ?2, ?3)", -1, &st, nullptr),
            SQLITE_OK);
  const std::string nombre(p.presentacion, strnlen(p.presentacion, sizeof p.presentacion));
  sqlite3_bind_text(st, 1, std::string(1, kPerfilGPresentacion).c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, nombre.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(st, 3, &p, sizeof p, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << nombre;
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace qvn::test
