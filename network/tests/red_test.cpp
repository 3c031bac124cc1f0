// Wire library: framing both ways, disconnect blocks, collection of pieces,
// set-up judges, proxy record and the checked readers of the bodies.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "network/red/llamada.h"
#include "network/red/primitivas.h"
#include "network/red/proxy.h"
#include "network/red/trama.h"

namespace {

using qvn::test::Hex;
using qvn::test::Unhex;
using Bytes = std::vector<uint8_t>;

// Multiplying by 7, which is odd, gives 256 different values before the pattern repeats, so lost
// or swapped bytes show up in a comparison. A full block carries 255 bytes, so each following
// block also starts on another value. The base tells apart units used in the same test.
Bytes Patron(size_t n, uint8_t base = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(base + i * 7);
  return b;
}

// Length bytes of the framed form, in order (data bytes skipped).
std::vector<int> Cabeceras(const Bytes& f) {
  // The walk trusts the length bytes. A final block that is cut short carries the index past the
  // end and stops the loop without an error.
  std::vector<int> c;
  for (size_t i = 0; i < f.size();) {
    c.push_back(f[i]);
    // A length byte of 0 stands for 255 data bytes with more of the unit to follow, so the step is
    // 256. A byte of 255 also steps 256, but its block ends the unit.
    i += 1 + (f[i] == 0 ? 255 : f[i]);
  }
  return c;
}

Bytes Enmarcado(const Bytes& u) {
  // The buffer is sized by one function and filled by another. The check that both agree on the
  // length guards the tests that build on this helper.
  Bytes f(red::LargoEnmarcado(u.size()));
  EXPECT_EQ(red::Enmarcar(u.data(), u.size(), f.data()), f.size());
  return f;
}

TEST(Trama, UnitsOfEveryEdgeLengthGiveTheirBlocksAndDeFrameBackByteForByte) {
  struct Caso {
    size_t n;
    std::vector<int> cabeceras;
  };
  // A unit that is an exact multiple of 255 ends in a block marked 255, not in a 0 block followed
  // by an empty one: 510 gives {0, 255}. 2148 is 8 * 255 + 108, hence eight zeros and 0x6C. The
  // empty unit gives no block at all.
  const Caso casos[] = {
      {0, {}},          {1, {1}},           {255, {255}},          {256, {0, 1}},
      {510, {0, 255}},  {511, {0, 0, 1}},   {2148, {0, 0, 0, 0, 0, 0, 0, 0, 0x6C}},
      {10508, std::vector<int>(41, 0)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.n);
    const Bytes u = Patron(c.n);
    const Bytes f = Enmarcado(u);
    std::vector<int> esperadas = c.cabeceras;
    // 41 full blocks hold 10455 bytes, so the last length byte is 53.
    if (c.n == 10508) esperadas.push_back(10508 - 41 * 255);
    EXPECT_EQ(Cabeceras(f), esperadas);
    // Back, whole and one byte at a time.
    for (size_t paso : {f.size() + 1, size_t{1}, size_t{254}}) {
      red::Desenmarcador d;
      Bytes vuelta;
      int ultimos = 0;
      for (size_t i = 0; i < f.size(); i += paso) {
        const size_t k = std::min(paso, f.size() - i);
        d.Alimentar(f.data() + i, k, [&](const red::Desenmarcador::Bloque& b) {
          EXPECT_FALSE(b.desconexion);
          if (b.mas) {
            EXPECT_EQ(b.len, 255u);
          }
          // A block can reach the callback in the middle of a unit, so the unit is rebuilt by
          // appending. Only a block without the more flag counts as an end.
          vuelta.insert(vuelta.end(), b.datos, b.datos + b.len);
          if (!b.mas) ++ultimos;
        });
      }
      EXPECT_EQ(vuelta, u);
      // An empty unit has no blocks, so nothing marks its end and the callback is not called.
      EXPECT_EQ(ultimos, c.n == 0 ? 0 : 1);
      EXPECT_FALSE(d.EnBloque());
    }
  }
}

TEST(Trama, DisconnectBlocksAreRecognisedOnlyInTheirForms) {
  uint8_t b[4];
  // Only the low byte of each number goes into the block: 0x105 becomes 05 and 0x207 becomes 07.
  // The leading 03 is the length byte.
  red::BloqueDesconexion(0x105, 0x207, b);
  EXPECT_EQ(Hex(b, 4), "03130507");
  struct Caso {
    std::string hex;  // block data, length byte not included
    bool proxy;
    bool es;
    int causa, diag;
  };
  // The three-byte form is accepted with or without the proxy flag, the eleven-byte form only with
  // it. The first byte must be 0x13 and the length must match exactly, so one byte missing or one
  // too many makes the block ordinary data.
  const Caso casos[] = {
      {"130507", false, true, 5, 7},
      {"130507", true, true, 5, 7},
      {"140507", false, false, 0, 0},
      {"1305", false, false, 0, 0},
      {"13050700", false, false, 0, 0},
      {"1301020000006f00000002", true, true, 1, 2},
      {"1301020000006f00000002", false, false, 0, 0},
      {"1201020000006f00000002", true, false, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.hex + (c.proxy ? " proxy" : ""));
    const std::string d = Unhex(c.hex);
    red::Desconexion dd;
    EXPECT_EQ(red::IP_GetDisconnect(reinterpret_cast<const uint8_t*>(d.data()), d.size(), c.proxy, &dd), c.es);
    if (c.es) {
      EXPECT_EQ(dd.causa, c.causa);
      EXPECT_EQ(dd.diag, c.diag);
    }
  }
  red::Desconexion dd;
  const std::string p = Unhex("1301020000006f00000002");
  ASSERT_TRUE(red::IP_GetDisconnect(reinterpret_cast<const uint8_t*>(p.data()), p.size(), true, &dd));
  // The two extra fields of the long form are four-byte numbers with the high byte first: 0000006f
  // is 111 and 00000002 is 2.
  EXPECT_EQ(dd.proxy_errno, 111);
  EXPECT_EQ(dd.proxy_ret, 2);
}

TEST(Trama, ADisconnectInTheMiddleOfAReadIsReportedAndTheBytesAfterItStillCome) {
  // One read holds a two-byte data block, a disconnect block and a one-byte data block. The
  // expected list fixes both their order and that the disconnect does not stop the parsing.
  const std::string s = Unhex("02aabb 03130507 01cc");
  red::Desenmarcador d;
  std::vector<std::string> vistos;
  d.Alimentar(reinterpret_cast<const uint8_t*>(s.data()), s.size(), [&](const red::Desenmarcador::Bloque& b) {
    char texto[32];
    std::snprintf(texto, sizeof texto, "D%d-%d", b.d.causa, b.d.diag);
    vistos.push_back(b.desconexion ? std::string(texto) : Hex(b.datos, b.len));
  });
  EXPECT_EQ(vistos, (std::vector<std::string>{"aabb", "D5-7", "cc"}));
}

// What a gatherer gives for a stream fed in reads of `paso` bytes: one
// entry per piece ("<length>+" with the more flag, "<length>" without) or
// disconnect ("D<cause>-<diagnostic>"), and the data of the pieces.
struct Agrupado {
  std::vector<std::string> trozos;
  Bytes datos;
};
// The gatherer lives for one call, so data it still holds at the end is lost unless `soltar` asks
// for it. Comparing both ways shows what was held back.
Agrupado Agrupar(const Bytes& f, size_t paso, bool soltar = false) {
  red::Agrupador a;
  Agrupado r;
  auto dar = [&](const red::Agrupador::Trozo& t) {
    EXPECT_GE(t.len, 1u);
    EXPECT_LE(t.len, static_cast<size_t>(red::kMaxDatosInd));
    r.trozos.push_back(std::to_string(t.len) + (t.mas ? "+" : ""));
    r.datos.insert(r.datos.end(), t.datos, t.datos + t.len);
  };
  for (size_t i = 0; i < f.size(); i += paso) {
    // Disconnects go into the same list as the pieces, so the tests can check the order in which
    // the two callbacks are called.
    a.Alimentar(f.data() + i, std::min(paso, f.size() - i), dar, [&](const red::Desconexion& d) {
      r.trozos.push_back(std::string("D") + std::to_string(d.causa) + "-" + std::to_string(d.diag));
    });
  }
  if (soltar) a.Soltar(dar);
  return r;
}

TEST(Agrupador, AUnitReachesTheEngineInAsFewPiecesAsAQueueMessageHoldsWhateverTheReads) {
  constexpr size_t cap = red::kMaxDatosInd;
  // The expected texts below spell out 10508, so a change of the constant must stop the build here
  // and not surface as odd mismatches.
  static_assert(cap == 10508);
  struct Caso {
    size_t n;
    std::vector<std::string> trozos;
  };
  const Caso casos[] = {
      {1, {"1"}},
      {255, {"255"}},
      {256, {"256"}},
      // The unit of a record of 4,050 bytes, and of the largest record.
      {4078, {"4078"}},
      {10011, {"10011"}},
      {cap, {"10508"}},
      {cap + 1, {"10508+", "1"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.n);
    const Bytes u = Patron(c.n, 3);
    const Bytes f = Enmarcado(u);
    // The pieces must depend on the unit alone. A unit of 256 bytes comes as two blocks but gives
    // one piece, even when it is fed byte by byte.
    for (size_t paso : {f.size(), size_t{1}, size_t{254}, size_t{2048}}) {
      SCOPED_TRACE(paso);
      const Agrupado r = Agrupar(f, paso);
      EXPECT_EQ(r.trozos, c.trozos);
      EXPECT_EQ(r.datos, u);
    }
  }
  // Units back to back in one read: each ends its own piece.
  Bytes dos = Enmarcado(Patron(600, 1));
  const Bytes b = Enmarcado(Patron(3, 2));
  dos.insert(dos.end(), b.begin(), b.end());
  EXPECT_EQ(Agrupar(dos, dos.size()).trozos, (std::vector<std::string>{"600", "3"}));
}

TEST(Agrupador, DataHeldOfAnUnfinishedUnitGoesFirstBeforeADisconnectOrTheEnd) {
  const Bytes u = Patron(12000, 4);
  const Bytes f = Enmarcado(u);
  // Whole blocks only: 10508 bytes are given (more follows), the rest of 42
  // blocks is held, the incomplete block after it is not data yet.
  const Bytes corte(f.begin(), f.begin() + 42 * 256 + 10);
  EXPECT_EQ(Agrupar(corte, 100).trozos, (std::vector<std::string>{"10508+"}));
  const Agrupado fin = Agrupar(corte, 100, true);
  // The piece let go at the end keeps its more flag, because the unit never reached its last
  // block. The 9 bytes of the incomplete block do not appear.
  EXPECT_EQ(fin.trozos, (std::vector<std::string>{"10508+", "202+"}));
  EXPECT_EQ(fin.datos, Bytes(u.begin(), u.begin() + 42 * 255));
  // A disconnect block after two whole blocks, and data after it in the
  // same read.
  Bytes d(f.begin(), f.begin() + 512);
  for (uint8_t x : {3, 0x13, 5, 7, 2, 0xAA, 0xBB}) d.push_back(x);
  EXPECT_EQ(Agrupar(d, d.size()).trozos, (std::vector<std::string>{"510+", "D5-7", "2"}));
  EXPECT_EQ(Agrupar(d, 1).trozos, (std::vector<std::string>{"510+", "D5-7", "2"}));
}

// The last argument of Pieza is a set of flags: 1 says more pieces follow and 2 marks the first
// piece. So 3 opens a longer unit, 1 continues it, 0 ends it, and 2 is a unit in a single piece.
TEST(Colector, PiecesMakeUnitsAndAnOverlongUnitIsDroppedUntilTheNextFirstPiece) {
  red::Colector c;
  const Bytes a = Patron(1024, 1), b = Patron(1024, 2), z = Patron(100, 3);
  EXPECT_EQ(c.Pieza(a.data(), a.size(), 3), red::Colector::Resultado::Sigue);
  EXPECT_EQ(c.Pieza(b.data(), b.size(), 1), red::Colector::Resultado::Sigue);
  ASSERT_EQ(c.Pieza(z.data(), z.size(), 0), red::Colector::Resultado::Completa);
  Bytes u(a);
  u.insert(u.end(), b.begin(), b.end());
  u.insert(u.end(), z.begin(), z.end());
  EXPECT_EQ(Bytes(c.Unidad(), c.Unidad() + c.Largo()), u);
  EXPECT_EQ(Cabeceras(Enmarcado(u)), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0x6C}));

