// The department commands as real programs over one installation's store.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/perfil/almacen.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::BinPath;
using qvn::test::InstallationTest;
using qvn::test::ReadFile;
using qvn::test::RunProgram;
using qvn::test::RunResult;

RunResult Ejecuta(const std::vector<std::string>& argv, const std::string& entrada = "") {
  std::vector<std::string> a = argv;
  a[0] = BinPath(a[0]);
  return RunProgram(a, entrada);
}

RegistroDepartamento Lee(int edicion, const char* usuario) {
  RegistroDepartamento r{};
  strcpy(r.usuario, usuario);
  EXPECT_EQ(DepartamentoLogin(edicion, &r), 0) << usuario;
  return r;
}

// Every byte of the installation's profile store files.
std::string Almacen(const qvn::test::Installation& inst) {
  std::string todo;
  DIR* d = opendir(inst.path("cfg").c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') todo += ReadFile(inst.path("cfg/") + e->d_name);
  closedir(d);
  return todo;
}

class DepartamentosTest : public InstallationTest {};

// A wrong old password is named as such with or without a new one, and a
// change that cannot be saved leaves the password too as it was: password,
// sessions and permissions go in one save.
TEST_F(DepartamentosTest, ModifyIsOneSaveAfterTheOldPassword) {
  ASSERT_EQ(Ejecuta({"depins", "-uDEP1", "-sS1", "-wclave", "-m3"}).exit_code, 0);
  const auto password = [](const char* p) {
    RegistroDepartamento d{};
    strcpy(d.usuario, "DEP1");
    strcpy(d.password, p);
    return DepartamentoLogin(kEdicionProtocolo, &d);
  };
  RunResult r = Ejecuta({"depmod", "-uDEP1", "-omala", "-sS2"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "Error. La password anterior no es la del usuario: el departamento no se ha modificado.\n");
  EXPECT_STREQ(Lee(kEdicionProtocolo, "DEP1").sesiones, "S1");

  // Stored sessions the store no longer takes (a control byte): the save
  // of the record is refused, and with it the new password.
  RegistroDepartamento d = Lee(kEdicionProtocolo, "DEP1");
  d.sesiones[1] = '\x85';
  {
    perfil::Sentencia st = perfil::Preparar("UPDATE departamentos SET datos = ?2 WHERE edicion = ?1 AND usuario = 'DEP1'");
    ASSERT_TRUE(st.ok());
    st.Entero(1, kEdicionProtocolo);
    st.Blob(2, &d, sizeof d);
    ASSERT_EQ(st.Paso(), SQLITE_DONE);
  }
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"depmod", "-uDEP1", "-oclave", "-wnueva"},
        std::vector<std::string>{"depmod", "-uDEP1", "-oclave", "-wnueva", "-m5"}}) {
    r = Ejecuta(argv);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Ha habido un error al modificar el departamento.\nPor favor verifique los permisos de los ficheros.\n");
    EXPECT_EQ(password("clave"), PERFIL_OK);
    EXPECT_EQ(password("nueva"), PERFIL_VERIFICAR);
    EXPECT_EQ(Lee(kEdicionProtocolo, "DEP1").permisos, 3);
  }
  // Given sessions the store takes, all three change together.
  r = Ejecuta({"depmod", "-uDEP1", "-oclave", "-wnueva", "-sS3", "-m5"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(password("nueva"), PERFIL_OK);
  d = Lee(kEdicionProtocolo, "DEP1");
  EXPECT_STREQ(d.sesiones, "S3");
  EXPECT_EQ(d.permisos, 5);
}

TEST_F(DepartamentosTest, InsertModifyListDelete) {
  RunResult r = Ejecuta({"depins", "-uDEP1", "-ss1;abc*", "-w-", "-m3"}, "clave-secreta\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "El departamento se ha incorporado a Quirven/P.\n");
  RegistroDepartamento d = Lee(kEdicionProtocolo, "DEP1");
  EXPECT_STREQ(d.sesiones, "S1;ABC*");
  EXPECT_EQ(d.permisos, 3);
  d.password[0] = '\0';
  strcpy(d.password, "clave-secreta");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &d), 0);  // the password read from stdin

  r = Ejecuta({"deplist", "-p"});
  EXPECT_NE(r.err.find("\t* Departamento/Usuario: DEP1\n\t* Sesiones: S1;ABC*\n\t* Permisos: 3\n"), std::string::npos)
      << r.err;

  r = Ejecuta({"depins", "-uDEP1", "-ss1", "-wotra", "-m3", "-g"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "Usuario DEP1 ya existe en Quirven/P.\nHa habido un error al insertar el departamento de Quirven/P.\n");
  RegistroDepartamento g{};
  strcpy(g.usuario, "DEP1");
  EXPECT_EQ(DepartamentoLogin(kEdicionGestion, &g), PERFIL_NO_EXISTE);  // nothing tried in G

  r = Ejecuta({"depins", "-UDEP2", "-SX*", "-Wpw2", "-M13", "-g", "ignorado"});
  EXPECT_EQ(r.err, "El departamento se ha incorporado a Quirven/P.\nEl departamento se ha incorporado a Quirven/G.\n");
  EXPECT_EQ(Lee(kEdicionGestion, "DEP2").permisos, 13);

  // Only the permissions change; sessions and password stay.
  r = Ejecuta({"depmod", "-uDEP1", "-m5"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "El Usuario o Departamento se ha modificado correctamente.\n");
  d = Lee(kEdicionProtocolo, "DEP1");
  EXPECT_EQ(d.permisos, 5);
  EXPECT_STREQ(d.sesiones, "S1;ABC*");
  strcpy(d.password, "clave-secreta");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &d), 0);

  // A new password needs the old one; both may come from stdin.
  // A wrong old password is named as such, fails, and changes nothing.
  r = Ejecuta({"depmod", "-uDEP1", "-o", "-w-", "-sOTRA"}, "mala\nnueva\n");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "Error. La password anterior no es la del usuario: la password no se ha modificado.\n");
  d = Lee(kEdicionProtocolo, "DEP1");
  EXPECT_STREQ(d.sesiones, "S1;ABC*");
  strcpy(d.password, "clave-secreta");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &d), 0);
  r = Ejecuta({"depmod", "-uDEP1", "-o-", "-w", "-sz9"}, "clave-secreta\nnueva\n");
  EXPECT_EQ(r.err, "El Usuario o Departamento se ha modificado correctamente.\n");
  d = Lee(kEdicionProtocolo, "DEP1");
  EXPECT_STREQ(d.sesiones, "Z9");
  strcpy(d.password, "nueva");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &d), 0);

  r = Ejecuta({"deplist", "-g", "-p"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string raya(68, '-');
  EXPECT_EQ(r.err,
            "-----------------------------------\n"
            "Departamentos/Usuarios de QUIrven/P\n"
            "-----------------------------------\n"
            "\t* Departamento/Usuario: DEP1\n\t* Sesiones: Z9\n\t* Permisos: 5\n" + raya + "\n"
            "\t* Departamento/Usuario: DEP2\n\t* Sesiones: X*\n\t* Permisos: 13\n" + raya + "\n"
            "Leidos un total de 2 Usuarios/Departamentos\n\n\n"
            "-----------------------------------\n"
            "Departamentos/Usuarios de QUIrven/G\n"
            "-----------------------------------\n"
            "\t* Departamento/Usuario: DEP2\n\t* Sesiones: X*\n\t* Permisos: 13\n" + raya + "\n"
            "Leidos un total de 1 Usuarios/Departamentos\n\n\n");

  r = Ejecuta({"depdel", "-uNOPE"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "Error. Usuario NOPE no existe en Quirven/P.\n");
  r = Ejecuta({"depmod", "-uNOPE", "-m2"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "Error. Usuario NOPE no existente.\n");
  r = Ejecuta({"depdel", "-uDEP2", "-g"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "El Usuario o Departamento se ha eliminado correctamente.\n");
  r = Ejecuta({"deplist", "-g"});
  EXPECT_NE(r.err.find("No existen Departamentos.\nLeidos un total de 0 Usuarios/Departamentos\n"), std::string::npos);

  // The store never holds a password text.
  const std::string almacen = Almacen(inst_);
  for (const char* p : {"clave-secreta", "nueva", "pw2"}) EXPECT_EQ(almacen.find(p), std::string::npos) << p;
}

// A user typed to depmod under a UTF-8 locale is found as the commands
// store it (Latin-1), or as an earlier build stored it (UTF-8); one found
// neither way is named as typed.
TEST_F(DepartamentosTest, DepmodFindsTheTypedUserAsStoredThenAsTyped) {
  for (const std::string usuario : {"DEP\xC9" "1", "DEP\xC3\x89" "2"}) {
    RegistroDepartamento d{};
    strcpy(d.usuario, usuario.c_str());
    strcpy(d.password, "clave");
    strcpy(d.sesiones, "S1");
    d.permisos = 3;
    ASSERT_EQ(AnadeDepartamento(kEdicionProtocolo, &d), PERFIL_OK);
  }
  const struct {
    std::string tecleado, guardado;
  } casos[] = {{"DEP\xC3\x89" "1", "DEP\xC9" "1"}, {"DEP\xC3\x89" "2", "DEP\xC3\x89" "2"}, {"DEP\xC3\x89" "3", ""}};
  for (const auto& c : casos) {
    const RunResult r = RunProgram({BinPath("depmod"), "-u" + c.tecleado, "-m5"}, "", {"LC_ALL=C.UTF-8"});
    if (c.guardado.empty()) {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.err, "Error. Usuario " + c.tecleado + " no existente.\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Lee(kEdicionProtocolo, c.guardado.c_str()).permisos, 5) << c.guardado;
  }
}

// A typed user longer than the field names no stored user, even one whose
// name is its first 24 characters: depdel and depmod find nothing and touch
// nothing.
TEST_F(DepartamentosTest, AUserLongerThanTheFieldIsNotCutToAnother) {
  const std::string guardado(24, 'U');
  ASSERT_EQ(Ejecuta({"depins", "-u" + guardado, "-sS1", "-wpw", "-m3"}).exit_code, 0);
  for (const char* orden : {"depdel", "depmod"}) {
    std::vector<std::string> argv = {orden, "-u" + guardado + "X"};
    if (std::string(orden) == "depmod") argv.push_back("-m5");
    const RunResult r = Ejecuta(argv);
    EXPECT_EQ(r.exit_code, 255) << orden << ": " << r.err;
    EXPECT_NE(r.err.find(guardado + "X"), std::string::npos) << r.err;
    EXPECT_EQ(Lee(kEdicionProtocolo, guardado.c_str()).permisos, 3) << orden;
  }
}

std::string Permisos(const std::string& valor) {
  return "Permisos no validos: '" + valor + "'. Valores: 1 a 5, o esos mas 8 (9 a 13) para Administrador Distribuido";
}

TEST_F(DepartamentosTest, SyntaxErrorsChangeNothing) {
  ASSERT_EQ(Ejecuta({"depins", "-uDEP1", "-sS1", "-wpw", "-m3"}).exit_code, 0);
  struct Caso {
    std::vector<std::string> argv;
    std::string entrada, mensaje;
  } casos[] = {
      {{"depins", "-uDEP9", "-sS1", "-m3"}, "", "Faltan parametros"},
      {{"depins", "-uDEP9", "-sS1", "-w", "-m3"}, "", "Faltan parametros"},  // nothing on stdin
      {{"depins", "-uDEP9", "-sS1", "-wpw"}, "", "Faltan parametros"},
      // Permissions that name no level (1 to 5, plus 8): the value and the
      // values taken.
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m0"}, "", Permisos("0")},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-mx"}, "", Permisos("x")},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m1x"}, "", Permisos("1x")},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m6"}, "", Permisos("6")},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m7"}, "", Permisos("7")},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m8"}, "", Permisos("8")},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m14"}, "", Permisos("14")},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m255"}, "", Permisos("255")},
      {{"depmod", "-uDEP1", "-sS2", "-m6"}, "", Permisos("6")},
      {{"depmod", "-uDEP1", "-sS2", "-m14"}, "", Permisos("14")},
      {{"depmod", "-uDEP1", "-m"}, "", Permisos("")},
      // Typed text that cannot be stored: the field and the character.
      {{"depins", "-uDEP\x1B", "-sS1", "-wpw", "-m3"}, "", "Usuario: caracter de control 0x1B (ESC) no admitido"},
      {{"depmod", "-uDEP1", "-sS\x85"}, "", "SesionesNew: caracter de control 0x85 no admitido"},
      // Text longer than its field: refused naming field and limit, never cut.
      {{"depins", "-u" + std::string(25, 'U'), "-sS1", "-wpw", "-m3"}, "", "Usuario: hasta 24 bytes (25 dados)"},
      {{"depins", "-uDEP9", "-s" + std::string(1000, 'S'), "-wpw", "-m3"}, "",
       "Sesiones: hasta 999 bytes (1000 dados)"},
      // A password longer than the record holds, typed or read: never cut.
      {{"depins", "-uDEP9", "-sS1", "-w" + std::string(50, 'p'), "-m3"}, "", "Password: hasta 49 bytes (50 dados)"},
      {{"depins", "-uDEP9", "-sS1", "-w-", "-m3"}, std::string(50, 'p') + "\n", "Password: hasta 49 bytes (50 dados)"},
      {{"depmod", "-uDEP1", "-o" + std::string(50, 'p'), "-wnueva"}, "", "PasswordOld: hasta 49 bytes (50 dados)"},
      {{"depmod", "-uDEP1", "-o-", "-w-"}, "pw\n" + std::string(50, 'p') + "\n",
       "PasswordNew: hasta 49 bytes (50 dados)"},
      {{"depins", "-uDEP9", "-sS1", "-wpw", "-m3", "-x"}, "", "Opcion ilegal -- x"},
      {{"depmod", "-uDEP1", "-wnueva"}, "", "Faltan parametros"},
      // A password of blanks is none to the store (a blank old one would go
      // unchecked): refused by depins and depmod alike, naming the field.
      {{"depmod", "-uDEP1", "-o   ", "-wnueva"}, "", "PasswordOld: solo blancos (una password ha de tener algun otro caracter)"},
      {{"depmod", "-uDEP1", "-opw", "-w  "}, "", "PasswordNew: solo blancos (una password ha de tener algun otro caracter)"},
      {{"depins", "-uDEP9", "-sS1", "-w   ", "-m3"}, "", "Password: solo blancos (una password ha de tener algun otro caracter)"},
      {{"depins", "-uDEP9", "-sS1", "-w-", "-m3"}, "  \n", "Password: solo blancos (una password ha de tener algun otro caracter)"},
      // A user the store would keep under another name, or none.
      {{"depins", "-uDEP9 ", "-sS1", "-wpw", "-m3"}, "", "Usuario: blancos al principio o al final ('DEP9 '): el nombre se guardaria sin ellos"},
      {{"depins", "-u DEP9", "-sS1", "-wpw", "-m3"}, "",
       "Usuario: blancos al principio o al final (' DEP9'): el nombre se guardaria sin ellos"},
      {{"depins", "-u  ", "-sS1", "-wpw", "-m3"}, "", "Usuario: en blanco"},
      {{"depmod", "-uDEP1"}, "", "Faltan parametros"},
      {{"depmod", "-m3"}, "", "Faltan parametros"},
      {{"deplist"}, "", "Faltan parametros"},
      {{"deplist", "-u"}, "", "Opcion ilegal -- u"},
      {{"depdel", "-g"}, "", "Faltan parametros"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.argv[0] + " " + c.mensaje);
    RunResult r = Ejecuta(c.argv, c.entrada);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind(c.argv[0] + ": " + c.mensaje + "\n\n" + c.argv[0] + ". Utilidad para ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Uso   :"), std::string::npos);
    EXPECT_NE(r.err.find("Siendo :\n"), std::string::npos);
  }
  RunResult r = Ejecuta({"depins", "-uDEP9", "-sS1", "-wpw", "-m0"});
  EXPECT_NE(r.err.find("\t\t5 = Habilitado, Operador, Administrador\n"), std::string::npos);
  char usuarios[kMaxDepartamentos * kTamUsuarioDepartamento];
  EXPECT_EQ(DameListaDepartamentos(kEdicionProtocolo, kMaxDepartamentos, usuarios), 1);
  EXPECT_EQ(DameListaDepartamentos(kEdicionGestion, kMaxDepartamentos, usuarios), 0);
  RegistroDepartamento d = Lee(kEdicionProtocolo, "DEP1");
  EXPECT_EQ(d.permisos, 3);
  EXPECT_STREQ(d.sesiones, "S1");
  strcpy(d.password, "pw");
  EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &d), 0);
}

