// The harness, level 2: two installations, each with the test-only engine
// (the session layer's stand-in driven by control messages) and its real
// TCP channel, joined through the relay qvnrele, which journals both
// directions and injects faults; the real engine where a case needs the
// layers above transport.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/testkit/espera.h"
#include "network/red/trama.h"
#include "network/tests/canal.h"
#include "platform/perfil/perfil.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/unidad.h"
#include "protocol/transporte/prueba/sonda_sesion.h"
#include "tools/qvnenlace/tests/pareja.h"

namespace transporte_prueba {
namespace {

using qvn::test::Hex;
using qvn::test::Proceso;

// A body of `n` bytes for the queue tool: `texto` and zero bytes.
std::string Cuerpo(const std::string& texto, size_t n) {
  std::string b(n, '\0');
  b.replace(0, std::min(texto.size(), n), texto.substr(0, n));
  return Hex(b);
}

std::string Resumen16(int32_t largo, uint8_t semilla) {
  const std::string c = transporte_prueba::Cuerpo(largo, semilla);
  char t[20];
  std::snprintf(t, sizeof t, "%016llx",
                static_cast<unsigned long long>(Resumen(reinterpret_cast<const uint8_t*>(c.data()), c.size())));
  return t;
}

class Instalaciones : public qvn::pareja::Pareja {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LocalesConRele());
    for (int i = 0; i < 2; ++i) {
      const char lado = "AB"[i];
      Alta(lado, {"sesion", "S1", Codigo(lado), Otro(lado), "000101", "-r", "127.0.0.1:" + std::to_string(rele_[i])});
    }
  }

  // The relay (A's calls through rele_[0] to B, B's through rele_[1] to A),
  // both engines and both channels.
  void Arrancar(std::vector<std::string> fallos = {}) {
    ASSERT_NO_FATAL_FAILURE(ArrancaRele(inst_.path("diario"), fallos));
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(ArrancarLado(i));
  }

