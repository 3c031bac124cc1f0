// The message table of queue 78: golden bytes of every row in and out,
// malformed bodies, EDP and EDR from the server and from a menu, the EOI
// texts and their log, control characters blanked.
#include "protocol/entorno_quirvenp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "common/testkit/textos_hostiles.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil_sesion.h"
#include "platform/nucleo/kit.h"
#include "protocol/quirvenp.h"
#include "protocol/senales.h"

namespace {

using qvn::test::Hex;

// A body of `n` zero bytes with texts and little-endian int16 put in place.
struct Cuerpo {
  explicit Cuerpo(size_t n) : b(n, '\0') {}
  // Writes no terminating zero: the zero bytes around the text serve as one. The body does not
  // grow, so offset plus length must stay within the size given to the constructor.
  Cuerpo& Texto(size_t off, const std::string& t) {
    std::memcpy(b.data() + off, t.data(), t.size());
    return *this;
  }
  Cuerpo& Byte(size_t off, uint8_t v) {
    b[off] = static_cast<char>(v);
    return *this;
  }
  // Copies the value in the byte order of the host, so the expected bytes hold on a little-endian
  // machine.
  Cuerpo& I16(size_t off, int16_t v) {
    std::memcpy(b.data() + off, &v, 2);
    return *this;
  }
  std::string b;
};

class TablaTest : public ::testing::Test {
 protected:
  TablaTest() : tabla_(TablaQuirvenp({inst_.path("log/quirvenp.log"), inst_.path("log/motorp.log")}, kit_.contexto)) {}

  // Hands the body to the first row of that type. A null result means either that the row refused
  // the body or that no row has the type; in the second case `error` is left as it was.
  std::unique_ptr<Senal> Leer(uint16_t tipo, const std::string& cuerpo, ClaveCola de, std::string* error = nullptr) {
    std::string e;
    for (const auto& fila : tabla_.entradas) {
      if (fila.tipo == tipo)
        return fila.leer(reinterpret_cast<const uint8_t*>(cuerpo.data()), cuerpo.size(), de, error ? error : &e);
    }
    return nullptr;
  }
  // Runs every row registered for the signal, not just the first, so the size of the result also
  // shows that no second row answered.
  std::vector<MensajeCola> Escribir(const Senal& s) {
    std::vector<MensajeCola> out;
    for (const auto& fila : tabla_.salidas) {
      if (fila.senal == s.tipo) fila.escribir(s, &out);
    }
    return out;
  }

