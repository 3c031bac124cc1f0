// Departments (users) of the departmental mode. Passwords are never stored:
// each department keeps a random salt and a PBKDF2-HMAC-SHA256 hash, and
// records handed back carry an empty password.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "platform/perfil/almacen.h"
#include "platform/perfil/perfil.h"

using namespace perfil;

namespace {

// The count is stored with each row and Verificar uses the stored one, so changing this constant
// affects only secrets made afterwards and existing passwords still verify.
constexpr int kIteraciones = 100000;
constexpr size_t kTamSal = 16;
constexpr size_t kTamHash = 32;
constexpr size_t kMaxUsuario = sizeof(RegistroDepartamento::usuario) - 1;

struct Secreto {
  unsigned char sal[kTamSal];
  unsigned char hash[kTamHash];
  int iteraciones = kIteraciones;
};

// The length is passed explicitly, so the password needs no NUL and may fill its whole field.
// `hash` must have room for kTamHash bytes.
bool Derivar(std::string_view password, const unsigned char* sal, size_t tam_sal, int iteraciones,
             unsigned char* hash) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), sal, static_cast<int>(tam_sal),
                           iteraciones, EVP_sha256(), static_cast<int>(kTamHash), hash) == 1;
}

// Each call draws a new salt, so two departments with the same password get different hashes. The
// count is taken from `s`, so a caller reusing a Secreto read from a row must set it first.
bool NuevoSecreto(std::string_view password, Secreto* s) {
  return RAND_bytes(s->sal, kTamSal) == 1 && Derivar(password, s->sal, kTamSal, s->iteraciones, s->hash);
}

bool EdicionValida(int edicion) { return edicion == kEdicionGestion || edicion == kEdicionProtocolo; }

// The password is not trimmed, unlike the user name: " ab" and "ab" are different passwords.
// Trimming serves only the blank test below.
std::string_view Password(const char* p, size_t ancho) { return Campo(p, ancho); }
bool PasswordEnBlanco(std::string_view p) { return Recortar(p).empty(); }

bool DepartamentoSeguro(const RegistroDepartamento& r) {
  return CampoSeguro(r.usuario, sizeof r.usuario) && CampoSeguro(r.sesiones, sizeof r.sesiones) &&
         CampoSeguro(r.password, sizeof r.password);
}

// The stored record (password empty) and secret of a user.
int Leer(int edicion, const std::string& usuario, RegistroDepartamento* reg, Secreto* s) {
  Sentencia st = Preparar(
      "SELECT datos, sal, hash, iteraciones FROM departamentos WHERE edicion = ?1 AND usuario = ?2");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Entero(1, edicion);
  st.Texto(2, usuario);
  int rc = st.Paso();
  if (rc != SQLITE_ROW) return CodigoLectura(rc);
  // ColBlob wants the exact size, so a row whose record, salt or hash has another length is
  // reported as a read error and not used in part.
  if (!st.ColBlob(0, reg, sizeof *reg) || !st.ColBlob(1, s->sal, kTamSal) || !st.ColBlob(2, s->hash, kTamHash))
    return PERFIL_LEER;
  s->iteraciones = static_cast<int>(st.ColEntero(3));
  return PERFIL_OK;
}

bool Verificar(const Secreto& s, std::string_view password) {
  unsigned char h[kTamHash];
  // A failed derivation counts as a wrong password. CRYPTO_memcmp takes the same time wherever the
  // first difference lies, which memcmp does not promise.
  return s.iteraciones > 0 && Derivar(password, s.sal, kTamSal, s.iteraciones, h) &&
         CRYPTO_memcmp(h, s.hash, kTamHash) == 0;
}

// The record as stored: the password field cleared.
RegistroDepartamento SinPassword(const RegistroDepartamento& r) {
  RegistroDepartamento c = r;
  memset(c.password, 0, sizeof c.password);
  return c;
}

int Borrar(int edicion, const std::string& usuario) {
  Sentencia st = Preparar("DELETE FROM departamentos WHERE edicion = ?1 AND usuario = ?2");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Entero(1, edicion);
  st.Texto(2, usuario);
  int rc = st.Paso();
  if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  // A DELETE that matches no row also ends in SQLITE_DONE, so the row count is what reveals a
  // missing user. It must be read before this thread writes anything else.
  return Cambios() == 0 ? PERFIL_NO_EXISTE : PERFIL_OK;
}

}  // namespace

