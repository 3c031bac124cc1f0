// Internal to libperfil: the per-thread SQLite connection, prepared
// statements, transactions, and the key and text helpers shared by the
// profile, file-entry and department code.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace perfil {

// Home directory of the installation (the environment's, read on each call).
std::string Home();

// A prepared statement of the calling thread's connection, reset and
// unbound when it goes out of scope.
class Sentencia {
 public:
  explicit Sentencia(sqlite3_stmt* st) : st_(st) {}
  ~Sentencia();
  Sentencia(const Sentencia&) = delete;
  Sentencia& operator=(const Sentencia&) = delete;

  bool ok() const { return st_ != nullptr; }
  void Texto(int i, std::string_view v);
  void Blob(int i, const void* p, size_t n);
  void Entero(int i, long long v);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Paso();
  std::string ColTexto(int i);
  long long ColEntero(int i);
  // Copies the blob of column i into `destino` when it is exactly `n` bytes.
  bool ColBlob(int i, void* destino, size_t n);
  const void* ColBlobPtr(int i, size_t* n);

 private:
  sqlite3_stmt* st_;
};

// The calling thread's connection to the installation's database, opened
// (and the database created with its schema) on first use. Null when the
// database cannot be opened. A connection made before a fork is not used by
// the child.
sqlite3* Conexion();
// A prepared statement of the calling thread's connection, cached by its
// text (the text may live in a caller's temporary string); check ok().
Sentencia Preparar(const char* sql);

// Runs `sql` on `db`, with no rows to read: true when it succeeded.
bool Ejecutar(sqlite3* db, const char* sql);

// Rows changed by the last write of the calling thread's connection.
int Cambios();

// The transaction of one write: alone, BEGIN IMMEDIATE ... COMMIT, rolled
// back when not committed; inside an open transaction (a batch, lote.h) a
// savepoint of it, so a failed write undoes only its own part and a
// confirmed one waits for the batch's commit.
class Transaccion {
 public:
  Transaccion();
  ~Transaccion();
  Transaccion(const Transaccion&) = delete;
  Transaccion& operator=(const Transaccion&) = delete;
  bool ok() const { return ok_; }
  bool Confirmar();

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
  bool anidada_ = false;
  bool hecha_ = false;
};

// Maps a failed step of a read or a write to the library's code.
int CodigoLectura(int rc);
int CodigoEscritura(int rc);

// One step of a scan by row id: runs `sql` (selecting id and the record's
// bytes, with ?1 the last id seen), copies the record into `reg` (`n`
// bytes) and moves `*cursor` to its id. PERFIL_OK, or the read code (no
// more rows: PERFIL_NO_EXISTE).
int SiguientePorId(const char* sql, void* reg, size_t n, uint64_t* cursor);

// Text of a fixed-width field: up to its NUL, at most `ancho` bytes.
std::string_view Campo(const char* p, size_t ancho);
// Without leading and trailing blanks.
std::string_view Recortar(std::string_view s);
// A caller's key argument: NUL-terminated, read up to `max` bytes, trimmed.
std::string Clave(const char* p, size_t max = 256);
// True when the text holds a byte stored text may not hold (PrimerControl,
// common/misc/texto_tecleado.h: C0, DEL, and a byte 128 to 159 outside a
// well-formed UTF-8 sequence, which earlier builds stored for letters). A
// file name's rule, C0 and DEL alone, is TieneControlAscii
// (common/misc/ascii.h).
bool TieneControl(std::string_view s);
// A field is safe to store when it has no control character.
inline bool CampoSeguro(const char* p, size_t ancho) { return !TieneControl(Campo(p, ancho)); }
// Key usable for a write: not empty, at most `max` characters, no control
// character.
bool ClaveValida(const std::string& clave, size_t max);
// Writes `s` into a fixed-width field, NUL-padded, cut to ancho - 1.
void PonCampo(char* p, size_t ancho, std::string_view s);
// Name filter of the list calls: '*' any run, '?' one character, matched
// against the start of `nombre`, case ignored. An empty pattern matches all.
bool CoincidePatron(std::string_view patron, std::string_view nombre);

}  // namespace perfil
