// Dead connections and the engine's slots over two real installations (real
// servers and converters on A; B's server real or played by qvnq; the relay
// between the channels):
// - A's channel and B's engine killed together while B is asked to confirm
//   an emission (B's channel ends with its engine): once they are started
//   again (B's engine, then the channels), A's engine has let the dead
//   connections go, so A's request ends and later requests on every session
//   connected before succeed;
// - a soak: many sessions, each with one transfer, first one after another
//   and then many at once, over one pair of channels; every transfer
//   succeeds, and afterwards both engines' layers hold as many live
//   controllers as before (their SIGUSR1 dump). QVN_SOAK_SESIONES and
//   QVN_SOAK_A_LA_VEZ set its size (tools/e2e/soak.sh runs the full one).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::pareja::Respuesta;
using qvn::test::Proceso;

int Ajuste(const char* nombre, int defecto) {
  const char* v = std::getenv(nombre);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : defecto;
}

std::string Contenido(const std::string& quien, int lineas) {
  std::string c;
  for (int i = 0; i < lineas; ++i) c += quien + " linea " + std::to_string(i) + " importe " + std::to_string(i * 37) + "\n";
  return c;
}

class Caidas : public qvn::pareja::Instalaciones {
 protected:
  // What the layers of `lado`'s engine hold now, from its SIGUSR1 dump: per
  // layer its live slots and controllers ("Ranuras <monitor>: vivas=..."),
  // without the slots whose controller has stopped (freed at the next
  // search).
  std::string Vivos(char lado) {
    Proceso& m = Motor(lado);
    const int antes = m.Cuenta("Ranuras tran_mon");
    m.Senal(SIGUSR1);
    if (!m.Espera("Ranuras tran_mon", qvn::test::kEsperaMs, antes + 1)) return "sin volcado";
    const std::string s = m.Salida();
    std::istringstream in(s.substr(s.rfind("Ranuras ftam_mon")));
    std::string r;
    for (std::string linea; std::getline(in, linea);) {
      const size_t p = linea.find("Ranuras "), v = linea.find("vivas=");
      if (p == std::string::npos || v == std::string::npos) continue;
      r += linea.substr(p, linea.find(':', p) + 2 - p) + linea.substr(v) + "\n";
    }
    return r;
  }

  // Presentation `id` on both sides with A's file, over a session of its
  // own (application codes 000001, 000002, ... in order of creation).
  void Transferencia(const std::string& id, const std::vector<std::string>& opc_sesion,
                     const std::vector<std::string>& opc_presentacion) {
    char aplic[16];
    std::snprintf(aplic, sizeof aplic, "%06d", ++aplicaciones_);
    Sesion(aplic, opc_sesion, opc_sesion);
    PresentacionDe(id, aplic, opc_presentacion, opc_presentacion);
    Fichero(id, Fich(id), Contenido(id, 200));
    aplic_de_[id] = aplic;
  }
  int aplicaciones_ = 0;
  std::map<std::string, std::string> aplic_de_;  // presentation -> its application
  static std::string Fich(const std::string& id) { return "f" + id + ".txt"; }

  // LoadE and Send of A's presentation `id`, each waited for.
  void Enviar(const std::string& id) {
    const auto carga = Zop('A', "LoadE", id);
    ASSERT_EQ(carga.exit_code, 0) << id << "\n" << carga.out << Diagnostico();
    const auto envio = Zop('A', "Send", id);
    ASSERT_EQ(envio.exit_code, 0) << id << "\n" << envio.out << Diagnostico();
  }
};

