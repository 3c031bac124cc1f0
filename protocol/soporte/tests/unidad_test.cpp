// Transport units: CRC and trailer, session code, pieces.
#include "protocol/soporte/unidad.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/testkit/testkit.h"
#include "protocol/soporte/tests/caja.h"

namespace qvn::test {
namespace {

// Checks the layers around a unit's body: the six-byte trailer with its CRC, the 18-byte session
// code, and the cutting into pieces and joining again. A sender adds the session code and then the
// trailer, so a receiver has to take them off in the opposite order. Each step changes longitud
// and leaves the body in place, which lets the tests restore a length and check the same bytes
// again.
Perfil_sesion Perfil(const char* local, const char* remoto, const char* aplic) {
  Perfil_sesion p{};
  std::strcpy(p.sesion, "SES1");
  std::strcpy(p.codigo_local, local);
  std::strcpy(p.codigo_remoto, remoto);
  std::strcpy(p.aplic, aplic);
  return p;
}

TEST(Unidad, CrcOfAbcAndItsTrailer) {
  EXPECT_EQ(Crc16(reinterpret_cast<const unsigned char*>("abc"), 3), 0x9DD6);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
  Caja c;
  std::memcpy(c.datos, "abc", 3);
  c.longitud = 3;
  InsertCrc(1, c.u(), 0, 0);
  // The trailer is the CRC in two bytes, ed30, a byte of bits and 0a.
  EXPECT_EQ(Hex(c.datos, c.longitud), "6162639dd6ed30000a");
  // Compressed bit only in per-unit mode with the unit's flag set; extra bit.
  c.longitud = 3;
  c.flag = 1;
  InsertCrc(0, c.u(), 4, 1);
  // The bits byte is 03: 02 for compressed and 01 for the extra bit. With the CRC off its two
  // bytes are zero.
  EXPECT_EQ(Hex(c.datos, c.longitud), "6162630000ed30030a");
  c.longitud = 3;
  InsertCrc(0, c.u(), 1, 0);
  EXPECT_EQ(Hex(c.datos + 3, 6), "0000ed30000a");
}

TEST(Unidad, CheckCrcCases) {
  struct Caso {
    const char* nombre;
    std::string unidad;
    int crc;
    int compresion;
    int aceptada;
    int32_t longitud;
    int32_t flag;
  };
  // Six bytes are the least a unit can have, as the trailer alone takes them; five are refused
  // with the length untouched. A bad CRC is refused too, but its trailer is still taken off. The
  // compressed bit counts in mode 4 only.
  const Caso casos[] = {
      {"crc bueno", Unhex("6162639dd6ed30000a"), 1, 0, 1, 3, 0},
      {"crc malo", Unhex("6162639dd7ed30000a"), 1, 0, 0, 3, 0},
      {"sin crc acepta cualquier valor", Unhex("6162631234ed30000a"), 0, 0, 1, 3, 0},
      {"5 bytes", Unhex("0000ed3000"), 1, 0, 0, 5, 0},
      {"6 bytes vacia", Unhex("0000ed30000a"), 1, 0, 1, 0, 0},
      {"comprimida en modo 4", Unhex("616263000000000200"), 0, 4, 1, 3, 1},
      {"bit comprimido en modo 1 no cuenta", Unhex("616263000000000200"), 0, 1, 1, 3, 0},
      {"modo 5 no es 4", Unhex("616263000000000200"), 0, 5, 1, 3, 0},
  };
  for (const auto& k : casos) {
    Caja c;
    // A flag of 7 shows that CheckCrc writes it in each case, refusals included.
    c.flag = 7;
    std::memcpy(c.datos, k.unidad.data(), k.unidad.size());
    c.longitud = static_cast<int32_t>(k.unidad.size());
    EXPECT_EQ(CheckCrc(k.crc, c.u(), k.compresion), k.aceptada) << k.nombre;
    EXPECT_EQ(c.longitud, k.longitud) << k.nombre;
    EXPECT_EQ(c.flag, k.flag) << k.nombre;
    if (k.unidad.size() >= 6) {
      // The first bytes of the removed trailer are cleared, so they cannot be read as part of the
      // body.
      EXPECT_EQ(Hex(c.datos + c.longitud, 3), "000000") << k.nombre;
    }
  }
}

TEST(Unidad, ConnectionUnitsCarryACrcWhateverTheSession) {
  for (int indice = 0; indice <= 24; ++indice) EXPECT_EQ(LlevaCrcSiempre(indice), indice <= 2) << indice;
  // A SAP of a session with CRC off: written with a CRC, checked with one.
  Caja c;
  std::memcpy(c.datos, "\xE2\xC1\xD7" "body", 7);
  c.longitud = 7;
  const int crc_sesion = 0;
  InsertCrc(crc_sesion || LlevaCrcSiempre(0), c.u(), 0, 0);
  EXPECT_NE(Hex(c.datos + 7, 2), "0000");
  // One changed bit in the body no longer matches the CRC. With the session's setting alone the
  // check would let it through.
  c.datos[4] ^= 1;
  EXPECT_EQ(CheckCrc(crc_sesion || LlevaCrcSiempre(0), c.u(), 0), 0);
}

TEST(Unidad, EntityCodePacking) {
  unsigned char b[6];
  EmpaquetarEntidad("A1234567B", b);
  // Seven digits fill four bytes behind a leading zero half byte, with a letter before and after:
  // 41, 01234567, 42.
  EXPECT_EQ(Hex(b, 6), "410123456742");
  char codigo[10];
  DesempaquetarEntidad(b, codigo);
  EXPECT_STREQ(codigo, "A1234567B");
}

TEST(Unidad, SessionCodeBothEnds) {
  const Perfil_sesion emisor = Perfil("A1234567B", "C7654321D", "APLIC1");
  const Perfil_sesion receptor = Perfil("C7654321D", "A1234567B", "APLIC1");
  Caja c;
  std::memcpy(c.datos, "SFPxy", 5);
  c.longitud = 5;
  InsertSession(c.u(), &emisor);
  // 5 bytes of unit and 18 of session code: two entities of 6 and an application of 6.
  ASSERT_EQ(c.longitud, 23);
  EXPECT_EQ(Hex(c.datos + 5, 18), "410123456742" "430765432144" + Hex(std::string("APLIC1")));
  T_CodigoSesion reg{18, {}};
  std::memcpy(reg.datos, c.datos + 5, 18);
  char primero[10] = "x", segundo[10] = "x", aplic[7] = "x";
  ParseSessionCode(&reg, primero, segundo, aplic);
  EXPECT_STREQ(primero, "A1234567B");
  EXPECT_STREQ(segundo, "C7654321D");
  EXPECT_STREQ(aplic, "APLIC1");
  EXPECT_EQ(ExtractSession(c.u(), &receptor), 1);
  EXPECT_EQ(c.longitud, 5);

  // The sender's own profile does not accept it (codes swapped).
  Installation inst;
  // ExtractSession only shortened the length, so restoring 23 brings the session code back for the
  // next check.
  c.longitud = 23;
  StderrCapture err(inst.path("err"));
  EXPECT_EQ(ExtractSession(c.u(), &emisor), 0);
  // A refusal takes the 18 bytes off as well.
  EXPECT_EQ(c.longitud, 5);
  // Too short once the trailer is off: refused, no negative length.
  c.longitud = 20;
  EXPECT_EQ(ExtractSession(c.u(), &receptor), 0);
  // 20 - 18 leaves 2, too short for a code; from 4 the length stops at 0.
  EXPECT_EQ(c.longitud, 2);
  c.longitud = 4;
  EXPECT_EQ(ExtractSession(c.u(), &receptor), 0);
  EXPECT_EQ(c.longitud, 0);
  reg.longitud = 17;
  std::strcpy(primero, "sin tocar");
  ParseSessionCode(&reg, primero, segundo, aplic);
  const std::string texto = err.Stop();
  // The line names the received codes with the second one first, so A then C on the wire is told
  // as C-A.
  EXPECT_NE(texto.find("SFP (SES1) con datos sesion diferentes (C7654321D-A1234567B-APLIC1)"), std::string::npos)
      << texto;
  EXPECT_NE(texto.find("ParseSessionCode: Longitud invalida"), std::string::npos);
  EXPECT_STREQ(primero, "sin tocar");
}

// A peer's session code whose application bytes are hostile: the refusal
// is one line on the error stream (the levelled log), with none of those
// bytes raw.
TEST(Unidad, AHostileSessionCodeIsRefusedOnOneLine) {
  const Perfil_sesion emisor = Perfil("A1234567B", "C7654321D", "APLIC1");
  const Perfil_sesion receptor = Perfil("C7654321D", "A1234567B", "APLIC1");
  // Each text fills the six application bytes exactly. The literals are split where a digit would
  // otherwise be taken into the hexadecimal escape before it.
  const char* const aplicaciones[] = {"\nFALSA", "\x1b[2J\r\x07", "\x9b" "31m\x9d" "0"};
  Installation inst;
  StderrCapture err(inst.path("err"));
  for (const char* a : aplicaciones) {
    Caja c;
    std::memcpy(c.datos, "SFPxy", 5);
    c.longitud = 5;
    InsertSession(c.u(), &emisor);
    ASSERT_EQ(c.longitud, 23);
    // The application starts after the 5 bytes of the unit and the 12 of the two entities.
    std::memcpy(c.datos + 5 + 12, a, 6);
    EXPECT_EQ(ExtractSession(c.u(), &receptor), 0);
  }
  const std::string texto = err.Stop();
  size_t lineas = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(texto[i]);
    if (b == '\n') ++lineas;
    // Only the newline that ends a log line may appear among the control bytes, including DEL and
    // the range 0x80 to 0x9F.
    EXPECT_FALSE((b < 0x20 && b != '\n') || (b >= 0x7F && b < 0xA0)) << "byte " << i << " of " << texto;
  }
  EXPECT_EQ(lineas, std::size(aplicaciones)) << texto;
  EXPECT_NE(texto.find("con datos sesion diferentes (C7654321D-A1234567B- FALSA)"), std::string::npos) << texto;
}

std::vector<std::pair<int32_t, int>> Cortar(int32_t ln, int32_t maximo) {
  Caja c;
  for (int32_t i = 0; i < ln; ++i) c.datos[i] = static_cast<unsigned char>(i * 7);
  c.longitud = ln;
  std::vector<std::pair<int32_t, int>> trozos;
  int32_t offset = 0;
  T_Trozo t;
  Caja r;
  int mas;
  do {
    // Segmentar moves offset forward itself, so it has to keep its value between calls. Both
    // functions return whether another piece follows, and they have to agree at each step.
    mas = Segmentar(c.u(), &t, &offset, maximo);
    trozos.emplace_back(t.longitud, t.flags);
    EXPECT_EQ(Ensamblar(&t, r.u()), mas);
  } while (mas);
  EXPECT_EQ(r.Todo(), c.Todo());
  return trozos;
}

TEST(Unidad, PiecesCutAndJoined) {
  using V = std::vector<std::pair<int32_t, int>>;
  // Flag 2 marks the first piece and 1 announces another, so a lone piece has 2 and the last of
  // several has 0. An exact multiple is not followed by an empty piece.
  EXPECT_EQ(Cortar(4096, 2048), (V{{2048, 3}, {2048, 0}}));
  EXPECT_EQ(Cortar(4097, 2048), (V{{2048, 3}, {2048, 1}, {1, 0}}));
  // A size above the largest piece is bounded by it: the largest unit goes
  // as one piece.
  EXPECT_EQ(Cortar(4097, 5000), (V{{4097, 2}}));
  static_assert(kMaxTrozo == kAreaUnidad);
  EXPECT_EQ(Cortar(kAreaUnidad, kMaxTrozo + 100), (V{{kMaxTrozo, 2}}));
  // An empty unit still goes as one piece, so the receiver gets to see it.
  EXPECT_EQ(Cortar(0, 2048), (V{{0, 2}}));
  EXPECT_EQ(Cortar(300, 128), (V{{128, 3}, {128, 1}, {44, 0}}));
}

TEST(Unidad, JoiningStopsAt10508) {
  // Pieces of 2048 and 4064 bytes, and as large as the channel takes and
  // gives them (a whole unit: the piece after it, still announced, ends it).
  for (const auto& [largo, piezas] :
       {std::pair{2048, 6}, std::pair{4064, 3}, std::pair{kMaxTrozo, 2}, std::pair{kMaxTrozoRecibido, 2}}) {
    SCOPED_TRACE(largo);
    Caja r;
    T_Trozo t;
    t.longitud = largo;
    std::memset(t.datos, 0x5A, sizeof t.datos);
    int mas = 1;
    int n = 0;
    for (; mas && n < 10; ++n) {
      // All the pieces announce another, so only a full unit can end the joining. With 2048, five
      // pieces make 10240 and the sixth gives just 268 of its bytes to reach 10508.
      t.flags = static_cast<unsigned char>((n == 0 ? kTrozoPrimero : 0) | kTrozoMas);
      mas = Ensamblar(&t, r.u());
    }
    EXPECT_EQ(n, piezas);
    EXPECT_EQ(r.longitud, kAreaUnidad);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(r.pdu, 24);
  }
  // A piece with a length out of range is bounded by the piece record.
  Caja s;
  T_Trozo t;
  std::memset(t.datos, 0x5A, sizeof t.datos);
  // The length comes with the piece and is not to be believed: copying 2^30 bytes would run far
  // beyond both records.
  t.longitud = 1 << 30;
  t.flags = kTrozoMas;
  EXPECT_EQ(Ensamblar(&t, s.u()), 1);
  EXPECT_EQ(s.longitud, kMaxTrozoRecibido);
}

}  // namespace
}  // namespace qvn::test