// depins over a stored user, typed in any case or with blanks around it,
// or a blank user: each is refused with its reason, ends non-zero, and the
// store keeps every byte (the syntax cases of both commands are in
// SyntaxErrorsChangeNothing).
TEST_F(DepartamentosTest, RefusedInsertsEndNonZeroWithTheirReason) {
  ASSERT_EQ(Ejecuta({"depins", "-uOTRO", "-sS1", "-wclave", "-m3"}).exit_code, 0);
  const struct {
    std::vector<std::string> argv;
    int salida;
    std::string motivo;
  } casos[] = {
      {{"depins", "-p", "-uOTRO", "-sS2", "-wotra", "-m3"}, 255, "Usuario OTRO ya existe en Quirven/P.\n"},
      {{"depins", "-p", "-uotro", "-sS2", "-wotra", "-m3"}, 255, "Usuario OTRO ya existe en Quirven/P.\n"},
      {{"depins", "-g", "-uOtro", "-sS2", "-wotra", "-m3"}, 255, "Usuario OTRO ya existe en Quirven/P.\n"},
      {{"depins", "-p", "-uOTRO ", "-sS2", "-wotra", "-m3"}, 1, "depins: Usuario: blancos al principio o al final"},
      {{"depins", "-p", "-u  ", "-sS2", "-wotra", "-m3"}, 1, "depins: Usuario: en blanco"},
  };
  const std::string antes = Almacen(inst_);
  for (const auto& c : casos) {
    std::string args;
    for (const auto& a : c.argv) args += "[" + a + "]";
    const RunResult r = Ejecuta(c.argv);
    EXPECT_EQ(r.exit_code, c.salida) << args << r.err;
    EXPECT_NE(r.err.find(c.motivo), std::string::npos) << args << "\n" << r.err;
    EXPECT_TRUE(Almacen(inst_) == antes) << args;
  }
  // Inserted in P, refused in G: the run did not do what was asked.
  RegistroDepartamento g{};
  strcpy(g.usuario, "SOLOG");
  strcpy(g.password, "clave");
  strcpy(g.sesiones, "S1");
  g.permisos = 3;
  ASSERT_EQ(AnadeDepartamento(kEdicionGestion, &g), PERFIL_OK);
  const RunResult r = Ejecuta({"depins", "-g", "-uSOLOG", "-sS1", "-wclave", "-m3"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "El departamento se ha incorporado a Quirven/P.\nUsuario SOLOG ya existe en Quirven/G.\n"
                   "Ha habido un error al insertar el departamento de Quirven/G.\n");
}

// A change through a name typed in another case keeps the stored name.
TEST_F(DepartamentosTest, DepmodKeepsTheStoredNameWhateverCaseIsTyped) {
  ASSERT_EQ(Ejecuta({"depins", "-uOTRO", "-sS1", "-wclave", "-m3"}).exit_code, 0);
  const RunResult r = Ejecuta({"depmod", "-uotro", "-sS2", "-oclave", "-wnueva"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  char lista[64] = {};
  ASSERT_EQ(DameListaDepartamentos(kEdicionProtocolo, 1, lista), 1);
  EXPECT_STREQ(lista, "OTRO");
  RegistroDepartamento d = Lee(kEdicionProtocolo, "OTRO");
  EXPECT_STREQ(d.usuario, "OTRO");
  EXPECT_STREQ(d.sesiones, "S2");
}

}  // namespace
