// The environment bridge against a scripted queue layer: outboxes keep order
// while a peer is full, menu outboxes drop their oldest, a vanished peer
// loses its outbox with an alarm, fan-out to every menu, refused messages,
// xOutReady; and one real round trip on an own queue.
#include "platform/entorno/entorno.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/nucleo/kit.h"

namespace {

struct Num { static constexpr int id = 1; using Param = int32_t; };
struct Aviso { static constexpr int id = 2; using Param = int32_t; };

// A queue layer whose peers are full or gone on demand.
class EnviadorGuion : public Enviador {
 public:
  Resultado Enviar(ClaveCola, const MensajeCola& m) override {
    auto k = std::make_pair(m.destino.modulo, m.destino.instancia);
    if (perdidos.count(k) != 0) return kPerdido;
    if (llenos.count(k) != 0) return kLleno;
    if (llenas_veces > 0) {
      --llenas_veces;
      return kLleno;
    }
    enviados.push_back(m);
    return kEnviado;
  }
  std::vector<ClaveCola> Partes(int modulo) override {
    return modulo == MODULO_MENU ? menus : std::vector<ClaveCola>{};
  }
  Listo FdListo(ClaveCola) override { return {fd_listo, POLLOUT}; }
  std::map<std::pair<int32_t, int32_t>, bool> llenos, perdidos;
  int llenas_veces = 0;  // the next sends, to any peer, find it full
  int fd_listo = -1;
  std::vector<MensajeCola> enviados;
  std::vector<ClaveCola> menus;
};

TablaEntorno Tabla() {
  TablaEntorno t;
  t.entradas = {{5, [](const uint8_t* c, size_t len, ClaveCola, std::string* error) -> std::unique_ptr<Senal> {
                   if (len != 4) {
                     *error = "longitud";
                     return nullptr;
                   }
                   auto s = xGetSignal<Num>();
                   std::memcpy(&s->param, c, 4);
                   return s;
                 }}};
  t.salidas = {{Num::id,
                [](const Senal& s, std::vector<MensajeCola>* out) {
                  int32_t v = Param<Num>(s);
                  out->push_back({ClaveCola{122, v % 2}, 6, std::string(reinterpret_cast<char*>(&v), 4)});
                }},
               {Aviso::id, [](const Senal& s, std::vector<MensajeCola>* out) {
                  int32_t v = Param<Aviso>(s);
                  out->push_back({ClaveCola{MODULO_MENU, TODAS_LAS_INSTANCIAS}, 10, std::to_string(v)});
                }}};
  return t;
}

Sistema SistemaVacio() {
  Sistema s;
  s.Senal("Num");
  s.Senal("Aviso");
  return s;
}

template <class Def>
std::unique_ptr<Senal> Con(int32_t v) {
  auto s = xGetSignal<Def>();
  s->param = v;
  return s;
}

class EntornoTest : public ::testing::Test {
 protected:
  EntornoTest() {
    auto e = std::make_unique<EnviadorGuion>();
    env_ = e.get();
    entorno_ = std::make_unique<EntornoColas>(78, tabla_, kit_.contexto, std::move(e));
  }
  Sistema sistema_ = SistemaVacio();
  KitNucleo kit_{sistema_};
  TablaEntorno tabla_ = Tabla();
  EnviadorGuion* env_;
  std::unique_ptr<EntornoColas> entorno_;
};

TEST_F(EntornoTest, PeerLlenoGuardaElOrdenYNoBloquea) {
  env_->llenos[{122, 1}] = true;
  for (int i = 1; i <= 7; ++i) entorno_->Salida(kit_.nucleo, Con<Num>(i));
  entorno_->Vaciar();
  ASSERT_EQ(env_->enviados.size(), 3u);  // 2, 4, 6 toward {122, 0}
  EXPECT_EQ(entorno_->Pendientes({122, 1}), 4u);
  EXPECT_EQ(entorno_->OutReady(0, 1, 5), 1);
  EXPECT_EQ(entorno_->OutReady(0, 1, 4), 0);
  EXPECT_EQ(entorno_->OutReady(0, 0, 1), 1);
  env_->llenos.clear();
  entorno_->Vaciar();
  std::vector<int32_t> impares;
  for (const auto& m : env_->enviados) {
    int32_t v;
    std::memcpy(&v, m.cuerpo.data(), 4);
    if (m.destino.instancia == 1) impares.push_back(v);
  }
  EXPECT_EQ(impares, (std::vector<int32_t>{1, 3, 5, 7}));
  EXPECT_EQ(entorno_->Pendientes({122, 1}), 0u);
}

// A wait for the way toward the channel's party {122, n} ends exactly when
// its outbox falls below the bound: not while the peer stays full, once when
// it takes messages again; a way with room answers at once; waits still
// owed at the kernel's end are dropped.
TEST_F(EntornoTest, EsperaDeSalidaTerminaCuandoElBuzonBajaDelLimite) {
  env_->llenos[{122, 1}] = true;
  for (int i = 1; i <= 7; i += 2) entorno_->Salida(kit_.nucleo, Con<Num>(i));
  ASSERT_EQ(entorno_->OutReady(0, 1, 4), 0);
  int avisos = 0;
  entorno_->AvisarListo(1, 4, [&avisos] { ++avisos; });
  entorno_->Vaciar();
  EXPECT_EQ(avisos, 0);
  EXPECT_EQ(entorno_->Pendientes({122, 1}), 4u);
  int otra = 0;
  entorno_->AvisarListo(0, 4, [&otra] { ++otra; });
  EXPECT_EQ(otra, 1);
  env_->llenos.clear();
  entorno_->Vaciar();
  EXPECT_EQ(avisos, 1);
  EXPECT_EQ(entorno_->OutReady(0, 1, 4), 1);
  entorno_->Vaciar();
  EXPECT_EQ(avisos, 1);
  env_->llenos[{122, 1}] = true;
  for (int i = 1; i <= 7; i += 2) entorno_->Salida(kit_.nucleo, Con<Num>(i));
  entorno_->AvisarListo(1, 4, [&avisos] { ++avisos; });
  entorno_->CancelarAvisos();
  env_->llenos.clear();
  entorno_->Vaciar();
  EXPECT_EQ(avisos, 1);
}

TEST_F(EntornoTest, MenusRecibenCadaUnoYSuBuzonDescartaElMasAntiguo) {
  env_->menus = {{MODULO_MENU, 11}, {MODULO_MENU, 12}};
  env_->llenos[{MODULO_MENU, 12}] = true;
  const int n = static_cast<int>(EntornoColas::kMaxBuzonMenu) + 3;
  for (int i = 0; i < n; ++i) {
    entorno_->Salida(kit_.nucleo, Con<Aviso>(i));
    entorno_->Vaciar();
  }
  EXPECT_EQ(env_->enviados.size(), static_cast<size_t>(n));  // menu 11 took all
  EXPECT_EQ(entorno_->Pendientes({MODULO_MENU, 12}), EntornoColas::kMaxBuzonMenu);
  env_->llenos.clear();
  env_->enviados.clear();
  entorno_->Vaciar();
  ASSERT_EQ(env_->enviados.size(), EntornoColas::kMaxBuzonMenu);
  EXPECT_EQ(env_->enviados.front().cuerpo, "3");  // 0, 1 and 2 were dropped
  EXPECT_EQ(env_->enviados.back().cuerpo, std::to_string(n - 1));
  ASSERT_EQ(kit_.log.lineas.size(), 3u);
  EXPECT_EQ(kit_.log.lineas[0], "Menu {75,12} lleno: se descarta el mensaje 10 mas antiguo\n");
}

TEST_F(EntornoTest, ColaDesaparecidaPierdeSuBuzonConAlarma) {
  env_->perdidos[{122, 0}] = true;
  entorno_->Salida(kit_.nucleo, Con<Num>(2));
  entorno_->Salida(kit_.nucleo, Con<Num>(4));
  entorno_->Vaciar();
  EXPECT_EQ(entorno_->Pendientes({122, 0}), 0u);
  ASSERT_EQ(kit_.log.alarmas.size(), 1u);
  EXPECT_EQ(kit_.log.alarmas[0], "[entorno] Cola {122,0} inexistente: se pierden 2 mensajes");
}

TEST_F(EntornoTest, MensajesRechazadosConAlarmaYSinSenal) {
  SDL_PId sonda = kit_.nucleo.CrearSonda();
  kit_.nucleo.Redirigir(Num::id, sonda);
  kit_.Correr();
  int32_t v = 9;
  EXPECT_FALSE(entorno_->Recibido(kit_.nucleo, 99, nullptr, 0, ClaveCola{75, 4}));
  EXPECT_FALSE(entorno_->Recibido(kit_.nucleo, 5, reinterpret_cast<uint8_t*>(&v), 3, ClaveCola{79, 0}));
  EXPECT_TRUE(entorno_->Recibido(kit_.nucleo, 5, reinterpret_cast<uint8_t*>(&v), 4, ClaveCola{79, 0}));
  kit_.Correr();
  EXPECT_EQ(kit_.log.alarmas,
            (std::vector<std::string>{"[entorno] Mensaje de tipo desconocido 99 de {75,4} (0 bytes)",
                                      "[entorno] Mensaje 5 de {79,0} rechazado: longitud"}));
  Sonda* s = kit_.SondaDe(sonda);
  ASSERT_EQ(s->recibidas.size(), 1u);
  EXPECT_EQ(Param<Num>(*s->recibidas[0]), 9);
}

// Read by the polls themselves or by a thread of its own: a message becomes
// its signal, the queue file goes with the object, and a queue removed from
// outside stops the kernel.
TEST(EntornoColasTest, CreaSuColaRecibeYLaQuitaAlTerminar) {
  for (const bool en_hilo : {false, true}) {
    SCOPED_TRACE(en_hilo ? "thread" : "polls");
    qvn::test::Installation inst;
    Sistema sistema = SistemaVacio();
    KitNucleo kit(sistema);
    TablaEntorno tabla = Tabla();
    SDL_PId sonda = kit.nucleo.CrearSonda();
    kit.nucleo.Redirigir(Num::id, sonda);
    std::string fichero;
    {
      EntornoColas entorno(78, tabla, kit.contexto);
      ASSERT_EQ(entorno.Abrir(), 0);
      fichero = std::string(ColasDirectorio()) + "/q78.0";
      if (en_hilo) {
        ASSERT_TRUE(entorno.RecibirEnHilo());
      }
      int32_t v = 42;
      ASSERT_EQ(SendMsgQueue(5, &v, 4, ClaveCola{78, 0}), 0);
      for (int i = 0; i < 1000 && kit.SondaDe(sonda)->recibidas.empty(); ++i) {
        entorno.Sondear(kit.nucleo, 10);
        kit.Correr();
      }
      ASSERT_EQ(kit.SondaDe(sonda)->recibidas.size(), 1u);
      EXPECT_EQ(Param<Num>(*kit.SondaDe(sonda)->recibidas[0]), 42);
    }
    EXPECT_FALSE(qvn::test::FileExists(fichero));
    {
      EntornoColas entorno(78, tabla, kit.contexto);
      ASSERT_EQ(entorno.Abrir(), 0);
      if (en_hilo) {
        ASSERT_TRUE(entorno.RecibirEnHilo());
      }
      ASSERT_EQ(::unlink(fichero.c_str()), 0);
      for (int i = 0; i < 1000 && !entorno.Perdida(); ++i) entorno.Sondear(kit.nucleo, 10);
      EXPECT_TRUE(entorno.Perdida());
      EXPECT_TRUE(kit.nucleo.Detenido());
    }
  }
}

// The poll's long wait never holds back work: a wait for the channel that
// the poll's own sends ended returns at once, and a full peer wakes the
// wait as soon as its descriptor says it has room (here a pipe emptied by
// another thread). Either failure would hold the test for ten minutes.
TEST(EntornoColasTest, ElSondeoNoEsperaConTrabajoNiMasQueElPeerLleno) {
  qvn::test::Installation inst;
  Sistema sistema = SistemaVacio();
  KitNucleo kit(sistema);
  TablaEntorno tabla = Tabla();
  auto e = std::make_unique<EnviadorGuion>();
  EnviadorGuion* env = e.get();
  EntornoColas entorno(78, tabla, kit.contexto, std::move(e));
  ASSERT_EQ(entorno.Abrir(), 0);
  constexpr int kDiezMinutos = 600000;

  env->llenos[{122, 1}] = true;
  for (int i = 1; i <= 7; i += 2) entorno.Salida(kit.nucleo, Con<Num>(i));
  entorno.Vaciar();
  int avisos = 0;
  entorno.AvisarListo(1, 4, [&avisos] { ++avisos; });
  env->llenos.clear();
  entorno.Sondear(kit.nucleo, kDiezMinutos);
  EXPECT_EQ(avisos, 1);
  EXPECT_EQ(env->enviados.size(), 4u);

  int tubo[2];
  ASSERT_EQ(pipe2(tubo, O_NONBLOCK | O_CLOEXEC), 0);
  const std::string bloque(4096, 'x');
  while (write(tubo[1], bloque.data(), bloque.size()) > 0) {
  }
  env->fd_listo = tubo[1];
  env->llenas_veces = 1;
  entorno.Salida(kit.nucleo, Con<Num>(9));
  std::thread lector([&tubo] {
    char b[4096];
    pollfd p{tubo[0], POLLIN, 0};
    while (poll(&p, 1, -1) > 0 && read(tubo[0], b, sizeof b) > 0) {
    }
  });
  entorno.Sondear(kit.nucleo, kDiezMinutos);
  EXPECT_EQ(env->enviados.size(), 5u);
  EXPECT_EQ(entorno.Pendientes({122, 1}), 0u);
  close(tubo[1]);
  lector.join();
  close(tubo[0]);
}

}  // namespace