int DepartamentoLogin(int edicion, RegistroDepartamento* reg) {
  if (reg == nullptr || !EdicionValida(edicion)) return PERFIL_CLAVE;
  std::string usuario = Clave(reg->usuario, sizeof reg->usuario);
  if (usuario.empty()) return PERFIL_CLAVE;
  // AnadeDepartamento and ModificaDepartamento refuse to store such a key, so it is answered as an
  // unknown user without a query.
  if (TieneControl(usuario)) return PERFIL_NO_EXISTE;
  RegistroDepartamento guardado;
  Secreto s;
  int rc = Leer(edicion, usuario, &guardado, &s);
  if (rc != PERFIL_OK) return rc;
  // This is a view into `reg`, so the caller's record may be overwritten only after the password
  // has been checked.
  std::string_view password = Password(reg->password, sizeof reg->password);
  if (!PasswordEnBlanco(password) && !Verificar(s, password)) return PERFIL_VERIFICAR;
  *reg = guardado;
  return PERFIL_OK;
}

int AnadeDepartamento(int edicion, const RegistroDepartamento* reg) {
  if (reg == nullptr || !EdicionValida(edicion) || !DepartamentoSeguro(*reg)) return PERFIL_CLAVE;
  std::string usuario = Clave(reg->usuario, sizeof reg->usuario);
  // The cheap checks come before the derivation, which runs 100000 iterations.
  if (!ClaveValida(usuario, kMaxUsuario)) return PERFIL_CLAVE;
  Secreto s;
  if (!NuevoSecreto(Password(reg->password, sizeof reg->password), &s)) return PERFIL_ESCRIBIR;
  RegistroDepartamento guardado = SinPassword(*reg);
  Sentencia st = Preparar(
      "INSERT INTO departamentos(edicion, usuario, datos, sal, hash, iteraciones) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Entero(1, edicion);
  st.Texto(2, usuario);
  st.Blob(3, &guardado, sizeof guardado);
  st.Blob(4, s.sal, kTamSal);
  st.Blob(5, s.hash, kTamHash);
  st.Entero(6, s.iteraciones);
  int rc = st.Paso();
  return rc == SQLITE_DONE ? PERFIL_OK : CodigoEscritura(rc);
}

int EliminaDepartamento(int edicion, const RegistroDepartamento* reg) {
  if (reg == nullptr || !EdicionValida(edicion)) return PERFIL_CLAVE;
  std::string usuario = Clave(reg->usuario, sizeof reg->usuario);
  if (usuario.empty()) return PERFIL_CLAVE;
  if (TieneControl(usuario)) return PERFIL_NO_EXISTE;
  return Borrar(edicion, usuario);
}

int ModificaDepartamento(int edicion, const RegistroDepartamento* reg, const RegistroDepartamento* nuevo) {
  // A null `nuevo` asks for the deletion of `reg`.
  if (nuevo == nullptr) return EliminaDepartamento(edicion, reg);
  if (reg == nullptr || !EdicionValida(edicion) || !DepartamentoSeguro(*nuevo)) return PERFIL_CLAVE;
  std::string usuario = Clave(reg->usuario, sizeof reg->usuario);
  std::string usuario_nuevo = Clave(nuevo->usuario, sizeof nuevo->usuario);
  // The old key only has to find a row, while the new one will be stored and so must meet the full
  // rule.
  if (usuario.empty() || !ClaveValida(usuario_nuevo, kMaxUsuario)) return PERFIL_CLAVE;
  if (TieneControl(usuario)) return PERFIL_NO_EXISTE;
  // The read and the update share one transaction, so no other writer can change the secret
  // between them and have it overwritten with the old one. Each early return below leaves without
  // Confirmar, and the destructor undoes the work.
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  RegistroDepartamento actual;
  Secreto s;
  int rc = Leer(edicion, usuario, &actual, &s);
  if (rc != PERFIL_OK) return rc;
  std::string_view password = Password(nuevo->password, sizeof nuevo->password);
  // A blank new password keeps the salt, hash and count just read, so a department can be edited
  // or renamed without its password.
  if (!PasswordEnBlanco(password)) {
    // Leer left the row's own count in `s`; without this line the new password would be derived
    // with that old count.
    s.iteraciones = kIteraciones;
    if (!NuevoSecreto(password, &s)) return PERFIL_ESCRIBIR;
  }
  RegistroDepartamento guardado = SinPassword(*nuevo);
  {
    // ?2 is the old key and ?3 the new one, so a rename is part of the same UPDATE. The block ends
    // the statement's life before the commit, while the buffers bound to it still exist.
    Sentencia st = Preparar(
        "UPDATE departamentos SET usuario = ?3, datos = ?4, sal = ?5, hash = ?6, iteraciones = ?7 "
        "WHERE edicion = ?1 AND usuario = ?2");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Entero(1, edicion);
    st.Texto(2, usuario);
    st.Texto(3, usuario_nuevo);
    st.Blob(4, &guardado, sizeof guardado);
    st.Blob(5, s.sal, kTamSal);
    st.Blob(6, s.hash, kTamHash);
    st.Entero(7, s.iteraciones);
    rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  }
  return tx.Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

int ModificaPassword(int edicion, const char* usuario, const char* password_anterior, const char* password_nueva) {
  if (!EdicionValida(edicion) || password_anterior == nullptr || password_nueva == nullptr) return PERFIL_CLAVE;
  std::string clave = Clave(usuario, kTamUsuarioDepartamento);
  // Both passwords are read up to the width of the record's field, so a text hashes the same here
  // as when it arrives inside a RegistroDepartamento.
  std::string_view nueva = Password(password_nueva, sizeof(RegistroDepartamento::password));
  if (clave.empty() || TieneControl(nueva)) return PERFIL_CLAVE;
  if (TieneControl(clave)) return PERFIL_NO_EXISTE;
  Transaccion tx;
  if (!tx.ok()) return PERFIL_ESCRIBIR;
  RegistroDepartamento actual;
  Secreto s;
  int rc = Leer(edicion, clave, &actual, &s);
  if (rc != PERFIL_OK) return rc;
  // The old password is checked inside the transaction, against the same secret that the update
  // replaces.
  if (!Verificar(s, Password(password_anterior, sizeof(RegistroDepartamento::password)))) return PERFIL_VERIFICAR;
  s.iteraciones = kIteraciones;
  if (!NuevoSecreto(nueva, &s)) return PERFIL_ESCRIBIR;
  {
    // `datos` is left alone: the stored record carries no password, so only the three secret
    // columns change.
    Sentencia st = Preparar(
        "UPDATE departamentos SET sal = ?3, hash = ?4, iteraciones = ?5 WHERE edicion = ?1 AND usuario = ?2");
    if (!st.ok()) return PERFIL_ABRIR;
    st.Entero(1, edicion);
    st.Texto(2, clave);
    st.Blob(3, s.sal, kTamSal);
    st.Blob(4, s.hash, kTamHash);
    st.Entero(5, s.iteraciones);
    rc = st.Paso();
    if (rc != SQLITE_DONE) return CodigoEscritura(rc);
  }
  return tx.Confirmar() ? PERFIL_OK : PERFIL_ESCRIBIR;
}

int DameListaDepartamentos(int edicion, int maximo, char* usuarios) {
  // A negative maximum must be refused because SQLite takes a negative LIMIT as no limit, and the
  // rows would run past the caller's buffer. Zero is valid even with a null buffer: no row comes
  // back and the result is 0.
  if (!EdicionValida(edicion) || maximo < 0 || (maximo > 0 && usuarios == nullptr)) return PERFIL_CLAVE;
  Sentencia st = Preparar("SELECT usuario FROM departamentos WHERE edicion = ?1 ORDER BY usuario LIMIT ?2");
  if (!st.ok()) return PERFIL_ABRIR;
  st.Entero(1, edicion);
  st.Entero(2, maximo);
  int n = 0, rc;
  while ((rc = st.Paso()) == SQLITE_ROW) {
    // Names lie one after another in fixed slots, name n at n * kTamUsuarioDepartamento, so the
    // caller provides `maximo` slots.
    PonCampo(usuarios + static_cast<size_t>(n) * kTamUsuarioDepartamento, kTamUsuarioDepartamento, st.ColTexto(0));
    ++n;
  }
  // When a step fails midway the error code replaces the count, though the first slots may already
  // be filled.
  return rc == SQLITE_DONE ? n : PERFIL_LEER;
}

int IsClient() { return 0; }
