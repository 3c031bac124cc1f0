// Sends on a thread of their own, over peers whose inboxes hold a few
// messages and are read (or stopped, or gone) at the test's command: order
// per destination across full/room cycles, a stopped peer never holds back
// another, the caller's wait ends when room comes back, a lost peer's
// messages reach the alarm's figure, the end delivers what was held, and a
// message toward a destination the thread holds nothing for goes out in the
// caller's own call.
#include "platform/entorno/enviador_hilo.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/espera.h"
#include "common/testkit/testkit.h"
#include "platform/nucleo/kit.h"

namespace {

using qvn::test::EsperaHasta;
using Clave = std::pair<int32_t, int32_t>;

// Peers with an inbox of `capacidad` messages each. An inbox takes messages
// while it has room; the test reads it (Leer) or marks the peer gone. Each
// peer's descriptor polls readable while its inbox has room.
class Peers : public Enviador {
 public:
  explicit Peers(size_t capacidad) : capacidad_(capacidad) {}
  ~Peers() override {
    for (auto& [k, p] : peers_) ::close(p.sala);
  }
  Resultado Enviar(ClaveCola, const MensajeCola& m) override {
    Dentro d(this);
    std::lock_guard<std::mutex> l(mu_);
    Peer& p = PeerDe(m.destino);
    if (p.perdido) return kPerdido;
    if (p.buzon.size() >= capacidad_) {
      uint64_t n;
      (void)!::read(p.sala, &n, sizeof n);
      return kLleno;
    }
    p.buzon.push_back(m.cuerpo);
    return kEnviado;
  }
  std::vector<ClaveCola> Partes(int) override { return {}; }
  Listo FdListo(ClaveCola d) override {
    Dentro dentro(this);
    std::lock_guard<std::mutex> l(mu_);
    return {PeerDe(d).sala, POLLIN};
  }
  // Moves up to `n` messages from the peer's inbox to what it has read.
  void Leer(ClaveCola d, size_t n) {
    std::lock_guard<std::mutex> l(mu_);
    Peer& p = PeerDe(d);
    for (; n > 0 && !p.buzon.empty(); --n) {
      p.leidos.push_back(p.buzon.front());
      p.buzon.erase(p.buzon.begin());
    }
    Sitio(p);
  }
  void Perder(ClaveCola d, bool perdido = true) {
    std::lock_guard<std::mutex> l(mu_);
    PeerDe(d).perdido = perdido;
    Sitio(PeerDe(d));
  }
  std::vector<std::string> Leidos(ClaveCola d) {
    std::lock_guard<std::mutex> l(mu_);
    return PeerDe(d).leidos;
  }
  size_t EnBuzon(ClaveCola d) {
    std::lock_guard<std::mutex> l(mu_);
    return PeerDe(d).buzon.size();
  }
  // Calls of Enviar or FdListo that began while another was running: the
  // sender being wrapped is not made for two threads at once.
  int Solapes() const { return solapes_; }