  // The order of these members matters: they are initialised as declared, and the constructor
  // builds `tabla_` from the paths of `inst_` and the context of `kit_`. Moving `tabla_` up would
  // make it use members that do not exist yet.
  qvn::test::Installation inst_;
  Sistema sistema_ = SistemaQuirvenp();
  KitNucleo kit_{sistema_};
  TablaEntorno tabla_;
};

// Senders as the rows see them: module 75 with an instance number for one menu, module 79 with
// instance 0 for the server.
const ClaveCola kMenu{75, 4321};
const ClaveCola kServidor{79, 0};

TEST_F(TablaTest, EntradasDeMenusYControl) {
  std::string s33 = Cuerpo(33).Texto(0, "SESION1").b;
  // Requests of a menu that carry only the session.
  const struct {
    uint16_t tipo;
    int senal;
  } solo[] = {{16, sig::k_E11}, {17, sig::k_ECP}, {18, sig::k_ECR}, {22, sig::k_EPE}, {23, sig::k_EPR}};
  for (const auto& c : solo) {
    auto s = Leer(c.tipo, s33, kMenu);
    ASSERT_TRUE(s) << c.tipo;
    EXPECT_EQ(s->tipo, c.senal);
    // The signal varies at run time here, so Param, which takes it as a template argument, cannot
    // be used. The cast relies on all five signals of the list carrying a T_SesionFlag.
    const auto& r = static_cast<const SenalCon<T_SesionFlag>&>(*s).param;
    EXPECT_STREQ(r.sesion.c_str(), "SESION1");
    EXPECT_EQ(r.flag, 0);
  }
  // A name of 26 '0' characters has to arrive as GENERIC_SESSION.
  auto ests = Leer(14, Cuerpo(33).Texto(0, std::string(26, '0')).b, kMenu);
  ASSERT_TRUE(ests);
  EXPECT_TRUE(Param<sig::ESTS>(*ests) == GENERIC_SESSION);
  auto e00 = Leer(15, Cuerpo(34).Texto(0, "SESION1").b, kMenu);
  ASSERT_TRUE(e00);
  EXPECT_STREQ(Param<sig::E00>(*e00).sesion.c_str(), "SESION1");
  // The body holds no process identity; the expected pid is the module and instance of the queue
  // key that Leer was given.
  EXPECT_EQ(Param<sig::E00>(*e00).pid, (SDL_PId{75, 4321}));
  auto eop = Leer(21, Cuerpo(93).Texto(0, "SESION1").Texto(33, "hola").b, kMenu);
  ASSERT_TRUE(eop);
  EXPECT_STREQ(Param<sig::EOP>(*eop).texto, "hola");
  // A session name of 33 characters without its zero stays within 32.
  auto largo = Leer(16, std::string(33, 'X'), kMenu);
  ASSERT_TRUE(largo);
  EXPECT_EQ(std::string(Param<sig::E11>(*largo).sesion.c_str()), std::string(32, 'X'));
}

TEST_F(TablaTest, FinDeEmisionYRecepcionAvisaSegunRemitenteYLongitud) {
  // Covers sender and length together: the flag is 0 for the 33-byte body from a menu, and 1 as
  // soon as the body has 54 bytes or comes from the server.
  const struct {
    uint16_t tipo;
    size_t len;
    ClaveCola de;
    int flag;
  } casos[] = {
      {19, 54, kServidor, 1}, {20, 54, kServidor, 1}, {19, 33, kMenu, 0},
      {20, 33, kMenu, 0},     {19, 33, kServidor, 1}, {19, 54, kMenu, 1},
  };
  for (const auto& c : casos) {
    Cuerpo cuerpo(c.len);
    cuerpo.Texto(0, "SAP1");
    // The long body is two name fields of 27 bytes each, so the second name starts at offset 27.
    if (c.len == 54) cuerpo.Texto(27, "PRES1");
    auto s = Leer(c.tipo, cuerpo.b, c.de);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tipo, c.tipo == 19 ? sig::k_EDP : sig::k_EDR);
    const auto& r = static_cast<const SenalCon<T_SesionFlag>&>(*s).param;
    EXPECT_STREQ(r.sesion.c_str(), "SAP1");
    EXPECT_EQ(r.flag, c.flag) << c.tipo << " " << c.len << " " << c.de.modulo;
  }
}

TEST_F(TablaTest, RespuestasDelServidorPorSuCodec) {
  // The session name takes all 26 characters of its field, with the zero at offset 26, so a read
  // that ran on would pull in "PRES1" from offset 27. The two int16 at 88 and 90 close the 92
  // bytes.
  std::string m = Cuerpo(92).Texto(0, std::string(26, 'S')).Texto(27, "PRES1").Texto(55, "E00000012")
                      .I16(88, 3).I16(90, 7).b;
  for (uint16_t tipo : {29, 30, 31, 32, 33}) {
    auto s = Leer(tipo, m, kServidor);
    ASSERT_TRUE(s) << tipo;
    const auto& r = static_cast<const SenalCon<T_AXR>&>(*s).param;
    EXPECT_EQ(std::string(r.sesion.c_str()), std::string(26, 'S'));
    EXPECT_STREQ(r.presentacion.c_str(), "PRES1");
    EXPECT_EQ(r.resultado, 3);
    EXPECT_EQ(r.numero, 7);
    EXPECT_STREQ(r.id_transmision, "E00000012");
  }
  // The letter travels as an int16 and its low byte is what must remain: 0x145 arrives as 0x45.
  auto tack = Leer(34, Cuerpo(92).Texto(0, "SAP1").Texto(27, "PRES1").I16(88, 0x145).b, kServidor);
  ASSERT_TRUE(tack);
  EXPECT_EQ(tack->tipo, sig::k_TACK);
  EXPECT_EQ(static_cast<unsigned char>(Param<sig::TACK>(*tack).letra), 0x45);
  // A letter of zero is a valid value, so the body must still produce a signal.
  auto ack = Leer(35, Cuerpo(92).Texto(0, "SAP1").I16(88, 0).b, kServidor);
  ASSERT_TRUE(ack);
  EXPECT_EQ(Param<sig::ACK>(*ack).letra, 0);
}

