// The profile database: one file per installation, one connection per
// thread, schema created on first use.
#include "platform/perfil/almacen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "common/estado/envvars.h"
#include "common/estado/texto_log.h"
#include "common/misc/ascii.h"
#include "common/misc/modos.h"
#include "common/misc/texto_tecleado.h"
#include "platform/perfil/perfil.h"

namespace perfil {

namespace {

constexpr int kEsperaBloqueoMs = 60000;

// The schema. Records are kept as their exact bytes in `datos`; the other
// columns are the trimmed keys, compared without regard to ASCII case.
// AUTOINCREMENT ids never come back after a delete, and an update keeps the
// row's id, so ids serve as stable scan cursors.
constexpr const char* kEsquema = R"sql(
CREATE TABLE IF NOT EXISTS perfil_local(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  datos BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS sesiones(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  nombre TEXT NOT NULL COLLATE NOCASE UNIQUE,
  codigo_local TEXT NOT NULL COLLATE NOCASE,
  codigo_remoto TEXT NOT NULL COLLATE NOCASE,
  aplic TEXT NOT NULL COLLATE NOCASE,
  prefijo INTEGER NOT NULL,
  datos BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS sesiones_codigos ON sesiones(codigo_remoto, aplic, codigo_local);
CREATE TABLE IF NOT EXISTS perfiles_g(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tipo TEXT NOT NULL,
  nombre TEXT NOT NULL COLLATE NOCASE,
  datos BLOB NOT NULL,
  UNIQUE (tipo, nombre));
CREATE TABLE IF NOT EXISTS ficheros_g(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  presentacion TEXT NOT NULL COLLATE NOCASE,
  orden INTEGER NOT NULL,
  datos BLOB NOT NULL,
  UNIQUE (presentacion, orden));
CREATE TABLE IF NOT EXISTS departamentos(
  edicion INTEGER NOT NULL,
  usuario TEXT NOT NULL COLLATE NOCASE,
  datos BLOB NOT NULL,
  sal BLOB NOT NULL,
  hash BLOB NOT NULL,
  iteraciones INTEGER NOT NULL,
  PRIMARY KEY (edicion, usuario));
)sql";

// Hash of the statement cache: looked up by the SQL text itself (a string
// view, with no copy), never by the text's address, which a caller's freed
// string may hand to another text.
struct HashTexto {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct Abierta {
  sqlite3* db = nullptr;
  pid_t pid = 0;
  std::unordered_map<std::string, sqlite3_stmt*, HashTexto, std::equal_to<>> sentencias;

  ~Abierta() {
    // A connection inherited through fork belongs to the parent: leave it.
    if (db == nullptr || pid != getpid()) return;
    for (auto& [sql, st] : sentencias) sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

// Per thread: one connection per database path (the home may change between
// calls, as it does in tests).
thread_local std::unordered_map<std::string, std::unique_ptr<Abierta>> t_conexiones;
thread_local Abierta* t_actual = nullptr;

// Creates the database file with MODO_FICHERO_DATOS when it does not exist,
// so that SQLite (which gives its -journal, -wal and -shm files the
// database's mode) never creates it, or them, with the process umask.
bool CrearFichero(const std::string& ruta) {
  const int fd = AbrirFicheroDatos(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
  if (fd < 0) return errno == EEXIST;
  close(fd);
  return true;
}


sqlite3* Abrir(const std::string& ruta) {
  if (!CrearFichero(ruta)) return nullptr;
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(ruta.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kEsperaBloqueoMs);
  sqlite3_extended_result_codes(db, 1);
  // WAL survives in the file; switching may meet a busy peer that the busy
  // handler does not cover, so it is retried for a while.
  bool wal = false;
  for (int i = 0; i < 2000 && !wal; ++i) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* modo = sqlite3_column_text(st, 0);
      wal = modo != nullptr && strcmp(reinterpret_cast<const char*>(modo), "wal") == 0;
    }
    sqlite3_finalize(st);
    if (!wal) usleep(5000);
  }
  if (!wal || !Ejecutar(db, "PRAGMA synchronous=FULL") ||
      !Ejecutar(db, "BEGIN IMMEDIATE") ) {
    sqlite3_close(db);
    return nullptr;
  }
  if (!Ejecutar(db, kEsquema) || !Ejecutar(db, "COMMIT")) {
    Ejecutar(db, "ROLLBACK");
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace

std::string Home() { return EnvDirHome(); }

bool Ejecutar(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}


sqlite3* Conexion() {
  std::string ruta = Home() + "/cfg/perfiles.db";
  auto it = t_conexiones.find(ruta);
  if (it != t_conexiones.end()) {
    if (it->second->pid == getpid()) {
      t_actual = it->second.get();
      return t_actual->db;
    }
    // Made before a fork: keep it away from this process (not closed).
    it->second->db = nullptr;
    t_conexiones.erase(it);
  }
  sqlite3* db = Abrir(ruta);
  if (db == nullptr) {
    t_actual = nullptr;
    return nullptr;
  }
  auto a = std::make_unique<Abierta>();
  a->db = db;
  a->pid = getpid();
  t_actual = a.get();
  t_conexiones.emplace(ruta, std::move(a));
  return db;
}

Sentencia Preparar(const char* sql) {
  sqlite3* db = Conexion();
  if (db == nullptr) return Sentencia(nullptr);
  auto& cache = t_actual->sentencias;
  auto it = cache.find(std::string_view(sql));
  if (it != cache.end()) return Sentencia(it->second);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return Sentencia(nullptr);
  }
  cache.emplace(sql, st);
  return Sentencia(st);
}

int Cambios() {
  sqlite3* db = Conexion();
  return db == nullptr ? 0 : sqlite3_changes(db);
}

Sentencia::~Sentencia() {
  if (st_ != nullptr) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
}

void Sentencia::Texto(int i, std::string_view v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void Sentencia::Blob(int i, const void* p, size_t n) {
  sqlite3_bind_blob(st_, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
}
void Sentencia::Entero(int i, long long v) { sqlite3_bind_int64(st_, i, v); }
int Sentencia::Paso() { return sqlite3_step(st_); }
std::string Sentencia::ColTexto(int i) {
  const unsigned char* t = sqlite3_column_text(st_, i);
  int n = sqlite3_column_bytes(st_, i);
  return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n));
}
long long Sentencia::ColEntero(int i) { return sqlite3_column_int64(st_, i); }
bool Sentencia::ColBlob(int i, void* destino, size_t n) {
  size_t len = 0;
  const void* p = ColBlobPtr(i, &len);
  if (p == nullptr || len != n) return false;
  memcpy(destino, p, n);
  return true;
}
const void* Sentencia::ColBlobPtr(int i, size_t* n) {
  const void* p = sqlite3_column_blob(st_, i);
  *n = static_cast<size_t>(sqlite3_column_bytes(st_, i));
  return p;
}

Transaccion::Transaccion() : db_(Conexion()) {
  if (db_ == nullptr) return;
  anidada_ = sqlite3_get_autocommit(db_) == 0;
  ok_ = Ejecutar(db_, anidada_ ? "SAVEPOINT tramo" : "BEGIN IMMEDIATE");
}

Transaccion::~Transaccion() {
  if (!ok_ || hecha_) return;
  if (anidada_) {
    Ejecutar(db_, "ROLLBACK TO tramo");
    Ejecutar(db_, "RELEASE tramo");
  } else {
    Ejecutar(db_, "ROLLBACK");
  }
}

bool Transaccion::Confirmar() {
  if (!ok_) return false;
  if (anidada_) {
    hecha_ = Ejecutar(db_, "RELEASE tramo");
    return hecha_;
  }
  hecha_ = true;
  if (Ejecutar(db_, "COMMIT")) return true;
  Ejecutar(db_, "ROLLBACK");
  return false;
}

int CodigoLectura(int rc) { return rc == SQLITE_DONE ? PERFIL_NO_EXISTE : PERFIL_LEER; }

int CodigoEscritura(int rc) {
  if ((rc & 0xff) == SQLITE_CONSTRAINT) return PERFIL_EXISTE;
  return PERFIL_ESCRIBIR;
}

std::string_view Campo(const char* p, size_t ancho) { return std::string_view(p, strnlen(p, ancho)); }

std::string_view Recortar(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

std::string Clave(const char* p, size_t max) {
  if (p == nullptr) return std::string();
  return std::string(Recortar(Campo(p, max)));
}

bool TieneControl(std::string_view s) { return PrimerControl(s) != std::string_view::npos; }

bool ClaveValida(const std::string& clave, size_t max) {
  return !clave.empty() && clave.size() <= max && !TieneControl(clave);
}

void PonCampo(char* p, size_t ancho, std::string_view s) {
  memset(p, 0, ancho);
  memcpy(p, s.data(), std::min(s.size(), ancho - 1));
}

bool CoincidePatron(std::string_view patron, std::string_view nombre) {
  // Iterative glob with backtracking on the last '*'; the pattern only has
  // to match a prefix of the name, as if it ended with '*'.
  size_t p = 0, n = 0, estrella = std::string_view::npos, marca = 0;
  while (p < patron.size()) {
    if (patron[p] == '*') {
      estrella = p++;
      marca = n;
    } else if (n < nombre.size() && (patron[p] == '?' || AsciiMayuscula(patron[p]) == AsciiMayuscula(nombre[n]))) {
      ++p;
      ++n;
    } else if (estrella != std::string_view::npos && marca < nombre.size()) {
      p = estrella + 1;
      n = ++marca;
    } else {
      return false;
    }
  }
  return true;
}

int SiguientePorId(const char* sql, void* reg, size_t n, uint64_t* cursor) {
  Sentencia st = Preparar(sql);
  if (!st.ok()) return PERFIL_ABRIR;
  st.Entero(1, static_cast<long long>(*cursor));
  const int rc = st.Paso();
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  if (!st.ColBlob(1, reg, n)) return PERFIL_LEER;
  *cursor = static_cast<uint64_t>(st.ColEntero(0));
  return PERFIL_OK;
}

}  // namespace perfil