  // A piece without the first flag after a complete unit starts a new one.
  ASSERT_EQ(c.Pieza(z.data(), 10, 0), red::Colector::Resultado::Completa);
  EXPECT_EQ(c.Largo(), 10u);

  // A first piece over an incomplete unit says so and restarts.
  bool incompleta = false;
  size_t previo = 0;
  c.Pieza(a.data(), 5, 3);
  // The new first piece wins over the 5 bytes already collected. Their count is handed back in
  // `previo`, and the new unit holds its own 7 bytes only.
  EXPECT_EQ(c.Pieza(a.data(), 7, 2, &incompleta, &previo), red::Colector::Resultado::Completa);
  EXPECT_TRUE(incompleta);
  EXPECT_EQ(previo, 5u);
  EXPECT_EQ(c.Largo(), 7u);

  // 10508 bytes fit; one more drops the unit and what follows until a first piece.
  const Bytes g = Patron(2048);
  // Five pieces make 10240 bytes, so the closing piece of 268 reaches the limit exactly.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(c.Pieza(g.data(), 2048, i == 0 ? 3 : 1), red::Colector::Resultado::Sigue);
  ASSERT_EQ(c.Pieza(g.data(), 10508 - 5 * 2048, 0), red::Colector::Resultado::Completa);
  EXPECT_EQ(c.Largo(), 10508u);
  for (int i = 0; i < 5; ++i) c.Pieza(g.data(), 2048, i == 0 ? 3 : 1);
  // Here the sixth piece has 269 bytes and takes the unit to 10509. The overflow is reported once,
  // and the pieces after it give Descartada.
  EXPECT_EQ(c.Pieza(g.data(), 10508 - 5 * 2048 + 1, 1), red::Colector::Resultado::Excedida);
  EXPECT_EQ(c.Pieza(g.data(), 10, 0), red::Colector::Resultado::Descartada);
  // A piece with flags 0 does not end the dropping, so a second one is dropped too. This differs
  // from the state after a complete unit, where a piece without the first flag starts a new one.
  EXPECT_EQ(c.Pieza(g.data(), 10, 0), red::Colector::Resultado::Descartada);
  ASSERT_EQ(c.Pieza(g.data(), 3, 2), red::Colector::Resultado::Completa);
  EXPECT_EQ(c.Largo(), 3u);
}