TEST_F(TablaTest, CuerposMalformadosSeRechazan) {
  // Most lengths sit just beside an accepted one: type 14 takes 33 bytes and is tried with 32 and
  // 34, type 21 takes 93 and is tried with 92 and 94. Others are lengths that belong to another
  // type, such as 92 for type 19.
  const struct {
    uint16_t tipo;
    size_t len;
  } casos[] = {{14, 32}, {14, 34}, {15, 33}, {15, 35}, {16, 0},  {19, 34}, {19, 92}, {20, 53},
               {21, 92}, {21, 94}, {29, 54}, {29, 91}, {30, 93}, {34, 54}, {35, 0}, {46, 47}};
  for (const auto& c : casos) {
    std::string error;
    EXPECT_FALSE(Leer(c.tipo, std::string(c.len, 'A'), kMenu, &error)) << c.tipo << " " << c.len;
    // A refusal has to state its reason. This also tells it from a type without a row, for which
    // Leer returns null and leaves the text empty.
    EXPECT_FALSE(error.empty());
  }
  // Expedited units: the length must match the body exactly.
  Cuerpo x(48 + 5);
  x.Texto(0, "SAP1");
  // The int32 at offset 36 declares how many bytes follow the 48-byte header, here the 5 that the
  // body really has.
  int32_t n = 5;
  std::memcpy(x.b.data() + 36, &n, 4);
  x.Texto(48, "ABCDE");
  auto s = Leer(46, x.b, kServidor);
  ASSERT_TRUE(s);
  EXPECT_EQ(Param<sig::EMP>(*s).unidad.longitud, 5);
  EXPECT_EQ(std::memcmp(Param<sig::EMP>(*s).unidad.datos, "ABCDE", 5), 0);
  // Declares one byte more than the body holds, so accepting it would mean reading past the end.
  n = 6;
  std::memcpy(x.b.data() + 36, &n, 4);
  EXPECT_FALSE(Leer(46, x.b, kServidor));
  // A negative length must be refused as such, before it can turn into a huge unsigned size. It is
  // tried on type 47, so that row is covered too.
  n = -1;
  std::memcpy(x.b.data() + 36, &n, 4);
  EXPECT_FALSE(Leer(47, x.b, kServidor));
}