 private:
  struct Dentro {
    explicit Dentro(Peers* p) : p(p) {
      if (p->dentro_.fetch_add(1) != 0) ++p->solapes_;
    }
    ~Dentro() { --p->dentro_; }
    Peers* p;
  };
  struct Peer {
    std::vector<std::string> buzon, leidos;
    bool perdido = false;
    int sala = -1;
  };
  Peer& PeerDe(ClaveCola d) {
    Peer& p = peers_[{d.modulo, d.instancia}];
    if (p.sala < 0) {
      p.sala = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      Sitio(p);
    }
    return p;
  }
  static void Sitio(Peer& p) {
    const uint64_t uno = 1;
    (void)!::write(p.sala, &uno, sizeof uno);
  }
  const size_t capacidad_;
  std::atomic<int> dentro_{0}, solapes_{0};
  std::mutex mu_;
  std::map<Clave, Peer> peers_;
};

constexpr ClaveCola kPropia{78, 0};
constexpr ClaveCola kA{122, 0};
constexpr ClaveCola kB{122, 1};

std::deque<MensajeCola> Mensajes(ClaveCola d, int desde, int hasta) {
  std::deque<MensajeCola> c;
  for (int i = desde; i < hasta; ++i) c.push_back({d, 6, std::to_string(i)});
  return c;
}

std::vector<std::string> Numeros(int desde, int hasta) {
  std::vector<std::string> v;
  for (int i = desde; i < hasta; ++i) v.push_back(std::to_string(i));
  return v;
}

// Waits as the engine's poll does: until the descriptor the sender names
// for `d` is ready.
bool EsperaListo(Enviador& e, ClaveCola d) {
  const Enviador::Listo l = e.FdListo(d);
  if (l.fd < 0) return false;
  pollfd p{l.fd, l.eventos, 0};
  return ::poll(&p, 1, qvn::test::kEsperaMs) == 1;
}

// Peer B is stopped while A is read as it goes: A gets everything, in
// order, B holds its inbox and the thread `tope` more, the rest stays with
// the caller (kLleno). Then B is read `lote` at a time; the caller hands
// over again each time its wait ends on room, until B has read everything,
// in order.
TEST(EnviadorEnHilo, OrdenPorDestinoYUnPeerParadoNoRetieneAOtro) {
  struct Caso {
    size_t capacidad, tope;
    int mensajes;
    size_t lote;
  } casos[] = {{4, 32, 300, 3}, {1, 1, 50, 1}, {8, 2, 120, 17}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << "capacidad " << c.capacidad << " tope " << c.tope);
    auto peers_dueno = std::make_unique<Peers>(c.capacidad);
    Peers& peers = *peers_dueno;
    EnviadorEnHilo e(std::move(peers_dueno), c.tope);
    std::atomic<bool> lee_b{false}, fin{false};
    std::thread lector([&] {
      while (!fin) {
        peers.Leer(kA, c.lote);
        if (lee_b) peers.Leer(kB, c.lote);
        std::this_thread::yield();
      }
    });
    auto entrega = [&](std::deque<MensajeCola>* cola, ClaveCola d) {
      const Enviador::Resultado r = e.EnviarCola(kPropia, cola);
      return r == Enviador::kEnviado || (r == Enviador::kLleno && EsperaListo(e, d));
    };
    std::deque<MensajeCola> a = Mensajes(kA, 0, c.mensajes), b = Mensajes(kB, 0, c.mensajes);
    bool bien = true;
    while (bien && !a.empty()) {
      // B's hand-over is refused once the thread holds its tope for B.
      bien = e.EnviarCola(kPropia, &b) != Enviador::kPerdido && entrega(&a, kA);
    }
    EXPECT_TRUE(bien);
    EXPECT_TRUE(EsperaHasta([&] { return peers.Leidos(kA).size() == static_cast<size_t>(c.mensajes); }));
    EXPECT_EQ(peers.Leidos(kA), Numeros(0, c.mensajes));
    EXPECT_TRUE(EsperaHasta([&] { return peers.EnBuzon(kB) == c.capacidad; }));
    EXPECT_EQ(e.EnviarCola(kPropia, &b), Enviador::kLleno);
    EXPECT_EQ(b.size(), c.mensajes - c.capacidad - c.tope);
    EXPECT_TRUE(peers.Leidos(kB).empty());

    lee_b = true;
    while (bien && !b.empty()) bien = entrega(&b, kB);
    EXPECT_TRUE(bien);
    EXPECT_TRUE(EsperaHasta([&] { return peers.Leidos(kB).size() == static_cast<size_t>(c.mensajes); }));
    fin = true;
    lector.join();
    EXPECT_EQ(peers.Leidos(kB), Numeros(0, c.mensajes));
    EXPECT_EQ(peers.Solapes(), 0);
  }
}

