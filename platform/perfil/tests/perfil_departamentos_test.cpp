// Departments: salted password hashes, login, password change and listing.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::InstallationTest;
using qvn::test::ReadFile;

// Builds a zeroed record. A user name as long as the field or longer is cut to its width and left
// without a NUL, while password and sesiones must fit with theirs, as strcpy does not check.
RegistroDepartamento Dep(const char* usuario, const char* password, unsigned char permisos, const char* sesiones) {
  RegistroDepartamento d;
  memset(&d, 0, sizeof d);
  memcpy(d.usuario, usuario, std::min(strlen(usuario), sizeof d.usuario));
  strcpy(d.password, password);
  d.permisos = permisos;
  strcpy(d.sesiones, sesiones);
  return d;
}

class DepartamentosTest : public InstallationTest {};

// Covers adding, the stored bytes and login. The user name is matched without regard to case or
// surrounding blanks, the password exactly.
TEST_F(DepartamentosTest, PasswordIsStoredOnlyAsAHashAndNeverHandedBack) {
  RegistroDepartamento d = Dep("CONTABILIDAD", "Clave-Secreta-99", 13, "S1;ABC*");
  ASSERT_EQ(AnadeDepartamento(kEdicionProtocolo, &d), 0);
  EXPECT_EQ(AnadeDepartamento(kEdicionProtocolo, &d), PERFIL_EXISTE);

  // Neither the database nor its write-ahead log holds the password.
  std::string bd = ReadFile(inst_.path("cfg/perfiles.db")) + ReadFile(inst_.path("cfg/perfiles.db-wal"));
  // Finding the user name shows that the record is in the bytes read; without this, the missing
  // password would prove nothing.
  EXPECT_NE(bd.find("CONTABILIDAD"), std::string::npos);
  EXPECT_EQ(bd.find("Clave-Secreta-99"), std::string::npos);

  struct Caso {
    const char* usuario;
    const char* password;
    int esperado;
  } casos[] = {
      {"CONTABILIDAD", "Clave-Secreta-99", 0},
      {" contabilidad ", "", 0},              // no password: a plain lookup
      {"CONTABILIDAD", "clave-secreta-99", PERFIL_VERIFICAR},
      {"CONTABILIDAD", "Clave-Secreta-9", PERFIL_VERIFICAR},
      {"OTRO", "Clave-Secreta-99", PERFIL_NO_EXISTE},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.usuario) + "/" + c.password);
    // Permissions and sessions start empty, so the values checked after a login can only come from
    // the store.
    RegistroDepartamento l = Dep(c.usuario, c.password, 0, "");
    EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &l), c.esperado);
    if (c.esperado == 0) {
      EXPECT_STREQ(l.usuario, "CONTABILIDAD");
      EXPECT_EQ(l.password[0], '\0');
      EXPECT_EQ(l.permisos, 13);
      EXPECT_STREQ(l.sesiones, "S1;ABC*");
    }
  }
  // The editions keep separate departments.
  RegistroDepartamento g = Dep("CONTABILIDAD", "", 0, "");
  EXPECT_EQ(DepartamentoLogin(kEdicionGestion, &g), PERFIL_NO_EXISTE);
  // 7 is neither edition, and is refused as a bad key instead of reported as not found.
  EXPECT_EQ(DepartamentoLogin(7, &g), PERFIL_CLAVE);
}

TEST_F(DepartamentosTest, PasswordChangeNeedsTheOldPassword) {
  RegistroDepartamento d = Dep("U1", "vieja", 1, "S1");
  ASSERT_EQ(AnadeDepartamento(kEdicionGestion, &d), 0);
  // Three refusals: a wrong old password, an unknown user, and the right user in the other
  // edition. The login that follows shows that none of them changed the password.
  EXPECT_EQ(ModificaPassword(kEdicionGestion, "U1", "mala", "nueva"), PERFIL_VERIFICAR);
  EXPECT_EQ(ModificaPassword(kEdicionGestion, "U2", "vieja", "nueva"), PERFIL_NO_EXISTE);
  EXPECT_EQ(ModificaPassword(kEdicionProtocolo, "U1", "vieja", "nueva"), PERFIL_NO_EXISTE);
  RegistroDepartamento l = Dep("U1", "vieja", 0, "");
  ASSERT_EQ(DepartamentoLogin(kEdicionGestion, &l), 0);

  ASSERT_EQ(ModificaPassword(kEdicionGestion, "U1", "vieja", "nueva"), 0);
  // The record is built anew for each login, because a successful one blanks the password and an
  // empty password is a plain lookup, which would succeed without testing anything.
  l = Dep("U1", "vieja", 0, "");
  EXPECT_EQ(DepartamentoLogin(kEdicionGestion, &l), PERFIL_VERIFICAR);
  l = Dep("U1", "nueva", 0, "");
  EXPECT_EQ(DepartamentoLogin(kEdicionGestion, &l), 0);
}