TEST_F(TablaTest, SalidasAlServidorEnBytes) {
  auto a7i = xGetSignal<sig::A7I>();
  a7i->param.sesion.asignar(std::string(30, 'Z').c_str());  // cut to 26 on the wire
  a7i->param.presentacion.asignar("PRES1");
  a7i->param.letra = 'E';
  a7i->param.codigo = 10;
  auto out = Escribir(*a7i);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].destino.modulo, 79);
  EXPECT_EQ(out[0].destino.instancia, 0);
  EXPECT_EQ(out[0].tipo, 28);
  EXPECT_EQ(Hex(out[0].cuerpo),
            Hex(Cuerpo(92).Texto(0, std::string(26, 'Z')).Texto(27, "PRES1").Byte(54, 1).I16(88, 10).b));
  // The same signal with the other letter: byte 54 is 1 for 'E' and 0 for 'R'.
  a7i->param.letra = 'R';
  EXPECT_EQ(Escribir(*a7i)[0].cuerpo[54], 0);
  // The four requests share one layout and differ in the message type alone. The expected body
  // leaves byte 54 at zero, unlike that of the A7I with 'E' above.
  const struct {
    std::unique_ptr<SenalCon<T_AXP>> s;
    uint16_t tipo;
  } peticiones[] = {{xGetSignal<sig::A1P>(), 24}, {xGetSignal<sig::A2P>(), 25}, {xGetSignal<sig::A3P>(), 26},
                    {xGetSignal<sig::A4P>(), 27}};
  for (const auto& p : peticiones) {
    p.s->param.sesion.asignar("SAP1");
    p.s->param.presentacion.asignar("PRES1");
    p.s->param.codigo = 4;
    auto m = Escribir(*p.s);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].tipo, p.tipo);
    EXPECT_EQ(Hex(m[0].cuerpo), Hex(Cuerpo(92).Texto(0, "SAP1").Texto(27, "PRES1").I16(88, 4).b));
  }
  auto ack = xGetSignal<sig::ACK>();
  ack->param.sesion.asignar("SAP1");
  ack->param.presentacion.asignar("PRES1");
  // The one-byte letter is widened to the int16 at offset 88, so 2 goes out as the bytes 02 00.
  ack->param.letra = 2;
  auto m = Escribir(*ack);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].tipo, 35);
  EXPECT_EQ(Hex(m[0].cuerpo), Hex(Cuerpo(92).Texto(0, "SAP1").Texto(27, "PRES1").I16(88, 2).b));
  auto emp = xGetSignal<sig::EWP>();
  emp->param.sesion.asignar("SAP1");
  emp->param.unidad.longitud = 3;
  emp->param.unidad.pdu = 21;
  std::memcpy(emp->param.unidad.datos, "xyz", 3);
  m = Escribir(*emp);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].tipo, 48);
  // 48 bytes of header and 3 of data. Byte(36, 3) is enough for the int32 length because its low
  // byte comes first and the others stay zero; the PDU index 21 at offset 44 works the same way.
  Cuerpo esperado(51);
  esperado.Texto(0, "SAP1").Byte(36, 3).Byte(44, 21).Texto(48, "xyz");
  EXPECT_EQ(Hex(m[0].cuerpo), Hex(esperado.b));
}