const std::string kLargo = "13a4" "6c30303030303030303130303030303030";   // 19 bytes: short of 20
// 20 bytes with the same two leading bytes as `kLargo`. It is therefore judged as ordinary call
// user data as well, and only EsSonda tells it apart.
const std::string kSonda = "13a4" "3999999999" "3939" "99999999" "39393939393939";

TEST(Llamada, TheCallersMessageIsReadUntilItsFormIsWholeAndJudgedWithEverythingReceived) {
  struct Caso {
    std::string hex;
    red::Llamada r;
  };
  const std::string largo = kLargo + "aa";
  const std::string corto = "c0a3" "6c3030303030303030303030" "0a";  // 15 bytes
  // 224 hex digits are the 112 bytes of a proxy record. Digit 78 is byte 39, which must be ff:
  // with 00 there the record is refused although its length is right.
  std::string proxy(224, '0');
  proxy.replace(0, 4, "6f0b");
  proxy.replace(78, 2, "ff");
  std::string proxy_sin_fin = proxy;
  proxy_sin_fin.replace(78, 2, "00");
  // The form decides how many bytes are awaited: 20 after 13a4, 15 after c0a3 and 112 after 6f0b.
  // One byte less gives Falta. An unknown start is already refused at 14 bytes, where c0a3 would
  // still be waiting for its last one.
  const Caso casos[] = {
      {"", red::Llamada::Falta},
      {"13", red::Llamada::Falta},
      {kLargo, red::Llamada::Falta},
      {largo, red::Llamada::Cud},
      {largo + std::string(40, 'b'), red::Llamada::Cud},       // more than the form, up to 128
      {largo + std::string(218, 'b'), red::Llamada::Invalida}, // 129 bytes
      {corto.substr(0, 28), red::Llamada::Falta},
      {corto, red::Llamada::Cud},
      {"c0a5" + std::string(24, '1'), red::Llamada::Invalida},  // 14 bytes of no known form
      {"c0a5" + std::string(26, '1'), red::Llamada::Invalida},  // 15: unknown second byte
      {proxy.substr(0, 222), red::Llamada::Falta},
      {proxy, red::Llamada::Proxy},
      {proxy_sin_fin, red::Llamada::Invalida},
      {kSonda, red::Llamada::Cud},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.hex);
    const std::string b = Unhex(c.hex);
    EXPECT_EQ(red::JuzgarLlamada(reinterpret_cast<const uint8_t*>(b.data()), b.size()), c.r);
  }
  const std::string s = Unhex(kSonda + "ffff");
  // Bytes after the 20 of the probe do not matter, but fewer than 20 are not enough.
  EXPECT_TRUE(red::EsSonda(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  EXPECT_FALSE(red::EsSonda(reinterpret_cast<const uint8_t*>(s.data()), 19));
  const std::string l = Unhex(largo);
  EXPECT_FALSE(red::EsSonda(reinterpret_cast<const uint8_t*>(l.data()), l.size()));
}

TEST(Llamada, TheEchoIsReadUntilTheCallUserDataLengthOrAWholeDisconnectBlock) {
  const std::string cud = Unhex(kLargo + "aa");  // 20 bytes
  struct Caso {
    std::string hex;
    bool proxy;
    red::Eco r;
    size_t usados;
    int causa, diag;
  };
  const std::string eco = kLargo + "aa";
  // `usados` tells the caller how much of the input the verdict covers. With 0301 after a matching
  // echo it stays 20, so those two bytes are left for the framing. A disconnect counts only when
  // the input is exactly one block: with an extra 01 after it the answer is Falta, as 20 bytes
  // have not come yet. The long block needs the proxy flag.
  const Caso casos[] = {
      {kLargo, false, red::Eco::Falta, 0, 0, 0},
      {eco, false, red::Eco::Coincide, 20, 0, 0},
      {eco + "0301", false, red::Eco::Coincide, 20, 0, 0},
      {kLargo + "ab", false, red::Eco::Diferente, 20, 0, 0},
      {"03130507", false, red::Eco::Desconexion, 4, 5, 7},
      {"031305", false, red::Eco::Falta, 0, 0, 0},
      {"0313050701", false, red::Eco::Falta, 0, 0, 0},
      {"0b1301020000006f00000002", true, red::Eco::Desconexion, 12, 1, 2},
      {"0b1301020000006f00000002", false, red::Eco::Falta, 0, 0, 0},
      {"0b1301020000006f000000020000000000000000", false, red::Eco::Diferente, 20, 0, 0},
      {"13a4" + std::string(36, '0'), false, red::Eco::Diferente, 20, 0, 0},
      {"13a4" + std::string(36 + 2 * 109, '0'), false, red::Eco::Invalido, 129, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.hex);
    const std::string b = Unhex(c.hex);
    const auto j = red::JuzgarEco(reinterpret_cast<const uint8_t*>(b.data()), b.size(),
                                  reinterpret_cast<const uint8_t*>(cud.data()), cud.size(), c.proxy);
    EXPECT_EQ(j.eco, c.r);
    EXPECT_EQ(j.usados, c.usados);
    EXPECT_EQ(j.d.causa, c.causa);
    EXPECT_EQ(j.d.diag, c.diag);
  }
  // A short call user data differing in its last byte.
  const std::string corto = Unhex("c0a36c30303030303030303030300a");
  const std::string otro = Unhex("c0a36c30303030303030303030300b");
  const auto j = red::JuzgarEco(reinterpret_cast<const uint8_t*>(otro.data()), otro.size(),
                                reinterpret_cast<const uint8_t*>(corto.data()), corto.size(), false);
  EXPECT_EQ(j.eco, red::Eco::Diferente);
}

// The record starts zeroed, so fields not set here are empty. The call user data is copied without
// a check, so it must fit the field; the tests pass at most 36 bytes.
red::RegistroConexion Conexion(const char* host, const char* puerto, const std::string& cud) {
  red::RegistroConexion c{};
  red::CopiarCampo(c.remoto.host, sizeof c.remoto.host, host);
  red::CopiarCampo(c.remoto.servicio, sizeof c.remoto.servicio, puerto);
  c.cud_len = static_cast<uint8_t>(cud.size());
  std::memcpy(c.cud, cud.data(), cud.size());
  return c;
}

TEST(Proxy, TheRecordIsWrittenByteForByteAndReadBack) {
  const std::string cud = Unhex(kLargo + "aa");
  const auto con = Conexion("10.1.2.3", "6001", cud);
  uint32_t ip;
  // inet_pton gives the address in network order, which is why it appears in the record as
  // 0a010203.
  inet_pton(AF_INET, "10.1.2.3", &ip);
  uint8_t rec[red::kLargoRegistroProxy];
  ASSERT_TRUE(red::PROXY_MakeCallUserData(con, ip, rec));
  // Four leading bytes, with the length 20 in the last two, are followed by a 35-byte area for the
  // call user data, here 20 bytes and 15 zeros. After ff come the port 6001 as 1771, the address,
  // the host length 8 and the host text in EBCDIC, padded with zeros to 64 bytes.
  const std::string golden = "6f0b0014" + kLargo + "aa" + std::string(30, '0') +
                             "ff" "1771" "0a010203" "0008" "f1f04bf14bf24bf3" + std::string(112, '0');
  EXPECT_EQ(Hex(rec, sizeof rec), golden);

  red::DatosProxy d;
  ASSERT_TRUE(red::PROXY_LeerRegistro(rec, sizeof rec, &d));
  EXPECT_TRUE(d.cud_valida);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.cud), d.cud_len), cud);
  EXPECT_STREQ(d.host, "10.1.2.3");
  EXPECT_STREQ(d.servicio, "6001");
  EXPECT_STREQ(d.nombre, "10.1.2.3");
  EXPECT_FALSE(red::PROXY_LeerRegistro(rec, 111, &d));

  red::RegistroConexion dest{};
  // The one host of the record goes into both `remoto` and `segunda` of the destination.
  red::PROXY_CallUserData(&dest, d);
  EXPECT_EQ(dest.cud_len, 20);
  EXPECT_STREQ(dest.remoto.host, "10.1.2.3");
  EXPECT_STREQ(dest.segunda.host, "10.1.2.3");

  // A call user data of 36 bytes is not read and fills nothing.
  rec[3] = 36;
  ASSERT_TRUE(red::PROXY_LeerRegistro(rec, sizeof rec, &d));
  EXPECT_FALSE(d.cud_valida);
  red::RegistroConexion vacio{};
  red::CopiarCampo(vacio.remoto.host, sizeof vacio.remoto.host, "127.0.0.1");
  red::PROXY_CallUserData(&vacio, d);
  EXPECT_EQ(vacio.cud_len, 0);
  EXPECT_STREQ(vacio.remoto.host, "127.0.0.1");
  EXPECT_STREQ(vacio.segunda.host, "");

  // Writing refuses what does not fit.
  EXPECT_FALSE(red::PROXY_MakeCallUserData(Conexion("h", "6001", std::string(36, 'x')), 0, rec));
  EXPECT_FALSE(red::PROXY_MakeCallUserData(Conexion("h", "60x1", cud), 0, rec));
  EXPECT_FALSE(red::PROXY_MakeCallUserData(Conexion("h", "65536", cud), 0, rec));
  // A host text longer than 64 characters is cut to 64.
  ASSERT_TRUE(red::PROXY_MakeCallUserData(Conexion(std::string(70, 'a').c_str(), "1", cud), 0, rec));
  EXPECT_EQ(rec[46] * 256 + rec[47], 64);
}

