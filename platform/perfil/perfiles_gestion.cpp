// Management-edition profiles (presentations, remotes, applications) and the
// emission-file entries of presentations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/como_leido.h"
#include "common/misc/ruta_normal.h"
#include "platform/perfil/almacen.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/perfil.h"

using namespace perfil;

namespace {

constexpr size_t kMaxNombreG = sizeof(RegistroPerfilG::presentacion) - 1;

// The kind letter as stored ('P', 'R', 'A'), or 0 when it is none of them.
char TipoG(int tipo) {
  const char t = AsciiMayuscula(static_cast<char>(tipo));
  return (t == 'P' || t == 'R' || t == 'A') ? t : 0;
}

bool PerfilGSeguro(const RegistroPerfilG& r) {
  if (!CampoSeguro(r.presentacion, sizeof r.presentacion) || !CampoSeguro(r.codigo_local, sizeof r.codigo_local) ||
      !CampoSeguro(r.codigo_remoto, sizeof r.codigo_remoto) || !CampoSeguro(r.aplic, sizeof r.aplic) ||
      !CampoSeguro(r.nombre_local, sizeof r.nombre_local) ||
      !CampoSeguro(r.descripcion_remoto, sizeof r.descripcion_remoto) ||
      !CampoSeguro(r.descripcion_aplic, sizeof r.descripcion_aplic))
    return false;
  for (const auto& a : r.aplic_qvn)
    if (!CampoSeguro(a, sizeof a)) return false;
  return true;
}

// A name that names a directory lists no file (fechas_nombre.h): refused
// whatever door it comes from; a free slot is none.
bool FicheroSeguro(const RegistroFicheroG& r) {
  return CampoSeguro(r.presentacion, sizeof r.presentacion) &&
         !TieneControlAscii(Campo(r.nombre_fichero, sizeof r.nombre_fichero)) &&
         (EntradaLibre(r) || !NombreDeDirectorio(Campo(r.nombre_fichero, sizeof r.nombre_fichero)));
}

void PonOrden(RegistroFicheroG* r, unsigned long numero) {
  char texto[sizeof r->orden_fichero];
  snprintf(texto, sizeof texto, "%lu", numero);
  PonCampo(r->orden_fichero, sizeof r->orden_fichero, texto);
}

// NOMBRE FICHERO as compared: its bytes up to the NUL in their normal form
// (common/misc/ruta_normal.h), so that two spellings of one file compare
// equal, an entry stored by an earlier build in another spelling too;
// empty for a free slot (a name beginning with a blank).
// A relative name is compared with its ".." taken lexically (RutaComparada),
// as the load would find it from the server's directory.
std::string NombreListado(const RegistroFicheroG& r) {
  return EntradaLibre(r) ? std::string()
                         : RutaComparada(NombreFicheroNormal(Campo(r.nombre_fichero, sizeof r.nombre_fichero)));
}

// Writes NOMBRE FICHERO of `r` in its normal form (a free slot as it is).
void NormalizaNombre(RegistroFicheroG* r) {
  const std::string n = EntradaLibre(*r) ? std::string()
                                         : NombreFicheroNormal(Campo(r->nombre_fichero, sizeof r->nombre_fichero));
  if (n.empty() || n.size() >= sizeof r->nombre_fichero) return;
  memset(r->nombre_fichero, 0, sizeof r->nombre_fichero);
  memcpy(r->nombre_fichero, n.data(), n.size());
}

// The one-entry rule's comparison: whether two listed names (NombreListado)
// name the same file. Every check of the rule goes through here.
bool MismoFichero(std::string_view a, std::string_view b) { return !a.empty() && !b.empty() && a == b; }

// The entry of the presentation keyed `clave`, other than `excepto`, whose
// NOMBRE FICHERO names `nombre` (normal forms compared), with its name as
// stored in `*guardado` when asked; 0 when none, a negative code on a read
// error.
long long EntradaQueLista(const std::string& clave, const std::string& nombre, unsigned long excepto,
                          std::string* guardado = nullptr) {
  if (nombre.empty()) return 0;
  Sentencia st = Preparar("SELECT orden, datos FROM ficheros_g WHERE presentacion = ?1 AND orden <> ?2 ORDER BY orden");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, clave);
  st.Entero(2, static_cast<long long>(excepto));
  int rc;
  while ((rc = st.Paso()) == SQLITE_ROW) {
    RegistroFicheroG r;
    if (!st.ColBlob(1, &r, sizeof r)) return PERFIL_LEER;
    if (MismoFichero(NombreListado(r), nombre)) {
      if (guardado != nullptr) *guardado = Campo(r.nombre_fichero, sizeof r.nombre_fichero);
      return st.ColEntero(0);
    }
  }
  return rc == SQLITE_DONE ? 0 : PERFIL_LEER;
}