  // One side's engine (`motor`: the test-only one, or the real motorp) and
  // channel.
  void ArrancarLado(int i, const std::string& motor = "motorp_prueba") {
    const char lado = "AB"[i];
    auto env = Env(lado);
    env.push_back("QVN_PRUEBA_SESION=1");
    env.push_back("QVN_DBGL=1");
    motor_[i] = std::make_unique<Proceso>(std::vector<std::string>{qvn::test::BinPath(motor)}, env,
                                          inst_.path(std::string("motor") + lado + ".log"));
    const std::string cola = Dir(lado) + "/tmp/colas/q78.0";
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return ::access(cola.c_str(), F_OK) == 0; })) << motor_[i]->Salida();
    env = Env(lado);
    env.push_back("QVN_DBGL=2");
    canal_[i] = std::make_unique<Proceso>(std::vector<std::string>{qvn::test::BinPath("qvntcpth")}, env,
                                          inst_.path(std::string("canal") + lado + ".log"));
    ASSERT_TRUE(canal_[i]->Espera("LISTEN (127.0.0.1:" + std::to_string(puerto_[i]) + "-ipv4) - OK"))
        << canal_[i]->Salida();
  }

  // Control messages to an engine, as the session control command sends them.
  void Control(int i, int tipo, const std::string& cuerpo_hex) {
    const auto r = En("AB"[i], {"qvnq", "send", "78", std::to_string(tipo), cuerpo_hex});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void Llamar(int i) { Control(i, 15, Cuerpo("S1", 34)); }
  void Unidades(int i, const std::string& pdu, int32_t largo, int n = 1, int semilla = 1) {
    std::ostringstream t;
    t << "U " << pdu << " " << largo << " " << n << " " << semilla;
    Control(i, 21, Cuerpo("S1", 33) + Cuerpo(t.str(), 60));
  }
  void Colgar(int i) { Control(i, 16, Cuerpo("S1", 33)); }

  bool Ve(int i, const std::string& texto, int veces = 1) const { return motor_[i]->Espera(texto, qvn::test::kEsperaMs, veces); }

  // Both ends connected, A calling.
  void Conectados() {
    Llamar(0);
    ASSERT_TRUE(Ve(0, "SES T_Connect.con S1")) << motor_[0]->Salida() << canal_[0]->Salida();
    ASSERT_TRUE(Ve(1, "SES T_Connect.ind S1")) << motor_[1]->Salida() << canal_[1]->Salida();
  }

  // The journal's bytes of one direction of relayed connection `n`.
  std::string Diario(int n, char sentido) const {
    std::istringstream in(qvn::test::ReadFile(inst_.path("diario")));
    std::string linea, r;
    const std::string prefijo = std::string("C") + std::to_string(n) + " " + sentido + " ";
    while (std::getline(in, linea)) {
      if (linea.rfind(prefijo, 0) == 0) r += qvn::test::Unhex(linea.substr(prefijo.size()));
    }
    return r;
  }

  static int Apariciones(const std::string& s, const std::string& t) {
    int n = 0;
    for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + 1)) ++n;
    return n;
  }

  // The used entries in a fresh dump (signal 10) of the channel's 500-entry
  // table, once the whole dump is written; -1 when none comes.
  int Usadas(int i) {
    const int antes = canal_[i]->Cuenta("ConnectionsTable:");
    canal_[i]->Senal(SIGUSR1);
    std::string volcado;
    const bool entero = qvn::test::EsperaHasta([&] {
      if (canal_[i]->Cuenta("ConnectionsTable:") <= antes) return false;
      const std::string s = canal_[i]->Salida();
      volcado = s.substr(s.rfind("ConnectionsTable:"));
      return Apariciones(volcado, "]: s=") >= 500;
    });
    return entero ? 500 - Apariciones(volcado, " [-1]: s=-1") : -1;
  }

  // Whether the channel's table comes to hold no used entry. The channel
  // frees an entry in its own time after the end of the connection shows
  // elsewhere, so the table is dumped until it shows that end state.
  bool SinEntradas(int i) {
    int usadas = -1;
    const bool vacia = qvn::test::EsperaHasta([&] { return (usadas = Usadas(i)) == 0; });
    if (!vacia) ADD_FAILURE() << "channel " << i << ": " << usadas << " used entries\n" << canal_[i]->Salida();
    return vacia;
  }

  std::unique_ptr<Proceso> motor_[2];
  std::unique_ptr<Proceso> canal_[2];
};

// A calls B; units both ways; the relay's journal shows the call user data
// with the identifier of (called, calling, application), its echo, and
// framed units ending in the session code and a trailer.
void Intercambio(Instalaciones& t) {
  ASSERT_NO_FATAL_FAILURE(t.Conectados());
  struct Envio {
    int lado;
    const char* pdu;
    int32_t largo;
    int semilla;
  };
  const std::vector<Envio> envios = {
      {0, "SAP", 200, 1}, {0, "SFP", 0, 2}, {0, "SFP", 1024, 3}, {0, "SFP", 10481, 4}, {1, "SCP", 5000, 5}};
  for (const Envio& e : envios) t.Unidades(e.lado, e.pdu, e.largo, 1, e.semilla);
  for (const Envio& e : envios) {
    const std::string linea = std::string("SES T_Data.ind S1 pdu=") + e.pdu + " ln=" + std::to_string(e.largo) +
                              " fnv=" + Resumen16(e.largo, static_cast<uint8_t>(e.semilla));
    EXPECT_TRUE(t.Ve(1 - e.lado, linea)) << linea;
  }
  EXPECT_TRUE(t.Ve(0, "SES T_Sync S1 valor=1", 3));
  unsigned char esperado[20] = {0x13, 0xA4};
  EmpaquetarEntidad(qvn::pareja::kCodigoB.c_str(), esperado + 2);
  EmpaquetarEntidad(qvn::pareja::kCodigoA.c_str(), esperado + 8);
  std::memcpy(esperado + 14, "000101", 6);
  const std::string cud(reinterpret_cast<const char*>(esperado), 20);
  std::string ida, vuelta;
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    ida = t.Diario(1, '>');
    vuelta = t.Diario(1, '<');
    return ida.size() >= 20 && qvn::pareja::Enmarcadas(ida.substr(20)).size() == 4;
  }));
  EXPECT_EQ(Hex(ida.substr(0, 20)), Hex(cud));
  EXPECT_EQ(Hex(vuelta.substr(0, 20)), Hex(cud));
  unsigned char codigo[kLongCodigoSesion];
  ConstruirCodigoSesion(qvn::pareja::kCodigoA.c_str(), qvn::pareja::kCodigoB.c_str(), "000101", codigo);
  const auto unidades = qvn::pareja::Enmarcadas(ida.substr(20));
  const std::vector<size_t> largos = {227, 27, 1051, 10508};
  for (size_t k = 0; k < unidades.size(); ++k) {
    const std::string& u = unidades[k];
    ASSERT_EQ(u.size(), largos[k]);
    const size_t n = u.size();
    EXPECT_EQ(Hex(u.substr(n - 24, 18)), Hex(std::string(reinterpret_cast<char*>(codigo), 18)));
    EXPECT_EQ(Hex(u.substr(n - 4)), "ed30000a");
    const uint16_t crc = Crc16(reinterpret_cast<const unsigned char*>(u.data()), n - 6);
    const uint16_t llevado = static_cast<uint16_t>(static_cast<uint8_t>(u[n - 6]) << 8 | static_cast<uint8_t>(u[n - 5]));
    EXPECT_EQ(llevado, k == 0 ? crc : 0) << k;  // only the SAP carries a CRC: the session's option is off
  }
  EXPECT_EQ(qvn::pareja::Enmarcadas(vuelta.substr(20)).size(), 1u);
}

