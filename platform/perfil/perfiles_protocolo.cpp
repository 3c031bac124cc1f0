// Local environment profile and session profiles of the protocol edition.
#include <cstdlib>
#include <cstring>
#include <string>

#include <optional>

#include "common/misc/ascii.h"
#include "common/misc/como_leido.h"
#include "platform/perfil/almacen.h"
#include "platform/perfil/perfil.h"

using namespace perfil;

namespace {

// Keeps one local profile and a table of session profiles in SQLite, storing each record whole as
// a blob in `datos`. A session row also carries its trimmed codes and prefix in separate columns,
// which the lookups by code search, so inserts and full updates write both from the same record.
// Writes check the text fields first; when the caller passes the record it read earlier, the
// update compares it with the stored one in the same transaction and answers PERFIL_CAMBIADO if
// they differ. A transaction takes effect only through Confirmar, so an early return drops its
// writes.
constexpr size_t kMaxNombreSesion = sizeof(Perfil_sesion::sesion) - 1;

// One bad field out of the seven refuses the whole record, before the insert or update is
// prepared.
bool SesionSegura(const Perfil_sesion& r) {
  return CampoSeguro(r.sesion, sizeof r.sesion) && CampoSeguro(r.codigo_local, sizeof r.codigo_local) &&
         CampoSeguro(r.nombre_local, sizeof r.nombre_local) &&
         CampoSeguro(r.codigo_remoto, sizeof r.codigo_remoto) &&
         CampoSeguro(r.nombre_remoto, sizeof r.nombre_remoto) && CampoSeguro(r.aplic, sizeof r.aplic) &&
         CampoSeguro(r.nombre_aplic, sizeof r.nombre_aplic);
}

bool LocalSeguro(const Perfil_local& r) {
  return CampoSeguro(r.codigo_local, sizeof r.codigo_local) && CampoSeguro(r.nombre_local, sizeof r.nombre_local);
}

// The trimmed lookup columns of a session record.
struct CodigosSesion {
  std::string local, remoto, aplic;
  // The trimming matches what SesionPorIdentificador and LeeIdSesion apply to the codes they
  // search for, so padding in a fixed-width field does not keep a row from being found.
  explicit CodigosSesion(const Perfil_sesion& r)
      : local(Recortar(Campo(r.codigo_local, sizeof r.codigo_local))),
        remoto(Recortar(Campo(r.codigo_remoto, sizeof r.codigo_remoto))),
        aplic(Recortar(Campo(r.aplic, sizeof r.aplic))) {}
};

// Binds a session's name (?1), its lookup columns (?2 to ?5) and its bytes
// (?6), the parameters of both the insert and the update.
void EnlazarSesion(Sentencia* st, const std::string& clave, const Perfil_sesion& reg) {
  const CodigosSesion c(reg);
  st->Texto(1, clave);
  st->Texto(2, c.local);
  st->Texto(3, c.remoto);
  st->Texto(4, c.aplic);
  // The cast keeps the stored number in 0 to 255 whether or not char is signed: byte 0xE1 is
  // stored as 225, not -31. SesionPorIdentificador casts the same way, and the two must agree for
  // a prefix to match.
  st->Entero(5, static_cast<unsigned char>(reg.prefijo));
  st->Blob(6, &reg, sizeof reg);
}

// Runs a query whose first columns are (nombre, datos) and takes its first
// row. `nombre` (33 bytes) and `reg` may be null.
int PrimeraSesion(Sentencia& st, char* nombre, Perfil_sesion* reg) {
  int rc = st.Paso();
  // No row and a failed step both arrive here; CodigoLectura turns either into the result code.
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  // The record is taken before the name, so a blob that cannot be read leaves `nombre` untouched.
  if (reg != nullptr && !st.ColBlob(1, reg, sizeof *reg)) return PERFIL_LEER;
  if (nombre != nullptr) PonCampo(nombre, 33, st.ColTexto(0));
  return PERFIL_OK;
}

// Finds the session with exactly these three codes; when several rows share them, the lowest id
// wins. An empty code does not drop its condition from the query. Codes with control characters
// are reported as not existing, without a query.
int SesionPorCodigos(const std::string& local, const std::string& remoto, const std::string& aplic, char* nombre,
                     Perfil_sesion* reg) {
  if (TieneControl(local) || TieneControl(remoto) || TieneControl(aplic)) return PERFIL_NO_EXISTE;
  Sentencia st = Preparar(
      "SELECT nombre, datos FROM sesiones WHERE codigo_remoto = ?1 AND aplic = ?2 AND codigo_local = ?3 "
      "ORDER BY id LIMIT 1");
  if (!st.ok()) return PERFIL_ABRIR;
  // The binding order follows the SQL, not the parameter list: remote, application, then local.
  st.Texto(1, remoto);
  st.Texto(2, aplic);
  st.Texto(3, local);
  return PrimeraSesion(st, nombre, reg);
}

// The type of the identifier decides which columns take part in the search; a type other than the
// two handled here finds nothing.
int SesionPorIdentificador(const T_Id_Transporte& id, Perfil_sesion* reg) {
  std::string a(Recortar(Campo(id.codigo_a, sizeof id.codigo_a)));
  std::string b(Recortar(Campo(id.codigo_b, sizeof id.codigo_b)));
  std::string aplic(Recortar(Campo(id.aplic, sizeof id.aplic)));
  if (TieneControl(a) || TieneControl(b) || TieneControl(aplic)) return PERFIL_NO_EXISTE;
  if (id.tipo == kIdTransporteLargo) {
    // In the long form `codigo_a` is the local code and `codigo_b` the remote one. With `codigo_a`
    // blank the local code is left out of the search: if ids 4 and 9 share the remote code and
    // application but differ in the local code, id 4 is returned.
    if (!a.empty()) return SesionPorCodigos(a, b, aplic, nullptr, reg);
    Sentencia st = Preparar(
        "SELECT nombre, datos FROM sesiones WHERE codigo_remoto = ?1 AND aplic = ?2 ORDER BY id LIMIT 1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, b);
    st.Texto(2, aplic);
    return PrimeraSesion(st, nullptr, reg);
  }
  // The short form searches by prefix in place of the local code, so `codigo_a` takes no part in
  // the match.
  if (id.tipo == kIdTransporteCorto) {
    Sentencia st = Preparar(
        "SELECT nombre, datos FROM sesiones WHERE codigo_remoto = ?1 AND aplic = ?2 AND prefijo = ?3 "
        "ORDER BY id LIMIT 1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, b);
    st.Texto(2, aplic);
    st.Entero(3, static_cast<unsigned char>(id.prefijo));
    return PrimeraSesion(st, nullptr, reg);
  }
  return PERFIL_NO_EXISTE;
}

}  // namespace

// ---- Local environment profile ----

int LeerPerfilLocal(Perfil_local* reg) {
  if (reg == nullptr) return PERFIL_CLAVE;
  Sentencia st = Preparar("SELECT datos FROM perfil_local WHERE id = 1");
  if (!st.ok()) return PERFIL_ABRIR;
  int rc = st.Paso();
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  return st.ColBlob(0, reg, sizeof *reg) ? PERFIL_OK : PERFIL_LEER;
}

// The row always gets id 1, the one id that LeerPerfilLocal and ModificarPerfilLocal look for.
int AnadirPerfilLocal(const Perfil_local* reg) {
  if (reg == nullptr || !LocalSeguro(*reg)) return PERFIL_CLAVE;
  Sentencia st = Preparar("INSERT INTO perfil_local(id, datos) VALUES (1, ?1)");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Blob(1, reg, sizeof *reg);
  int rc = st.Paso();
  return rc == SQLITE_DONE ? PERFIL_OK : CodigoEscritura(rc);
}

// With `leido` null the record is overwritten unconditionally; otherwise it is replaced only while
// the stored one still matches what the caller read.
int ModificarPerfilLocal(const Perfil_local* reg, const Perfil_local* leido) {
  if (reg == nullptr || !LocalSeguro(*reg)) return PERFIL_CLAVE;
  // The check and the write in one transaction (without a check, the
  // single UPDATE is one already).
  std::optional<Transaccion> tx;
  if (leido != nullptr) {
    if (!tx.emplace().ok()) return PERFIL_ESCRIBIR;
    Perfil_local guardado;
    const int rc = LeerPerfilLocal(&guardado);
    if (rc != PERFIL_OK) return rc;
    if (!ComoLeido(guardado, *leido)) return PERFIL_CAMBIADO;
  }
  Sentencia st = Preparar("UPDATE perfil_local SET datos = ?1 WHERE id = 1");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Blob(1, reg, sizeof *reg);
  int rc = st.Paso();
  if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  // An UPDATE that matches no row still ends in SQLITE_DONE, so only the change count reveals that
  // there is no profile yet.
  if (Cambios() == 0) return PERFIL_NO_EXISTE;
  // `tx` is empty when no check was asked for, and then there is nothing to confirm.
  return !tx || tx->Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

// ---- Session profiles ----

int LeerPerfilSesion(const char* nombre, const T_Id_Transporte* id, Perfil_sesion* reg) {
  if (reg == nullptr) return PERFIL_CLAVE;
  std::string clave = Clave(nombre);
  if (!clave.empty()) {
    if (TieneControl(clave)) return PERFIL_NO_EXISTE;
    Sentencia st = Preparar("SELECT nombre, datos FROM sesiones WHERE nombre = ?1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    return PrimeraSesion(st, nullptr, reg);
  }
  if (id == nullptr) return PERFIL_NO_EXISTE;
  return SesionPorIdentificador(*id, reg);
}

// Hands back the name as the row holds it, not the caller's text. `guardado` is written only on
// success.
int NombreSesionGuardado(const char* nombre, std::string* guardado) {
  std::string clave = Clave(nombre);
  if (guardado == nullptr || clave.empty()) return PERFIL_CLAVE;
  if (TieneControl(clave)) return PERFIL_NO_EXISTE;
  Sentencia st = Preparar("SELECT nombre FROM sesiones WHERE nombre = ?1");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, clave);
  const int rc = st.Paso();
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  *guardado = st.ColTexto(0);
  return PERFIL_OK;
}

// The row is keyed by `nombre`, not by the `sesion` field inside the record.
int AnadirPerfilSesion(const char* nombre, const Perfil_sesion* reg) {
  std::string clave = Clave(nombre);
  if (reg == nullptr || !ClaveValida(clave, kMaxNombreSesion) || !SesionSegura(*reg)) return PERFIL_CLAVE;
  Sentencia st = Preparar(
      "INSERT INTO sesiones(nombre, codigo_local, codigo_remoto, aplic, prefijo, datos) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st.ok()) return PERFIL_ABRIR;
  EnlazarSesion(&st, clave, *reg);
  int rc = st.Paso();
  return rc == SQLITE_DONE ? PERFIL_OK : CodigoEscritura(rc);
}

namespace {

// The UPDATE of ModificarPerfilSesion, in the caller's transaction; with
// `leido`, only while the stored record is still that (ComoLeido).
int EscribeSesion(const char* nombre, const Perfil_sesion* reg, const Perfil_sesion* leido) {
  std::string clave = Clave(nombre);
  if (reg == nullptr || !ClaveValida(clave, kMaxNombreSesion) || !SesionSegura(*reg)) return PERFIL_CLAVE;
  if (leido != nullptr) {
    Perfil_sesion guardado;
    // The null identifier limits this read to the name, the same key the UPDATE uses.
    const int rc = LeerPerfilSesion(clave.c_str(), nullptr, &guardado);
    if (rc != PERFIL_OK) return rc;
    if (!ComoLeido(guardado, *leido)) return PERFIL_CAMBIADO;
  }
  Sentencia st = Preparar(
      "UPDATE sesiones SET codigo_local = ?2, codigo_remoto = ?3, aplic = ?4, prefijo = ?5, datos = ?6 "
      "WHERE nombre = ?1");
  if (!st.ok()) return PERFIL_ABRIR;
  EnlazarSesion(&st, clave, *reg);
  int rc = st.Paso();
  if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  return Cambios() == 0 ? PERFIL_NO_EXISTE : PERFIL_OK;
}

}  // namespace

int ModificarPerfilSesion(const char* nombre, const Perfil_sesion* reg, const Perfil_sesion* leido) {
  std::optional<Transaccion> tx;
  // The transaction must be open before EscribeSesion reads the stored record, since it has to
  // cover both the comparison and the write.
  if (leido != nullptr && !tx.emplace().ok()) return PERFIL_ESCRIBIR;
  const int rc = EscribeSesion(nombre, reg, leido);
  if (rc != PERFIL_OK) return rc;
  return !tx || tx->Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

// Writes all `n` records or none. `leidos`, when given, must hold `n` entries in the same order as
// `regs`. If the third of three fails, `*fallida` is 2 and the first two are undone; a failure to
// open or confirm the transaction leaves `fallida` unset. When a name appears twice, the second
// entry is compared with what the first has just written.
int ModificarPerfilesSesion(const Perfil_sesion* regs, size_t n, size_t* fallida, const Perfil_sesion* leidos) {
  if (regs == nullptr && n > 0) return PERFIL_CLAVE;
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  for (size_t i = 0; i < n; ++i) {
    const std::string nombre(Campo(regs[i].sesion, sizeof regs[i].sesion));
    const int rc = EscribeSesion(nombre.c_str(), &regs[i], leidos != nullptr ? &leidos[i] : nullptr);
    if (rc != PERFIL_OK) {
      // Not confirmed: the records written before this one are rolled back.
      if (fallida != nullptr) *fallida = i;
      return rc;
    }
  }
  return tx.Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

// Copies only the groups whose bits are set in `campos` and leaves the rest of `destino` alone.
// The addresses move as one raw byte range given by an offset and a length, so those constants
// must follow the layout of Perfil_sesion.
void CopiarCamposSesion(Perfil_sesion* destino, const Perfil_sesion& origen, int campos) {
  if ((campos & PERFIL_CAMPOS_VERSION) != 0) destino->num_version = origen.num_version;
  if ((campos & PERFIL_CAMPOS_DIRECCIONES) != 0)
    memcpy(reinterpret_cast<char*>(destino) + kPerfilSesionOffDirecciones,
           reinterpret_cast<const char*>(&origen) + kPerfilSesionOffDirecciones, kPerfilSesionLenDirecciones);
}

int ModificarCamposSesion(const Perfil_sesion* reg, int campos) {
  if (reg == nullptr) return PERFIL_CLAVE;
  // An empty mask or an unknown bit is refused, so a request is never carried out in part.
  if (campos == 0 || (campos & ~(PERFIL_CAMPOS_VERSION | PERFIL_CAMPOS_DIRECCIONES)) != 0) return PERFIL_CLAVE;
  std::string clave(Recortar(Campo(reg->sesion, sizeof reg->sesion)));
  if (!ClaveValida(clave, kMaxNombreSesion)) return PERFIL_CLAVE;
  if ((campos & PERFIL_CAMPOS_DIRECCIONES) != 0) {
    // The address texts are checked only when they are about to be copied; the other text fields
    // of `reg` never reach the stored record.
    for (const DireccionRed& d : reg->red.remotas)
      if (!CampoSeguro(d.ip, sizeof d.ip) || !CampoSeguro(d.puerto, sizeof d.puerto)) return PERFIL_CLAVE;
  }
  // Read, patch and write back inside one write transaction, so no other
  // writer's change to the other fields can be lost in between.
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  Perfil_sesion guardado;
  {
    Sentencia st = Preparar("SELECT nombre, datos FROM sesiones WHERE nombre = ?1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    int rc = PrimeraSesion(st, nullptr, &guardado);
    if (rc != PERFIL_OK) return rc;
  }
  CopiarCamposSesion(&guardado, *reg, campos);
  {
    // Only `datos` is rewritten; the lookup columns keep their values. The row was found above in
    // this same transaction, so the change count needs no check.
    Sentencia st = Preparar("UPDATE sesiones SET datos = ?2 WHERE nombre = ?1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    st.Blob(2, &guardado, sizeof guardado);
    int rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  }
  return tx.Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

// An empty name is an invalid key, while one with control characters counts as not existing.
int BorrarPerfilSesion(const char* nombre) {
  std::string clave = Clave(nombre);
  if (clave.empty()) return PERFIL_CLAVE;
  if (TieneControl(clave)) return PERFIL_NO_EXISTE;
  Sentencia st = Preparar("DELETE FROM sesiones WHERE nombre = ?1");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, clave);
  int rc = st.Paso();
  if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  return Cambios() == 0 ? PERFIL_NO_EXISTE : PERFIL_OK;
}

// Walks the sessions one per call. The query takes the smallest id above ?1, so gaps left by
// deletions do no harm: with ids 1, 2 and 5, a value of 2 yields 5.
int BuscarSecPerfilSesion(Perfil_sesion* reg, uint64_t* cursor) {
  if (reg == nullptr || cursor == nullptr) return PERFIL_CLAVE;
  return SiguientePorId("SELECT id, datos FROM sesiones WHERE id > ?1 ORDER BY id LIMIT 1", reg, sizeof *reg,
                        cursor);
}

// `nombre` needs room for 33 bytes; it and `reg` may each be null when the caller wants only the
// other.
int CodesToSesion(char* nombre, const char* codigo_local, const char* codigo_remoto, const char* aplic,
                  Perfil_sesion* reg) {
  return SesionPorCodigos(Clave(codigo_local), Clave(codigo_remoto), Clave(aplic), nombre, reg);
}

// The returned pointer is the `sesion` field of `b` itself, so it lives as long as the record and
// must not be freed. Null covers every failure, from no match to a database error, and `sesion` is
// then left as it was.
char* LeeIdSesion(RegistroBusquedaSesion* b) {
  if (b == nullptr) return nullptr;
  // PrimeraSesion fills 33 bytes, more than the 27 of `sesion`, so the name passes through this
  // buffer first.
  char nombre[33];
  int rc = SesionPorCodigos(std::string(Recortar(Campo(b->codigo_local, sizeof b->codigo_local))),
                            std::string(Recortar(Campo(b->codigo_remoto, sizeof b->codigo_remoto))),
                            std::string(Recortar(Campo(b->aplic, sizeof b->aplic))), nombre, nullptr);
  if (rc != PERFIL_OK) return nullptr;
  PonCampo(b->sesion, sizeof b->sesion, Campo(nombre, sizeof nombre));
  return b->sesion;
}

// Returns the number of names and sets `*nombres` to a malloc block of consecutive 33-byte
// entries, which the caller must free. With no match it returns 0 and `*nombres` stays null.
int LeerListaSesionesFiltradas(char** nombres, const char* patron_nombre, const char* codigo_local,
                               const char* codigo_remoto) {
  if (nombres == nullptr) return PERFIL_CLAVE;
  *nombres = nullptr;
  std::string patron = Clave(patron_nombre), local = Clave(codigo_local), remoto = Clave(codigo_remoto);
  Sentencia st = Preparar("SELECT nombre, codigo_local, codigo_remoto FROM sesiones ORDER BY id");
  if (!st.ok()) return PERFIL_ABRIR;
  std::string salida;
  int n = 0, rc;
  while ((rc = st.Paso()) == SQLITE_ROW) {
    std::string nombre = st.ColTexto(0);
    // An empty code filter lets every row through; otherwise the comparison ignores ASCII case.
    if (!local.empty() && !AsciiIgualSinCaso(local, st.ColTexto(1))) continue;
    if (!remoto.empty() && !AsciiIgualSinCaso(remoto, st.ColTexto(2))) continue;
    if (!CoincidePatron(patron, nombre)) continue;
    char fila[33];
    PonCampo(fila, sizeof fila, nombre);
    // The full 33 bytes go in whatever the name's length, so entry k starts at 33 * k, the third
    // one at byte 66.
    salida.append(fila, sizeof fila);
    ++n;
  }
  // A read that breaks off midway discards the names gathered so far instead of returning a
  // partial list.
  if (rc != SQLITE_DONE) return PERFIL_LEER;
  if (n == 0) return 0;
  char* a = static_cast<char*>(malloc(salida.size()));
  if (a == nullptr) return PERFIL_LEER;
  memcpy(a, salida.data(), salida.size());
  *nombres = a;
  return n;
}
