// The engine stand-in between two installations whose servers are played
// by qvnq: the messages each server receives, the buffers left behind, and
// the incidents reported with A7I.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "common/tampon/tampon.h"
#include "server/lib/mensajes.h"
#include "tools/qvnenlace/tests/pareja.h"

namespace {

using qvn::pareja::Control;
using qvn::pareja::Cuerpo;
using qvn::pareja::Mensajes;
using qvn::pareja::Proceso;
using qvn::pareja::Respuesta;
using qvn::test::FileExists;

constexpr int kL = 300;  // buffer record length of the tests

class Enlace : public qvn::pareja::Pareja {
 public:
  void SetUp() override {
    Instalaciones();
    // Buffers below 4050 bytes: sessions of version 5.1.
    for (char lado : {'A', 'B'})
      Alta(lado, {"sesion", "S000001", Codigo(lado), Otro(lado), "000001", "-l", std::to_string(kL), "-v", "51", "-r",
                  qvn::pareja::kLlamada});
    SoloPresentacion("PAGOSA", "000001", {}, {});
    // B names the presentation differently: the stand-in finds it by codes.
    // (The B side of the presentation above is "PAGOSA" too; add "COBROS" to
    // see that only the presentation carrying the session is chosen.)
    Alta('B', {"sesion", "S000002", "000000002", "000000001", "000002", "-l", std::to_string(kL), "-v", "51", "-r",
               qvn::pareja::kLlamada});
    Alta('B', {"presentacion", "COBROS", "000000002", "000000001", "000002"});
  }

  std::string RutaE() const { return Dir('A') + "/tmp/000000001/000000002/000001E"; }
  std::string RutaR() const { return Dir('B') + "/tmp/000000002/000000001/000001R"; }

  // A loaded emission buffer of `n` records in A; `faltan` records fewer
  // in the file than its control record counts.
  std::string Emision(int n, int faltan = 0, char cargado = 'C', int longitud = kL) const {
    return qvn::pareja::EscribeTampon(RutaE(), n, longitud, cargado, faltan);
  }
  static std::string Datos(const std::string& ruta, int n) { return qvn::pareja::Registros(ruta, n, kL); }

