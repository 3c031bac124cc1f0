// Request library against a stand-in management server in a child process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/qvn_g/codigos.h"
#include "common/qvn_g/endian.h"
#include "common/qvn_g/peticion.h"
#include "common/testkit/testkit.h"
#include "platform/colas/colas.h"

namespace {

using qvn::test::InstallationTest;

struct Aviso {
  const char* estado;
  int resultado;
};

// What the stand-in server saw, passed back through a pipe.
struct Visto {
  int tipo = -1;
  int instancia_campo = -1;  // bytes 60..63, big-endian
  int remitente = -1;        // sender's instance
  char presentacion[64] = {};
  int tipo_liberacion = -1;  // -1: no release arrived
  int liberacion_igual = 0;  // the release carries the request's bytes
};

class Peticion : public InstallationTest {
 protected:
  void SetUp() override {
    ::setenv("QVN_COLAS_DIR", inst_.path("tmp/colas").c_str(), 1);
    ASSERT_EQ(::pipe(tubo_), 0);
  }
  void TearDown() override {
    ::close(tubo_[0]);
    ::close(tubo_[1]);
  }

  // Starts a stand-in server: it takes one request, answers the notices
  // (a notice with a null state is a message of type `otro_tipo` instead),
  // then waits up to 3 s for the release. With `morir`, it dies after the
  // notices instead.
  void Servidor(std::vector<Aviso> avisos, bool morir = false, uint16_t otro_tipo = 99) {
    int listo[2];
    ASSERT_EQ(::pipe(listo), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (CreateMsgQueue(79) != 0) ::_exit(1);
      char c = 1;
      if (::write(listo[1], &c, 1) != 1) ::_exit(1);
      Visto v;
      unsigned char req[4096];
      uint16_t tipo;
      ClaveCola de{79, 0};
      const int n = ReceiveMsgQueue(&tipo, req, sizeof req, &de, 0);
      if (n != 64) ::_exit(2);
      v.tipo = tipo;
      v.remitente = de.instancia;
      uint32_t be;
      std::memcpy(&be, req + 60, 4);
      v.instancia_campo = static_cast<int>(swap_uint32(be));
      std::memcpy(v.presentacion, req, 60);
      const int q = GetQueueIDFromClient(de);
      for (const Aviso& a : avisos) {
        unsigned char est[120] = {};
        if (a.estado == nullptr) {
          // A type-112 stand-in is a notice cut short.
          SendMsgQueueID(q, ClaveCola{79, 0}, otro_tipo, est, otro_tipo == 112 ? 60 : 120);
          continue;
        }
        std::strcpy(reinterpret_cast<char*>(est), "P");
        std::strcpy(reinterpret_cast<char*>(est + 59), a.estado);
        std::strcpy(reinterpret_cast<char*>(est + 83), "texto");
        const uint32_t r = swap_uint32(static_cast<uint32_t>(a.resultado));
        std::memcpy(est + 116, &r, 4);
        SendMsgQueueID(q, ClaveCola{79, 0}, 112, est, 120);
      }
      if (morir) ::_exit(0);
      unsigned char rel[4096];
      de = ClaveCola{79, 0};
      const int m = ReceiveMsgQueue(&tipo, rel, sizeof rel, &de, 3000);
      if (m >= 0) {
        v.tipo_liberacion = tipo;
        v.liberacion_igual = m == 64 && std::memcmp(rel, req, 64) == 0;
      }
      if (::write(tubo_[1], &v, sizeof v) != (ssize_t)sizeof v) ::_exit(3);
      ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(listo[0], &c, 1), 1);
    ::close(listo[0]);
    ::close(listo[1]);
  }

  Visto Resultado() {
    Visto v;
    EXPECT_EQ(::read(tubo_[0], &v, sizeof v), (ssize_t)sizeof v);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    return v;
  }

  int tubo_[2];
  pid_t pid_ = -1;
};

TEST_F(Peticion, UnknownRequestTouchesNoQueue) {
  for (const char* p : {"LOADE", "loade", "Load", "", "InitE "}) {
    EXPECT_EQ(QUIrvenG_Req(p, "PRES", 1, 0), 50) << p;
  }
  EXPECT_EQ(QUIrvenG_Req(nullptr, "PRES", 0, 0), 50);
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("tmp/colas")));
}