TEST_F(Instalaciones, UnitsCrossTheRelayAsTheWireSays) {
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  ASSERT_NO_FATAL_FAILURE(Intercambio(*this));
}

TEST_F(Instalaciones, UnitsCrossTheRelayInOneByteSegments) {
  ASSERT_NO_FATAL_FAILURE(Arrancar({"-1"}));
  ASSERT_NO_FATAL_FAILURE(Intercambio(*this));
}

TEST_F(Instalaciones, AFlippedByteReachesAMenuAsTheReceiversEoi105) {
  // Position 80 of A's stream: inside the first unit after the 20-byte call user data.
  ASSERT_NO_FATAL_FAILURE(Arrancar({"-x", "80"}));
  auto menu = std::make_unique<Proceso>(
      std::vector<std::string>{qvn::test::BinPath("qvnq"), "listen", "-m", "78"}, Env('B'), inst_.path("menuB.log"));
  ASSERT_TRUE(menu->Espera("READY")) << menu->Salida();
  ASSERT_NO_FATAL_FAILURE(Conectados());
  Unidades(0, "SAP", 300, 1, 1);
  Unidades(0, "SFP", 100, 1, 2);
  ASSERT_TRUE(Ve(1, "SES T_Data.ind S1 pdu=SFP ln=100")) << motor_[1]->Salida();
  EXPECT_EQ(motor_[1]->Cuenta("pdu=SAP"), 0);
  EXPECT_TRUE(menu->Espera(Hex(std::string("Unidad recibida con CRC erroneo")))) << menu->Salida();
}