// Bodies given back serve later messages on the same thread, last first,
// empty and with their room; beyond the cap they are not kept, nor is one
// with less room than asked given out, nor one kept by another thread.
TEST(CuerposMensajeTest, DevueltosSirvenVaciosHastaElTope) {
  std::thread([] {  // a thread of its own: nothing kept yet
    std::vector<std::string> cuerpos;
    std::vector<const char*> datos;
    for (size_t i = 0; i <= kCuerposGuardados; ++i) {
      cuerpos.push_back(CuerpoMensaje(4096));
      cuerpos.back().assign(100, 'x');
      datos.push_back(cuerpos.back().data());
    }
    for (std::string& c : cuerpos) DevolverCuerpo(std::move(c));
    for (size_t i = kCuerposGuardados; i-- > 0;) {
      std::string c = CuerpoMensaje(4096);
      EXPECT_EQ(static_cast<const void*>(c.data()), static_cast<const void*>(datos[i]));
      EXPECT_TRUE(c.empty());
      EXPECT_GE(c.capacity(), 4096u);
      cuerpos[i] = std::move(c);
    }
    std::string corto = CuerpoMensaje(2048);
    const char* d = corto.data();
    DevolverCuerpo(std::move(corto));
    std::string grande = CuerpoMensaje(8192);
    EXPECT_NE(static_cast<const void*>(grande.data()), static_cast<const void*>(d));
    EXPECT_GE(grande.capacity(), 8192u);
    std::thread([d] { EXPECT_NE(static_cast<const void*>(CuerpoMensaje(1024).data()), static_cast<const void*>(d)); })
        .join();
  }).join();
}