  std::unique_ptr<Proceso> Motor(const std::string& salida = "enlace.log") {
    auto m = Fondo('A', {"qvnenlace", Dir('A'), Dir('B')}, salida);
    EXPECT_TRUE(m->Espera("LISTO")) << m->Salida();
    return m;
  }
  // A server played by qvnq with the rules `reglas`.
  std::unique_ptr<Proceso> Servidor(char lado, const std::string& reglas, const std::string& salida) {
    auto s = Fondo(lado, {"qvnq", "serve", "79", "-e", reglas, "-t", "60000"}, salida);
    EXPECT_TRUE(s->Espera("READY")) << s->Salida();
    return s;
  }
};

TEST_F(Enlace, CopiaElTamponYAvisaALosDosServidores) {
  const std::string datos = Emision(5);
  auto motor = Motor();
  auto b = Servidor('B', "on 25 reply 30 " + Respuesta(0, 1, "RTID77"), "b.log");
  auto a = Servidor('A', "start send 78.0 29 " + Cuerpo(29, "S000001", "PAGOSA", 0, 1), "a.log");
  ASSERT_TRUE(a->Espera("name=A3P")) << motor->Salida();
  ASSERT_TRUE(b->Espera("name=A4P")) << motor->Salida();

  const auto mb = Mensajes(*b);
  ASSERT_EQ(mb.size(), 2u);
  EXPECT_EQ(mb[0].tipo, 25);
  EXPECT_EQ(mb[0].m.sesion, "S000001");
  EXPECT_EQ(mb[0].m.presentacion, "PAGOSA");
  EXPECT_EQ(mb[1].tipo, 27);
  EXPECT_EQ(mb[1].m.sesion, "S000001");
  EXPECT_EQ(mb[1].m.presentacion, "PAGOSA");
  const auto ma = Mensajes(*a);
  ASSERT_EQ(ma.size(), 1u);
  EXPECT_EQ(ma[0].tipo, 26);
  EXPECT_EQ(ma[0].m.sesion, "S000001");
  EXPECT_EQ(ma[0].m.presentacion, "PAGOSA");

  // The reception buffer holds the records, complete, with B's identifier.
  const Control_tampon r = Control(RutaR());
  EXPECT_EQ(r.formato, 520);
  EXPECT_EQ(r.longitud, kL);
  EXPECT_EQ(r.total, 5);
  EXPECT_EQ(r.ultimo, 5);
  EXPECT_EQ(r.confirmados, 5);
  EXPECT_EQ(r.completo, 'S');
  EXPECT_EQ(r.resultado, 1);
  EXPECT_EQ(r.cargado, 'C');
  EXPECT_STREQ(r.IDTransmision, "RTID77");
  EXPECT_NE(r.fecha_fin, 0);
  EXPECT_EQ(Datos(RutaR(), 5), datos);
  // The emission buffer is marked sent whole, its identifier kept.
  const Control_tampon e = Control(RutaE());
  EXPECT_EQ(e.completo, 'S');
  EXPECT_EQ(e.confirmados, 5);
  EXPECT_EQ(e.ultimo, 5);
  EXPECT_EQ(e.resultado, 1);
  EXPECT_STREQ(e.IDTransmision, "E123");
}

TEST_F(Enlace, RecepcionPedidaAntesDeLaOfertaNoLlevaA2p) {
  const std::string datos = Emision(3);
  auto motor = Motor();
  auto b = Servidor('B', "start send 78.0 30 " + Cuerpo(30, "S000001", "PAGOSA", 0, 4, "RPEDIDA"), "b.log");
  ASSERT_TRUE(motor->Espera("recepcion pedida")) << motor->Salida();
  auto a = Servidor('A', "start send 78.0 29 " + Cuerpo(29, "S000001", "PAGOSA", 0, 1), "a.log");
  ASSERT_TRUE(a->Espera("name=A3P")) << motor->Salida();
  ASSERT_TRUE(b->Espera("name=A4P"));
  EXPECT_EQ(b->Cuenta("name=A2P"), 0);
  EXPECT_STREQ(Control(RutaR()).IDTransmision, "RPEDIDA");
  EXPECT_EQ(Datos(RutaR(), 3), datos);
}

TEST_F(Enlace, TackYAckCruzanDeUnServidorAlOtro) {
  auto motor = Motor();
  auto b = Servidor('B', "on 34 reply 35 {req:0:88}0000", "b.log");
  auto a = Servidor('A', "start send 78.0 34 " + Cuerpo(34, "S000001", "PAGOSA"), "a.log");
  ASSERT_TRUE(a->Espera("name=ACK")) << motor->Salida();
  const auto mb = Mensajes(*b);
  ASSERT_EQ(mb.size(), 1u);
  EXPECT_EQ(mb[0].tipo, 34);
  EXPECT_EQ(mb[0].m.sesion, "S000001");
  EXPECT_EQ(mb[0].m.presentacion, "PAGOSA");
  const auto ma = Mensajes(*a);
  ASSERT_EQ(ma.size(), 1u);
  EXPECT_EQ(ma[0].tipo, 35);
  EXPECT_EQ(ma[0].m.codigo1, 0);
  EXPECT_EQ(ma[0].m.sesion, "S000001");
}

// Each case prepares the pair, lets one server send a first message, and
// names the A7I that one server must receive (or none at all).
struct CasoIncidencia {
  const char* nombre;
  std::function<void(Enlace*)> prepara;
  std::string reglas_b;  // "-": B's server is not running
  char lado_inicio;      // the server that sends the first message
  int tipo_inicio;
  int16_t c1_inicio;
  char lado_a7i;         // the server that must get the A7I; 0: nobody
  uint8_t indicadores;
  int16_t codigo;
};

void PrintTo(const CasoIncidencia& c, std::ostream* os) { *os << c.nombre; }

class EnlaceIncidencias : public Enlace, public ::testing::WithParamInterface<CasoIncidencia> {};

TEST_P(EnlaceIncidencias, LlegaComoA7iConSuCodigo) {
  const CasoIncidencia& c = GetParam();
  c.prepara(this);
  auto motor = Motor();
  std::unique_ptr<Proceso> b, a;
  if (c.reglas_b != "-") b = Servidor('B', c.reglas_b, "b.log");
  const std::string inicio = "start send 78.0 " + std::to_string(c.tipo_inicio) + " " +
                             Cuerpo(c.tipo_inicio, "S000001", "PAGOSA", c.c1_inicio, 1);
  if (c.lado_inicio == 'A') {
    a = Servidor('A', inicio, "a.log");
  } else {
    a = Servidor('A', "", "a.log");
    // B's server is the one that speaks first: a B server started above
    // ends before this one takes queue 79.
    b.reset();
    b = Servidor('B', inicio, "b2.log");
  }
  if (c.lado_a7i == 0) {
    ASSERT_TRUE(motor->Espera(" <- ")) << motor->Salida();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(a->Cuenta("MSG "), 0) << motor->Salida();
    if (b) {
      EXPECT_EQ(b->Cuenta("MSG "), 0) << motor->Salida();
    }
    return;
  }
  Proceso& destino = c.lado_a7i == 'A' ? *a : *b;
  ASSERT_TRUE(destino.Espera("name=A7I")) << motor->Salida();
  const auto m = Mensajes(destino);
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back().tipo, 28);
  EXPECT_EQ(m.back().m.sesion, "S000001");
  EXPECT_EQ(m.back().m.presentacion, "PAGOSA");
  EXPECT_EQ(m.back().m.indicadores, c.indicadores);
  EXPECT_EQ(m.back().m.codigo1, c.codigo) << motor->Salida();
  EXPECT_FALSE(FileExists(RutaR()));
}