TEST_F(Caidas, CanalDeAyMotorDeBMuertosDuranteLaConfirmacionRemota) {
  // PAGOS asks B to confirm; COBROS made a transfer before and holds its
  // association (DESCONEXION AUTOMATICA 'N'). TIME OUT 10: a call lost
  // while A's channel is down is tried again after 10 seconds.
  Transferencia("PAGOS", {"-t", "10"}, {"-v", "52", "-k"});
  Transferencia("COBROS", {"-t", "10"}, {"-v", "52"});
  ArrancarRele();
  Arrancar('A');
  ArrancarMotor('B');
  ArrancarCanal('B');
  // B's server takes every reception and leaves the first confirmation
  // request unanswered; later ones are confirmed.
  std::string reglas = "on 25 reply 30 " + Respuesta(0, 1, "RTID77") + "; on 27 reply 32 " + Respuesta(0);
  for (int k = 2; k <= 40; ++k) reglas += "; on 34/" + std::to_string(k) + " reply 35 " + Respuesta(0);
  ServidorQvnq('B', reglas);
  ASSERT_NO_FATAL_FAILURE(Enviar("COBROS"));

  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  auto envio = ZopFondo('A', "Send", "PAGOS");
  ASSERT_TRUE(Servidor('B').Espera("name=TACK", 3 * qvn::test::kEsperaMs)) << envio->Salida() << Diagnostico();
  Matar('A', kCanal);
  Matar('B', kMotor);
  // B's channel ends with its engine; each side starts its engine before its
  // channel.
  EXPECT_NE(Canal('B').Fin(), -2) << Canal('B').Salida();
  ArrancarMotor('B');
  ArrancarCanal('B');
  ArrancarCanal('A');
  ASSERT_EQ(envio->Fin(5 * qvn::test::kEsperaMs), 0) << envio->Salida() << Diagnostico();
  EXPECT_TRUE(Motor('A').Espera("N_Disconnect.ind")) << Motor('A').Salida();

  // Later requests on both sessions call anew and succeed (B's server now
  // takes the second emission of each and confirms at once).
  Matar('B', kServidor);
  ServidorQvnq('B', "on 25 reply 30 " + Respuesta(0, 2, "RTID78") + "; on 27 reply 32 " + Respuesta(0) +
                        "; on 34 reply 35 " + Respuesta(0));
  for (const std::string id : {"PAGOS", "COBROS"}) {
    ::unlink(RutaTampon('B', aplic_de_[id], 'R').c_str());
    ASSERT_NO_FATAL_FAILURE(Enviar(id));
  }
  EXPECT_EQ(Cuenta(Eoi('A'), "] 140 "), 0) << Eoi('A');
}

TEST_F(Caidas, MuchasSesionesSinDejarRanurasOcupadas) {
  const int total = Ajuste("QVN_SOAK_SESIONES", 20);
  const int a_la_vez = Ajuste("QVN_SOAK_A_LA_VEZ", 10);
  std::vector<std::string> ids;
  for (int i = 1; i <= total; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "P%03d", i);
    ids.push_back(id);
    ASSERT_NO_FATAL_FAILURE(Transferencia(id, {"-d"}, {"-v", "52"}));
  }
  ArrancarRele();
  for (char lado : {'A', 'B'}) Arrancar(lado);
  const std::string antes[2] = {Vivos('A'), Vivos('B')};
  ASSERT_NE(antes[0].find("Ranuras tran_mon: vivas="), std::string::npos) << antes[0];

  // The first half one after another, the rest `a_la_vez` at once.
  const int seguidas = total / 2;
  for (int i = 0; i < seguidas; ++i) ASSERT_NO_FATAL_FAILURE(Enviar(ids[static_cast<size_t>(i)]));
  for (int desde = seguidas; desde < total; desde += a_la_vez) {
    const int hasta = std::min(total, desde + a_la_vez);
    for (const char* op : {"LoadE", "Send"}) {
      std::vector<std::unique_ptr<Proceso>> zops;
      for (int i = desde; i < hasta; ++i) zops.push_back(ZopFondo('A', op, ids[static_cast<size_t>(i)]));
      for (int i = desde; i < hasta; ++i) {
        auto& z = zops[static_cast<size_t>(i - desde)];
        ASSERT_EQ(z->Fin(5 * qvn::test::kEsperaMs), 0) << op << " " << ids[static_cast<size_t>(i)] << "\n"
                                                       << z->Salida() << Diagnostico();
      }
    }
  }
  for (const std::string& id : ids) {
    const std::string recibido = Recibidos() + "/" + Fich(id);
    // B unloads each file after A's request has ended.
    ASSERT_TRUE(qvn::test::EsperaFichero(recibido, 5 * qvn::test::kEsperaMs)) << id << Diagnostico();
    EXPECT_TRUE(qvn::test::ReadFile(recibido) == Contenido(id, 200)) << id;
  }
  // Every association ends (automatic disconnection): the layers hold what
  // they held before.
  for (char lado : {'A', 'B'}) {
    const std::string& previo = antes[Instalaciones::I(lado)];
    std::string ahora;
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return (ahora = Vivos(lado)) == previo; }, 3 * qvn::test::kEsperaMs))
        << lado << " antes:\n" << previo << "ahora:\n" << ahora;
  }
}

}  // namespace
