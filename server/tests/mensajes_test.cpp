// Golden bytes of the server's queue messages and the checks of their
// decoders.
#include "server/lib/mensajes.h"

#include <gtest/gtest.h>

#include "common/testkit/testkit.h"
#include "server/lib/gsts.h"

namespace qvn::srv {
namespace {

using qvn::test::Hex;
using qvn::test::Unhex;

// n zero bytes in hexadecimal.
std::string Z(std::size_t n) { return std::string(2 * n, '0'); }

TEST(MensajePeticion, GoldenBytesWithBigEndianInstance) {
  MensajePeticion m;
  m.presentacion = "PRES1";
  m.instancia = 261;
  const std::string b = CodificaPeticion(m);
  ASSERT_EQ(b.size(), 64u);
  // The layout behind the 64: the name at offset 0, zeros up to offset 60, then the instance as
  // four bytes, high byte first. 261 is 0x0105, hence 00 00 01 05.
  EXPECT_EQ(Hex(b), "5052455331" + Z(55) + "00000105");
}

TEST(MensajePeticion, InstanceConvertedOnlyWhenExactly64Bytes) {
  // The decoder has only the length to tell the two forms apart, so the same 64 bytes are decoded
  // first alone and then with a path appended.
  std::string b = Unhex("5052455331" + Z(55) + "00000105");
  MensajePeticion m;
  ASSERT_TRUE(DecodificaPeticion(b.data(), b.size(), m));
  EXPECT_EQ(m.presentacion, "PRES1");
  EXPECT_EQ(m.instancia, 261u);
  EXPECT_TRUE(m.lista.empty());

  // The same word in a long 102 is read in host order; the path follows.
  b += std::string("/datos/lista.txt\0\0\0", 19);
  // Now 83 bytes long: 64, the 16 of the path and three NULs, which the decoder drops from the
  // end. The bytes 00 00 01 05 read low byte first give 0x05010000, so the next line holds on a
  // little-endian host.
  ASSERT_TRUE(DecodificaPeticion(b.data(), b.size(), m));
  EXPECT_EQ(m.instancia, 0x05010000u);
  EXPECT_EQ(m.lista, "/datos/lista.txt");
  EXPECT_TRUE(RutaListaValida(m.lista));
}

// A path makes the encoder write the long form: 64 bytes, four of path and one closing NUL. The
// encoder must leave the instance in host order here, as the decoder expects at this length;
// swapped, the 7 would not come back as 7.
TEST(MensajePeticion, LongSendRoundTrip) {
  MensajePeticion m;
  m.presentacion = "P";
  m.instancia = 7;
  m.lista = "/a/b";
  const std::string b = CodificaPeticion(m);
  EXPECT_EQ(b.size(), 64u + 5u);
  MensajePeticion r;
  ASSERT_TRUE(DecodificaPeticion(b.data(), b.size(), r));
  EXPECT_EQ(r.instancia, 7u);
  EXPECT_EQ(r.lista, "/a/b");
}

// The decoder accepts all five messages and RutaListaValida is what refuses the path, so a caller
// has to ask both. In the last case the inner NUL must survive decoding: cut there, the path would
// come out as the valid "/datos/f".
TEST(MensajePeticion, FileListPathsWithLineBreaksOrInnerNulAreRefused) {
  struct Caso {
    std::string ruta;
    bool valida;
  } casos[] = {
      {"/datos/f.txt", true},
      {"", false},
      {"/datos/f\n.txt", false},
      {"/datos/f\r", false},
      {std::string("/datos/f\0extra", 14), false},
  };
  for (const auto& c : casos) {
    // An all-zero fixed part is enough, as only the path after byte 64 is under test. With the
    // empty path the message is 65 bytes, a lone NUL after the fixed part, and decodes to an empty
    // list.
    std::string b(64, '\0');
    b += c.ruta;
    b.push_back('\0');
    MensajePeticion m;
    ASSERT_TRUE(DecodificaPeticion(b.data(), b.size(), m));
    EXPECT_EQ(RutaListaValida(m.lista), c.valida) << Hex(c.ruta);
  }
}

TEST(MensajePeticion, FieldsAreReadWithinTheirWidthAndShortMessagesArePadded) {
  // 27 characters without a NUL: read whole, not into the next bytes.
  std::string b(27, 'X');
  // The 33 Y fill bytes 27 to 59, so a read that ran on looking for a NUL would bring them into
  // the name. The instance word then completes the 64 bytes.
  b += std::string(33, 'Y');
  b += Unhex("00000001");
  MensajePeticion m;
  ASSERT_TRUE(DecodificaPeticion(b.data(), b.size(), m));
  EXPECT_EQ(m.presentacion, std::string(27, 'X'));
  EXPECT_EQ(m.instancia, 1u);

  // Two bytes are taken as if zeros followed. The same object is decoded into again, so the 0
  // below also shows that the 1 left by the previous message is overwritten.
  const std::string corto = "AB";
  ASSERT_TRUE(DecodificaPeticion(corto.data(), corto.size(), m));
  EXPECT_EQ(m.presentacion, "AB");
  EXPECT_EQ(m.instancia, 0u);

  // One byte above the bound is refused outright, not cut.
  const std::string largo(kMensajeMax + 1, 'A');
  EXPECT_FALSE(DecodificaPeticion(largo.data(), largo.size(), m));
}

TEST(MensajeEstado, GoldenBytes) {
  MensajeEstado m;
  m.presentacion = "PRES1";
  m.estado = "CARGADA";
  m.texto = "5FEE66000050042";
  m.resultado = 87;
  const std::string b = CodificaEstado(m);
  ASSERT_EQ(b.size(), 120u);
  // Fields in order: name 27, zeros 32, state 24, text 32, one zero byte, and the result in four
  // bytes, high byte first (87 is 0x57). That adds up to 120.
  EXPECT_EQ(Hex(b), "5052455331" + Z(22) + Z(32) + Hex("CARGADA") + Z(17) + Hex("5FEE66000050042") + Z(17) + Z(1) +
                        "00000057");
  MensajeEstado r;
  ASSERT_TRUE(DecodificaEstado(b.data(), b.size(), r));
  EXPECT_EQ(r.presentacion, "PRES1");
  EXPECT_EQ(r.estado, "CARGADA");
  EXPECT_EQ(r.texto, "5FEE66000050042");
  EXPECT_EQ(r.resultado, 87u);
  // Unlike a request, a state message is not padded: one byte short is an error.
  EXPECT_FALSE(DecodificaEstado(b.data(), 119, r));
}

// The encoder keeps the last byte of each text field for a NUL, so the 27, 24 and 32 byte fields
// carry at most 26, 23 and 31 characters. The cut is silent: encoding reports nothing.
TEST(MensajeEstado, LongTextsAreCutToTheirFields) {
  MensajeEstado m;
  m.presentacion = std::string(40, 'P');
  m.estado = "ESTADO_DE_NOMBRE_MUY_LARGO_X";
  m.texto = std::string(50, 'T');
  const std::string b = CodificaEstado(m);
  MensajeEstado r;
  ASSERT_TRUE(DecodificaEstado(b.data(), b.size(), r));
  EXPECT_EQ(r.presentacion, std::string(26, 'P'));
  EXPECT_EQ(r.estado, m.estado.substr(0, 23));
  EXPECT_EQ(r.texto, std::string(31, 'T'));
}

TEST(RegistroNotificacion, GoldenBytesOfStateChangeAndLogRecord) {
  RegistroNotificacion m;
  m.tipo = RegistroNotificacion::kTipoEstado;
  m.presentacion = "PRES1";
  m.direccion = 'E';
  m.estado = "CARGADA";
  std::string b = CodificaNotificacion(m);
  ASSERT_EQ(b.size(), 153u);
  // The record is kind 1, name 27, direction 1, state 17, zeros 26 and message 81, in all 153. The
  // state is filled with spaces to 16 characters and closed by a NUL, while the name is filled
  // with zeros.
  EXPECT_EQ(Hex(b), "01" + Hex("PRES1") + Z(22) + "45" + Hex("CARGADA         ") + Z(1) + Z(26) + Z(81));

  // The object is reused with its state still "CARGADA", yet the golden bytes below have 17 zeros
  // there: a log record leaves the state out whatever the field holds.
  m.tipo = RegistroNotificacion::kTipoLog;
  m.direccion = 'R';
  m.mensaje = "Mensaje 15";
  b = CodificaNotificacion(m);
  EXPECT_EQ(Hex(b), "00" + Hex("PRES1") + Z(22) + "52" + Z(17) + Z(26) + Hex("Mensaje 15") + Z(71));
  RegistroNotificacion r;
  ASSERT_TRUE(DecodificaNotificacion(b.data(), b.size(), r));
  EXPECT_EQ(r.tipo, 0);
  EXPECT_EQ(r.direccion, 'R');
  EXPECT_EQ(r.mensaje, "Mensaje 15");
  EXPECT_FALSE(DecodificaNotificacion(b.data(), 152, r));
}

TEST(RegistroNotificacion, StateNameLongerThan16IsCut) {
  RegistroNotificacion m;
  m.presentacion = "P";
  m.direccion = 'R';
  m.estado = "NOMBRE_DE_ESTADO_LARGO";
  const std::string b = CodificaNotificacion(m);
  // The kept part is exactly 16 characters, so there is no space filling and the seventeenth byte
  // is the NUL.
  EXPECT_EQ(b.substr(RegistroNotificacion::kOffEstado, 17), std::string("NOMBRE_DE_ESTADO\0", 17));
  RegistroNotificacion r;
  ASSERT_TRUE(DecodificaNotificacion(b.data(), b.size(), r));
  EXPECT_EQ(r.estado, "NOMBRE_DE_ESTADO");
}

// A long log message goes in a kind-0 notice and continuations (kind 2)
// of 80 characters each; decoded and joined, the whole message again, up
// to the bound, past which it ends with the mark of what was left out.
// Every record is a whole one: one byte short or long is refused.
TEST(RegistroNotificacion, LongLogMessageInPiecesJoinsWhole) {
  using R = RegistroNotificacion;
  // Grows from 28 characters by 8 at a time to 244. With the 72 before it the message has 316
  // characters, which needs four pieces.
  std::string directorio = "/srv/quirven/A/datos/entrada";
  while (directorio.size() < 240) directorio += "/nominas";
  const std::string largo = "021 Error en la carga: CFG_NO_FILES: ningun fichero responde a *.v01 en " + directorio;
  const std::string maximo(R::kPieza * R::kMaxPiezas, 'x');
  // The operator log's entry of a failed unload with a converter's longest
  // reason, as the server sends it to the menus.
  const std::string motivo =
      "022 Error en la descarga: SOME_FILE_CODE_TEXT: " + std::string(kMaxMotivoConversor, 'r');
  // piezas is the number of records expected, the length over 80 rounded up, except that an empty
  // message still takes one. unido is the text expected after joining, which differs from mensaje
  // only past the bound.
  const struct {
    const char* caso;
    std::string mensaje;
    std::size_t piezas;
    std::string unido;
  } casos[] = {
      {"empty", "", 1, ""},
      {"one piece", "015 Fichero cargado", 1, "015 Fichero cargado"},
      {"exactly one piece", std::string(80, 'a'), 1, std::string(80, 'a')},
      {"one character more", std::string(80, 'a') + "b", 2, std::string(80, 'a') + "b"},
      {"a reason naming a deep directory", largo, (largo.size() + 79) / 80, largo},
      {"a converter's longest reason", motivo, (motivo.size() + 79) / 80, motivo},
      {"the bound", maximo, R::kMaxPiezas, maximo},
      // 2243 characters: 2201 kept, then the mark.
      {"past the bound: cut and marked", maximo + "yyy", R::kMaxPiezas,
       maximo.substr(0, 2201) + " ... (42 caracteres mas no mostrados)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const std::vector<std::string> cuerpos = CodificaNotificacionesLog("PRES1", 'E', c.mensaje);
    ASSERT_EQ(cuerpos.size(), c.piezas);
    UnionNotificaciones u;
    for (std::size_t i = 0; i < cuerpos.size(); ++i) {
      const std::string& b = cuerpos[i];
      ASSERT_EQ(b.size(), R::kLongitud);
      EXPECT_EQ(static_cast<uint8_t>(b[R::kOffTipo]), i == 0 ? R::kTipoLog : R::kTipoContinuacion);
      R r;
      EXPECT_FALSE(DecodificaNotificacion(b.data(), b.size() - 1, r));
      // The temporary string lives until the end of the full expression, so its pointer is still
      // good during the call.
      EXPECT_FALSE(DecodificaNotificacion((b + '\0').data(), b.size() + 1, r));
      ASSERT_TRUE(DecodificaNotificacion(b.data(), b.size(), r));
      EXPECT_EQ(r.presentacion, "PRES1");
      EXPECT_EQ(r.direccion, 'E');
      // Each record must carry its own 80-character slice, the last one whatever is left. For the
      // empty message the slice starts at the end of the text, which substr allows.
      EXPECT_EQ(r.mensaje, c.unido.substr(i * R::kPieza, R::kPieza));
      EXPECT_TRUE(u.Anade(r));
    }
    EXPECT_EQ(u.Texto(), c.unido);
  }
  // The golden bytes of a continuation.
  const std::vector<std::string> dos = CodificaNotificacionesLog("P", 'R', std::string(80, 'a') + "fin");
  ASSERT_EQ(dos.size(), 2u);
  EXPECT_EQ(Hex(dos[1]), "02" + Hex("P") + Z(26) + "52" + Z(17) + Z(26) + Hex("fin") + Z(78));
}

// Only the continuations of the open message join it: not another
// presentation's or direction's, not one after a message that had ended
// (its last piece short) or past the bound; a state change between the
// pieces leaves the message open, a new kind-0 notice starts another.
TEST(RegistroNotificacion, ContinuationJoinsOnlyItsMessage) {
  using R = RegistroNotificacion;
  // Builds a decoded record directly, so that pieces can be given to the joiner in orders the
  // encoder would not produce.
  auto N = [](uint8_t tipo, const std::string& pres, char dir, const std::string& mensaje) {
    R r;
    r.tipo = tipo;
    r.presentacion = pres;
    r.direccion = dir;
    r.mensaje = mensaje;
    return r;
  };
  const std::string a(80, 'a');
  UnionNotificaciones u;
  EXPECT_FALSE(u.Anade(N(R::kTipoContinuacion, "PRES1", 'E', "huerfana")));
  EXPECT_EQ(u.Texto(), "");
  // Exactly 80 characters: a full piece leaves the message open for a continuation.
  ASSERT_TRUE(u.Anade(N(R::kTipoLog, "PRES1", 'E', a)));
  // The next four are refused without closing the open message or changing its text, the unknown
  // kind 7 included. The "fin" that follows still joins, and being shorter than 80 it ends the
  // message.
  EXPECT_FALSE(u.Anade(N(R::kTipoContinuacion, "PRES2", 'E', "otra")));
  EXPECT_FALSE(u.Anade(N(R::kTipoContinuacion, "PRES1", 'R', "otra")));
  EXPECT_FALSE(u.Anade(N(R::kTipoEstado, "PRES1", 'E', "")));
  EXPECT_FALSE(u.Anade(N(7, "PRES1", 'E', "desconocido")));
  EXPECT_TRUE(u.Anade(N(R::kTipoContinuacion, "PRES1", 'E', "fin")));
  EXPECT_EQ(u.Texto(), a + "fin");
  EXPECT_FALSE(u.Anade(N(R::kTipoContinuacion, "PRES1", 'E', "tras el fin")));
  EXPECT_EQ(u.Texto(), a + "fin");
  // A kind-0 notice replaces the joined text, so a caller must take the finished text before
  // giving the next one.
  ASSERT_TRUE(u.Anade(N(R::kTipoLog, "PRES2", 'R', "nuevo")));
  EXPECT_EQ(u.Texto(), "nuevo");
  ASSERT_TRUE(u.Anade(N(R::kTipoLog, "PRES1", 'E', a)));
  // Starts at 1 because the kind-0 notice already counts as the first piece. The last one is full
  // too, so it is the count, not a short piece, that closes the message.
  for (std::size_t i = 1; i < R::kMaxPiezas; ++i) EXPECT_TRUE(u.Anade(N(R::kTipoContinuacion, "PRES1", 'E', a)));
  EXPECT_FALSE(u.Anade(N(R::kTipoContinuacion, "PRES1", 'E', a)));
  EXPECT_EQ(u.Texto().size(), R::kPieza * R::kMaxPiezas);
}

TEST(MensajeProtocolo, GoldenBytesOfA2rAndShortEnd) {
  MensajeProtocolo m;
  m.sesion = "SES1";
  m.presentacion = "PRES1";
  m.texto = "R5FEE66000050042";
  m.codigo1 = 0;
  m.codigo2 = 3;
  std::string b = CodificaProtocolo(m);
  ASSERT_EQ(b.size(), 92u);
  // Two names of 27, a flags byte, text of 32, one zero byte and two 16-bit codes, in all 92. The
  // codes go low byte first, so 3 is 03 00, unlike the results and instances above.
  EXPECT_EQ(Hex(b), Hex("SES1") + Z(23) + Hex("PRES1") + Z(22) + "00" + Hex("R5FEE66000050042") + Z(16) + "00" +
                        "0000" + "0300");

  ASSERT_EQ(LongitudProtocolo(kMsgEdp), 54u);
  ASSERT_EQ(LongitudProtocolo(kMsgEdr), 54u);
  ASSERT_EQ(LongitudProtocolo(kMsgA1r), 92u);
  // The short form stops after the two names (2 x 27 = 54); the text and codes set in the message
  // are simply not sent.
  b = CodificaProtocolo(m, LongitudProtocolo(kMsgEdr));
  EXPECT_EQ(Hex(b), Hex("SES1") + Z(23) + Hex("PRES1") + Z(22));
}

TEST(MensajeProtocolo, DecodesFlagsAndSignedCodesAndChecksLength) {
  MensajeProtocolo m;
  m.sesion = "S1";
  m.presentacion = "P1";
  m.indicadores = MensajeProtocolo::kIndicadorEmision;
  // -4 shows that the code is read back signed, and 300, above 255, that both of its bytes count.
  m.codigo1 = -4;
  m.codigo2 = 300;
  const std::string b = CodificaProtocolo(m);
  MensajeProtocolo r;
  ASSERT_TRUE(DecodificaProtocolo(b.data(), b.size(), r));
  EXPECT_EQ(r.sesion, "S1");
  EXPECT_EQ(r.presentacion, "P1");
  EXPECT_EQ(r.indicadores, 1);
  EXPECT_EQ(r.codigo1, -4);
  EXPECT_EQ(r.codigo2, 300);

  // Only the two names arrive. The codes not received are reset to 0 rather than keeping the -4 of
  // the previous decoding. Below 54 there is nothing to accept.
  ASSERT_TRUE(DecodificaProtocolo(b.data(), 54, r));
  EXPECT_EQ(r.presentacion, "P1");
  EXPECT_EQ(r.codigo1, 0);
  EXPECT_FALSE(DecodificaProtocolo(b.data(), 53, r));
}

}  // namespace
}  // namespace qvn::srv