// A hostile caller: a valid call set-up, then nothing but junk units of the
// largest size (200, or 2,000 with QVN_HOSTIL=completo: 21 MB), then it
// hangs up. B's engine writes a line a second at most, each with the count
// of the units since the line before, and the end of the connection reports
// the rest: the counts add up to every unit sent.
TEST_F(Instalaciones, JunkAfterAValidCallGivesALineASecondWithItsCount) {
  const char* modo = std::getenv("QVN_HOSTIL");
  const int unidades = modo != nullptr && std::string(modo) == "completo" ? 2000 : 200;
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  unsigned char cud[20] = {0x13, 0xA4};
  EmpaquetarEntidad(qvn::pareja::kCodigoB.c_str(), cud + 2);
  EmpaquetarEntidad(qvn::pareja::kCodigoA.c_str(), cud + 8);
  std::memcpy(cud + 14, "000101", 6);
  qvn::canal::Par par = qvn::canal::Par::Conectar(puerto_[1]);
  ASSERT_NO_FATAL_FAILURE(par.Enviar(std::string(reinterpret_cast<const char*>(cud), sizeof cud)));
  ASSERT_EQ(par.Leer(sizeof cud).size(), sizeof cud) << canal_[1]->Salida();
  ASSERT_TRUE(Ve(1, "SES T_Connect.ind S1")) << motor_[1]->Salida();
  const std::string basura(static_cast<size_t>(kAreaUnidad), 'x');
  std::string enmarcada(red::LargoEnmarcado(basura.size()), '\0');
  red::Enmarcar(reinterpret_cast<const uint8_t*>(basura.data()), basura.size(),
                reinterpret_cast<uint8_t*>(enmarcada.data()));
  const auto inicio = std::chrono::steady_clock::now();
  for (int k = 0; k < unidades; ++k) ASSERT_NO_FATAL_FAILURE(par.Enviar(enmarcada));
  par.CerrarEscritura();
  ASSERT_TRUE(Ve(1, "SES T_Disconnect.ind S1")) << motor_[1]->Salida();
  const std::string linea = "S1: PDU desconocida (ln=" + std::to_string(kAreaUnidad) + ")";
  // Every unit is counted by the time the end has been reported.
  int contadas = 0, lineas = 0;
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    contadas = lineas = 0;
    std::istringstream in(motor_[1]->Salida());
    for (std::string l; std::getline(in, l);) {
      const size_t p = l.find(linea);
      if (p == std::string::npos) continue;
      int n = 1;
      std::sscanf(l.c_str() + p + linea.size(), " (%d veces)", &n);
      contadas += n;
      ++lineas;
    }
    return contadas == unidades;
  })) << contadas << " of " << unidades << "\n" << motor_[1]->Salida();
  const auto segundos =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio).count();
  // The first line, one a second after it, and the end's.
  EXPECT_LE(lineas, 2 + segundos) << motor_[1]->Salida();
}

// A session whose first address refuses the call (nobody listens there) and
// whose second has no port (a caller's address only), on the real engine and
// channel: each try calls the first address, never the second, and the
// engine's report names the address passed over once.
TEST_F(Instalaciones, AnAddressWithoutAPortIsNeverCalled) {
  Alta('A', {"sesion", "S2", Codigo('A'), Otro('A'), "000102", "-r",
             "127.0.0.1:" + std::to_string(rele_[0]) + ",127.0.0.9", "-t", "1", "-w", "1"});
  ASSERT_NO_FATAL_FAILURE(ArrancarLado(0, "motorp"));
  Control(0, 15, Cuerpo("S2", 34));
  const std::string informe = Dir('A') + "/log/motorp.log";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    return qvn::test::ReadFile(informe).find(" 33 No quedan redes por intentar") != std::string::npos;
  })) << qvn::test::ReadFile(informe) << motor_[0]->Salida() << canal_[0]->Salida();
  // REINTENTOS 1: two cycles, each of the first address alone.
  EXPECT_EQ(canal_[0]->Cuenta("[BEGIN-outgoing_th](addr=127.0.0.1)"), 2) << canal_[0]->Salida();
  EXPECT_EQ(canal_[0]->Cuenta("addr=127.0.0.9"), 0) << canal_[0]->Salida();
  EXPECT_EQ(Apariciones(qvn::test::ReadFile(informe),
                        "[S2] 172 No quedan direcciones remotas con puerto a las que llamar (sin puerto: 127.0.0.9)"),
            1)
      << qvn::test::ReadFile(informe);
}