TEST_F(TablaTest, EoiAMenusYAlLogConTextoDeTablaOCodigo) {
  auto eoi = xGetSignal<sig::EOI>();
  eoi->param.sesion.asignar("SAP1");
  // Code 77 has a text of its own in the table. Code 9999 below has none, so its text is made of
  // "EOI", the number and the remark of the signal.
  eoi->param.codigo = 77;
  auto m = Escribir(*eoi);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].destino.modulo, 75);
  EXPECT_EQ(m[0].destino.instancia, TODAS_LAS_INSTANCIAS);
  EXPECT_EQ(m[0].tipo, 10);
  EXPECT_EQ(Hex(m[0].cuerpo), Hex(Cuerpo(InformeMenu::kLongitud).Texto(1, "SAP1").Texto(72, "La sesion no esta activa").b));
  eoi->param.codigo = 9999;
  // BEL and ESC each become one blank, which gives the two blanks before "[2J". The printable rest
  // of the escape sequence stays.
  std::strcpy(eoi->param.texto, "remoto\x07\x1b[2J");
  m = Escribir(*eoi);
  EXPECT_EQ(std::string(m[0].cuerpo.c_str() + 72), "EOI 9999 remoto  [2J");
  const std::string log = qvn::test::ReadFile(inst_.path("log/motorp.log"));
  EXPECT_NE(log.find(" [SAP1] 77 La sesion no esta activa\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" [SAP1] 9999 EOI 9999 remoto  [2J\n"), std::string::npos) << log;
  // The operator log holds the same two as entries the menus can read.
  FiltroLog filtro{};
  filtro.edicion = kEdicionLogProtocolo;
  char* lineas = nullptr;
  // The return value is the number of entries read. The buffer comes back through the pointer and
  // belongs to the caller, who releases it with free.
  ASSERT_EQ(LeerLogBuffer(&filtro, &lineas), 2);
  const std::string l(lineas, 2 * kLineaLog);
  free(lineas);
  // Columns of an operator log line: the session at offset 20, padded with blanks to 27, and the
  // text at 49. The second entry starts kLineaLog further on.
  EXPECT_EQ(l.substr(20, 27), std::string("SAP1").append(23, ' '));
  EXPECT_EQ(l.substr(49, 24), "La sesion no esta activa");
  EXPECT_EQ(l.substr(kLineaLog + 49, 20), "EOI 9999 remoto  [2J");
  const std::string entradas = qvn::test::ReadFile(inst_.path("log/quirvenp.log"));
  // The file is made of entries of one fixed size, so a remainder would mean a cut or overlong
  // entry.
  EXPECT_EQ(entradas.size() % static_cast<size_t>(GetLogEntrySize()), 0u);
}

// The reason of a call to a remote address without a port names the
// address; the longest one a profile holds (64 characters) reaches the
// menus' report (140 characters), the operator log and the engine's report
// whole.
TEST_F(TablaTest, EoiConLaDireccionMasLargaLlegaEntera) {
  const std::string host = std::string(61, 'h') + ".es";
  // Ties the test to the profile: 61 + 3 characters and the zero fill the address field exactly.
  // If the field changes size, this fails instead of quietly testing an address that is no longer
  // the longest.
  ASSERT_EQ(host.size() + 1, sizeof(DireccionRed::ip));
  auto eoi = xGetSignal<sig::EOI>();
  eoi->param.sesion.asignar("SAP1");
  eoi->param.codigo = 173;
  std::snprintf(eoi->param.texto, sizeof eoi->param.texto, "(%s)", host.c_str());
  auto m = Escribir(*eoi);
  ASSERT_EQ(m.size(), 1u);
  const std::string texto = TextoEOI(173, eoi->param.texto);
  // The last 66 characters are the address with its two brackets, so a text cut at either end of
  // the address would not match.
  EXPECT_EQ(texto.substr(texto.size() - host.size() - 2), "(" + host + ")");
  EXPECT_EQ(std::string(m[0].cuerpo.c_str() + InformeMenu::kOffTexto), texto);
  EXPECT_NE(qvn::test::ReadFile(inst_.path("log/motorp.log")).find(" [SAP1] 173 " + texto + "\n"), std::string::npos);
  FiltroLog filtro{};
  filtro.edicion = kEdicionLogProtocolo;
  std::vector<std::string> leidas;
  ASSERT_EQ(LeerLogCompleto(&filtro, &leidas), 1);
  EXPECT_EQ(leidas[0].substr(49), texto);
}

// The lines a stranger repeats with every call are bounded per code and
// session; the session's own line of the same code, whose text is the
// engine's remark in brackets, is written whole after any number of them.
TEST(TablaResumen, LaLineaPropiaSeEscribeTrasLasDeUnExtrano) {
  qvn::test::Installation inst;
  Sistema sistema = SistemaQuirvenp();
  KitNucleo kit{sistema};
  const std::string informes = inst.path("log/motorp.log");
  // Makes a fresh signal for each call with the session fixed to "SAP1", so the cases below differ
  // just in code and text.
  auto eoi = [](int32_t codigo, const char* texto) {
    auto e = xGetSignal<sig::EOI>();
    e->param.sesion.asignar("SAP1");
    e->param.codigo = codigo;
    std::snprintf(e->param.texto, sizeof e->param.texto, "%s", texto);
    return e;
  };
  {
    const TablaEntorno tabla = TablaQuirvenp({inst.path("log/quirvenp.log"), informes}, kit.contexto);
    // Returns how many messages the signal produced: 1 when the report goes out, 0 when it is held
    // back.
    auto escribir = [&](const Senal& s) {
      std::vector<MensajeCola> out;
      for (const auto& fila : tabla.salidas) {
        if (fila.senal == s.tipo) fila.escribir(s, &out);
      }
      return out.size();
    };
    size_t enteras = 0;
    // Fourteen equal reports from one address: the first ten pass and the other four are held
    // back, so the limit for this code and session is used up from here on.
    for (int i = 0; i < 14; ++i) enteras += escribir(*eoi(56, "127.0.0.9"));
    EXPECT_EQ(enteras, 10u);
    // Same code and session as the exhausted limit, but with the engine's own remark in brackets,
    // round here and square in the next call. Both must still go out.
    EXPECT_EQ(escribir(*eoi(56, "(sin respuesta en T_WFTRESP tras 5 s)")), 1u);
    EXPECT_EQ(escribir(*eoi(56, "[CC]")), 1u);
    // The two lines in between must not reset the count of the stranger's line.
    EXPECT_EQ(escribir(*eoi(56, "127.0.0.9")), 0u) << "still counted";
    std::vector<std::unique_ptr<Senal>> senales;
    std::vector<MensajeCola> mensajes;
    for (const auto& v : tabla.vigias) v(&senales, &mensajes);  // the minute has not ended: no summary yet
    EXPECT_TRUE(mensajes.empty());
    const std::string log = qvn::test::ReadFile(informes);
    EXPECT_NE(log.find(" [SAP1] 56 Llamada abandonada (sin respuesta en T_WFTRESP tras 5 s)\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" [SAP1] 56 Llamada abandonada [CC]\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("sin linea propia"), std::string::npos) << log;
  }
}

// A caller's hostile text (its call data, an address) in an end of
// operation, with a hostile session name: the engine's report keeps one
// line per entry and the operator log one entry, neither with a raw control
// byte (C1 included), the text's ends on that line.
TEST_F(TablaTest, TextosHostilesEnElInformeYElLogDelOperador) {
  const auto& hostiles = qvn::test::TextosHostiles();
  for (const auto& h : hostiles) {
    auto eoi = xGetSignal<sig::EOI>();
    // Passes the size along because a hostile text may hold a zero byte, and a plain C string
    // would end there. The memcpy into `texto` below copies by size for the same reason.
    eoi->param.sesion.asignar(h.texto.data(), h.texto.size());
    eoi->param.codigo = 65;
    std::memset(eoi->param.texto, 0, sizeof eoi->param.texto);
    std::memcpy(eoi->param.texto, h.texto.data(), h.texto.size());
    Escribir(*eoi);
  }
  const std::string informe = qvn::test::ReadFile(inst_.path("log/motorp.log"));
  EXPECT_EQ(qvn::test::ControlCrudo(informe), std::string::npos) << informe;
  const auto lineas = qvn::test::Lineas(informe);
  // One line per signal: a line break that got through from a text would raise the count.
  ASSERT_EQ(lineas.size(), hostiles.size()) << informe;
  for (size_t i = 0; i < lineas.size(); ++i) {
    EXPECT_NE(lineas[i].find(" [ini"), std::string::npos) << lineas[i];
    // The end is checked just for texts without a zero byte, since a zero inside the text may end
    // it before its "fin".
    if (hostiles[i].texto.find('\0') == std::string::npos) {
      EXPECT_EQ(lineas[i].substr(lineas[i].size() - 3), "fin") << lineas[i];
    }
  }
  const std::string entradas = qvn::test::ReadFile(inst_.path("log/quirvenp.log"));
  EXPECT_EQ(qvn::test::ControlCrudo(entradas), std::string::npos) << entradas;
  // The log must hold exactly as many newlines as entries, so none can come from the texts.
  EXPECT_EQ(std::count(entradas.begin(), entradas.end(), '\n'),
            static_cast<long>(entradas.size() / static_cast<size_t>(GetLogEntrySize())));
  FiltroLog filtro{};
  filtro.edicion = kEdicionLogProtocolo;
  std::vector<std::string> leidas;
  ASSERT_EQ(LeerLogCompleto(&filtro, &leidas), static_cast<int>(hostiles.size()));
  for (const auto& l : leidas) {
    EXPECT_EQ(l.substr(20, 3), "ini") << l;
    EXPECT_EQ(qvn::test::ControlCrudo(l, ""), std::string::npos) << l;
  }
}

TEST_F(TablaTest, NombresSinCeroFinalSeLeenDentroDeSusBytes) {
  // Fills the whole arrays, leaving no terminating zero. The writer has to stop at the field size,
  // and on the wire each name is cut to 26 characters with a zero behind it.
  auto a1p = xGetSignal<sig::A1P>();
  std::memset(a1p->param.sesion.texto, 'Z', Session_Type::kLongitud);
  std::memset(a1p->param.presentacion.texto, 'P', Session_Type::kLongitud);
  auto m = Escribir(*a1p);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(Hex(m[0].cuerpo), Hex(Cuerpo(92).Texto(0, std::string(26, 'Z')).Texto(27, std::string(26, 'P')).b));
  auto eoi = xGetSignal<sig::EOI>();
  std::memset(eoi->param.sesion.texto, 'Z', Session_Type::kLongitud);
  std::memset(eoi->param.texto, 'T', T_EOI::kLongitudTexto);
  m = Escribir(*eoi);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::string(m[0].cuerpo.c_str() + 1), std::string(26, 'Z'));
  // "EOI 0 " takes 6 characters, and kAnchoTexto - 7 more bring the text to one less than the
  // field width, which leaves the last byte for the zero.
  EXPECT_EQ(std::string(m[0].cuerpo.c_str() + 72), "EOI 0 " + std::string(InformeMenu::kAnchoTexto - 7, 'T'));
}

TEST_F(TablaTest, EopRemotoYRespuestaDeConexion) {
  auto eop = xGetSignal<sig::EOP>();
  eop->param.sesion.asignar("SAP1");
  // Each line break becomes one blank, the final one included, so the expected text ends in a
  // blank.
  std::strcpy(eop->param.texto, "linea1\nlinea2\r");
  auto m = Escribir(*eop);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].tipo, 11);
  EXPECT_EQ(Hex(m[0].cuerpo), Hex(Cuerpo(107).Texto(0, "SAP1").Texto(33, "linea1 linea2 ").b));
  auto res = xGetSignal<sig::E00_res>();
  res->param.sesion.asignar("SAP1");
  res->param.valor = 1;
  // The pid of a menu is used as the address of the answer, so that menu's instance alone receives
  // it.
  res->param.pid = {75, 4321};
  m = Escribir(*res);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].destino.instancia, 4321);
  EXPECT_EQ(std::string(m[0].cuerpo.c_str() + 72), "Conexion rechazada");
  res->param.pid = {70, 99};  // from the control command: every menu hears it
  EXPECT_EQ(Escribir(*res)[0].destino.instancia, TODAS_LAS_INSTANCIAS);
}

