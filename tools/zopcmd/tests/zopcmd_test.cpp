// zopcmd end to end: syntax, no server, and against qvnq playing the
// management server.
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "common/testkit/testkit.h"
#include "tools/qvnq/tests/fondo.h"

namespace {

using qvn::test::BinPath;
using qvn::test::InstallationTest;
using qvn::test::RunProgram;
using qvnq_test::Fondo;

// Hex of a 120-byte notice: presentation, state, text and big-endian result.
std::string Aviso(const std::string& estado, const std::string& texto, int resultado) {
  std::string b(120, '\0');
  b.replace(0, 4, "PRES");
  b.replace(59, estado.size(), estado);
  b.replace(83, texto.size(), texto);
  const unsigned r = static_cast<unsigned>(resultado);
  b[116] = static_cast<char>(r >> 24);
  b[117] = static_cast<char>(r >> 16);
  b[118] = static_cast<char>(r >> 8);
  b[119] = static_cast<char>(r);
  return qvn::test::Hex(b);
}

std::vector<std::string> Ficheros(const std::string& dir) {
  std::vector<std::string> r;
  const auto res = RunProgram({"/bin/ls", "-A", dir});
  std::string linea;
  for (char c : res.out) {
    if (c == '\n') {
      if (!linea.empty() && linea[0] == 'q') r.push_back(linea);
      linea.clear();
    } else {
      linea += c;
    }
  }
  return r;
}

class Zopcmd : public InstallationTest {
 protected:
  std::string Colas() const { return inst_.path("tmp/colas"); }
};

TEST_F(Zopcmd, SyntaxErrorsExit50WithUsage) {
  const struct {
    std::vector<std::string> args;
    const char* mensaje;
  } casos[] = {
      {{}, "zopcmd: Error - falta operacion"},
      {{"-p", "PRES"}, "zopcmd: Error - falta operacion"},
      {{"-o", "LoadE"}, "zopcmd: Error - falta presentacion"},
      {{"-o", "LoadE", "-p"}, "zopcmd: Error - falta presentacion"},
      {{"-o", "LoadE", "-p", ""}, "zopcmd: Error - presentacion vacia (-p sin identificador)"},
      {{"-o", "LoadE", "-p", "  "}, "zopcmd: Error - presentacion vacia (-p sin identificador)"},
      {{"-p", "PRES", "-o"}, "zopcmd: Error - falta operacion"},
      {{"-o", "LoadE", "-p", "P", "-x"}, "zopcmd: Opcion ilegal -- x"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> argv{BinPath("zopcmd")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 50) << c.mensaje;
    EXPECT_EQ(r.err.rfind(c.mensaje, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nUso   :    zopcmd -o <operacion> -p <presentacion> [-v] [-w]\n"),
              std::string::npos);
  }
}

TEST_F(Zopcmd, NoServerGives51AndTheTableText) {
  const auto r = RunProgram({BinPath("zopcmd"), "-o", "LoadE", "-p", "PRES", "-v", "-w"});
  EXPECT_EQ(r.exit_code, 51);
  const std::string ultima = "Resultado = 51 - Sistema QUIrven/G no iniciado o no accesible\n";
  ASSERT_GE(r.out.size(), ultima.size());
  EXPECT_EQ(r.out.substr(r.out.size() - ultima.size()), ultima);
  EXPECT_NE(r.out.find("Peticion = LoadE PRES WAIT\n"), std::string::npos);
  // Why, on the error stream, with or without -v.
  const auto s = RunProgram({BinPath("zopcmd"), "-o", "LoadE", "-p", "PRES"});
  EXPECT_EQ(s.exit_code, 51);
  for (const auto& x : {r, s}) {
    EXPECT_NE(x.err.find("zopcmd: servidor de gestion no accesible: La cola 79 no responde: ningun proceso vivo "
                         "atiende q79.0 en " +
                         Colas() + "; arranque antes quien la atiende (el servidor de gestion, quirveng)\n"),
              std::string::npos)
        << x.err;
  }
}

// Its output is messages alone: the name it sends, stored in Latin-1, is
// echoed in the locale's set to a pipe as to a terminal.
TEST_F(Zopcmd, EchoesTheNameInTheLocalesSet) {
  const struct {
    const char* locale;
    std::string tecleado;
    std::string eco;
  } casos[] = {
      {"C.UTF-8", "N\xC3\x93MINA", "Peticion = Send N\xC3\x93MINA NOWAIT\n"},
      {"C", "N\xD3MINA", "Peticion = Send N\xD3MINA NOWAIT\n"},
  };
  for (const auto& c : casos) {
    const auto r = RunProgram({BinPath("zopcmd"), "-o", "Send", "-p", c.tecleado, "-v"}, "",
                              {std::string("LC_ALL=") + c.locale});
    EXPECT_EQ(r.exit_code, 51) << c.locale;
    EXPECT_NE(r.out.find(c.eco), std::string::npos) << c.locale << ": " << r.out;
  }
}

// Under a home that is no installation (mistyped, or relative to the
// directory it runs in) the server cannot be found: 51 as before, a line
// naming that home and where the profiles were looked for, and no queue
// directory made there.
TEST_F(Zopcmd, AHomeWithoutCfgGives51NamingItAndMakesNoQueues) {
  const struct {
    const char* nombre;
    std::string home;
    std::string abs;
  } casos[] = {
      {"mistyped", inst_.path("QVN"), inst_.path("QVN")},
      {"relative", "." + inst_.home(), inst_.path("bin") + inst_.home()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -o LoadE -p PRES -w", inst_.path("bin"),
                               BinPath("zopcmd")},
                              "", {"QVN_HOME=" + c.home, "QVN_DATA=", "QVN_COLAS_DIR="});
    EXPECT_EQ(r.exit_code, 51);
    EXPECT_NE(r.err.find("No hay instalacion en " + c.abs + " (QVN_HOME=" + c.home), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(" + c.abs + "/cfg/perfiles.db)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zopcmd: servidor de gestion no accesible"), std::string::npos) << r.err;
    EXPECT_FALSE(qvn::test::FileExists(c.abs + "/tmp")) << r.err;
  }
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("bin/tmp")));
  EXPECT_FALSE(qvn::test::FileExists(Colas()));
}

// The server's queue file is another account's, with its process alive (it
// bound it while the directory was open to others): the request is not
// sent to it; 51, and the line names the file and its owner.
TEST_F(Zopcmd, AnotherAccountsServerQueueIsNotSentTo) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  ASSERT_EQ(::mkdir(Colas().c_str(), 0700), 0);
  qvn::test::ColaDeOtraCuenta ajena(Colas(), "q79.0");
  ASSERT_TRUE(ajena.Lista());
  const auto r = RunProgram({BinPath("zopcmd"), "-o", "LoadE", "-p", "PRES", "-w"});
  EXPECT_EQ(r.exit_code, 51);
  EXPECT_NE(r.err.find("Fichero de cola " + ajena.Ruta() + " de otro usuario: es de nobody (uid 65534)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zopcmd: servidor de gestion no accesible (linea anterior)\n"), std::string::npos) << r.err;
  EXPECT_EQ(ajena.Terminar(), 0);
  EXPECT_TRUE(qvn::test::FileExists(ajena.Ruta()));
}