TEST_F(Peticion, NoServer) {
  EXPECT_EQ(QUIrvenG_Req("LoadE", "PRES", 1, 0), 51);
  EXPECT_EQ(QUIrvenIsAlive(), 0);
}

// Waiting requests: which notice ends the wait, with which result, and the
// release type.
TEST_F(Peticion, WaitEndsAtTheAwaitedStateAndReleases) {
  const struct {
    const char* peticion;
    std::vector<Aviso> avisos;
    int tipo;
    int resultado;
    int liberacion;
  } casos[] = {
      {"LoadE", {{"CARGANDO", 5}, {"CARGADA", 0}}, 100, 0, 110},
      {"UnloadR", {{"DESCARGANDO", 0}, {"TRANSMITIDA", 0}}, 105, 0, 111},
      {"UnloadR", {{"DESCARGANDO", 0}, {"_FIN", 73}}, 105, 73, 111},
      {"Send", {{"CARGADA", 1}, {"TRANSMITIENDO", 2}, {"_FIN", 0}}, 102, 0, 110},
      {"InitE", {{"INTERRUMPIDA", 94}}, 101, 94, 110},
      {"Recv", {{"INICIO", 0}, {"TRANSMITIDA", 200}}, 106, 200, 111},
      {"EndR", {{"INTERRUMPIDA", -201}}, 107, -201, 111},
      {"InitR", {{"_FIN", 87}}, 104, 87, 111},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.peticion);
    Servidor(c.avisos);
    EXPECT_EQ(QUIrvenG_Req(c.peticion, "PRESENTACION1", 1, 0), c.resultado);
    const Visto v = Resultado();
    EXPECT_EQ(v.tipo, c.tipo);
    EXPECT_GE(v.remitente, 1);
    EXPECT_EQ(v.instancia_campo, v.remitente);
    EXPECT_STREQ(v.presentacion, "PRESENTACION1");
    EXPECT_EQ(v.tipo_liberacion, c.liberacion);
    EXPECT_EQ(v.liberacion_igual, 1);
  }
}

// An identifier longer than the field is refused (50), never cut: a cut one
// would name another presentation. One that fills the field goes whole.
TEST_F(Peticion, NoWaitSendsInstanceZeroAndRefusesAPresentationLongerThanItsField) {
  for (const size_t n : {27u, 30u, 200u}) EXPECT_EQ(QUIrvenG_Req("Send", std::string(n, 'A').c_str(), 0, 0), 50) << n;
  Servidor({});
  EXPECT_EQ(QUIrvenG_Req("Send", std::string(26, 'A').c_str(), 0, 0), 0);
  const Visto v = Resultado();
  EXPECT_EQ(v.tipo, 102);
  EXPECT_EQ(v.instancia_campo, 0);
  EXPECT_EQ(std::string(v.presentacion), std::string(26, 'A'));
  EXPECT_EQ(v.tipo_liberacion, -1);
}

TEST_F(Peticion, ForeignReplyGives53AndStillReleases) {
  Servidor({{"CARGANDO", 0}, {nullptr, 0}});
  EXPECT_EQ(QUIrvenG_Req("LoadE", "P", 1, 0), 53);
  EXPECT_EQ(Resultado().tipo_liberacion, 110);
  Servidor({{nullptr, 0}}, false, 112);
  EXPECT_EQ(QUIrvenG_Req("UnloadR", "P", 1, 0), 53);
  EXPECT_EQ(Resultado().tipo_liberacion, 111);
}

TEST_F(Peticion, ServerDyingWhileWaitedForGives53) {
  Servidor({{"CARGANDO", 0}}, /*morir=*/true);
  EXPECT_EQ(QUIrvenG_Req("LoadE", "P", 1, 0), 53);
  int st;
  ::waitpid(pid_, &st, 0);
}

TEST_F(Peticion, IsAliveWhileTheServerQueueExists) {
  ASSERT_EQ(CreateMsgQueue(79), 0);
  EXPECT_EQ(QUIrvenIsAlive(), 1);
  EXPECT_EQ(QUIrvenIsAlive(), 1);
  RemoveMsgQueue();
  EXPECT_EQ(QUIrvenIsAlive(), 0);
}

}  // namespace