TEST_F(DepartamentosTest, ModifyKeepsTheHashWhenNoNewPasswordIsGiven) {
  RegistroDepartamento d = Dep("U1", "secreto", 1, "S1");
  ASSERT_EQ(AnadeDepartamento(kEdicionProtocolo, &d), 0);

  RegistroDepartamento clave = Dep("U1", "", 0, "");
  // A password of blanks only counts as none given, so the stored hash stays while permissions and
  // sessions are replaced.
  RegistroDepartamento nuevo = Dep("U1", "   ", 5, "S2;S3");
  ASSERT_EQ(ModificaDepartamento(kEdicionProtocolo, &clave, &nuevo), 0);
  RegistroDepartamento l = Dep("U1", "secreto", 0, "");
  ASSERT_EQ(DepartamentoLogin(kEdicionProtocolo, &l), 0);
  EXPECT_EQ(l.permisos, 5);
  EXPECT_STREQ(l.sesiones, "S2;S3");

  // A new password replaces it; a new user name renames the department.
  nuevo = Dep("U9", "otra", 3, "S4");
  // The first record says which department to change, the second what it becomes: U1 turns into U9
  // with a new password in one call.
  ASSERT_EQ(ModificaDepartamento(kEdicionProtocolo, &clave, &nuevo), 0);
  l = Dep("U1", "", 0, "");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &l), PERFIL_NO_EXISTE);
  // The old password must not survive the rename.
  l = Dep("U9", "secreto", 0, "");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &l), PERFIL_VERIFICAR);
  l = Dep("U9", "otra", 0, "");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &l), 0);

  // Renaming onto an existing user, and modifying a missing one, fail.
  RegistroDepartamento otro = Dep("U2", "x", 1, "");
  ASSERT_EQ(AnadeDepartamento(kEdicionProtocolo, &otro), 0);
  RegistroDepartamento a_u2 = Dep("U2", "", 1, "");
  RegistroDepartamento u9 = Dep("U9", "", 0, "");
  // U2 is taken, so U9 keeps its name; it is still found under it when deleted below.
  EXPECT_EQ(ModificaDepartamento(kEdicionProtocolo, &u9, &a_u2), PERFIL_EXISTE);
  // The key still says U1, which ceased to exist with the rename above.
  EXPECT_EQ(ModificaDepartamento(kEdicionProtocolo, &clave, &nuevo), PERFIL_NO_EXISTE);

  // A null new record deletes.
  ASSERT_EQ(ModificaDepartamento(kEdicionProtocolo, &u9, nullptr), 0);
  // Deleting again finds nothing, which confirms that the null record removed U9.
  EXPECT_EQ(EliminaDepartamento(kEdicionProtocolo, &u9), PERFIL_NO_EXISTE);
  ASSERT_EQ(EliminaDepartamento(kEdicionProtocolo, &otro), 0);
}

TEST_F(DepartamentosTest, ListAndUnsafeNames) {
  // The list comes back as fixed slots of kTamUsuarioDepartamento bytes, one NUL-terminated name
  // in each.
  char usuarios[kMaxDepartamentos * kTamUsuarioDepartamento];
  EXPECT_EQ(DameListaDepartamentos(kEdicionGestion, kMaxDepartamentos, usuarios), 0);
  for (const char* u : {"ZETA", "ALFA", "MEDIO"}) {
    RegistroDepartamento d = Dep(u, "p", 1, "");
    ASSERT_EQ(AnadeDepartamento(kEdicionGestion, &d), 0);
  }
  // A department of the other edition, which must not raise the count of 3 below.
  RegistroDepartamento p = Dep("SOLO_P", "p", 1, "");
  ASSERT_EQ(AnadeDepartamento(kEdicionProtocolo, &p), 0);

  ASSERT_EQ(DameListaDepartamentos(kEdicionGestion, kMaxDepartamentos, usuarios), 3);
  // Names come sorted, not in the order added (ZETA went in first), and start 25 bytes apart.
  EXPECT_STREQ(usuarios, "ALFA");
  EXPECT_STREQ(usuarios + 25, "MEDIO");
  EXPECT_STREQ(usuarios + 50, "ZETA");
  // The second argument caps the names returned: 2 of the 3 here.
  EXPECT_EQ(DameListaDepartamentos(kEdicionGestion, 2, usuarios), 2);

  // Refused names: one with a control character, an empty one, one of blanks only, and one of 25
  // characters, which would leave no room for the NUL in a 25-byte slot.
  for (const char* malo : {"A\nB", "", "   ", "USUARIO_DEMASIADO_LARGO_X"}) {
    SCOPED_TRACE(malo);
    RegistroDepartamento d = Dep(malo, "p", 1, "");
    EXPECT_EQ(AnadeDepartamento(kEdicionGestion, &d), PERFIL_CLAVE);
  }
  // The session list is checked too: a line feed in it refuses the whole record, even under a
  // valid name.
  RegistroDepartamento s = Dep("BUENO", "p", 1, "S1;\nMAL");
  EXPECT_EQ(AnadeDepartamento(kEdicionGestion, &s), PERFIL_CLAVE);
  EXPECT_EQ(IsClient(), 0);
}

}  // namespace