const auto kConTampon = [](Enlace* t) { t->Emision(2); };
const char* const kAceptaB = "on 25 reply 30 {req:0:54}00";

INSTANTIATE_TEST_SUITE_P(
    Casos, EnlaceIncidencias,
    ::testing::Values(
        CasoIncidencia{"ReceptorRechaza", kConTampon, "on 25 reply 30 " + Respuesta(1, 1, ""), 'A', 29, 0, 'A', 1,
                       20},
        CasoIncidencia{"SinTamponCargado", [](Enlace*) {}, kAceptaB, 'A', 29, 0, 'A', 1, 150},
        CasoIncidencia{"TamponNoCargado", [](Enlace* t) { t->Emision(2, 0, 0); }, kAceptaB, 'A', 29, 0, 'A', 1, 150},
        CasoIncidencia{"TamponCorto", [](Enlace* t) { t->Emision(4, 1); }, kAceptaB, 'A', 29, 0, 'A', 1, 150},
        CasoIncidencia{"ServidorReceptorParado", kConTampon, "-", 'A', 29, 0, 'A', 1, 40},
        CasoIncidencia{"LongitudDistintaEnElReceptor", [](Enlace* t) { t->Emision(2, 0, 'C', 400); }, kAceptaB, 'A',
                       29, 0, 'A', 1, 140},
        CasoIncidencia{"A1rRechazadoNoHaceNada", kConTampon, kAceptaB, 'A', 29, 1, 0, 0, 0},
        CasoIncidencia{"EdpDelEmisor", kConTampon, kAceptaB, 'A', 19, 0, 'A', 1, 10},
        CasoIncidencia{"EdrDelReceptor", kConTampon, "", 'B', 20, 0, 'B', 0, 10}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Enlace, SinSesionEnElReceptorEsIncidenciaDePerfiles) {
  // A session of A whose codes have no session in B.
  Alta('A', {"sesion", "S000003", "000000001", "000000002", "000003", "-l", std::to_string(kL), "-v", "51", "-r",
             qvn::pareja::kLlamada});
  ::mkdir((Dir('A') + "/tmp/000000001").c_str(), 0775);
  ::mkdir((Dir('A') + "/tmp/000000001/000000002").c_str(), 0775);
  FILE* f = TMP_Crea((Dir('A') + "/tmp/000000001/000000002/000003E").c_str(), nullptr);
  ASSERT_NE(f, nullptr);
  Control_tampon c;
  TMP_NuevoRegistroControl(&c);
  c.longitud = kL;
  c.total = 1;
  c.cargado = 'C';
  ASSERT_EQ(EscribirRegistroControl(f, &c), 0);
  Resto_tampon r{};
  r.longitud = kL;
  ASSERT_EQ(EscribirRegistroTampon(f, 1, &r), 0);
  std::fclose(f);
  auto motor = Motor();
  auto b = Servidor('B', kAceptaB, "b.log");
  auto a = Servidor('A', "start send 78.0 29 " + Cuerpo(29, "S000003", "PAGOSA"), "a.log");
  ASSERT_TRUE(a->Espera("name=A7I")) << motor->Salida();
  const auto m = Mensajes(*a);
  EXPECT_EQ(m.back().m.codigo1, 140);
  EXPECT_EQ(b->Cuenta("MSG "), 0);
}

TEST_F(Enlace, UsoIncorrectoYColaOcupada) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"qvnenlace"}, {"qvnenlace", Dir('A')}, {"qvnenlace", Dir('A'), Dir('A')}, {"qvnenlace", "-x", Dir('B')}}) {
    const auto r = En('A', args);
    EXPECT_EQ(r.exit_code, 1) << args.size();
    EXPECT_NE(r.err.find("qvnenlace"), std::string::npos) << r.err;
  }
  EXPECT_EQ(En('A', {"qvnenlace", Dir('A'), inst_.path("no-existe")}).exit_code, 2);
  // Queue 78 of B already held by a live party.
  auto otro = Fondo('B', {"qvnq", "serve", "78", "-t", "60000"}, "otro.log");
  ASSERT_TRUE(otro->Espera("READY"));
  const auto r = En('A', {"qvnenlace", Dir('A'), Dir('B')});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("cola 78"), std::string::npos) << r.err;
}

TEST_F(Enlace, TerminaAlBorrarseUnaColaOConSigterm) {
  {
    auto motor = Motor();
    ASSERT_EQ(En('A', {"qvnq", "remove", "78"}).exit_code, 0);
    EXPECT_EQ(motor->Fin(), 0) << motor->Salida();
    EXPECT_FALSE(FileExists(Dir('B') + "/tmp/colas/q78.0"));
  }
  auto motor = Motor("enlace2.log");
  motor->Senal(SIGTERM);
  EXPECT_EQ(motor->Fin(), 0) << motor->Salida();
  EXPECT_FALSE(FileExists(Dir('A') + "/tmp/colas/q78.0"));
  EXPECT_FALSE(FileExists(Dir('B') + "/tmp/colas/q78.0"));
}

}  // namespace
