// ConsultaFF against the FF stand-in: each option, the file of -a, exit
// statuses, syntax errors and a server that is not there.
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "tools/qvnq/tests/fondo.h"

namespace {

using qvn::test::BinPath;
using qvn::test::FileExists;
using qvn::test::InstallationTest;
using qvn::test::ReadFile;
using qvn::test::RunProgram;
using qvn::test::RunResult;
using qvn::test::WriteFile;
using qvnq_test::Fondo;

const std::string kUso =
    "ConsultaFF. Comando de consulta de datos a Quirven/FF\n"
    "Uso: ConsultaFF [-c ip:puerto | -a | -f aplicacion | -l aplicacion]\n"
    "     -c ip:puerto : Configura la conexion con Quirven/FF\n"
    "               -a : Devuelve la lista de aplicaciones en el fichero \"aplicacionesff.txt\"\n"
    "    -f aplicacion : Devuelve si hay ficheros en la aplicacion\n"
    "    -l aplicacion : Devuelve la lista de ficheros de la aplicaci\xf3n\n";

class ConsultaFF : public InstallationTest {
 protected:
  // Starts the stand-in with `configuracion`.
  void ArrancaFF(const std::string& configuracion) {
    WriteFile(inst_.path("cfg/ff.cfg"), configuracion);
    ff_ = std::make_unique<Fondo>(
        std::vector<std::string>{BinPath("ffstub"), inst_.path("cfg/ff.cfg"), inst_.path("log/ff.diario")},
        inst_.path("log/ff.out"));
    ASSERT_TRUE(ff_->EsperarTexto("LISTO", 30000));
  }
  // Runs ConsultaFF with the working directory `dir` (the installation's
  // home by default).
  RunResult Consulta(const std::vector<std::string>& args, std::string dir = "") {
    // -a writes its file by a relative name, so the directory entered here is where the test must
    // look for it. Quoting each argument lets an empty one through as a real argument.
    if (dir.empty()) dir = inst_.home();
    std::string orden = "cd '" + dir + "' && exec '" + BinPath("ConsultaFF") + "'";
    for (const auto& a : args) orden += " '" + a + "'";
    return RunProgram({"/bin/sh", "-c", orden});
  }
  std::unique_ptr<Fondo> ff_;
};

TEST_F(ConsultaFF, AnswersEachOptionFromTheServer) {
  ArrancaFF(
      "aplicacion FFA\naplicacion NOMINAS\naplicacion FFC\n"
      "pendientes NOMINAS 3\n"
      "fichero NOMINAS /datos/n1\nfichero NOMINAS /datos/n2\n");
  auto r = Consulta({"-a"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Aplicaciones obtenidas correctamente\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(inst_.path("aplicacionesff.txt")), "FFA\nNOMINAS\nFFC\n");

  // With -f the exit status is the count itself, so the 3 pending files of NOMINAS give 3 and an
  // application with none gives 0. Only the first argument selects the action: the -a after "-L
  // NOMINAS" is ignored, and a first argument without a dash ends with 0 before any query.
  const struct {
    std::vector<std::string> args;
    int salida;
    std::string out;
    std::string err;  // part of the error stream
  } casos[] = {
      {{"-f", "NOMINAS"}, 3, "", ""},
      {{"-F", "NOMINAS"}, 3, "", ""},
      {{"-f", "VACIA"}, 0, "", ""},
      {{"-l", "NOMINAS"}, 0, "/datos/n1\n/datos/n2\n", ""},
      {{"-L", "NOMINAS", "-a"}, 0, "/datos/n1\n/datos/n2\n", ""},
      {{"-l", "VACIA"}, 0, "", "No hay ficheros en la aplicaci\xf3n\n"},
      {{"sin-guion", "-a"}, 0, "", ""},
  };
  for (const auto& c : casos) {
    r = Consulta(c.args);
    EXPECT_EQ(r.exit_code, c.salida) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    // An empty `err` is found in any text, so those rows say nothing about the error stream.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << " " << r.err;
  }
}

TEST_F(ConsultaFF, NoApplicationsGivesAnEmptyFile) {
  ArrancaFF("# nada\n");
  // Old content makes the truncation visible. Zero applications is a valid answer, as only a
  // negative count is an error, so the file is emptied and the status is 0.
  WriteFile(inst_.path("aplicacionesff.txt"), "VIEJA\n");
  const auto r = Consulta({"-a"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(inst_.path("aplicacionesff.txt")), "");
}

TEST_F(ConsultaFF, FailuresOfTheServerAndOfTheListFile) {
  // No server: every query fails; -a leaves no file.
  auto r = Consulta({"-a"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("No se han encontrado aplicaciones\n"), std::string::npos) << r.err;
  // The server is asked before the file is opened, so a failed query creates nothing.
  EXPECT_FALSE(FileExists(inst_.path("aplicacionesff.txt")));
  r = Consulta({"-f", "NOMINAS"});
  // -f and -l return the client's error code as it is, and the system keeps only its low eight
  // bits: a -1 would show as 255.
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Error al intentar saber si hay ficheros pendientes\n"), std::string::npos) << r.err;
  r = Consulta({"-l", "NOMINAS"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Error al intentar obtener los ficheros\n"), std::string::npos) << r.err;

  // The server refuses a list.
  ArrancaFF("aplicacion FFA\nfalla 252 negativo\n");
  r = Consulta({"-l", "FFA"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Error al intentar obtener los ficheros\n"), std::string::npos) << r.err;

  // The list file cannot be created: a directory stands in its place.
  ASSERT_EQ(RunProgram({"/bin/mkdir", inst_.path("aplicacionesff.txt")}).exit_code, 0);
  r = Consulta({"-a"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("No se puede crear aplicacionesff.txt: Is a directory\n"), std::string::npos) << r.err;
}

TEST_F(ConsultaFF, SetsTheServerAddress) {
  auto r = Consulta({"-c", "10.1.2.3:7000"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(inst_.path("tmp/colas/dominio")), "300 10.1.2.3:7000\n");
  // The address holds at most 19 characters: a longer one is refused
  // naming the limit, never cut to another port, and the stored one stays.
  r = Consulta({"-C", "192.168.100.200:65535"});
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_NE(r.err.find("-c (direccion): hasta 19 bytes (21 dados)"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(inst_.path("tmp/colas/dominio")), "300 10.1.2.3:7000\n");
  // An address no module could reach is refused with its reason.
  const struct {
    const char* direccion;
    const char* motivo;
  } malas[] = {
      {"10.1.2.3:0", "puerto no valido: '0' (de 1 a 65535)"},
      {"10.1.2.3:65536", "puerto no valido: '65536' (de 1 a 65535)"},
      {"10.1.2.3:", "puerto no valido: '' (de 1 a 65535)"},
      {"10.1.2.3", "falta el puerto (ip:puerto)"},
      {"", "falta la direccion (ip:puerto)"},
      {":7000", "falta la direccion (ip:puerto)"},
      {"a b:1", "direccion con blancos o caracteres de control: a b"},
  };
  for (const auto& m : malas) {
    r = Consulta({"-c", m.direccion});
    EXPECT_EQ(r.exit_code, 255) << m.direccion;
    // Exact match: a bad address gives its reason alone, without the usage text that follows a
    // syntax error.
    EXPECT_EQ(r.err, std::string("No se puede configurar la conexi\xf3n con Quirven/FF: ") + m.motivo + "\n")
        << m.direccion;
    EXPECT_EQ(ReadFile(inst_.path("tmp/colas/dominio")), "300 10.1.2.3:7000\n") << m.direccion;
  }
}

TEST_F(ConsultaFF, SyntaxErrorsExit255WithUsage) {
  const struct {
    std::vector<std::string> args;
    std::string mensaje;
  } casos[] = {
      {{}, "No se ha recibido ning\xfan par\xe1metro\n"},
      {{"-c"}, "Falta la direcci\xf3n\n"},
      {{"-f"}, "Falta el nombre de la aplicaci\xf3n\n"},
      {{"-l"}, "Falta el nombre de la aplicaci\xf3n\n"},
      {{"-x", "algo"}, "Par\xe1metro -x no reconocido\n"},
  };
  for (const auto& c : casos) {
    const auto r = Consulta(c.args);
    EXPECT_EQ(r.exit_code, 255) << c.mensaje;
    // Comparing the whole stream also shows that start-up, which runs before the arguments are
    // checked, adds no message of its own.
    EXPECT_EQ(r.err, c.mensaje + kUso);
  }
}

}  // namespace
