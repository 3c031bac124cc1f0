// Cuts of the connection during an emission over two real installations
// (engines and channels, the servers played by qvnq, the relay between the
// channels): the relay ends the first connection inside a block, right
// after B confirmed a block (its SBR lost) or after B ended the activity
// (its SER lost); or it flips a byte of a record, which B's CRC check
// refuses. After a cut A's server asks again, and the new activity resumes
// from B's confirmed records; after the flip B asks for the records again
// from the one it misses. B's buffer is A's, both show it complete, and no
// more than one block crosses twice. Also both sides' calls crossed by the
// relay, each side sending a buffer to the other, and sessions ciphered with
// each installation's own RSA keys.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/perfil/perfil_sesion.h"
#include "tools/qvnenlace/tests/instalaciones.h"

namespace {

using qvn::pareja::Cuerpo;
using qvn::pareja::Respuesta;

constexpr int kLongitud = 4096;  // LONGITUD TAMPON
constexpr int kRegistros = 25;   // records: blocks of 10, 10 and 5
constexpr int kBloque = 10;

// Where the relay breaks the first connection: inside the unit of PDU `pdu`
// with record number `numero`, `desplazamiento` bytes after its code, in
// the direction `sentido` ('>' A to B, '<' B to A); how: 'f' the relay
// closes both ends (FIN), 'r' resets them (RST), 'x' flips that byte (the
// sessions check a CRC).
struct Corte {
  const char* nombre;
  char como;
  char sentido;
  const char* pdu;
  int numero;
  int desplazamiento;
};

// Offset in `flujo` of the unit code `pdu` followed by a digit and the
// 12-digit `numero` (npos when absent).
size_t Posicion(const std::string& flujo, const std::string& pdu, int numero) {
  char n[16];
  std::snprintf(n, sizeof n, "%012d", numero);
  for (size_t p = flujo.find(pdu); p != std::string::npos; p = flujo.find(pdu, p + 1)) {
    if (flujo.compare(p + pdu.size() + 1, 12, n) == 0) return p;
  }
  return std::string::npos;
}

// Record numbers of the data units in a stream, in order.
std::vector<int> Registros(const std::string& flujo) {
  std::vector<int> r;
  for (size_t p = flujo.find("SFP"); p != std::string::npos; p = flujo.find("SFP", p + 1)) {
    if (p + 16 > flujo.size()) break;
    const std::string n = flujo.substr(p + 3, 13);
    if (n.find_first_not_of("0123456789") == std::string::npos) r.push_back(std::atoi(n.c_str() + 1));
  }
  return r;
}

class EnlaceTcp : public qvn::pareja::Instalaciones {
 protected:
  // Session and presentation 000001 on both sides (`extra`: further session
  // options), B's server taking every reception, and A's emission buffer;
  // returns its records' data.
  std::string Preparar(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> opc = {"-l", std::to_string(kLongitud), "-k", "-b", std::to_string(kBloque)};
    opc.insert(opc.end(), extra.begin(), extra.end());
    Sesion("000001", opc, opc);
    PresentacionDe("000001", "000001", {"-k"}, {"-k"});
    return qvn::pareja::EscribeTampon(RutaTampon('A', "000001", 'E'), kRegistros, kLongitud);
  }
  void ArrancarMotoresYCanales() {
    for (char lado : {'A', 'B'}) {
      ArrancarMotor(lado);
      ArrancarCanal(lado);
    }
    ServidorQvnq('B', "on 25 reply 30 " + Respuesta(0, 1, "RTID77") + "; on 27 reply 32 " + Respuesta(0));
  }
  // B's buffer is A's and both show it complete.
  void Identicos(const std::string& datos) {
    const std::string ruta_b = RutaTampon('B', "000001", 'R');
    const Control_tampon b = qvn::pareja::Control(ruta_b);
    EXPECT_EQ(b.completo, 'S');
    EXPECT_EQ(b.cargado, 'C');
    EXPECT_EQ(b.confirmados, kRegistros);
    EXPECT_TRUE(qvn::pareja::Registros(ruta_b, kRegistros, kLongitud) == datos) << "B's records differ from A's";
    EXPECT_EQ(qvn::test::ReadFile(ruta_b).size(), 132u + kRegistros * static_cast<size_t>(kLongitud));
    const Control_tampon a = qvn::pareja::Control(RutaTampon('A', "000001", 'E'));
    EXPECT_EQ(a.completo, 'S');
    EXPECT_EQ(a.confirmados, kRegistros);
  }
  // A's server asks to send (once, as it starts) and acknowledges the end.
  void PedirEmision() {
    if (servidor_a_) Matar('A', kServidor);
    servidor_a_ = true;
    ServidorQvnq('A', "start send 78.0 29 " + Cuerpo(29, "S000001", "000001", 0, 1) + "; on 26 reply 31 " + Respuesta(0));
  }
  // The relay with `fallos`, its journal started afresh.
  void ReleConFallos(const std::vector<std::string>& fallos) {
    Rele().Senal(SIGTERM);
    Rele().Fin();
    ::unlink(inst_.path("rele.diario").c_str());
    ArrancarRele(fallos);
  }
  bool servidor_a_ = false;
};

class CortesTcp : public EnlaceTcp, public ::testing::WithParamInterface<Corte> {};

TEST_P(CortesTcp, LaEmisionCortadaSeReanudaYTerminaIdentica) {
  const Corte& c = GetParam();
  Preparar();
  const std::string ruta_a = RutaTampon('A', "000001", 'E'), ruta_b = RutaTampon('B', "000001", 'R');
  ArrancarRele();
  ArrancarMotoresYCanales();

  // A whole emission first: where the cut goes is read from its journal.
  PedirEmision();
  ASSERT_TRUE(EsperaEoi('A', " Emision completada")) << Diagnostico();
  ASSERT_TRUE(EsperaEoi('B', " Recepcion completada")) << Diagnostico();
  const size_t pos = Posicion(Diario(1, c.sentido), c.pdu, c.numero);
  ASSERT_NE(pos, std::string::npos) << Diagnostico();

  // The same emission again, afresh on both sides, its connection cut.
  ASSERT_EQ(::unlink(ruta_b.c_str()), 0);
  const std::string datos = qvn::pareja::EscribeTampon(ruta_a, kRegistros, kLongitud);
  const std::string donde = std::to_string(pos + static_cast<size_t>(c.desplazamiento));
  std::vector<std::string> fallos = {"-n", "1"};
  if (c.como == 'x') {
    fallos.insert(fallos.end(), {"-x", donde});
  } else {
    fallos.insert(fallos.end(), {"-c", donde + c.como});
  }
  if (c.sentido == '<') fallos.push_back("-R");
  ReleConFallos(fallos);
  PedirEmision();
  if (c.como == 'x') {
    // B refuses the unit, asks for the records again from the one it
    // misses, and the activity ends over the same connection.
    ASSERT_TRUE(EsperaEoi('A', " Emision completada", 2)) << Diagnostico();
    EXPECT_EQ(Cuenta(Eoi('B'), " 105 Unidad recibida con CRC erroneo"), 1) << Eoi('B');
    EXPECT_EQ(Cuenta(Eoi('B'), " 84 Registros fuera de secuencia 00000014/00000016"), 1) << Eoi('B');
  } else {
    ASSERT_TRUE(EsperaEoi('A', " A7I enviado")) << Diagnostico();
    EXPECT_EQ(Cuenta(Eoi('A'), " Emision completada"), 1) << Eoi('A');
    const Control_tampon antes = qvn::pareja::Control(ruta_b);
    if (std::string(c.pdu) == "SER") {
      EXPECT_TRUE(EsperaEoi('B', " Recepcion completada", 2)) << Eoi('B');
      EXPECT_EQ(antes.confirmados, kRegistros);
    } else {
      EXPECT_EQ(antes.confirmados, kBloque);
      EXPECT_EQ(antes.completo, 'N');
    }
    // A's server asks again: the second connection resumes.
    PedirEmision();
    ASSERT_TRUE(EsperaEoi('A', " Emision completada", 2)) << Diagnostico();
  }
  Identicos(datos);
  // Every record crossed, and at most one block of them twice.
  std::vector<int> cruzados;
  for (int n = 1; n <= 2; ++n) {
    const std::vector<int> r = Registros(Diario(n, '>'));
    cruzados.insert(cruzados.end(), r.begin(), r.end());
  }
  for (int n = 1; n <= kRegistros; ++n) EXPECT_NE(std::count(cruzados.begin(), cruzados.end(), n), 0) << n;
  EXPECT_LE(cruzados.size(), static_cast<size_t>(kRegistros + kBloque));
}

INSTANTIATE_TEST_SUITE_P(Puntos, CortesTcp,
                         ::testing::Values(Corte{"MitadDeBloque", 'f', '>', "SFP", 15, 100},
                                           Corte{"MitadDeBloqueRst", 'r', '>', "SFP", 15, 100},
                                           Corte{"ByteInvertidoEnUnRegistro", 'x', '>', "SFP", 15, 100},
                                           Corte{"TrasElSbpSinSbr", 'f', '<', "SBR", kBloque, 8},
                                           Corte{"TrasElSepSinSer", 'f', '<', "SER", kRegistros, 5}),
                         [](const ::testing::TestParamInfo<Corte>& i) { return std::string(i.param.nombre); });


// The relay goes silent in mid-emission, both ways, without closing either
// end. With DESCONEXION AUTOMATICA 'N' A gives the activity up once the
// synchronisation point stays unanswered (34), and with it the dead
// connection: the next ordinary request calls anew, and the emission resumes
// over the second connection and completes, once.
TEST_F(EnlaceTcp, UnaConexionMudaSeDejaYLaSiguienteEmisionLlamaDeNuevo) {
  const std::string datos = Preparar({"-t", "2", "-y", "2", "-w", "1"});
  // About half the records cross before the silence.
  ArrancarRele({"-n", "1", "-c", std::to_string(kRegistros / 2 * kLongitud) + "b"});
  ArrancarMotoresYCanales();
  PedirEmision();
  ASSERT_TRUE(EsperaEoi('A', " 34 ")) << Diagnostico();
  ASSERT_TRUE(Servidor('A').Espera("name=A7I")) << Diagnostico();
  EXPECT_EQ(Cuenta(Eoi('A'), " Emision completada"), 0) << Eoi('A');
  PedirEmision();
  ASSERT_TRUE(EsperaEoi('A', " Emision completada")) << Diagnostico();
  ASSERT_TRUE(EsperaEoi('B', " Recepcion completada")) << Diagnostico();
  Identicos(datos);
  EXPECT_EQ(Cuenta(Eoi('A'), " Emision completada"), 1) << Eoi('A');
  EXPECT_FALSE(Registros(Diario(2, '>')).empty()) << "the second request did not call anew";
}

// Both sides ask to send at once and the relay makes their calls cross:
// one connection stays, and both emissions go over it.
TEST_F(EnlaceTcp, LlamadasCruzadasEmitenEnLosDosSentidos) {
  const std::string datos_a = Preparar();
  const std::string datos_b = qvn::pareja::EscribeTampon(RutaTampon('B', "000001", 'E'), kRegistros, kLongitud);
  ArrancarRele({"-e", "2"});
  for (char lado : {'A', 'B'}) {
    ArrancarMotor(lado);
    ArrancarCanal(lado);
  }
  const std::string reglas = "start send 78.0 29 " + Cuerpo(29, "S000001", "000001", 0, 1) + "; on 26 reply 31 " +
                             Respuesta(0) + "; on 25 reply 30 " + Respuesta(0, 1, "RTID77") + "; on 27 reply 32 " +
                             Respuesta(0);
  ServidorQvnq('B', reglas);
  ServidorQvnq('A', reglas);
  for (char lado : {'A', 'B'}) {
    ASSERT_TRUE(EsperaEoi(lado, " Emision completada")) << Diagnostico();
    ASSERT_TRUE(EsperaEoi(lado, " Recepcion completada")) << Diagnostico();
  }
  // The side with the greater code keeps its call; the other answers it.
  const std::string eoi = Eoi('A') + Eoi('B');
  EXPECT_EQ(Cuenta(eoi, " 68 Llamada cruzada rechazada"), 1) << eoi;
  EXPECT_EQ(Cuenta(eoi, " 67 Llamada entrante aceptada durante una llamada saliente"), 1) << eoi;
  Identicos(datos_a);
  EXPECT_TRUE(qvn::pareja::Registros(RutaTampon('A', "000001", 'R'), kRegistros, kLongitud) == datos_b);
  // Every record crossed once, all over one connection.
  std::vector<int> cruzados[2];
  for (int n = 1; n <= 2; ++n) {
    for (char s : {'>', '<'}) {
      const std::vector<int> r = Registros(Diario(n, s));
      cruzados[n - 1].insert(cruzados[n - 1].end(), r.begin(), r.end());
    }
  }
  EXPECT_EQ(std::min(cruzados[0].size(), cruzados[1].size()), 0u);
  EXPECT_EQ(cruzados[0].size() + cruzados[1].size(), static_cast<size_t>(2 * kRegistros));
}

// Sessions ciphered with RSA keys (crypto 3.0 with DES, 4.0 with AES), each
// installation holding its own key pair and the other's public half: the
// emission completes and no record crosses in clear. With B holding a wrong
// public key for A, A's signature does not verify: B refuses the
// association and both sides report it (27).
struct ModoRsa {
  const char* nombre;
  const char* cripto;
  const char* cifra;
  bool clave_erronea;
};

class RsaTcp : public EnlaceTcp, public ::testing::WithParamInterface<ModoRsa> {};

TEST_P(RsaTcp, EmisionCifradaConLasClavesDeCadaLado) {
  const ModoRsa& m = GetParam();
  Claves();
  if (m.clave_erronea) Alta('B', {"importa", "CLAVEA", inst_.path("CLAVEB.pub")});
  std::vector<std::string> opc = {"-l", std::to_string(kLongitud), "-k", "-b", std::to_string(kBloque),
                                  "-c", m.cripto, "-n", "RSA", "-a", m.cifra};
  std::vector<std::string> opc_a = opc, opc_b = opc;
  opc_a.insert(opc_a.end(), {"-p", "CLAVEA", "-s", "CLAVEB"});
  opc_b.insert(opc_b.end(), {"-p", "CLAVEB", "-s", "CLAVEA"});
  Sesion("000001", opc_a, opc_b);
  PresentacionDe("000001", "000001", {"-k"}, {"-k"});
  const std::string datos = qvn::pareja::EscribeTampon(RutaTampon('A', "000001", 'E'), kRegistros, kLongitud);
  ArrancarRele();
  ArrancarMotoresYCanales();
  PedirEmision();
  if (m.clave_erronea) {
    ASSERT_TRUE(EsperaEoi('B', "] 27 ")) << Diagnostico();
    ASSERT_TRUE(EsperaEoi('A', "] 27 ")) << Diagnostico();
    EXPECT_EQ(Cuenta(Eoi('B'), "] 3 Asociacion aceptada"), 0) << Eoi('B');
    EXPECT_EQ(Cuenta(Eoi('A'), "] 2 Asociacion confirmada"), 0) << Eoi('A');
    EXPECT_TRUE(Registros(Diario(1, '>')).empty());
    return;
  }
  ASSERT_TRUE(EsperaEoi('A', " Emision completada")) << Diagnostico();
  Identicos(datos);
  EXPECT_TRUE(Registros(Diario(1, '>')).empty());
  EXPECT_EQ(Diario(1, '>').find(datos.substr(0, 64)), std::string::npos);
}

// A session stored by an earlier build with a key label one byte longer
// than the key store's labels would use the key its first 14 bytes name
// (here A's own key CLAVEA12345678): the engine refuses it at the session's
// start, naming the session and the label in its end report; nothing
// reaches B.
TEST_F(EnlaceTcp, UnLabelMasLargoQueSuCampoNoNombraOtraClave) {
  Alta('A', {"clave", "CLAVEA12345678", inst_.path("a.pub"), "-b", "1024"});
  Alta('B', {"clave", "CLAVEB", inst_.path("b.pub"), "-b", "1024"});
  Alta('A', {"importa", "CLAVEB", inst_.path("b.pub")});
  Alta('B', {"importa", "CLAVEA", inst_.path("a.pub")});
  const std::vector<std::string> opc = {"-l", std::to_string(kLongitud), "-k", "-b", std::to_string(kBloque),
                                        "-c", "40", "-n", "RSA", "-a", "AES"};
  std::vector<std::string> opc_a = opc, opc_b = opc;
  opc_a.insert(opc_a.end(), {"-p", "CLAVEA12345678", "-s", "CLAVEB"});
  opc_b.insert(opc_b.end(), {"-p", "CLAVEB", "-s", "CLAVEA"});
  Sesion("000001", opc_a, opc_b);
  PresentacionDe("000001", "000001", {"-k"}, {"-k"});
  // LABEL CLAVE LOCAL as an earlier build could store it: 15 bytes.
  const std::string label = "CLAVEA12345678X";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((Dir('A') + "/cfg/perfiles.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT datos FROM sesiones WHERE nombre = 'S000001'", -1, &st, nullptr), SQLITE_OK);
    Perfil_sesion ps{};
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    ASSERT_EQ(sqlite3_column_bytes(st, 0), static_cast<int>(sizeof ps));
    std::memcpy(&ps, sqlite3_column_blob(st, 0), sizeof ps);
    sqlite3_finalize(st);
    std::memset(ps.label_clave_local, 0, sizeof ps.label_clave_local);
    std::memcpy(ps.label_clave_local, label.data(), label.size());
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE sesiones SET datos = ?1 WHERE nombre = 'S000001'", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(st, 1, &ps, sizeof ps, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  qvn::pareja::EscribeTampon(RutaTampon('A', "000001", 'E'), kRegistros, kLongitud);
  ArrancarRele();
  ArrancarMotoresYCanales();
  PedirEmision();
  const std::string motivo = "sesion S000001, LABEL CLAVE LOCAL '" + label + "': hasta 14 bytes (15 dados)";
  ASSERT_TRUE(EsperaEoi('A', motivo)) << Diagnostico();
  EXPECT_EQ(Cuenta(Eoi('A'), " Emision completada"), 0) << Eoi('A');
  EXPECT_EQ(Cuenta(Eoi('B'), "] 3 Asociacion aceptada"), 0) << Eoi('B');
  EXPECT_TRUE(Registros(Diario(1, '>')).empty());
}

INSTANTIATE_TEST_SUITE_P(Modos, RsaTcp,
                         ::testing::Values(ModoRsa{"Rsa30Des", "30", "DES", false},
                                           ModoRsa{"Rsa40Aes", "40", "AES", false},
                                           ModoRsa{"Rsa40ClavePublicaErronea", "40", "AES", true}),
                         [](const ::testing::TestParamInfo<ModoRsa>& i) { return std::string(i.param.nombre); });

}  // namespace
