// qvnq as other tests use it: serving with rules, sending, listening as a
// menu, fan-out, removal from outside, time-outs and bad command lines.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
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

class Qvnq : public InstallationTest {
 protected:
  std::string Salida(const char* nombre) { return inst_.path(nombre); }
};

TEST_F(Qvnq, ServeAnswersByRulesWithCountsAndEcho) {
  Fondo srv({BinPath("qvnq"), "serve", "86", "-t", "30000", "-e",
             "on 150 reply 150 {req:1:2}ff # echo two bytes; on 150/2 reply 151 -; on 3 exit 7"},
            Salida("srv.out"));
  ASSERT_TRUE(srv.EsperarTexto("READY 86.0"));
  auto r = RunProgram({BinPath("qvnq"), "send", "86", "150", "a1b2c3", "-r", "1", "-t", "30000"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("MSG type=150 name=ReadLocalP from=86.0 len=3 body=b2c3ff\n"),
            std::string::npos)
      << r.out;
  // The second 150 gets both rules' answers.
  r = RunProgram({BinPath("qvnq"), "send", "86", "150", "-r", "2", "-t", "30000", "-a", "75"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("SENT from=75."), std::string::npos);
  EXPECT_NE(r.out.find("MSG type=150 name=ReadLocalP from=86.0 len=3 body=0000ff\n"),
            std::string::npos);  // copies past the end of an empty body are zeros
  EXPECT_NE(r.out.find("MSG type=151 name=AddLocalP from=86.0 len=0 body=\n"), std::string::npos);
  r = RunProgram({BinPath("qvnq"), "send", "86", "3"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(srv.Esperar(), 7);
  const std::string s = srv.Salida();
  EXPECT_NE(s.find("MSG type=150 name=ReadLocalP from=77."), std::string::npos);
  EXPECT_NE(s.find("len=3 body=a1b2c3\n"), std::string::npos);
  EXPECT_NE(s.find("MSG type=3 name=Stop"), std::string::npos);
  EXPECT_NE(s.find("END exit rule\n"), std::string::npos);
}

TEST_F(Qvnq, StartSendAndFanOutToListeningMenus) {
  Fondo servidor({BinPath("qvnq"), "serve", "79", "-n", "1", "-t", "30000"}, Salida("79.out"));
  ASSERT_TRUE(servidor.EsperarTexto("READY 79.0"));
  Fondo menu1({BinPath("qvnq"), "listen", "-n", "1", "-t", "30000"}, Salida("m1.out"));
  Fondo menu2({BinPath("qvnq"), "listen", "-m", "79", "-n", "1", "-t", "30000"}, Salida("m2.out"));
  ASSERT_TRUE(menu1.EsperarTexto("READY 75."));
  ASSERT_TRUE(menu2.EsperarTexto("READY 75."));
  // An engine stand-in that speaks first, to the menus and then to the
  // server: the menus are attached to the server and end when it has gone,
  // so the notice goes out while the server is certainly still there.
  Fondo motor({BinPath("qvnq"), "serve", "78", "-t", "30000", "-e",
               "start send 75.* 108 aa; start send 79.0 26 0102"},
              Salida("78.out"));
  EXPECT_EQ(servidor.Esperar(), 0);
  EXPECT_NE(servidor.Salida().find("MSG type=26 name=A3P from=78.0 len=2 body=0102\n"),
            std::string::npos)
      << servidor.Salida();
  EXPECT_EQ(menu1.Esperar(), 0);
  EXPECT_EQ(menu2.Esperar(), 0);
  EXPECT_NE(menu1.Salida().find("MSG type=108 name=Notificacion from=78.0 len=1 body=aa\n"),
            std::string::npos);
  EXPECT_NE(menu2.Salida().find("MSG type=108"), std::string::npos);
  const auto r = RunProgram({BinPath("qvnq"), "send", "75.*", "108", "bb"});
  EXPECT_EQ(r.out, "SENT parties=0\n");
}

TEST_F(Qvnq, RemovalFromOutsideEndsTheServer) {
  Fondo srv({BinPath("qvnq"), "serve", "79"}, Salida("srv.out"));
  ASSERT_TRUE(srv.EsperarTexto("READY 79.0"));
  EXPECT_EQ(RunProgram({BinPath("qvnq"), "remove", "79"}).exit_code, 0);
  EXPECT_EQ(srv.Esperar(), 2);
  EXPECT_NE(srv.Salida().find("END receive failed\n"), std::string::npos);
  EXPECT_EQ(RunProgram({BinPath("qvnq"), "remove", "79.0"}).exit_code, 2);
}

TEST_F(Qvnq, TimeOutsAndMissingPeers) {
  auto r = RunProgram({BinPath("qvnq"), "serve", "79", "-t", "200"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("END timeout\n"), std::string::npos);
  r = RunProgram({BinPath("qvnq"), "send", "79", "100"});
  EXPECT_EQ(r.exit_code, 2);
  r = RunProgram({BinPath("qvnq"), "listen"});
  EXPECT_EQ(r.exit_code, 2);
}

// A queue directory that is refused (shared: sticky): serve's line says
// which directory it could not create its queue in.
TEST_F(Qvnq, ServeInARefusedDirectoryNamesIt) {
  const std::string compartido = inst_.path("compartido");
  ASSERT_EQ(::mkdir(compartido.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(compartido.c_str(), 01777), 0);
  const auto r = RunProgram({BinPath("qvnq"), "serve", "79", "-t", "200"}, "", {"QVN_COLAS_DIR=" + compartido});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("qvnq: cannot create queue 79 in " + compartido + "\n"), std::string::npos) << r.err;
}

// `wait` as the operator's start uses it after a crash: a file a killed
// owner left does not end it, a new owner does; without one it ends 3 at its
// bound (-t, else the start-up wait's setting), naming the queue.
TEST_F(Qvnq, WaitEndsOnlyForALiveOwner) {
  const std::string q = BinPath("qvnq");
  auto viejo = std::make_unique<Fondo>(std::vector<std::string>{q, "serve", "79"}, Salida("viejo.out"));
  ASSERT_TRUE(viejo->EsperarTexto("READY 79.0"));
  EXPECT_EQ(RunProgram({q, "wait", "79", "-t", "1"}).exit_code, 0);
  viejo.reset();  // kill -9: its q79.0 stays
  ASSERT_TRUE(qvn::test::FileExists(inst_.path("tmp/colas/q79.0")));

  struct Caso {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    const char* cola;
  } casos[] = {
      {{q, "wait", "79", "-t", "300"}, {}, "La cola 79 no responde: ningun proceso vivo atiende q79.0 en "},
      {{q, "wait", "78"}, {"QVN_ESPERA_ARRANQUE=1"}, "La cola 78 no responde"},
      {{q, "wait", "122.3", "-t", "100"}, {}, "no live process holds queue 122.3"},
  };
  for (const Caso& c : casos) {
    const auto r = RunProgram(c.argv, "", c.env);
    EXPECT_EQ(r.exit_code, 3) << c.cola;
    EXPECT_NE(r.err.find(c.cola), std::string::npos) << r.err;
  }

  Fondo espera({q, "wait", "79"}, Salida("espera.out"));
  Fondo nuevo({q, "serve", "79"}, Salida("nuevo.out"));
  ASSERT_TRUE(nuevo.EsperarTexto("READY 79.0"));
  EXPECT_EQ(espera.Esperar(), 0);

  // Refused before waiting, with the usage status: a command line that is
  // not one queue, and a start-up wait setting that is no whole number of
  // seconds from 1 to 3600 (which -t makes unneeded).
  struct Rechazo {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    const char* linea;
  } rechazos[] = {
      {{q, "wait", "79.*"}, {}, "qvnq: wait needs one instance\n"},
      {{q, "wait"}, {}, "qvnq: wait needs a queue\n"},
      {{q, "wait", "78", "extra"}, {}, "qvnq: wait takes one queue; unexpected argument: extra\n"},
      {{q, "remove", "78", "79"}, {}, "qvnq: remove takes one queue; unexpected argument: 79\n"},
      {{q, "wait", "79"}, {"QVN_ESPERA_ARRANQUE=0"}, "qvnq: QVN_ESPERA_ARRANQUE=0 no valido: "},
      {{q, "wait", "79"}, {"QVN_ESPERA_ARRANQUE=-1"}, "qvnq: QVN_ESPERA_ARRANQUE=-1 no valido: "},
      {{q, "wait", "79"}, {"QVN_ESPERA_ARRANQUE=diez"}, "qvnq: QVN_ESPERA_ARRANQUE=diez no valido: "},
  };
  for (const Rechazo& c : rechazos) {
    const auto r = RunProgram(c.argv, "", c.env);
    EXPECT_EQ(r.exit_code, 1) << c.linea;
    EXPECT_EQ(r.err.rfind(c.linea, 0), 0u) << r.err;
  }
  EXPECT_EQ(RunProgram({q, "wait", "79", "-t", "100"}, "", {"QVN_ESPERA_ARRANQUE=0"}).exit_code, 0);
  EXPECT_TRUE(qvn::test::FileExists(inst_.path("tmp/colas/q79.0")));  // nothing removed
}

// A queue file of another account (bound while the directory was open to
// others) with its process alive is no live owner: the wait ends at once
// with 2 and the line naming it and its owner.
TEST_F(Qvnq, WaitAndRemoveRefuseAnotherAccountsQueueFile) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  const std::string colas = inst_.path("tmp/colas");
  ASSERT_EQ(::mkdir(colas.c_str(), 0700), 0);
  qvn::test::ColaDeOtraCuenta ajena(colas, "q78.0");
  ASSERT_TRUE(ajena.Lista());
  for (const char* orden : {"wait", "remove"}) {
    const auto r = RunProgram({BinPath("qvnq"), orden, "78"});
    EXPECT_EQ(r.exit_code, 2) << orden;
    EXPECT_NE(r.err.find("Fichero de cola " + colas + "/q78.0 de otro usuario: es de nobody (uid 65534)"),
              std::string::npos)
        << orden << ": " << r.err;
  }
  struct stat st;
  EXPECT_EQ(::lstat((colas + "/q78.0").c_str(), &st), 0) << "remove took another account's file away";
  EXPECT_EQ(ajena.Terminar(), 0);
}

// A link on the way to the queue directory that another account owns or
// could replace, or a queue file that is a link: the wait ends at once
// with 2 and the library's line naming it; the directory the link names is
// not narrowed, and nothing is waited on through the link.
TEST_F(Qvnq, WaitRefusesALinkedQueueDirectoryOrQueueFile) {
  const std::string victima = inst_.path("victima");
  ASSERT_EQ(::mkdir(victima.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(victima.c_str(), 0755), 0);
  // A live socket of the account outside the queue directory.
  const std::string fuera = victima + "/s";
  const int s = qvn::test::SocketVivo(fuera);
  ASSERT_GE(s, 0);
  const std::string abierto = inst_.path("abierto");
  ASSERT_EQ(::mkdir(abierto.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(victima.c_str(), (abierto + "/enlace").c_str()), 0);
  ASSERT_EQ(::chmod(abierto.c_str(), 0777), 0);
  const std::string colas = inst_.path("tmp/colas");
  ASSERT_EQ(::mkdir(colas.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(fuera.c_str(), (colas + "/q78.0").c_str()), 0);
  struct Caso {
    const char* nombre;
    std::vector<std::string> env;
    std::string linea;
  };
  std::vector<Caso> casos = {
      {"queue directory through a link in an open directory",
       {"QVN_COLAS_DIR=" + abierto + "/enlace"},
       "Directorio de colas " + abierto + "/enlace no valido: el enlace " + abierto + "/enlace (de "},
      {"queue file that is a link", {}, "Fichero de cola " + colas + "/q78.0 no valido: es un enlace simbolico de "},
  };
  if (::geteuid() == 0) {
    const std::string privado = inst_.path("privado");
    ASSERT_EQ(::mkdir(privado.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(victima.c_str(), (privado + "/enlace").c_str()), 0);
    ASSERT_EQ(::lchown((privado + "/enlace").c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    casos.push_back({"queue directory through another account's link",
                     {"QVN_COLAS_DIR=" + privado + "/enlace"},
                     "Directorio de colas " + privado + "/enlace no valido: el enlace " + privado +
                         "/enlace es de nobody (uid 65534), no de root (uid 0)"});
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = RunProgram({BinPath("qvnq"), "wait", "78", "-t", "60000"}, "", c.env);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.linea), std::string::npos) << r.err;
  }
  struct stat st;
  ASSERT_EQ(::stat(victima.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the directory a link names was narrowed";
  EXPECT_FALSE(qvn::test::FileExists(victima + "/.lock"));
  ::close(s);
  if (::geteuid() != 0) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso() << ": [another account's link]";
}

TEST_F(Qvnq, BadCommandLinesExit1WithUsage) {
  const std::vector<std::vector<std::string>> casos = {
      {},
      {"nada"},
      {"serve"},
      {"serve", "79", "-e", "on 100 reply 112 abc"},       // odd hex
      {"serve", "79", "-e", "on 100 dance"},               // unknown action
      {"serve", "79", "-e", "start reply 5"},              // start only sends
      {"serve", "79", "-e", "on 70000 exit"},              // type out of range
      {"serve", "79", "-e", "on 100 reply 112 {req:1}"},   // malformed copy
      {"serve", "79", "-s", "/nonexistent/script"},
      {"serve", "79", "-s", "/dev/zero"},                 // a script without end
      {"send", "79"},
      {"send", "x.1", "100"},
      {"send", "79", "100", "zz"},
      {"serve", "79", "-n"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> argv{BinPath("qvnq")};
    argv.insert(argv.end(), c.begin(), c.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 1) << (c.empty() ? "" : c.back());
    EXPECT_NE(r.err.find("Uso:"), std::string::npos);
  }
  EXPECT_EQ(RunProgram({BinPath("qvnq"), "--help"}).exit_code, 0);
}

}  // namespace
