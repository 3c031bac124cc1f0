// Sixteen clients at once on the real hub, each doing rounds of PUT, GET,
// compare and DEL on files of its own: every byte comes back equal and the
// logged-in count returns to 0.
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/testkit.h"
#include "hub/cliente/conexion_hub.h"
#include "hub/tests/banco_hub.h"

namespace {

using qvn::hub::ConexionHub;
using qvn::hub::LEIDO;
using qvn::hub::Respuesta;
using qvn::hub::TextoComando;
using qvn::hub::prueba::Cuenta;
using qvn::hub::prueba::HubEnMarcha;

constexpr int kEspera = 60000;
constexpr int kClientes = 16;
constexpr int kRondas = 5;

class HubConcurrenciaTest : public qvn::test::InstallationTest {};

TEST_F(HubConcurrenciaTest, DieciseisClientesCincoRondas) {
  // Spread over four addresses: one address holds at most ten logins in
  // progress, and sixteen at once could pass that.
  HubEnMarcha hub(inst_.home(), "H1 u1 127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4 " + inst_.home() + "\n");
  ASSERT_TRUE(hub.Arranca()) << hub.Log();
  std::vector<std::string> fallos(kClientes);
  std::vector<std::thread> hilos;
  for (int k = 0; k < kClientes; ++k) {
    hilos.emplace_back([&, k] {
      ConexionHub c("127.0.0.1", hub.puerto(), "127.0.0." + std::to_string(1 + k % 4));
      if (!c.Login("H1", "u1", kEspera)) {
        fallos[k] = "login";
        return;
      }
      std::mt19937 azar(static_cast<unsigned>(k + 1));
      for (int r = 0; r < kRondas; ++r) {
        // Sizes around the 160000-byte block, including an exact multiple.
        const size_t tamano = r == 0 ? 320000 : 1 + azar() % 400000;
        std::string datos(tamano, '\0');
        for (char& b : datos) b = static_cast<char>(azar());
        const std::string nombre =
            std::string("c").append(std::to_string(k)).append("_").append(std::to_string(r)).append(".bin");
        std::string vuelta;
        Respuesta resp;
        if (!c.Put(nombre, datos, 160000, kEspera)) {
          fallos[k] = "PUT " + nombre;
        } else if (c.Get(nombre, &vuelta, kEspera) != 0) {
          fallos[k] = "GET " + nombre;
        } else if (vuelta != datos) {
          fallos[k] = "distinto " + nombre;
        } else if (c.Comando(TextoComando("DEL", nombre), &resp, kEspera) != LEIDO || resp.resultado != 0) {
          fallos[k] = "DEL " + nombre;
        }
        if (!fallos[k].empty()) return;
      }
    });
  }
  for (std::thread& h : hilos) h.join();
  for (int k = 0; k < kClientes; ++k) EXPECT_EQ(fallos[k], "") << "cliente " << k;
  EXPECT_TRUE(hub.EsperaLog("Des ip:", kEspera, kClientes));
  const std::string log = hub.Log();
  EXPECT_EQ(Cuenta(log, "Con ip:"), kClientes);
  EXPECT_EQ(Cuenta(log, " T:0\n"), 1);  // only the last one out leaves it at 0
  EXPECT_EQ(hub.Para(), 15);
}

}  // namespace