// With nothing held toward its destination, a short burst goes out in the
// caller's own call: it is in the peer's inbox when the call returns. A
// full peer leaves the rest to the thread, and what follows queues behind
// it in order; a gone peer answers kPerdido at once with every message left
// to the caller (nothing counted twice by TomarPerdidos), and a later call
// tries afresh.
TEST(EnviadorEnHilo, SinNadaRetenidoUnaRafagaSaleEnLaLlamada) {
  auto peers_dueno = std::make_unique<Peers>(3);
  Peers& peers = *peers_dueno;
  EnviadorEnHilo e(std::move(peers_dueno));

  std::deque<MensajeCola> rafaga = Mensajes(kA, 0, 2);
  ASSERT_EQ(e.EnviarCola(kPropia, &rafaga), Enviador::kEnviado);
  EXPECT_TRUE(rafaga.empty());
  EXPECT_EQ(peers.EnBuzon(kA), 2u);
  // The inbox fills at the first of these: the thread takes the rest and
  // waits for room; a later message goes behind them.
  std::deque<MensajeCola> mas = Mensajes(kA, 2, 7);
  ASSERT_EQ(e.EnviarCola(kPropia, &mas), Enviador::kEnviado);
  EXPECT_EQ(peers.EnBuzon(kA), 3u);
  std::deque<MensajeCola> ultimo = Mensajes(kA, 7, 8);
  ASSERT_EQ(e.EnviarCola(kPropia, &ultimo), Enviador::kEnviado);
  EXPECT_TRUE(EsperaHasta([&] {
    peers.Leer(kA, 1);
    return peers.Leidos(kA).size() == 8;
  }));
  EXPECT_EQ(peers.Leidos(kA), Numeros(0, 8));

  // Gone: answered at once, the messages stay the caller's.
  peers.Perder(kB);
  std::deque<MensajeCola> b = Mensajes(kB, 0, 3);
  EXPECT_EQ(e.EnviarCola(kPropia, &b), Enviador::kPerdido);
  EXPECT_EQ(b.size(), 3u);
  std::vector<std::pair<ClaveCola, size_t>> perdidos;
  e.TomarPerdidos(&perdidos);
  EXPECT_TRUE(perdidos.empty());
  // Back under the same identity: the same messages get there, in order.
  peers.Perder(kB, false);
  ASSERT_EQ(e.EnviarCola(kPropia, &b), Enviador::kEnviado);
  EXPECT_TRUE(EsperaHasta([&] {
    peers.Leer(kB, 1);
    return peers.Leidos(kB).size() == 3;
  }));
  EXPECT_EQ(peers.Leidos(kB), Numeros(0, 3));
  EXPECT_EQ(peers.Solapes(), 0);
}

// Terminar (or the end of the object) sends what the thread holds: all of
// it when the peer reads within the bound, else what is left is counted.
TEST(EnviadorEnHilo, AlTerminarEntregaLoRetenido) {
  struct Caso {
    bool lee;
    int espera_fin_ms;
    size_t retenidos;
  } casos[] = {{true, qvn::test::kEsperaMs, 0}, {false, 50, 16}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.lee ? "el peer lee" : "el peer no lee");
    auto peers_dueno = std::make_unique<Peers>(4);
    Peers& peers = *peers_dueno;
    EnviadorEnHilo e(std::move(peers_dueno), 32, c.espera_fin_ms);
    std::deque<MensajeCola> b = Mensajes(kB, 0, 20);
    ASSERT_EQ(e.EnviarCola(kPropia, &b), Enviador::kEnviado);
    ASSERT_TRUE(EsperaHasta([&] { return peers.EnBuzon(kB) == 4; }));
    std::thread lector;
    std::atomic<bool> fin{false};
    if (c.lee) {
      lector = std::thread([&] {
        while (!fin) {
          peers.Leer(kB, 1);
          std::this_thread::yield();
        }
      });
    }
    std::vector<std::pair<ClaveCola, size_t>> retenidos;
    e.Terminar(&retenidos);
    fin = true;
    if (lector.joinable()) lector.join();
    peers.Leer(kB, 20);
    if (c.retenidos == 0) {
      EXPECT_TRUE(retenidos.empty());
      EXPECT_EQ(peers.Leidos(kB), Numeros(0, 20));
    } else {
      ASSERT_EQ(retenidos.size(), 1u);
      EXPECT_EQ(retenidos[0].first.instancia, kB.instancia);
      EXPECT_EQ(retenidos[0].second, c.retenidos);
      EXPECT_EQ(peers.Leidos(kB), Numeros(0, 4));
    }
    // Afterwards a send goes straight to the peer.
    std::deque<MensajeCola> otra = Mensajes(kA, 0, 1);
    EXPECT_EQ(e.EnviarCola(kPropia, &otra), Enviador::kEnviado);
    EXPECT_EQ(peers.EnBuzon(kA), 1u);
  }
}