TEST_F(Zopcmd, MisspeltRequestGives50AndTouchesNoQueue) {
  for (const char* op : {"LOADE", "Loade", "Unload"}) {
    const auto r = RunProgram({BinPath("zopcmd"), "-o", op, "-p", "PRES", "-v"});
    EXPECT_EQ(r.exit_code, 50) << op;
    EXPECT_NE(r.out.find("Resultado = 50 - Sintaxis incorrecta\n"), std::string::npos);
    // The refusal says what is wrong.
    EXPECT_NE(r.err.find(std::string("zopcmd: operacion desconocida: ") + op + " (InitE, LoadE, Send"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(Ficheros(Colas()).empty());
  // An identifier longer than the request's field would act on a cut one.
  for (const std::string& id : {std::string(27, 'P'), std::string(80, 'Q')}) {
    const auto r = RunProgram({BinPath("zopcmd"), "-o", "LoadE", "-p", id, "-v", "-w"});
    EXPECT_EQ(r.exit_code, 50) << id;
    EXPECT_NE(r.out.find("Resultado = 50 - Sintaxis incorrecta\n"), std::string::npos);
    EXPECT_NE(r.err.find("zopcmd: -p (presentacion): hasta 26 bytes (" + std::to_string(id.size()) + " dados)"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(Ficheros(Colas()).empty());
}

TEST_F(Zopcmd, LoadEWaitsUntilCargadaAndReleasesWithItsInstance) {
  Fondo servidor({BinPath("qvnq"), "serve", "79", "-t", "60000", "-e",
                  "on 100 reply 112 " + Aviso("CARGANDO", "cargando", 0) +
                      "; on 100 reply 112 " + Aviso("CARGADA", "ok", 0) + "; on 110 exit 0"},
                 inst_.path("qvnq.out"));
  ASSERT_TRUE(servidor.EsperarTexto("READY 79.0"));
  const auto r = RunProgram({BinPath("zopcmd"), "-w", "-o", "LoadE", "-p", "PRES", "-v"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Estado = CARGANDO(cargando)\nEstado = CARGADA(ok)\n"), std::string::npos);
  EXPECT_EQ(servidor.Esperar(), 0);
  const std::string salida = servidor.Salida();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(salida, m, std::regex("type=100 name=LoadE from=77\\.(\\d+) len=64 body=([0-9a-f]+)")))
      << salida;
  const int instancia = std::stoi(m[1].str());
  char be[9];
  std::snprintf(be, sizeof be, "%08x", instancia);
  EXPECT_EQ(m[2].str().substr(120, 8), be);
  EXPECT_EQ(m[2].str().substr(0, 10), "5052455300");  // "PRES"
  ASSERT_TRUE(std::regex_search(salida, m, std::regex("type=110 name=LiberaE from=77\\.(\\d+) len=64 body=([0-9a-f]+)")));
  EXPECT_EQ(std::stoi(m[1].str()), instancia);
  EXPECT_EQ(m[2].str().substr(120, 8), be);
  EXPECT_NE(r.out.find("[Id=" + std::to_string(__builtin_bswap32(instancia)) + "][PPRES]\n"),
            std::string::npos);
  // A request that went well writes nothing on the error stream.
  EXPECT_EQ(r.err, "");
}

TEST_F(Zopcmd, FinalNoticeResultBecomesTheExitStatus) {
  // The exit status is the result's absolute value; a failure whose low 8
  // bits are 0 must not read as success.
  const struct {
    int resultado;
    int salida;
  } casos[] = {{87, 87}, {-201, 201}, {256, 255}, {0, 0}};
  for (const auto& c : casos) {
    Fondo servidor({BinPath("qvnq"), "serve", "79", "-t", "60000", "-e",
                    "on 102 reply 112 " + Aviso("TRANSMITIENDO", "", 0) + "; on 102 reply 112 " +
                        Aviso("_FIN", "", c.resultado) + "; on 110 exit 0"},
                   inst_.path("qvnq" + std::to_string(c.resultado) + ".out"));
    ASSERT_TRUE(servidor.EsperarTexto("READY 79.0"));
    // Option letters in either case, wait flag first.
    const auto r = RunProgram({BinPath("zopcmd"), "-W", "-O", "Send", "-P", "PRES"});
    EXPECT_EQ(r.exit_code, c.salida) << c.resultado;
    // Without -v nothing is printed, on either stream.
    EXPECT_EQ(r.out + r.err, "") << c.resultado;
    EXPECT_EQ(servidor.Esperar(), 0) << c.resultado;
  }
}

// Without waiting the request is only sent; the request's line goes to the
// standard output with -v alone.
TEST_F(Zopcmd, WithoutWaitingOnlyVerbosePrints) {
  for (const bool verboso : {false, true}) {
    Fondo servidor({BinPath("qvnq"), "serve", "79", "-t", "60000", "-e", "on 100 exit 0"},
                   inst_.path(verboso ? "qvnq_v.out" : "qvnq.out"));
    ASSERT_TRUE(servidor.EsperarTexto("READY 79.0"));
    std::vector<std::string> args = {BinPath("zopcmd"), "-o", "LoadE", "-p", "PRES"};
    if (verboso) args.push_back("-v");
    const auto r = RunProgram(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(servidor.Esperar(), 0);
    if (verboso) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("[Id=0][PPRES]\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Peticion = LoadE PRES NOWAIT\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out + r.err, "");
    }
  }
}

TEST_F(Zopcmd, ServerDyingWhileWaitedForGives53) {
  Fondo servidor({BinPath("qvnq"), "serve", "79", "-e", "on 100 exit 0"},
                 inst_.path("qvnq.out"));
  ASSERT_TRUE(servidor.EsperarTexto("READY 79.0"));
  const auto r = RunProgram({BinPath("zopcmd"), "-o", "LoadE", "-p", "PRES", "-w"}, "", {}, 10000);
  EXPECT_EQ(r.exit_code, 53);
}

}  // namespace
