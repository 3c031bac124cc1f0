// The own queue read by a thread of its own, against a real queue: every
// message handed over whole and in order across batches, the queue filling
// (its sender held) while the caller takes nothing, the caller's wait ended
// by the next batch or by the queue (the caller then taking from it itself,
// never ahead of what the thread holds), a removed queue reported only after what was taken
// before it, and an end that does not hang on a full ring.
#include "platform/entorno/receptor_hilo.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/colas/colas.h"

namespace {

constexpr ClaveCola kPropia{78, 0};
constexpr ClaveCola kEmisor{75, 7};
constexpr int kEsperaMs = 20000;

// Message i: type 100 + i % 50, a length that runs over 0 to 4096, its
// index in the first bytes (when they fit) and a pattern after them.
uint16_t Tipo(int i) { return static_cast<uint16_t>(100 + i % 50); }
int Longitud(int i) { return (i * 37) % (COLAS_MAX_MENSAJE + 1); }
std::vector<uint8_t> Cuerpo(int i) {
  std::vector<uint8_t> b(static_cast<size_t>(Longitud(i)));
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(i * 7 + k);
  if (b.size() >= sizeof i) std::memcpy(b.data(), &i, sizeof i);
  return b;
}

// Checks each message of a batch against the next index.
void Comprobar(const ReceptorEnHilo::Lote& l, int* visto) {
  ASSERT_GE(l.n, 1);
  ASSERT_LE(l.n, COLAS_MAX_LOTE);
  for (int k = 0; k < l.n; ++k, ++*visto) {
    const MensajeRecibido& m = l.m[k];
    const std::vector<uint8_t> esperado = Cuerpo(*visto);
    ASSERT_EQ(m.tipo, Tipo(*visto)) << "message " << *visto;
    ASSERT_EQ(m.remitente.modulo, kEmisor.modulo);
    ASSERT_EQ(m.remitente.instancia, kEmisor.instancia);
    ASSERT_EQ(m.longitud, static_cast<int>(esperado.size())) << "message " << *visto;
    ASSERT_TRUE(esperado.empty() || std::memcmp(m.cuerpo, esperado.data(), esperado.size()) == 0)
        << "message " << *visto;
  }
}

// Takes what the thread hands over, checking each message against the next
// index, until `hasta` messages were seen or the queue is lost. Waits as a
// caller does: Esperar, poll on Fd, Despierta. With `directa` the caller
// also polls the queue and, once woken, takes what waits there itself
// (TomaDirecta) when the thread has handed nothing over, as the engine does.
void Tomar(ReceptorEnHilo& r, int* visto, int hasta, bool directa = false) {
  bool despierto = false;
  while (*visto < hasta) {
    if (const ReceptorEnHilo::Lote* l = r.Toma()) {
      Comprobar(*l, visto);
      if (testing::Test::HasFatalFailure()) return;
      r.Devuelve();
      continue;
    }
    if (despierto) {
      despierto = false;
      if (const ReceptorEnHilo::Lote* l = r.TomaDirecta()) {
        Comprobar(*l, visto);
        if (testing::Test::HasFatalFailure()) return;
        continue;
      }
    }
    if (r.Perdida()) return;
    if (!r.Esperar()) continue;
    pollfd p[2] = {{r.Fd(), POLLIN, 0}, {directa ? r.FdCola() : -1, POLLIN, 0}};
    ASSERT_GE(::poll(p, 2, kEsperaMs), 1) << "no batch after " << *visto << " messages";
    r.Despierta();
    despierto = directa;
  }
}

// Sends messages from `*enviados` on until the queue stays full for half a
// second; false when it never did within `tope` messages.
bool EnviarHastaLlena(int qid, int* enviados, int tope) {
  int llena = 0;
  for (int n = 0; n < tope && llena < 25;) {
    const std::vector<uint8_t> b = Cuerpo(*enviados);
    const int r = SendMsgQueueIDNB(qid, kEmisor, Tipo(*enviados), b.data(), static_cast<int>(b.size()));
    if (r == COLAS_LLENA) {
      ++llena;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (r != 0) return false;
    llena = 0;
    ++n;
    ++*enviados;
  }
  return llena >= 25;
}

// A created queue, an identifier toward it and the thread reading it.
class ReceptorEnHiloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateMsgQueue(kPropia.modulo), 0);
    qid = GetQueueIDFromClient(kPropia);
    ASSERT_GE(qid, 0);
    ASSERT_TRUE(r.Inicia(kPropia));
  }
  void TearDown() override {
    r.Termina();
    RemoveMsgQueue(kPropia.modulo);
  }

  qvn::test::Installation inst;
  int qid = -1;
  ReceptorEnHilo r;
};

TEST_F(ReceptorEnHiloTest, EntregaEnOrdenYRetieneAlEmisorMientrasNoSeToma) {

  // Nothing taken: the thread fills its batches, then the queue fills.
  int enviados = 0, vistos = 0;
  ASSERT_TRUE(EnviarHastaLlena(qid, &enviados, 200000));
  ASSERT_GT(enviados, ReceptorEnHilo::kLotes);
  // The thread holds batches: the caller may not take ahead of them.
  EXPECT_EQ(r.TomaDirecta(), nullptr);
  Tomar(r, &vistos, enviados);
  ASSERT_EQ(vistos, enviados);

  // Taking while the sender goes on: the caller waits on the descriptor;
  // then, in a second run, on the queue as well, taking from it itself as
  // well as from the thread, the messages still in order.
  for (const bool directa : {false, true}) {
    SCOPED_TRACE(directa ? "taking from the queue too" : "taking from the thread");
    const int total = enviados + 3000;
    std::thread emisor([&] {
      for (int i = enviados; i < total; ++i) {
        const std::vector<uint8_t> b = Cuerpo(i);
        ASSERT_EQ(SendMsgQueueID(qid, kEmisor, Tipo(i), b.data(), static_cast<int>(b.size())), 0);
        // Now and then the queue runs dry, so the caller sleeps and is
        // woken by the queue.
        if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    Tomar(r, &vistos, total, directa);
    emisor.join();
    EXPECT_EQ(vistos, total);
    EXPECT_FALSE(r.Perdida());
    enviados = total;
  }

  // Full again, then ended: the thread waiting for a free batch stops.
  ASSERT_TRUE(EnviarHastaLlena(qid, &enviados, 200000));
  r.Termina();
  EXPECT_FALSE(r.Activo());
}

TEST_F(ReceptorEnHiloTest, UnaColaQuitadaSeDaPorPerdidaTrasLoTomado) {
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> b = Cuerpo(i);
    ASSERT_EQ(SendMsgQueueID(qid, kEmisor, Tipo(i), b.data(), static_cast<int>(b.size())), 0);
  }
  ASSERT_EQ(::unlink((std::string(ColasDirectorio()) + "/q78.0").c_str()), 0);
  int vistos = 0;
  Tomar(r, &vistos, 1000);
  EXPECT_EQ(vistos, 3);
  EXPECT_TRUE(r.Perdida());
  EXPECT_FALSE(r.Esperar());
}

}  // namespace