TEST_F(TablaTest, EstadosYRegistrosDelTampon) {
  // Counters are printed with eight digits, and -1 leaves the field empty. State 7 has no name in
  // the table and shows as "ESTADO 7", so an unknown number still gives a readable line.
  struct Caso {
    char letra;
    int32_t estado, a, b;
    const char *texto, *contador_a, *contador_b;
  } casos[] = {{'E', 6, 37, 120, "EMITIENDO", "00000037", "00000120"},
               {'R', 5, 36, 120, "RECIBIENDO", "00000036", "00000120"},
               {'R', 4, 100, 1000, "EN CURSO", "00000100", "00001000"},
               {'E', 1, 120, 120, "FINALIZADA", "00000120", "00000120"},
               {'X', 3, -1, -1, "CONECTANDO", "", ""},
               {'X', 2, -1, -1, "DESCONECTADA", "", ""},
               {'X', 7, -1, -1, "ESTADO 7", "", ""}};
  for (const Caso& c : casos) {
    auto s = xGetSignal<sig::EOI_sts>();
    s->param.sesion.asignar("SAP1");
    s->param.letra = c.letra;
    s->param.estado = c.estado;
    s->param.valor1 = c.a;
    s->param.valor2 = c.b;
    auto m = Escribir(*s);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].destino.instancia, TODAS_LAS_INSTANCIAS);
    EXPECT_EQ(m[0].tipo, 10);
    // Byte 0 is 1 in these status reports, while the end-of-operation report above leaves it at 0.
    EXPECT_EQ(Hex(m[0].cuerpo), Hex(Cuerpo(InformeMenu::kLongitud)
                                        .Byte(0, 1)
                                        .Texto(1, "SAP1")
                                        .Byte(28, static_cast<uint8_t>(c.letra))
                                        .Texto(29, c.texto)
                                        .Texto(46, c.contador_a)
                                        .Texto(59, c.contador_b)
                                        .b));
  }
  // The partner's control record as the register line of the menus.
  Control_tampon ctl{};
  // The three record counts differ (120, 100, 110), so a field taken from the wrong member would
  // show in the line.
  ctl.total = 120;
  ctl.confirmados = 100;
  ctl.completo = 'N';
  ctl.resultado = 91;
  ctl.ultimo = 110;
  for (int tipo : {12, 13}) {
    auto r = tipo == 12 ? xGetSignal<sig::ERE>() : xGetSignal<sig::ERR>();
    std::strcpy(r->param.sesion, "SAP1");
    r->param.control = ctl;
    auto m = Escribir(*r);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].tipo, tipo);
    ASSERT_EQ(m[0].cuerpo.size(), 288u);
    EXPECT_EQ(std::string(m[0].cuerpo.c_str()), "SAP1");
    char linea[linea_control::TAMANO] = {};
    // The letter is put in place before the conversion, which is handed the same buffer; it tells
    // the sending line (type 12) from the receiving one (type 13).
    linea[0] = tipo == 12 ? 'E' : 'R';
    ControlStructToString(&ctl, linea);
    EXPECT_EQ(Hex(m[0].cuerpo.substr(27)), Hex(std::string(linea, sizeof linea)));
    // The comparison above builds its expected line with ControlStructToString itself, so it would
    // not notice a shifted column. These two checks fix the columns by literal text: the confirmed
    // count 100 in twelve digits at 82 and the result text at 122.
    EXPECT_EQ(m[0].cuerpo.substr(27 + 82, 12), "000000000100");
    EXPECT_EQ(m[0].cuerpo.substr(27 + 122, 20), "ERROR DE SINCRONISMO");
  }
  // The reliable transfer's end-of-operation codes have texts.
  for (int32_t codigo : {17, 84, 136, 187, 107, 108, 140, 46, 35, 36}) {
    // A text that begins with "EOI " is the fallback for a code without an entry, as 9999 shows
    // above. rfind with position 0 looks at the very start alone.
    EXPECT_EQ(TextoEOI(codigo, "").rfind("EOI ", 0), std::string::npos) << codigo;
  }
  // The remark follows the table's text after one blank.
  EXPECT_EQ(TextoEOI(84, "00000036/00000038"), "Registros fuera de secuencia 00000036/00000038");
  // So have FTAM's, the monitor's included.
  for (int32_t codigo : {4,   8,   9,   12,  13,  19,  34,  37,  39,  40,  44,  45,  47,  49,  51,  54,  70,
                         72,  74,  75,  76,  77,  79,  80,  81,  82,  85,  86,  88,  89,  95,  96,  97,  98,
                         101, 103, 104, 110, 111, 112, 113, 114, 115, 116, 117, 118, 133, 134, 135, 136, 146,
                         147, 148, 149, 150, 151, 152, 153, 158, 168, 169, 182, 183, 184, 185, 186, 187, 194, 195}) {
    EXPECT_EQ(TextoEOI(codigo, "").rfind("EOI ", 0), std::string::npos) << codigo;
  }
  // Here the remark is the code of the A7I, and it is joined to the text in the same way.
  EXPECT_EQ(TextoEOI(158, "E030"), "A7I enviado E030");
}

}  // namespace