// Writes the record of kind `t` under `clave`: INSERT or UPDATE.
int EscribirG(const char* sql, char t, const std::string& clave, const RegistroPerfilG* reg, bool es_alta) {
  Sentencia st = Preparar(sql);
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, std::string(1, t));
  st.Texto(2, clave);
  st.Blob(3, reg, sizeof *reg);
  int rc = st.Paso();
  if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  return (!es_alta && Cambios() == 0) ? PERFIL_NO_EXISTE : PERFIL_OK;
}

// Inside the write's transaction: the record of kind `t` under `clave` is
// still, every byte, `leido` (ComoLeido); PERFIL_CAMBIADO when not,
// PERFIL_NO_EXISTE when it is gone. No record read (null): nothing to check.
int PerfilComoLeido(char t, const std::string& clave, const RegistroPerfilG* leido) {
  if (leido == nullptr) return PERFIL_OK;
  Sentencia st = Preparar("SELECT datos FROM perfiles_g WHERE tipo = ?1 AND nombre = ?2");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, std::string(1, t));
  st.Texto(2, clave);
  const int rc = st.Paso();
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  RegistroPerfilG guardado;
  if (!st.ColBlob(0, &guardado, sizeof guardado)) return PERFIL_CAMBIADO;
  return ComoLeido(guardado, *leido) ? PERFIL_OK : PERFIL_CAMBIADO;
}

}  // namespace

namespace {

// Column `columna` of the record of kind `tipo` named `nombre`: `leer`
// takes the row found; the store's code otherwise.
template <class Leer>
int LeeColumna(int tipo, const char* nombre, const char* columna, Leer leer) {
  const char t = TipoG(tipo);
  const std::string clave = Clave(nombre);
  if (t == 0 || clave.empty()) return PERFIL_CLAVE;
  if (TieneControl(clave)) return PERFIL_NO_EXISTE;
  const std::string sql = std::string("SELECT ") + columna + " FROM perfiles_g WHERE tipo = ?1 AND nombre = ?2";
  Sentencia st = Preparar(sql.c_str());
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, std::string(1, t));
  st.Texto(2, clave);
  const int rc = st.Paso();
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  return leer(st);
}

}  // namespace

int LeerPerfilSesionZOP(int tipo, const char* nombre, RegistroPerfilG* reg) {
  if (reg == nullptr) return PERFIL_CLAVE;
  return LeeColumna(tipo, nombre, "datos",
                    [&](Sentencia& st) { return st.ColBlob(0, reg, sizeof *reg) ? PERFIL_OK : PERFIL_LEER; });
}

int NombrePerfilGuardadoZOP(int tipo, const char* nombre, std::string* guardado) {
  if (guardado == nullptr) return PERFIL_CLAVE;
  return LeeColumna(tipo, nombre, "nombre", [&](Sentencia& st) {
    *guardado = st.ColTexto(0);
    return PERFIL_OK;
  });
}

int LeerPerfilPresentacion(const char* id, RegistroPerfilG* reg) {
  return LeerPerfilSesionZOP(kPerfilGPresentacion, id, reg);
}

int AnadirPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg) {
  char t = TipoG(tipo);
  std::string clave = Clave(nombre);
  if (reg == nullptr || t == 0 || !ClaveValida(clave, kMaxNombreG) || !PerfilGSeguro(*reg)) return PERFIL_CLAVE;
  return EscribirG("INSERT INTO perfiles_g(tipo, nombre, datos) VALUES (?1, ?2, ?3)", t, clave, reg, true);
}

int ModificarPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg, const RegistroPerfilG* leido) {
  char t = TipoG(tipo);
  std::string clave = Clave(nombre);
  if (reg == nullptr || t == 0 || !ClaveValida(clave, kMaxNombreG) || !PerfilGSeguro(*reg)) return PERFIL_CLAVE;
  std::optional<Transaccion> tx;
  if (leido != nullptr && !tx.emplace().ok()) return PERFIL_ESCRIBIR;
  if (const int rc = PerfilComoLeido(t, clave, leido); rc != PERFIL_OK) return rc;
  const int rc = EscribirG("UPDATE perfiles_g SET datos = ?3 WHERE tipo = ?1 AND nombre = ?2", t, clave, reg, false);
  if (rc != PERFIL_OK) return rc;
  return !tx || tx->Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

int BorrarPerfilSesionZOP(int tipo, const char* nombre) {
  char t = TipoG(tipo);
  std::string clave = Clave(nombre);
  if (t == 0 || clave.empty()) return PERFIL_CLAVE;
  if (TieneControl(clave)) return PERFIL_NO_EXISTE;
  // A presentation's entries go with it: left behind they would attach to a
  // later presentation of the same name.
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  {
    Sentencia st = Preparar("DELETE FROM perfiles_g WHERE tipo = ?1 AND nombre = ?2");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, std::string(1, t));
    st.Texto(2, clave);
    int rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
    if (Cambios() == 0) return PERFIL_NO_EXISTE;
  }
  if (t == kPerfilGPresentacion) {
    Sentencia st = Preparar("DELETE FROM ficheros_g WHERE presentacion = ?1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    int rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  }
  return tx.Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

int BuscarSecPerfilSesionZOP(RegistroPerfilG* reg, uint64_t* cursor) {
  if (reg == nullptr || cursor == nullptr) return PERFIL_CLAVE;
  return SiguientePorId("SELECT id, datos FROM perfiles_g WHERE id > ?1 ORDER BY id LIMIT 1", reg, sizeof *reg,
                        cursor);
}

int LeerListaPresentacionesFiltradas(ItemListaPerfilG** items, const char* patron_nombre,
                                     const char* codigo_local, const char* codigo_remoto) {
  if (items == nullptr) return PERFIL_CLAVE;
  *items = nullptr;
  std::string patron = Clave(patron_nombre), local = Clave(codigo_local), remoto = Clave(codigo_remoto);
  Sentencia st = Preparar("SELECT tipo, nombre, datos FROM perfiles_g ORDER BY id");
  if (!st.ok()) return PERFIL_ABRIR;
  std::string salida;
  int n = 0, rc;
  while ((rc = st.Paso()) == SQLITE_ROW) {
    RegistroPerfilG r;
    if (!st.ColBlob(2, &r, sizeof r)) return PERFIL_LEER;
    std::string nombre = st.ColTexto(1);
    if (!local.empty() && !AsciiIgualSinCaso(local, Recortar(Campo(r.codigo_local, sizeof r.codigo_local)))) continue;
    if (!remoto.empty() && !AsciiIgualSinCaso(remoto, Recortar(Campo(r.codigo_remoto, sizeof r.codigo_remoto))))
      continue;
    if (!CoincidePatron(patron, nombre)) continue;
    ItemListaPerfilG it;
    memset(&it, 0, sizeof it);
    std::string tipo = st.ColTexto(0);
    it.tipo = tipo.empty() ? ' ' : tipo[0];
    memcpy(it.nombre, r.presentacion, sizeof r.presentacion);
    it.nombre[sizeof r.presentacion - 1] = '\0';
    memcpy(it.codigo_local, r.codigo_local, sizeof it.codigo_local);
    memcpy(it.codigo_remoto, r.codigo_remoto, sizeof it.codigo_remoto);
    memcpy(it.aplic, r.aplic, sizeof it.aplic);
    salida.append(reinterpret_cast<const char*>(&it), sizeof it);
    ++n;
  }
  if (rc != SQLITE_DONE) return PERFIL_LEER;
  if (n == 0) return 0;
  auto* a = static_cast<ItemListaPerfilG*>(malloc(salida.size()));
  if (a == nullptr) return PERFIL_LEER;
  memcpy(a, salida.data(), salida.size());
  *items = a;
  return n;
}

// ---- Emission-file entries ----

int LeerFicheroZOP(const char* presentacion, unsigned long* numero, RegistroFicheroG* reg) {
  if (numero == nullptr || reg == nullptr) return PERFIL_CLAVE;
  std::string clave = Clave(presentacion, 33);
  if (TieneControl(clave)) return PERFIL_NO_EXISTE;
  if (clave.empty()) {
    uint64_t cursor = *numero;
    const int rc = SiguientePorId("SELECT id, datos FROM ficheros_g WHERE id > ?1 ORDER BY id LIMIT 1", reg,
                                  sizeof *reg, &cursor);
    if (rc == PERFIL_OK) *numero = static_cast<unsigned long>(cursor);
    return rc;
  }
  if (*numero > kMaxFicherosPresentacion) return PERFIL_NO_EXISTE;
  Sentencia st = Preparar(
      "SELECT orden, datos FROM ficheros_g WHERE presentacion = ?1 AND orden >= ?2 ORDER BY orden LIMIT 1");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, clave);
  st.Entero(2, static_cast<long long>(*numero));
  int rc = st.Paso();
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  if (!st.ColBlob(1, reg, sizeof *reg)) return PERFIL_LEER;
  *numero = static_cast<unsigned long>(st.ColEntero(0)) + 1;
  return PERFIL_OK;
}

int AnadirFicheroZOP(const char* presentacion, RegistroFicheroG* reg) {
  std::string clave = Clave(presentacion, 33);
  if (reg == nullptr || !ClaveValida(clave, kMaxNombreG) || !FicheroSeguro(*reg)) return PERFIL_CLAVE;
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  unsigned long siguiente;
  {
    Sentencia st = Preparar("SELECT COALESCE(MAX(orden), 0) FROM ficheros_g WHERE presentacion = ?1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    if (st.Paso() != SQLITE_ROW) return PERFIL_LEER;
    siguiente = static_cast<unsigned long>(st.ColEntero(0)) + 1;
  }
  if (siguiente > kMaxFicherosPresentacion) return PERFIL_EXISTE;
  if (const long long n = EntradaQueLista(clave, NombreListado(*reg), 0); n != 0)
    return n > 0 ? PERFIL_REPETIDO : static_cast<int>(n);
  RegistroFicheroG guardado = *reg;
  NormalizaNombre(&guardado);
  PonOrden(&guardado, siguiente);
  {
    Sentencia st = Preparar("INSERT INTO ficheros_g(presentacion, orden, datos) VALUES (?1, ?2, ?3)");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    st.Entero(2, static_cast<long long>(siguiente));
    st.Blob(3, &guardado, sizeof guardado);
    int rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  }
  if (!tx.Confirmar()) return PERFIL_ESCRIBIR;
  *reg = guardado;
  return PERFIL_OK;
}

int ModificarFicheroZOP(const char* presentacion, unsigned long numero, const RegistroFicheroG* reg) {
  std::string clave = Clave(presentacion, 33);
  if (reg == nullptr || !ClaveValida(clave, kMaxNombreG) || !FicheroSeguro(*reg)) return PERFIL_CLAVE;
  if (numero == 0 || numero > kMaxFicherosPresentacion) return PERFIL_NO_EXISTE;
  RegistroFicheroG guardado = *reg;
  NormalizaNombre(&guardado);
  PonOrden(&guardado, numero);
  // Written, then checked against the other entries: a refusal rolls the
  // write back.
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  {
    Sentencia st = Preparar("UPDATE ficheros_g SET datos = ?3 WHERE presentacion = ?1 AND orden = ?2");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    st.Entero(2, static_cast<long long>(numero));
    st.Blob(3, &guardado, sizeof guardado);
    int rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
    if (Cambios() == 0) return PERFIL_NO_EXISTE;
  }
  if (const long long n = EntradaQueLista(clave, NombreListado(*reg), numero); n != 0)
    return n > 0 ? PERFIL_REPETIDO : static_cast<int>(n);
  return tx.Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

int GuardarFicherosZOP(const char* presentacion, const RegistroPerfilG* perfil, bool alta,
                       const RegistroPerfilG* perfil_leido, const std::vector<RegistroFicheroG>& leidos,
                       const RegistroFicheroG* filas, size_t n, size_t* fila, size_t* otra) {
  const std::string clave = Clave(presentacion, 33);
  if ((filas == nullptr && n > 0) || !ClaveValida(clave, kMaxNombreG)) return PERFIL_CLAVE;
  if (perfil != nullptr && !PerfilGSeguro(*perfil)) return PERFIL_CLAVE;
  auto refusa = [&](int rc, size_t i, size_t j) {
    if (fila != nullptr) *fila = i;
    if (otra != nullptr) *otra = j;
    return rc;
  };
  if (n > kMaxFicherosPresentacion) return refusa(PERFIL_EXISTE, kMaxFicherosPresentacion, kMaxFicherosPresentacion);
  // The end state is checked, not each step: rows whose names were swapped,
  // or a row taking the name another row gives up, list each file once.
  std::vector<std::string> nombres(n);
  for (size_t i = 0; i < n; ++i) {
    if (!FicheroSeguro(filas[i])) return refusa(PERFIL_CLAVE, i, i);
    nombres[i] = NombreListado(filas[i]);
    for (size_t j = 0; j < i; ++j)
      if (MismoFichero(nombres[j], nombres[i])) return refusa(PERFIL_REPETIDO, i, j);
  }
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  if (!alta) {
    if (const int rc = PerfilComoLeido(kPerfilGPresentacion, clave, perfil_leido); rc != PERFIL_OK)
      return refusa(rc, n, n);
  }
  if (perfil != nullptr) {
    const int rc = EscribirG(alta ? "INSERT INTO perfiles_g(tipo, nombre, datos) VALUES (?1, ?2, ?3)"
                                  : "UPDATE perfiles_g SET datos = ?3 WHERE tipo = ?1 AND nombre = ?2",
                             kPerfilGPresentacion, clave, perfil, alta);
    if (rc != PERFIL_OK) return rc;
  }
  std::set<unsigned long> guardados;
  std::vector<RegistroFicheroG> como_estan;
  {
    Sentencia st = Preparar("SELECT orden, datos FROM ficheros_g WHERE presentacion = ?1 ORDER BY orden");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    int rc;
    while ((rc = st.Paso()) == SQLITE_ROW) {
      guardados.insert(static_cast<unsigned long>(st.ColEntero(0)));
      RegistroFicheroG r;
      if (!st.ColBlob(1, &r, sizeof r)) return refusa(PERFIL_CAMBIADO, n, n);
      como_estan.push_back(r);
    }
    if (rc != SQLITE_DONE) return PERFIL_LEER;
  }
  // The whole list replaces the stored one: only when that is still, entry
  // by entry and byte by byte, the list the door read (an entry another
  // door added, removed or changed since would be lost or put back).
  if (!ComoLeido(como_estan, leidos)) return refusa(PERFIL_CAMBIADO, n, n);
  {
    Sentencia st = Preparar("DELETE FROM ficheros_g WHERE presentacion = ?1");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    const int rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  }
  // A row keeps the number of the stored entry it was read from (the other
  // doors name entries by number); a new row takes the next after the
  // highest kept. Past the last number the rows are numbered anew in order.
  std::vector<unsigned long> numeros(n, 0);
  std::set<unsigned long> usados;
  for (size_t i = 0; i < n; ++i) {
    const unsigned long k = std::strtoul(std::string(Campo(filas[i].orden_fichero, sizeof filas[i].orden_fichero)).c_str(), nullptr, 10);
    if (k > 0 && guardados.count(k) != 0 && usados.insert(k).second) numeros[i] = k;
  }
  unsigned long siguiente = usados.empty() ? 1 : *usados.rbegin() + 1;
  for (size_t i = 0; i < n; ++i)
    if (numeros[i] == 0) numeros[i] = siguiente++;
  if (siguiente - 1 > kMaxFicherosPresentacion)
    for (size_t i = 0; i < n; ++i) numeros[i] = i + 1;
  for (size_t i = 0; i < n; ++i) {
    RegistroFicheroG guardado = filas[i];
    PonCampo(guardado.presentacion, sizeof guardado.presentacion, clave);
    PonOrden(&guardado, numeros[i]);
    Sentencia st = Preparar("INSERT INTO ficheros_g(presentacion, orden, datos) VALUES (?1, ?2, ?3)");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Texto(1, clave);
    st.Entero(2, static_cast<long long>(numeros[i]));
    st.Blob(3, &guardado, sizeof guardado);
    const int rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  }
  return tx.Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

bool EntradaLibre(const RegistroFicheroG& r) {
  const std::string_view n = Campo(r.nombre_fichero, sizeof r.nombre_fichero);
  return n.empty() || n[0] == ' ';
}

std::string NombreFicheroNormal(std::string_view nombre) { return RutaNormal(nombre, kLimiteNombreFichero); }

unsigned long EntradaConFichero(const char* presentacion, const RegistroFicheroG& reg, unsigned long excepto) {
  const std::string clave = Clave(presentacion, 33);
  if (clave.empty() || TieneControl(clave)) return 0;
  const long long n = EntradaQueLista(clave, NombreListado(reg), excepto);
  return n > 0 ? static_cast<unsigned long>(n) : 0;
}

std::string MotivoFicheroRepetido(const char* presentacion, const RegistroFicheroG& reg, unsigned long excepto) {
  const std::string clave = Clave(presentacion, 33);
  if (clave.empty() || TieneControl(clave)) return std::string();
  std::string guardado;
  const long long n = EntradaQueLista(clave, NombreListado(reg), excepto, &guardado);
  if (n <= 0) return std::string();
  const std::string dado(Campo(reg.nombre_fichero, sizeof reg.nombre_fichero));
  // Another spelling of the same file names the entry as stored too.
  return "PRESENTACION " + clave + ": NOMBRE FICHERO " + dado + " ya en su fichero " + std::to_string(n) +
         (guardado != dado ? " (" + guardado + ")" : std::string());
}

int BorrarFicheroZOP(unsigned long numero, const char* presentacion) {
  std::string clave = Clave(presentacion, 33);
  if (clave.empty()) return PERFIL_CLAVE;
  if (TieneControl(clave) || numero == 0 || numero > kMaxFicherosPresentacion) return PERFIL_NO_EXISTE;
  Sentencia st = Preparar("DELETE FROM ficheros_g WHERE presentacion = ?1 AND orden = ?2");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, clave);
  st.Entero(2, static_cast<long long>(numero));
  int rc = st.Paso();
  if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  return Cambios() == 0 ? PERFIL_NO_EXISTE : PERFIL_OK;
}

int GetNumOfFiles(const char* presentacion) {
  std::string clave = Clave(presentacion, 33);
  if (clave.empty()) return PERFIL_CLAVE;
  if (TieneControl(clave)) return 0;
  Sentencia st = Preparar("SELECT COUNT(*) FROM ficheros_g WHERE presentacion = ?1");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Texto(1, clave);
  if (st.Paso() != SQLITE_ROW) return PERFIL_LEER;
  return static_cast<int>(st.ColEntero(0));
}