// A session that an earlier build stored with a first address without a
// port: the engine's report of that call says the address has no port (not
// that nothing listens there), once per cycle, and the next call goes to
// the address with a port.
TEST_F(Instalaciones, AFirstAddressWithoutAPortSaysSo) {
  Alta('A', {"sesion", "S3", Codigo('A'), Otro('A'), "000103", "-r",
             "127.0.0.1:" + std::to_string(rele_[0]) + ",127.0.0.9", "-t", "1", "-w", "1"});
  {
    // The slots swapped in A's store, as the rules no longer let any
    // program write them.
    const std::string home = std::getenv("QVN_HOME"), datos = std::getenv("QVN_DATA");
    setenv("QVN_HOME", Dir('A').c_str(), 1);
    setenv("QVN_DATA", Dir('A').c_str(), 1);
    Perfil_sesion s{};
    const int leido = LeerPerfilSesion("S3", nullptr, &s);
    std::swap(s.red.remotas[0], s.red.remotas[1]);
    const int modificado = leido == 0 ? ModificarPerfilSesion("S3", &s) : leido;
    setenv("QVN_HOME", home.c_str(), 1);
    setenv("QVN_DATA", datos.c_str(), 1);
    ASSERT_EQ(modificado, 0);
  }
  ASSERT_NO_FATAL_FAILURE(ArrancarLado(0, "motorp"));
  Control(0, 15, Cuerpo("S3", 34));
  const std::string informe = Dir('A') + "/log/motorp.log";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    return qvn::test::ReadFile(informe).find(" 33 No quedan redes por intentar") != std::string::npos;
  })) << qvn::test::ReadFile(informe) << motor_[0]->Salida() << canal_[0]->Salida();
  const std::string log = qvn::test::ReadFile(informe);
  // REINTENTOS 1: two cycles, each calling the first address, then the
  // second.
  EXPECT_EQ(Apariciones(log, "[S3] 119 Conexion de transporte solicitada IP 127.0.0.9:"), 2) << log;
  EXPECT_EQ(Apariciones(log, "[S3] 173 La direccion llamada no tiene puerto: solo admite llamadas del remoto "
                             "(127.0.0.9)"),
            2)
      << log;
  EXPECT_EQ(Apariciones(log, "[S3] 119 Conexion de transporte solicitada IP 127.0.0.1:" + std::to_string(rele_[0])), 2)
      << log;
  EXPECT_EQ(Apariciones(log, "[S3] 163 Conexion rechazada por el remoto (nada escucha en la direccion llamada)"), 2)
      << log;
}

void Corte(Instalaciones& t, const std::string& modo) {
  ASSERT_NO_FATAL_FAILURE(t.Conectados());
  t.Unidades(0, "SFP", 5000, 3, 1);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(t.Ve(i, "SES T_Disconnect.ind S1")) << i;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(t.SinEntradas(i)) << i << " " << modo;
}

TEST_F(Instalaciones, ACutWithFinEndsBothSidesAndLeavesNoEntry) {
  ASSERT_NO_FATAL_FAILURE(Arrancar({"-c", "3000f"}));
  Corte(*this, "FIN");
}

TEST_F(Instalaciones, ACutWithResetEndsBothSidesAndLeavesNoEntry) {
  ASSERT_NO_FATAL_FAILURE(Arrancar({"-c", "3000r"}));
  Corte(*this, "RST");
}

TEST_F(Instalaciones, FaultsLimitedToOneConnectionSpareTheOthers) {
  // -n 2: the first connection carries its units whole, the second is cut.
  Arrancar({"-n", "2", "-c", "3000f"});
  Conectados();
  Unidades(0, "SFP", 5000, 3, 1);
  EXPECT_TRUE(Ve(1, "SES T_Data.ind S1 pdu=SFP ln=5000", 3)) << motor_[1]->Salida();
  Colgar(0);
  ASSERT_TRUE(Ve(1, "SES T_Disconnect.ind S1")) << motor_[1]->Salida();
  ASSERT_TRUE(SinEntradas(0));
  Llamar(0);
  ASSERT_TRUE(Ve(0, "SES T_Connect.con S1", 2)) << motor_[0]->Salida();
  Unidades(0, "SFP", 5000, 3, 1);
  EXPECT_TRUE(Ve(0, "SES T_Disconnect.ind S1")) << motor_[0]->Salida();
  EXPECT_TRUE(Ve(1, "SES T_Disconnect.ind S1", 2)) << motor_[1]->Salida();
  EXPECT_GT(Diario(1, '>').size(), 15000u);
  EXPECT_EQ(Diario(2, '>').size(), 3000u);
}