TEST(Primitivas, ReadersCheckEveryLengthBeforeTheyCopy) {
  const size_t max = COLAS_MAX_MENSAJE;
  // The buffer is always of full size, and only the length passed to the readers changes. A
  // refusal thus comes from their checks.
  std::vector<uint8_t> b(max, 0);
  red::NConnectReq r38;
  EXPECT_FALSE(red::LeerConnectReq(b.data(), 795, &r38));
  EXPECT_TRUE(red::LeerConnectReq(b.data(), 796, &r38));
  b[offsetof(red::NConnectReq, con.cud_len)] = 129;
  EXPECT_FALSE(red::LeerConnectReq(b.data(), 796, &r38));
  b.assign(max, 0);

  red::NConnectRes r39;
  struct C39 {
    int len_byte;
    size_t n;
    bool ok;
  };
  // The fixed part is 21 bytes, ending in the length byte at offset 20, so a body needs 21 plus
  // that length. 129 is refused even though 150 bytes would hold it, because the limit is 128.
  for (const C39& c : {C39{0, 20, false}, C39{0, 21, true}, C39{20, 40, false}, C39{20, 41, true},
                       C39{128, 149, true}, C39{129, 150, false}}) {
    SCOPED_TRACE(c.len_byte);
    b[20] = static_cast<uint8_t>(c.len_byte);
    EXPECT_EQ(red::LeerConnectRes(b.data(), c.n, &r39), c.ok);
  }

  red::NDataReq r42;
  struct C42 {
    int32_t len;
    size_t n;
    bool ok;
  };
  constexpr int32_t pieza = red::kMaxPieza;
  // The fixed part here is 28 bytes. The last two cases pass a whole queue message, so they fail
  // on the range of the length and not on missing bytes; -1 must not be taken as a huge unsigned
  // number.
  for (const C42& c : {C42{0, 27, false}, C42{0, 28, true}, C42{100, 127, false}, C42{100, 128, true},
                       C42{pieza, pieza + 28, true}, C42{pieza, pieza + 27, false}, C42{pieza + 1, max, false},
                       C42{-1, max, false}}) {
    SCOPED_TRACE(c.len);
    std::memcpy(b.data() + 20, &c.len, 4);
    EXPECT_EQ(red::LeerDataReq(b.data(), c.n, &r42), c.ok);
  }

  red::NDisconnectReq r44;
  EXPECT_FALSE(red::LeerDisconnectReq(b.data(), 27, &r44));
  EXPECT_TRUE(red::LeerDisconnectReq(b.data(), 28, &r44));
}