struct Num {
  static constexpr int id = 1;
  using Param = int32_t;
};

// Through the engine's bridge: a peer that goes away loses what the thread
// held for it together with the bridge's outbox, in one alarm with the sum,
// or in an alarm of their own when the outbox is empty. The inbox's
// messages had been taken by the peer. A peer back under the same identity
// gets the messages that follow.
TEST(EnviadorEnHilo, PeerPerdidoLlegaALaAlarmaConTodoLoQuePierde) {
  struct Caso {
    int mensajes;
    size_t tope;
    int perdidos;
  } casos[] = {{10, 3, 6}, {5, 3, 1}, {40, 32, 36}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.mensajes << " mensajes");
    Sistema sistema;
    sistema.Senal("Num");
    KitNucleo kit(sistema);
    TablaEntorno tabla;
    tabla.salidas = {{Num::id, [](const Senal& s, std::vector<MensajeCola>* out) {
                        const int32_t v = Param<Num>(s);
                        out->push_back({kA, 6, std::to_string(v)});
                      }}};
    auto peers_dueno = std::make_unique<Peers>(4);
    Peers& peers = *peers_dueno;
    auto hilo = std::make_unique<EnviadorEnHilo>(std::move(peers_dueno), c.tope);
    EnviadorEnHilo& e = *hilo;
    EntornoColas entorno(78, tabla, kit.contexto, std::move(hilo));
    for (int i = 0; i < c.mensajes; ++i) {
      auto s = xGetSignal<Num>();
      s->param = i;
      entorno.Salida(kit.nucleo, std::move(s));
    }
    // The peer's inbox fills, the thread holds what it took after that and
    // the outbox the rest.
    const size_t en_buzon = c.mensajes > static_cast<int>(4 + c.tope) ? c.mensajes - 4 - c.tope : 0u;
    ASSERT_TRUE(EsperaHasta([&] {
      entorno.Vaciar();
      return peers.EnBuzon(kA) == 4 && entorno.Pendientes(kA) == en_buzon;
    }));
    peers.Perder(kA);
    if (entorno.Pendientes(kA) > 0) {
      // The bridge waits on the sender's room, which the loss ends.
      ASSERT_TRUE(EsperaListo(e, kA));
      entorno.Vaciar();
    } else {
      ASSERT_TRUE(EsperaHasta([&] {
        entorno.Vaciar();
        return !kit.log.alarmas.empty();
      }));
    }
    EXPECT_EQ(entorno.Pendientes(kA), 0u);
    EXPECT_EQ(kit.log.alarmas, std::vector<std::string>{"[entorno] Cola {122,0} inexistente: se pierden " +
                                                        std::to_string(c.perdidos) + " mensajes"});
    // The peer comes back under the same identity: a later message reaches it.
    peers.Perder(kA, false);
    peers.Leer(kA, 4);
    auto s = xGetSignal<Num>();
    s->param = 99;
    entorno.Salida(kit.nucleo, std::move(s));
    entorno.Vaciar();
    EXPECT_TRUE(EsperaHasta([&] { return peers.EnBuzon(kA) == 1; }));
    EXPECT_EQ(kit.log.alarmas.size(), 1u);
  }
}

}  // namespace
