// Programs started ahead of their request: the request's format, and a
// spare's life (handed a request, dropped, killed, sent garbage, or a
// program that does not know the protocol).
#include "platform/utiles/reserva.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/testkit/testkit.h"

namespace qvn::utiles {
namespace {

std::string Bytes(uint32_t nargv, uint32_t nentorno, const std::string& cadenas) {
  std::string b(reinterpret_cast<const char*>(&nargv), 4);
  b.append(reinterpret_cast<const char*>(&nentorno), 4);
  return b + cadenas;
}

TEST(Encargo, RoundTripAndEveryMalformedRequestRefused) {
  EncargoReserva e{{"cargador52", "PRES1", ""}, {"QVN_HOME=/x", "VACIA="}};
  std::string b;
  ASSERT_TRUE(CodificaEncargo(e, b));
  EXPECT_EQ(b, Bytes(3, 2, std::string("cargador52\0PRES1\0\0QVN_HOME=/x\0VACIA=\0", 37)));
  EncargoReserva d;
  ASSERT_TRUE(DecodificaEncargo(b.data(), b.size(), d));
  EXPECT_EQ(d.argv, e.argv);
  EXPECT_EQ(d.entorno, e.entorno);

  struct Caso {
    const char* que;
    std::string bytes;
  } malos[] = {
      {"short header", std::string("\1\0\0\0\0\0\0", 7)},
      {"no argv", Bytes(0, 0, "")},
      {"too many arguments", Bytes(kMaxArgumentos + 1, 0, "")},
      {"too many variables", Bytes(1, kMaxEntorno + 1, std::string("a\0", 2))},
      {"counts past the strings", Bytes(2, 0, std::string("a\0", 2))},
      {"string without its NUL", Bytes(1, 0, "abc")},
      {"bytes after the last string", Bytes(1, 0, std::string("a\0b", 3))},
      {"variable without '='", Bytes(1, 1, std::string("a\0HOME\0", 7))},
      {"variable without a name", Bytes(1, 1, std::string("a\0=x\0", 5))},
  };
  for (const Caso& c : malos) {
    EXPECT_FALSE(DecodificaEncargo(c.bytes.data(), c.bytes.size(), d)) << c.que;
  }
  EXPECT_FALSE(DecodificaEncargo(nullptr, 0, d));
  const std::string grande = Bytes(1, 0, std::string(kMaxEncargo, 'a') + '\0');
  EXPECT_FALSE(DecodificaEncargo(grande.data(), grande.size(), d));

  // What the decoder would refuse is never encoded.
  for (const EncargoReserva& m : {EncargoReserva{{}, {}}, EncargoReserva{{"a"}, {"SIN_IGUAL"}},
                                  EncargoReserva{{std::string("a\0b", 3)}, {}},
                                  EncargoReserva{{std::string(kMaxEncargo, 'a')}, {}}}) {
    b = "sin tocar";
    EXPECT_FALSE(CodificaEncargo(m, b));
    EXPECT_EQ(b, "sin tocar");
  }
}

class ReservaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char plantilla[] = "/tmp/qvn-reserva.XXXXXX";
    ASSERT_NE(mkdtemp(plantilla), nullptr);
    dir_ = plantilla;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Starts the test program as a spare and waits until it is ready.
  void Lanza(pid_t* pid, int* socket) {
    ASSERT_TRUE(LanzaReserva(qvn::test::BinPath("reserva_eco").c_str(), pid, socket));
    ASSERT_EQ(EstadoReserva(*socket, 60000), EstadoDeReserva::kLista);
  }
  static std::string Comm(pid_t pid) {
    std::string c;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), c);
    return c;
  }
  static int Fin(pid_t pid) {
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, 0), pid);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  }
  std::string Lee(const std::string& f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// Without a preparation, and with one under another environment (the
// program is then run anew in the same process, unprepared), the spare
// runs exactly as the request asks.
TEST_F(ReservaTest, ASpareRunsWithTheRequestsLineEnvironmentAndOutput) {
  for (const char* prepara : {"0", "1"}) {
    setenv("ECO", "al lanzar", 1);
    setenv("ECO_PREPARA", prepara, 1);
    pid_t pid = 0;
    int s = -1;
    Lanza(&pid, &s);
    unsetenv("ECO");
    unsetenv("ECO_PREPARA");
    EXPECT_EQ(Comm(pid), kNombreEnEspera);

    const std::string salida = dir_ + "/salida" + prepara;
    const int fd = open(salida.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EncargoReserva e{{"/opt/q/bin/eco", "7", "PRES1"}, {"ECO=del encargo", "PATH=/bin"}};
    ASSERT_TRUE(Encarga(s, e, fd, fd));
    close(fd);
    close(s);
    EXPECT_EQ(Fin(pid), 7) << prepara;
    // Its own name again, the request's command line where ps looks and
    // where its messages take their program name from, the request's
    // environment only, and no descriptor but the standard ones.
    EXPECT_EQ(Lee(salida),
              "/opt/q/bin/eco|7|PRES1\nECO=del encargo\nCOMM=reserva_eco\nCMD=/opt/q/bin/eco 7 PRES1\nFD:0,1,2\n"
              "PREP=0\nNOMBRE=eco\n")
        << prepara;
  }
}

// Under the environment it was started with (in any order), the spare's
// preparation serves the request.
TEST_F(ReservaTest, APreparationServesARequestOfTheSameEnvironment) {
  setenv("ECO", "el mismo", 1);
  setenv("ECO_PREPARA", "1", 1);
  pid_t pid = 0;
  int s = -1;
  Lanza(&pid, &s);
  EncargoReserva e{{"eco", "3"}, {}};
  for (char** v = environ; *v != nullptr; ++v) e.entorno.insert(e.entorno.begin(), *v);
  unsetenv("ECO");
  unsetenv("ECO_PREPARA");

  const std::string salida = dir_ + "/salida";
  const int fd = open(salida.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Encarga(s, e, fd, fd));
  close(fd);
  close(s);
  EXPECT_EQ(Fin(pid), 3);
  const std::string texto = Lee(salida);
  EXPECT_NE(texto.find("eco|3\nECO=el mismo\nCOMM=reserva_eco\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\nPREP=1\n"), std::string::npos) << texto;
}

TEST_F(ReservaTest, ADroppedSpareEndsHavingDoneNothingAndAGoneOneRefusesTheRequest) {
  pid_t pid = 0;
  int s = -1;
  Lanza(&pid, &s);
  close(s);
  EXPECT_EQ(Fin(pid), 0);

  Lanza(&pid, &s);
  kill(pid, SIGKILL);
  EXPECT_EQ(Fin(pid), -SIGKILL);
  EXPECT_FALSE(Encarga(s, EncargoReserva{{"eco"}, {}}, 1, 2));  // no SIGPIPE either
  close(s);
}

TEST_F(ReservaTest, ARequestTheSpareCannotReadNeverEndsInSuccess) {
  struct Caso {
    const char* que;
    std::string bytes;
  } casos[] = {{"garbage", "basura"}, {"no descriptors", Bytes(1, 0, std::string("eco\0", 4))}};
  for (const Caso& c : casos) {
    pid_t pid = 0;
    int s = -1;
    Lanza(&pid, &s);
    ASSERT_EQ(send(s, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    close(s);
    EXPECT_EQ(Fin(pid), kSalidaEncargoInvalido) << c.que;
  }
}

TEST_F(ReservaTest, AProgramThatDoesNotKnowTheProtocolIsNeverReady) {
  pid_t pid = 0;
  int s = -1;
  ASSERT_TRUE(LanzaReserva("/bin/true", &pid, &s));
  EXPECT_EQ(EstadoReserva(s, 60000), EstadoDeReserva::kPerdida);
  close(s);
  EXPECT_EQ(Fin(pid), 0);
  EXPECT_FALSE(LanzaReserva((dir_ + "/no_existe").c_str(), &pid, &s));
}

}  // namespace
}  // namespace qvn::utiles