TEST(Primitivas, ConnectionNumbersRunFrom32769To65534AndStartAgain) {
  // The variable holds the number to be given next: the call returns it and then moves it on. That
  // is why 65534 is still handed out before the count goes back to 32769.
  int32_t c = red::kPrimerUid;
  EXPECT_EQ(red::SiguienteUid(&c), 32769);
  EXPECT_EQ(red::SiguienteUid(&c), 32770);
  c = 65534;
  EXPECT_EQ(red::SiguienteUid(&c), 65534);
  EXPECT_EQ(red::SiguienteUid(&c), 32769);
  EXPECT_EQ(red::SiguienteUid(&c), 32770);
}

TEST(Primitivas, TheChannelsBodiesHaveTheirLengthsAndFields) {
  red::PId pid;
  for (int i = 0; i < 16; ++i) pid.b[i] = static_cast<uint8_t>(i + 1);
  const std::string cud = Unhex(kLargo + "aa");
  red::NConnectInd ind;
  ASSERT_EQ(red::HacerConnectInd(32769, "nombre", "127.0.0.1", reinterpret_cast<const uint8_t*>(cud.data()),
                                 cud.size(), 4, &ind),
            284);
  const auto* p = reinterpret_cast<const uint8_t*>(&ind);
  // Numbers are stored low byte first: 32769 is 0x8001, written 01 80 00 00.
  EXPECT_EQ(Hex(p, 4), "01800000");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 4)), "nombre");
  // The text lengths include the closing zero: 7 for the six letters of the name, and 10 for the
  // nine characters of the address at offset 144.
  EXPECT_EQ(p[72], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 76)), "127.0.0.1");
  EXPECT_EQ(p[144], 10);
  EXPECT_EQ(p[148], 78);
  EXPECT_EQ(p[149], 20);
  EXPECT_EQ(Hex(p + 150, 20), Hex(cud));
  EXPECT_EQ(p[280], 4);

  red::NConnectCon con;
  ASSERT_EQ(red::HacerConnectCon(pid, 7, 3, &con), 32);
  // After the 16 bytes of the id and the connection number 7 comes 0c290000, which is 10508, the
  // largest data length. The final 3 is the argument passed in.
  EXPECT_EQ(Hex(&con, 32), "0102030405060708090a0b0c0d0e0f10" "07000000" "0c290000" "7a000000" "03000000");

  red::NDataInd di;
  const uint8_t datos[3] = {9, 8, 7};
  // The length is 32 plus the data: 16 of id, 12 of numbers, the 3 data bytes and 4 zero bytes
  // after them. The reader wants those last four too, so 34 bytes are refused.
  ASSERT_EQ(red::HacerDataInd(pid, 7, datos, 3, true, &di), 35);
  EXPECT_EQ(Hex(reinterpret_cast<uint8_t*>(&di) + 16, 19), "07000000" "03000000" "01000000" "090807" "00000000");
  red::NDataInd de;
  EXPECT_TRUE(red::LeerDataInd(&di, 35, &de));
  EXPECT_FALSE(red::LeerDataInd(&di, 34, &de));
  // The largest fills a queue message; longer data is cut; a reader refuses
  // a length of 0 or beyond the largest, and a body that does not hold it.
  const Bytes grande = Patron(red::kMaxDatosInd + 1);
  ASSERT_EQ(red::HacerDataInd(pid, 7, grande.data(), grande.size(), false, &di), COLAS_MAX_MENSAJE);
  ASSERT_TRUE(red::LeerDataInd(&di, COLAS_MAX_MENSAJE, &de));
  EXPECT_EQ(de.len, red::kMaxDatosInd);
  EXPECT_EQ(Bytes(de.datos, de.datos + de.len), Bytes(grande.begin(), grande.end() - 1));
  EXPECT_FALSE(red::LeerDataInd(&di, COLAS_MAX_MENSAJE - 1, &de));
  for (int32_t largo : {0, -1, red::kMaxDatosInd + 1}) {
    SCOPED_TRACE(largo);
    // The body is a good one with only its length changed, and it is passed whole, so the length
    // alone can cause the refusal.
    red::NDataInd malo = di;
    malo.len = largo;
    EXPECT_FALSE(red::LeerDataInd(&malo, sizeof malo, &de));
  }

  // The engine's N_Data_Req written straight into a body is the record's
  // body byte for byte; a length beyond the largest piece writes nothing.
  const Bytes pieza = Patron(red::kMaxPieza + 1);
  for (size_t largo : {size_t{0}, size_t{3}, static_cast<size_t>(red::kMaxPieza), red::kMaxPieza + size_t{1}}) {
    SCOPED_TRACE(largo);
    red::NDataReq registro;
    const int n = red::HacerDataReq(pid, 9, pieza.data(), largo, red::kPrimeraPieza, &registro);
    std::string cuerpo = "antes";
    // The two overloads report differently: the record form returns the body length, the string
    // form whether it wrote. A length of 0 is valid and still gives a body, while one byte beyond
    // the largest piece must leave the string untouched.
    const bool escrito = red::HacerDataReq(pid, 9, pieza.data(), largo, red::kPrimeraPieza, &cuerpo);
    ASSERT_EQ(escrito, n > 0);
    if (!escrito) {
      EXPECT_EQ(cuerpo, "antes");
      continue;
    }
    EXPECT_EQ(Hex(cuerpo), Hex(&registro, static_cast<size_t>(n)));
    red::NDataReq leido;
    ASSERT_TRUE(red::LeerDataReq(cuerpo.data(), cuerpo.size(), &leido));
    EXPECT_EQ(leido.len, static_cast<int32_t>(largo));
  }

  red::NDisconnectInd d;
  ASSERT_EQ(red::HacerDisconnectInd(pid, -1, 5, 7, &d), 32);
  // The id is skipped. The connection number may be -1, stored as ffffffff, and the cause and
  // diagnostic each take four bytes.
  EXPECT_EQ(Hex(reinterpret_cast<uint8_t*>(&d) + 16, 16), "ffffffff" "05000000" "07000000" "00000000");
}

}  // namespace