TEST_F(Instalaciones, ABlackholeLeavesTheCallWaitingUntilItIsGivenUp) {
  ASSERT_NO_FATAL_FAILURE(Arrancar({"-b"}));
  Llamar(0);
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Diario(1, '>').size() == 20; }));
  Colgar(0);
  ASSERT_TRUE(qvn::test::EsperaHasta([&] {
    return qvn::test::ReadFile(Dir('A') + "/log/motorp.log").find(" 56 Llamada abandonada") != std::string::npos;
  })) << motor_[0]->Salida();
  EXPECT_TRUE(SinEntradas(0));
  EXPECT_EQ(motor_[0]->Cuenta("SES T_Connect.con"), 0);
  EXPECT_EQ(motor_[1]->Cuenta("SES T_Connect.ind"), 0);
}

// Nobody hangs up: A's channel gives the unanswered call up after its TOUT
// CONEXION TCP and A's transport tells its session the call failed, as for a
// failed connect.
TEST_F(Instalaciones, ABlackholeCallIsGivenUpAfterTheCallersTimeOut) {
  Alta('A', {"local", qvn::pareja::kCodigoA, "ENTIDADA", "-p", std::to_string(puerto_[0]), "-t", "1", "--cambia"});
  ASSERT_NO_FATAL_FAILURE(Arrancar({"-b"}));
  Llamar(0);
  ASSERT_TRUE(Ve(0, "SES T_Disconnect.ind S1")) << motor_[0]->Salida() << canal_[0]->Salida();
  EXPECT_TRUE(canal_[0]->Espera("[outgoing_th][IP 127.0.0.1:" + std::to_string(rele_[0]) + "]: Tout"));
  EXPECT_TRUE(SinEntradas(0));
  EXPECT_EQ(motor_[0]->Cuenta("SES T_Connect.con"), 0);
  EXPECT_EQ(motor_[1]->Cuenta("SES T_Connect.ind"), 0);
}

TEST_F(Instalaciones, SimultaneousCallsLeaveOneConnection) {
  // The relay forwards the calls once it has accepted both, and the answers
  // once both called sides have answered: each side gets the other's call
  // while it waits for the answer to its own.
  ASSERT_NO_FATAL_FAILURE(Arrancar({"-e", "2"}));
  Llamar(0);
  Llamar(1);
  // B's CODIGO LOCAL sorts higher: B keeps its call, A answers it.
  ASSERT_TRUE(Ve(1, "SES T_Connect.con S1")) << motor_[1]->Salida();
  ASSERT_TRUE(Ve(0, "SES T_Connect.ind S1")) << motor_[0]->Salida();
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Diario(1, '<') == std::string("\x03\x13\x00\x04", 4) ||
                                                  Diario(2, '<') == std::string("\x03\x13\x00\x04", 4); }))
      << qvn::test::ReadFile(inst_.path("diario")) << motor_[0]->Salida() << motor_[1]->Salida() << canal_[0]->Salida()
      << canal_[1]->Salida();
  Unidades(1, "SFP", 700, 1, 3);
  EXPECT_TRUE(Ve(0, "SES T_Data.ind S1 pdu=SFP ln=700"));
  EXPECT_EQ(motor_[0]->Cuenta("SES T_Connect.con"), 0);
  EXPECT_EQ(motor_[1]->Cuenta("SES T_Disconnect.ind"), 0);
}

TEST_F(Instalaciones, AKilledEngineEndsItsChannelAndThePartnerHearsOfIt) {
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  ASSERT_NO_FATAL_FAILURE(Conectados());
  motor_[0]->Senal(SIGKILL);
  EXPECT_EQ(canal_[0]->Fin(qvn::test::kEsperaMs), 0) << canal_[0]->Salida();
  EXPECT_TRUE(Ve(1, "SES T_Disconnect.ind S1")) << motor_[1]->Salida();
}

}  // namespace
}  // namespace transporte_prueba
