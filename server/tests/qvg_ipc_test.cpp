// The server's queue gateway: events from received messages, and the messages
// it sends, over real queues with an engine double on 78.
#include "server/core/qvg_ipc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/colas/colas.h"
#include "server/core/error_quirven.h"
#include "server/lib/mensajes.h"
#include "server/tests/apoyo.h"

namespace qvn::srv {
namespace {

using qvn::test::Hex;
using qvn::test::ProcesoFondo;
using qvn::test::Unhex;

// Hex text of n zero bytes, two digits for each, to spell out the padding of fixed-width fields:
// "SES1" (4 bytes) followed by Z(23) makes a field of 27 bytes.
std::string Z(std::size_t n) { return std::string(2 * n, '0'); }

// Body of a request. A non-empty `lista` changes how type 102 is read: EMITE with it, TRANSMITE
// without it.
std::string Peticion(const std::string& id, uint32_t instancia, const std::string& lista = "") {
  MensajePeticion m;
  m.presentacion = id;
  m.instancia = instancia;
  m.lista = lista;
  return CodificaPeticion(m);
}

// Body of a protocol message. The second code and the text are fixed at values that the event must
// not take over, so finding 9 or "ignorado" in an event means that a field was copied by mistake.
std::string Protocolo(const std::string& sesion, const std::string& id, uint8_t ind, int16_t c1) {
  MensajeProtocolo m;
  m.sesion = sesion;
  m.presentacion = id;
  m.indicadores = ind;
  m.codigo1 = c1;
  m.codigo2 = 9;
  m.texto = "ignorado";
  return CodificaProtocolo(m);
}

// Type 28 has three rows because its direction and code depend on the body: flag 1 gives 'E' and
// flag 0 gives 'R'. For the other types the direction follows from the type alone, as with 24 and
// 25, which carry the same body and differ in direction.
TEST(EventoDeMensaje, EveryReceivedType) {
  struct Caso {
    int tipo;
    std::string cuerpo;
    TipoEvento evento;
    char direccion;
    // A request yields the instance it carries; a protocol message yields 0.
    uint32_t numero;
    // The event holds the session of a protocol message and nothing for a request. The
    // presentation comes back separately, through the `id` argument.
    std::string id;
    // Types 24 to 27 and 34 send code 3 and expect 0, while 35 passes its code on unchanged. Type
    // 28 adds 100: 4 becomes 104, -1 becomes 99, and 32767 becomes 32867, which wraps to -32669 in
    // 16 bits.
    int16_t codigo1;
  } casos[] = {
      {100, Peticion("P1", 261), CARGA, 'E', 261, "", 0},
      {101, Peticion("P1", 5), CANCELA, 'E', 5, "", 0},
      {102, Peticion("P1", 5), TRANSMITE, 'E', 5, "", 0},
      {103, Peticion("P1", 5), INTERRUMPE, 'E', 5, "", 0},
      {104, Peticion("P1", 5), CANCELA, 'R', 5, "", 0},
      {105, Peticion("P1", 5), CARGA, 'R', 5, "", 0},
      {106, Peticion("P1", 5), TRANSMITE, 'R', 5, "", 0},
      {107, Peticion("P1", 5), INTERRUMPE, 'R', 5, "", 0},
      {110, Peticion("P1", 5), GREQFIN, 'E', 5, "", 0},
      {111, Peticion("P1", 5), GREQFIN, 'R', 5, "", 0},
      {24, Protocolo("S1", "P1", 0, 3), A1P, 'E', 0, "S1", 0},
      {25, Protocolo("S1", "P1", 0, 3), A2P, 'R', 0, "S1", 0},
      {26, Protocolo("S1", "P1", 0, 3), A3P, 'E', 0, "S1", 0},
      {27, Protocolo("S1", "P1", 0, 3), A4P, 'R', 0, "S1", 0},
      {28, Protocolo("S1", "P1", 0, 4), A7I, 'R', 0, "S1", 104},
      {28, Protocolo("S1", "P1", 1, -1), A7I, 'E', 0, "S1", 99},
      {28, Protocolo("S1", "P1", 0, 32767), A7I, 'R', 0, "S1", -32669},
      {34, Protocolo("S1", "P1", 0, 3), TACK, 'R', 0, "S1", 0},
      {35, Protocolo("S1", "P1", 0, 2), ACK, 'E', 0, "S1", 2},
  };
  for (const Caso& c : casos) {
    // Starts non-empty and different from "P1", so the check below proves that the call replaced
    // it.
    std::string id = "previo";
    EventoQuirven* e = EventoDeMensaje(c.tipo, c.cuerpo.data(), c.cuerpo.size(), id);
    // Fatal, because the loop goes on to delete the event, and the null event is a shared object
    // that callers must not delete.
    ASSERT_NE(e, EventoQuirven::EventoNulo()) << c.tipo;
    EXPECT_EQ(id, "P1");
    EXPECT_EQ(e->Tipo(), c.evento) << c.tipo;
    EXPECT_EQ(e->Direccion(), c.direccion) << c.tipo;
    EXPECT_EQ(e->Numero(), c.numero) << c.tipo;
    EXPECT_EQ(e->Id(), c.id) << c.tipo;
    EXPECT_EQ(e->Codigo1(), c.codigo1) << c.tipo;
    EXPECT_EQ(e->Codigo2(), 0);
    EXPECT_EQ(e->Texto(), "");
    EXPECT_FALSE(e->Reset());
    delete e;
  }
}

TEST(EventoDeMensaje, LongSendCancelWithResetAndDroppedMessages) {
  std::string id;
  // The instance differs from its byte-reversed value (0x05010000 reversed is 261), so a swap made
  // on only one side would show in Numero().
  const std::string largo = Peticion("P1", 0x05010000, "/datos/lista");
  EventoQuirven* e = EventoDeMensaje(102, largo.data(), largo.size(), id);
  EXPECT_EQ(e->Tipo(), EMITE);
  EXPECT_EQ(e->ListaFicheros(), "/datos/lista");
  EXPECT_EQ(e->Numero(), 0x05010000u);  // host order in a long message
  delete e;

  // In a 109 the instance word only selects the direction: 0 gives 'E' and 7 gives 'R'.
  for (uint32_t palabra : {0u, 7u}) {
    const std::string reset = Peticion("P1", palabra);
    e = EventoDeMensaje(109, reset.data(), reset.size(), id);
    EXPECT_EQ(e->Tipo(), CANCELA);
    EXPECT_TRUE(e->Reset());
    EXPECT_EQ(e->Numero(), 0u);  // no requester
    EXPECT_EQ(e->Direccion(), palabra ? 'R' : 'E');
    EXPECT_EQ(e->TextoLog(), "[Reset]");
    delete e;
  }

  // Dropped: 109 naming no usable presentation, types the server only sends or
  // does not know, and protocol messages too short for their layout.
  struct Caso {
    int tipo;
    // The last body, 53 bytes, is one short of the 54 that the session and presentation fields
    // need at 27 bytes each.
    std::string cuerpo;
  } nulos[] = {
      {109, Peticion("../../x", 0)}, {109, Peticion("", 0)}, {109, Peticion("a/b", 1)},
      {29, Protocolo("S", "P", 0, 0)}, {112, Peticion("P", 1)}, {108, std::string(153, '\0')},
      {23, Peticion("P", 1)},        {24, std::string(53, 'x')},
  };
  for (const Caso& c : nulos) {
    // Set again on each turn, so that a call which wrote the name before dropping the message
    // would be noticed.
    id = "sin cambio";
    EXPECT_EQ(EventoDeMensaje(c.tipo, c.cuerpo.data(), c.cuerpo.size(), id), EventoQuirven::EventoNulo()) << c.tipo;
    EXPECT_EQ(id, "sin cambio") << c.tipo;
  }
}

// Maps a log message number to the result code sent to a requester; 21 and 0 have no code of their
// own and give 0. The pair 15 and 87 appears again in the final notice of
// RequestsNoticesAndMenuRecords.
TEST(ResultadoDeMensaje, Table) {
  EXPECT_EQ(ResultadoDeMensaje(14), 201u);
  EXPECT_EQ(ResultadoDeMensaje(15), 87u);
  EXPECT_EQ(ResultadoDeMensaje(16), 93u);
  EXPECT_EQ(ResultadoDeMensaje(57), 96u);
  EXPECT_EQ(ResultadoDeMensaje(21), 0u);
  EXPECT_EQ(ResultadoDeMensaje(0), 0u);
}

class QvgIpcTest : public qvn::test::InstallationTest {};

// Asks for the instance twice in one process: a failed start must leave nothing behind that a
// second call could return as a working gateway, so both calls have to throw the same error.
TEST_F(QvgIpcTest, WithoutTheEngineTheGatewayDoesNotStart) {
  EN_PROCESO_NUEVO({
    setenv("QVN_ESPERA_ARRANQUE", "1", 1);  // the start-up wait for queue 78, short
    for (int i = 0; i < 2; ++i) {
      try {
        QvgIpc::ObtenerInstancia();
        ADD_FAILURE() << "the gateway started without queue 78";
      } catch (const ErrorQuirven& e) {
        EXPECT_EQ(e.Descripcion(), "Servidor QUIRVEN/P no arrancado");
        EXPECT_EQ(e.NumeroLog(), 0u);
        EXPECT_EQ(e.Nivel(), kNoDefinido);
        // Informe() writes to standard error, so the capture must begin before the call. The text
        // searched for includes both line ends, which makes the description a whole line of its
        // own.
        testing::internal::CaptureStderr();
        e.Informe();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("\nDescripcion : Servidor QUIRVEN/P no arrancado\n"),
                  std::string::npos);
      }
    }
  });
}

// Attaches a party of `modulo` (instance chosen by the library) to queue 79.
struct Parte {
  // Goes in with instance -1 and is filled in by the attach call. The test then uses that instance
  // as the requester's number in requests and replies.
  ClaveCola clave;
  int qid = -1;
  // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
  // used in a constructor.
  explicit Parte(int modulo) : clave{modulo, -1} { EXPECT_EQ(GetMsgQueueID(&clave, kModuloServidor, &qid), 0); }
  ~Parte() { CloseMsgQueueID(qid, &clave, kModuloServidor); }
  // Next message (type, body) within `ms`; type 0 when none.
  std::pair<int, std::string> Recibe(int ms = 60000) {
    unsigned char b[kMensajeMax];
    uint16_t tipo = 0;
    const int n = ReceiveMsgQueueID(qid, &tipo, b, sizeof b, static_cast<ClaveCola*>(nullptr), ms);
    // A timeout and a receive error look the same to the caller, which is why tests check the type
    // before they trust the body.
    if (n < 0) return {0, ""};
    // Built from the received length, so zero bytes inside the body are kept.
    return {tipo, std::string(reinterpret_cast<char*>(b), static_cast<std::size_t>(n))};
  }
};

// Checks the bytes that reach the engine and the events made from its answers. The 92 bytes of
// type 30 are two 27-byte names, a flag byte, 32 of text, a zero byte and two 16-bit codes, low
// byte first: code 3 prints as "0300". Type 20 ends after the names, hence 54. The double's code
// 10 comes back as 110 because receiving an A7I adds 100.
TEST_F(QvgIpcTest, MessagesToTheEngineAndItsAnswers) {
  EN_PROCESO_NUEVO({
    ProcesoFondo motor({qvn::test::BinPath("srv_motor_fixture")}, inst_.path("log/motor.txt"));
    ASSERT_TRUE(motor.Espera("LISTO\n"));
    QvgIpc* g = QvgIpc::ObtenerInstancia();
    ASSERT_NE(g->ColaMotor(), -1);
    EXPECT_EQ(QvgIpc::ObtenerInstancia(), g);

    g->EnviarEvento("PRES1", EventoQuirven(A2R, 'R', "SES1", 0, 3, "R5FEE66000050042"));
    ASSERT_TRUE(motor.Espera("MSG 30 92 "));
    EXPECT_NE(motor.Salida().find("MSG 30 92 " + Hex("SES1") + Z(23) + Hex("PRES1") + Z(22) + "00" +
                                  Hex("R5FEE66000050042") + Z(16) + "00" + "0000" + "0300\n"),
              std::string::npos)
        << motor.Salida();

    g->EnviarEvento("PRES1", EventoQuirven(CARGA, 'E', 3u));  // not a protocol message: nothing
    g->EnviarEvento("PRES1", EventoQuirven(ED, 'R', "SES1"));
    ASSERT_TRUE(motor.Espera("MSG 20 54 " + Hex("SES1") + Z(23) + Hex("PRES1") + Z(22) + "\n"));

    // The engine double answers A1R with A3P and EDP with A7I code 10.
    g->EnviarEvento("PRES1", EventoQuirven(A1R, 'E', "SES2", 0, 1, ""));
    std::string id;
    EventoQuirven* e = nullptr;
    ASSERT_TRUE(g->RecibirMensaje(id, e));
    EXPECT_EQ(id, "PRES1");
    EXPECT_EQ(e->TextoEvento(), "A3P#SES2");
    delete e;
    g->EnviarEvento("PRES1", EventoQuirven(ED, 'E', "SES2"));
    ASSERT_TRUE(g->RecibirMensaje(id, e));
    EXPECT_EQ(e->TextoEvento(), "A7I#E#SES2#110");
    delete e;
    g->EnviarEvento("PRES1", EventoQuirven(ACK, 'R', "SES3", 1, 8, ""));
    ASSERT_TRUE(motor.Espera("MSG 35 92 "));
    const std::string s = motor.Salida();
    EXPECT_EQ(s.find("MSG 1 "), std::string::npos);  // nothing for CARGA
    EXPECT_NE(s.find(Z(1) + "0100" + "0000\n"), std::string::npos) << s;  // ACK: first code only
  });
}

// Follows a request in and the notices out. Message 15 ends the request with state "_FIN" and
// result 87. Instance 0 means that nobody waits for an answer, so replying to it succeeds, while
// an instance with no queue reader, 999999, returns false. Both menus attach before the records
// are sent.
TEST_F(QvgIpcTest, RequestsNoticesAndMenuRecords) {
  EN_PROCESO_NUEVO({
    ProcesoFondo motor({qvn::test::BinPath("srv_motor_fixture")}, inst_.path("log/motor.txt"));
    ASSERT_TRUE(motor.Espera("LISTO\n"));
    QvgIpc* g = QvgIpc::ObtenerInstancia();

    // A requester sends LoadE with its instance big-endian at 60.
    Parte peticionario(kModuloPeticionario);
    const uint32_t instancia = static_cast<uint32_t>(peticionario.clave.instancia);
    const std::string p = Peticion("PRES1", instancia);
    ASSERT_EQ(SendMsgQueueID(peticionario.qid, &peticionario.clave, kMsgLoadE, p.data(), static_cast<int>(p.size())),
              0);
    std::string id;
    EventoQuirven* e = nullptr;
    ASSERT_TRUE(g->RecibirMensaje(id, e));
    EXPECT_EQ(id, "PRES1");
    EXPECT_EQ(e->Tipo(), CARGA);
    EXPECT_EQ(e->Numero(), instancia);
    delete e;

    // Notices to it.
    ASSERT_TRUE(g->ResponderCliente(instancia, "PRES1", "CARGADA", "T1", 0));
    auto [tipo, cuerpo] = peticionario.Recibe();
    ASSERT_EQ(tipo, kMsgEstado);
    MensajeEstado m;
    ASSERT_TRUE(DecodificaEstado(cuerpo.data(), cuerpo.size(), m));
    EXPECT_EQ(m.presentacion, "PRES1");
    EXPECT_EQ(m.estado, "CARGADA");
    EXPECT_EQ(m.texto, "T1");
    g->EnviarResultado("PRES1", 'E', nullptr, instancia, 15);
    std::tie(tipo, cuerpo) = peticionario.Recibe();
    ASSERT_TRUE(DecodificaEstado(cuerpo.data(), cuerpo.size(), m));
    EXPECT_EQ(m.estado, "_FIN");
    EXPECT_EQ(m.resultado, 87u);
    EXPECT_TRUE(g->ResponderCliente(0, "PRES1", "X", "", 0));
    EXPECT_FALSE(g->ResponderCliente(999999, "PRES1", "X", "", 0));

    // Every listener of module 75 gets the records.
    Parte menu1(kModuloMenus), menu2(kModuloMenus);
    g->EnviarEstado("PRES1", 'R', "RECIBIENDO_DATOS_LARGO");
    g->EnviarRegistro("PRES1", 'R', 15, nullptr);
    for (Parte* menu : {&menu1, &menu2}) {
      // Records arrive in the order they were sent: the state first, then the log entry.
      auto [t1, c1] = menu->Recibe();
      ASSERT_EQ(t1, kMsgNotificacion);
      RegistroNotificacion r;
      ASSERT_TRUE(DecodificaNotificacion(c1.data(), c1.size(), r));
      EXPECT_EQ(r.tipo, RegistroNotificacion::kTipoEstado);
      EXPECT_EQ(r.direccion, 'R');
      // The state field holds 16 characters, so "RECIBIENDO_DATOS_LARGO" loses its last six.
      EXPECT_EQ(r.estado, "RECIBIENDO_DATOS");
      auto [t2, c2] = menu->Recibe();
      ASSERT_TRUE(DecodificaNotificacion(c2.data(), c2.size(), r));
      EXPECT_EQ(r.tipo, RegistroNotificacion::kTipoLog);
      EXPECT_EQ(r.presentacion, "PRES1");
      // rfind with position 0 tests only the start of the text: message number 15 is written with
      // three digits.
      EXPECT_EQ(r.mensaje.rfind("015", 0), 0u) << r.mensaje;
    }
    EXPECT_NE(qvn::test::ReadFile(inst_.path("log/quirveng.log")).find("PRES1"), std::string::npos);
  });
}

// RecibirMensaje returns false once the file of queue 79 is removed, and that is how a receiving
// thread is told to stop. The 200 ms pause lets the thread reach its wait first, so the check
// before the removal shows that it was still receiving. If the receive did not end, join() would
// block the test.
TEST_F(QvgIpcTest, RemovingTheServerQueueEndsTheReceive) {
  EN_PROCESO_NUEVO({
    ProcesoFondo motor({qvn::test::BinPath("srv_motor_fixture")}, inst_.path("log/motor.txt"));
    ASSERT_TRUE(motor.Espera("LISTO\n"));
    QvgIpc* g = QvgIpc::ObtenerInstancia();
    std::atomic<bool> terminado{false};
    std::thread receptor([&] {
      std::string id;
      EventoQuirven* e = nullptr;
      while (g->RecibirMensaje(id, e)) {
        // An event belongs to the caller after the receive, except the shared null event that
        // stands for a dropped message.
        if (e != EventoQuirven::EventoNulo()) delete e;
      }
      // Set only after the loop has ended; atomic because the main thread reads it while this one
      // runs.
      terminado = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(terminado);
    ASSERT_EQ(unlink((std::string(ColasDirectorio()) + "/q79.0").c_str()), 0);
    receptor.join();
    EXPECT_TRUE(terminado);
  });
}

}  // namespace
}  // namespace qvn::srv
