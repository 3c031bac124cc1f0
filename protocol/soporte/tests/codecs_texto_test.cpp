// Text PDU bodies: golden bytes written and read back.
#include "protocol/soporte/codecs_texto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/estado/alarma.h"
#include "common/testkit/testkit.h"
#include "platform/utiles/ebcdic.h"
#include "protocol/soporte/control_texto.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/tests/caja.h"

namespace qvn::test {
namespace {

// Pins the text form of the PDU bodies: a struct is filled, its writer runs on a Caja, the data
// area is compared with a golden string, and the reader fills a fresh struct from it. The body
// follows a three-byte code, and longitud counts the body alone. Ebcdic takes a written unit
// through both character conversions and restores that length, so a reader can still be run on it.
// Other tests give the readers short, oversized or out-of-range bodies and check what they keep,
// cap or refuse.
Perfil_sesion Perfil(int version = 52) {
  Perfil_sesion p{};
  std::strcpy(p.sesion, "SES1");
  std::strcpy(p.codigo_local, "A1234567B");
  std::strcpy(p.codigo_remoto, "C7654321D");
  std::strcpy(p.aplic, "APLIC1");
  p.num_version = version;
  return p;
}

// The explicit size keeps NUL bytes inside the body, which a C string would cut, and adds 3
// because longitud leaves out the code.
std::string Datos(const Caja& c) { return std::string(reinterpret_cast<const char*>(c.datos), 3 + c.longitud); }

// A unit whose data is `datos` (code included) and body length size - 3.
void Pon(Caja& c, const std::string& datos) {
  // The text must hold at least the three code characters and fit the data area, as the copy has
  // no bound of its own. The 18 characters of ---000000000000960 give a body of 15.
  std::memcpy(c.datos, datos.data(), datos.size());
  c.longitud = static_cast<int32_t>(datos.size()) - 3;
}

// The EBCDIC road: the code from the EBCDIC table, the body converted by the
// sender and back by the receiver.
std::string Ebcdic(Caja& c, int indice) {
  // ClaveToData picks the code by the unit's index, so the index must be set first.
  c.pdu = indice;
  // Saved now because ClaveToData adds the code to longitud: an ECP body of 25 goes out as 28
  // bytes.
  const int32_t cuerpo = c.longitud;
  ClaveToData(c.u(), 1);
  // Only the body is converted; the code already came out in EBCDIC, and a second pass would
  // garble it.
  AsciiToEbcdic(c.datos + 3, static_cast<size_t>(cuerpo));
  const std::string hex = Hex(c.datos, static_cast<size_t>(c.longitud));
  EbcdicToAscii(c.datos + 3, static_cast<size_t>(cuerpo));
  // Back to the body length that the readers expect. The three code bytes stay in EBCDIC, so a
  // later comparison must start at offset 3.
  c.longitud = cuerpo;
  return hex;
}

// The remote code goes before the local one, then the application and the digit: 9 + 9 + 6 + 1 =
// 25 characters. The reader does not swap the codes back, so the session text keeps the order of
// the wire.
TEST(CodecsTexto, Ecp) {
  const Perfil_sesion p = Perfil();
  Caja c;
  // A nonzero start, so that the check below shows the writer clearing the flag.
  c.flag = 5;
  T_ECP ecp{};
  ecp.digito = 3;
  ECP_StructToString(&ecp, c.u(), &p);
  EXPECT_EQ(Datos(c), "---C7654321DA1234567BAPLIC13");
  EXPECT_EQ(c.longitud, kCuerpoEcp);
  EXPECT_EQ(c.flag, 0);
  EXPECT_EQ(Ebcdic(c, PDU_ECP), "c5c3d7" "c3f7f6f5f4f3f2f1c4c1f1f2f3f4f5f6f7c2c1d7d3c9c3f1f3");
  // Read from the body that has been to EBCDIC and back, so a character lost in either conversion
  // would show here.
  T_ECP leido{};
  ECP_StringToStruct(c.u(), &leido, &p);
  EXPECT_STREQ(leido.sesion.texto, "C7654321DA1234567BAPLIC1");
  EXPECT_EQ(leido.digito, 3);
}

// The body is one digit, a twelve-digit number and the control text: 1 + 12 + 245 = 258. The
// sender's state letter C leaves as NUL and comes back as 0, and the key already in the receiving
// record survives the read.
TEST(CodecsTexto, ScxCarriesNoStateAndKeepsTheReceiversKey) {
  T_SCX scx{};
  scx.digito = 1;
  scx.numero = 42;
  scx.control.formato = 52;
  scx.control.cifrado = 'S';
  std::memcpy(scx.control.clave, "REMOTA!!", 8);
  scx.control.total = 100;
  scx.control.cargado = 'C';
  Caja c;
  SCX_StructToString(&scx, c.u());
  ASSERT_EQ(c.longitud, kCuerpoScx);
  char texto[kLongControlTexto];
  Control_StructToString(&scx.control, texto);
  // The state column is the one place where this body differs from what Control_StructToString
  // writes.
  texto[kColEstadoControl] = 0;
  EXPECT_EQ(Hex(Datos(c)), Hex("---1000000000042" + std::string(texto, sizeof texto)));

  T_SCX leido{};
  // Preset so that a reader copying the peer's key over it would fail the test.
  std::memcpy(leido.control.clave, "PROPIA..", 8);
  SCX_StringToStruct(c.u(), &leido);
  EXPECT_EQ(leido.digito, 1);
  EXPECT_EQ(leido.numero, 42);
  EXPECT_EQ(leido.control.total, 100);
  EXPECT_EQ(leido.control.formato, 52);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(leido.control.clave), 8), "PROPIA..");
  EXPECT_EQ(leido.control.cargado, 0);
}

// The sign travels in the last digit of a twelve-character field: -5 ends in N, 0 in { and 5 in E.
// In EBCDIC these are d5, c0 and c5, where the high half holds the sign and the low half the
// digit.
TEST(CodecsTexto, SbpAndSbrZonedSign) {
  struct Caso {
    int valor;
    const char* datos;
    const char* ebcdic_final;
  };
  for (const Caso& k : {Caso{-5, "---0000000000012S00000000000N", "d5"}, Caso{0, "---0000000000012S00000000000{", "c0"},
                        Caso{5, "---0000000000012S00000000000E", "c5"}}) {
    T_SBP sbp{0, 12, 'S', k.valor};
    Caja c;
    SBP_StructToString(&sbp, c.u());
    EXPECT_EQ(Datos(c), k.datos);
    EXPECT_EQ(c.longitud, kCuerpoSbp);
    const std::string hex = Ebcdic(c, PDU_SBP);
    EXPECT_EQ(hex.substr(0, 6), "e2c2d7");
    EXPECT_EQ(hex.substr(hex.size() - 2), k.ebcdic_final);
    T_SBP leido{};
    SBP_StringToStruct(c.u(), &leido);
    EXPECT_EQ(leido.valor, k.valor);
    EXPECT_EQ(leido.numero, 12);
    EXPECT_EQ(leido.caracter, 'S');
  }
  // The second number adds twelve digits after the signed field, so the body grows from 26 to 38.
  // The M that ends -1234 is a negative 4.
  T_SBR sbr{1, 12, 'R', -1234, 77};
  Caja c;
  SBR_StructToString(&sbr, c.u());
  EXPECT_EQ(Datos(c), "---1000000000012R00000000123M000000000077");
  EXPECT_EQ(c.longitud, kCuerpoSbr);
  T_SBR leido{};
  SBR_StringToStruct(c.u(), &leido);
  EXPECT_EQ(leido.valor, -1234);
  EXPECT_EQ(leido.numero2, 77);
  EXPECT_EQ(leido.digito, 1);
}

// The version is two optional digits after the first thirteen: 41 is left out, 52 is written. A
// reader that finds none keeps the caller's value, and either way the result is capped at 52.
TEST(CodecsTexto, SexVersions) {
  struct Caso {
    int version;
    const char* datos;
  };
  for (const Caso& k : {Caso{41, "---0000000000009"}, Caso{52, "---000000000000952"}}) {
    T_SEX sex{0, 9, k.version};
    Caja c;
    SEX_StructToString(&sex, c.u());
    EXPECT_EQ(Datos(c), k.datos);
    // Preset to 41 because a body of 13 has no version to read; the body of 15 must replace it
    // with 52.
    T_SEX leido{0, 0, 41};
    SEX_StringToStruct(c.u(), &leido);
    EXPECT_EQ(leido.version, k.version);
    EXPECT_EQ(leido.numero, 9);
  }
  Caja c;
  Pon(c, "---000000000000960");
  T_SEX leido{};
  SEX_StringToStruct(c.u(), &leido);
  EXPECT_EQ(leido.version, 52);
  // With no version in the body it is the preset that gets capped: 60 falls to 52, while 50
  // further down stays.
  Pon(c, "---0000000000009");
  leido.version = 60;
  SEX_StringToStruct(c.u(), &leido);
  EXPECT_EQ(leido.version, 52);
  leido.version = 50;
  SEX_StringToStruct(c.u(), &leido);
  EXPECT_EQ(leido.version, 50);
}

// For version 52 the reason goes as two packed decimal bytes and two zero bytes, so 1234 becomes
// 12 34 and the body is 13 + 4 = 17. For version 21 it is two text digits and the body is 15.
// Writer and reader need profiles that agree on the form, or the reason is misread.
TEST(CodecsTexto, SdxReasonPackedForNewPeers) {
  T_SDX sdx{0, 3, 7};
  Caja c;
  const Perfil_sesion nuevo = Perfil(52);
  SDX_StructToString(&sdx, c.u(), &nuevo);
  EXPECT_EQ(Hex(Datos(c)), Hex(std::string("---0000000000003") + std::string("\x00\x07\x00\x00", 4)));
  EXPECT_EQ(c.longitud, 17);
  T_SDX leido{};
  SDX_StringToStruct(c.u(), &leido, &nuevo);
  EXPECT_EQ(leido.razon, 7);
  sdx.razon = 1234;
  SDX_StructToString(&sdx, c.u(), &nuevo);
  EXPECT_EQ(Hex(c.datos + 16, 2), "1234");
  SDX_StringToStruct(c.u(), &leido, &nuevo);
  EXPECT_EQ(leido.razon, 1234);

  const Perfil_sesion viejo = Perfil(21);
  sdx.razon = 7;
  SDX_StructToString(&sdx, c.u(), &viejo);
  EXPECT_EQ(Datos(c), "---000000000000307");
  // Cleared so that the number 3 left by the earlier reads cannot satisfy the check.
  leido = {};
  SDX_StringToStruct(c.u(), &leido, &viejo);
  EXPECT_EQ(leido.razon, 7);
  EXPECT_EQ(leido.numero, 3);
}

// Text is cut at 59 characters and padded with blanks to at least 8. The reader adds the NUL but
// keeps the padding.
TEST(CodecsTexto, SopWidths) {
  const std::string largo(70, 'x');
  Caja c;
  SOP_StructToString(largo.c_str(), c.u());
  EXPECT_EQ(c.longitud, 59);
  EXPECT_EQ(Datos(c), "---" + std::string(59, 'x'));
  char texto[kLongTextoSop];
  // Filled with z so that only a NUL written by the reader can end the string.
  std::memset(texto, 'z', sizeof texto);
  SOP_StringToStruct(c.u(), texto);
  EXPECT_EQ(std::string(texto), std::string(59, 'x'));
  SOP_StructToString("abc", c.u());
  EXPECT_EQ(Datos(c), "---abc     ");
  SOP_StringToStruct(c.u(), texto);
  EXPECT_STREQ(texto, "abc     ");
  // A text field without its NUL is cut at 59 characters.
  char lleno[kLongTextoSop];
  std::memset(lleno, 'q', sizeof lleno);
  SOP_StructToString(lleno, c.u());
  EXPECT_EQ(c.longitud, 59);
}

// The record length counts 12 bytes plus the data, while the body has 13 digits plus the data: 17
// against 18. The caller passes the record length it expects, and a mismatch returns 0 although
// the record's length is still set.
TEST(CodecsTexto, SfpRecordLength) {
  T_SFP sfp{};
  sfp.numero = 9;
  sfp.resto.longitud = 12 + 5;
  std::memcpy(sfp.resto.datos, "hel\0o", 5);
  Caja c;
  SFP_StructToString(&sfp, c.u());
  EXPECT_EQ(Hex(Datos(c)), Hex(std::string("---0000000000009hel\0o", 21)));
  EXPECT_EQ(c.longitud, 17 + 1);
  T_SFP leido{};
  EXPECT_EQ(SFP_StringToStruct(c.u(), &leido, 17), 1);
  EXPECT_EQ(leido.numero, 9);
  EXPECT_EQ(leido.resto.longitud, 17);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(leido.resto.datos), 5), std::string("hel\0o", 5));

  Installation inst;
  // Opened before the two refused reads, as each must leave a line in the log, and closed before
  // the file is read back.
  ELogOpen(1, inst.path("log/t.log").c_str());
  EXPECT_EQ(SFP_StringToStruct(c.u(), &leido, 4050), 0);
  EXPECT_EQ(leido.resto.longitud, 17);
  // A data part beyond the record's area is refused, nothing past it written.
  Caja g;
  // The expected length 10012 agrees with this body, 10013 - 13 + 12, so the refusal comes from
  // the size of the record's data area alone.
  std::memcpy(g.datos, "---0000000000010", 16);
  std::memset(g.datos + 16, 'd', 10000);
  g.longitud = 13 + 10000;
  EXPECT_EQ(SFP_StringToStruct(g.u(), &leido, 10012), 0);
  EXPECT_EQ(leido.resto.longitud, 12 + fichero_tampon::MAX_DATOS);
  ELogClose();
  const std::string log = ReadFile(inst.path("log/t.log"));
  EXPECT_NE(log.find("[SFP_String][9][StrLn=18 HdrLn=13][SfpLn=17][LnTampon=4050]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[SFP_String][10][StrLn=10013 HdrLn=13][SfpLn=10012][LnTampon=10012]\n"), std::string::npos);
}

// Here the local code comes first, the reverse of the ECP, and there is no digit, so the control
// text starts at offset 27 and the body is 24 + 245 = 269. Unlike in the SCX, the state letter is
// sent.
TEST(CodecsTexto, SrxCarriesTheState) {
  const Perfil_sesion p = Perfil();
  T_ERX erx{};
  erx.control.formato = 52;
  erx.control.cifrado = 'N';
  erx.control.cargado = 'C';
  erx.control.confirmados = 33;
  Caja c;
  SRX_StructToString(&erx, c.u(), &p);
  ASSERT_EQ(c.longitud, kCuerpoSrx);
  EXPECT_EQ(Datos(c).substr(0, 27), "---A1234567BC7654321DAPLIC1");
  EXPECT_EQ(c.datos[27 + kColEstadoControl], 'C');
  T_ERX leido{};
  SRX_StringToStruct(c.u(), &leido);
  EXPECT_STREQ(leido.sesion, "A1234567BC7654321DAPLIC1");
  EXPECT_EQ(leido.control.cargado, 'C');
  EXPECT_EQ(leido.control.confirmados, 33);
}

TEST(CodecsTexto, ShortBodiesReadAsNul) {
  // Every reader on an empty body and on a truncated one: nothing read past
  // the body, the control text cleaned to zeros.
  for (int32_t largo : {0, 1, 5, 14, 20}) {
    Caja c;
    // Sevens fill the whole area, so a reader that goes past longitud picks up visible digits
    // instead of zeros.
    std::memset(c.datos, '7', sizeof c.datos);
    c.longitud = largo;
    T_SCX scx{};
    SCX_StringToStruct(c.u(), &scx);
    EXPECT_EQ(scx.control.total, 0) << largo;
    T_ERX erx{};
    SRX_StringToStruct(c.u(), &erx);
    EXPECT_EQ(erx.control.formato, 0) << largo;
    EXPECT_EQ(erx.control.cifrado, largo > 25 ? '7' : '0');
    T_SBR sbr{};
    SBR_StringToStruct(c.u(), &sbr);
    T_SEX sex{0, 0, 40};
    SEX_StringToStruct(c.u(), &sex);
    // At 14 only one version digit lies inside the body and reads as 7. From 15 on the digits read
    // 77 and are capped at 52; below 14 the preset 40 stays.
    EXPECT_EQ(sex.version, largo >= 15 ? 52 : (largo == 14 ? 7 : 40)) << largo;
  }
  // Twelve digits beyond 32 bits keep their low 32 bits.
  Caja c;
  // Taking 232 times 2^32 from 999999999999 leaves 3567587327, which a 32-bit int holds as a
  // negative number.
  Pon(c, "---0999999999999");
  T_SEX sex{};
  SEX_StringToStruct(c.u(), &sex);
  EXPECT_EQ(static_cast<uint32_t>(sex.numero), static_cast<uint32_t>(999999999999ULL));
}

TEST(CodecsTexto, EveryBodyOnTheEbcdicRoad) {
  // Each writer's body length, its code from the EBCDIC table, and the body
  // back in ASCII after both conversions.
  const Perfil_sesion p = Perfil();
  T_SFP sfp{};
  // 12 + 100 data bytes, which makes the body 113.
  sfp.resto.longitud = 112;
  struct Caso {
    int indice;
    std::function<void(T_SSDU*)> escribe;
    int32_t cuerpo;
  };
  // The lambdas in the table hold references to these structs, so they must live until the loop
  // has run.
  const T_ECP ecp{};
  const T_SCX scx{};
  const T_SBP sbp{0, 1, 'S', -9};
  const T_SBR sbr{0, 1, 'S', 9, 2};
  const T_SEX sep{0, 1, 41}, ser{0, 1, 52};
  const T_SDX sdx{0, 1, 12};
  const T_ERX erx{};
  const Caso casos[] = {
      {PDU_ECP, [&](T_SSDU* u) { ECP_StructToString(&ecp, u, &p); }, 25},
      {PDU_SCP, [&](T_SSDU* u) { SCX_StructToString(&scx, u); }, 258},
      {PDU_SCR, [&](T_SSDU* u) { SCX_StructToString(&scx, u); }, 258},
      {PDU_SBP, [&](T_SSDU* u) { SBP_StructToString(&sbp, u); }, 26},
      {PDU_SBR, [&](T_SSDU* u) { SBR_StructToString(&sbr, u); }, 38},
      {PDU_SEP, [&](T_SSDU* u) { SEX_StructToString(&sep, u); }, 13},
      {PDU_SER, [&](T_SSDU* u) { SEX_StructToString(&ser, u); }, 15},
      {PDU_SDP, [&](T_SSDU* u) { SDX_StructToString(&sdx, u, &p); }, 17},
      {PDU_SDR, [&](T_SSDU* u) { SDX_StructToString(&sdx, u, &p); }, 17},
      {PDU_SFP, [&](T_SSDU* u) { SFP_StructToString(&sfp, u); }, 113},
      {PDU_SRE, [&](T_SSDU* u) { SRX_StructToString(&erx, u, &p); }, 269},
      {PDU_SRR, [&](T_SSDU* u) { SRX_StructToString(&erx, u, &p); }, 269},
      {PDU_SOP, [&](T_SSDU* u) { SOP_StructToString("hola", u); }, 8},
  };
  for (const auto& k : casos) {
    Caja c;
    k.escribe(c.u());
    EXPECT_EQ(c.longitud, k.cuerpo) << LetrasPdu(k.indice);
    // Taken before the conversion and without the code, which Ebcdic replaces.
    const std::string ascii = Datos(c).substr(3);
    const std::string hex = Ebcdic(c, k.indice);
    EXPECT_EQ(hex.substr(0, 6), Hex(CodigoPdu(k.indice, 1), 3)) << LetrasPdu(k.indice);
    EXPECT_EQ(Datos(c).substr(3), ascii) << LetrasPdu(k.indice);
  }
}

// The writer leaves the code already in the unit alone, here SPC. The reader takes the index from
// the unit and drops the code, so the record's first data byte is the C that follows SRC.
TEST(CodecsTexto, ExpeditedUnitsKeepTheirIndex) {
  T_XMX xmx{};
  xmx.sesion.asignar("SES1");
  xmx.unidad.longitud = 2;
  xmx.unidad.pdu = PDU_SPC;
  Caja c;
  std::memcpy(c.datos, "SPC", 3);
  c.flag = 1;
  SMX_StructToString(&xmx, c.u());
  EXPECT_EQ(Hex(c.datos, 5), Hex(std::string("SPC\0\0", 5)));
  EXPECT_EQ(c.longitud, 2);
  EXPECT_EQ(c.flag, 0);
  Pon(c, "SRCC");
  c.pdu = PDU_SRC;
  T_XMX leido{};
  SMX_StringToStruct(c.u(), &leido);
  EXPECT_EQ(leido.unidad.longitud, 1);
  EXPECT_EQ(leido.unidad.datos[0], 'C');
  EXPECT_EQ(leido.unidad.pdu, PDU_SRC);
  // A record length out of range is bounded to the unit.
  xmx.unidad.longitud = 1 << 20;
  SMX_StructToString(&xmx, c.u());
  EXPECT_EQ(c.longitud, kDatosUnidad - 3);
}

// The field is filled with x first, so the NUL at 255 shows that the call also clears the tail
// beyond the short text.
TEST(CodecsTexto, EoiAbortProfiles) {
  T_EOI eoi{};
  std::memset(eoi.texto, 'x', sizeof eoi.texto);
  EOI_AbortProfiles(1, &eoi);
  EXPECT_STREQ(eoi.texto, "(version)");
  EXPECT_EQ(eoi.texto[255], 0);
  EOI_AbortProfiles(0, &eoi);
  EXPECT_STREQ(eoi.texto, "");
  EXPECT_EQ(eoi.texto[100], 0);
}

// Two-digit and three-digit versions are judged alike: 52 and 520 both pass, 40 and 400 are both
// reported as withdrawn, and 521 is refused as later than the installed one. The message shows the
// number as it came.
TEST(CodecsTexto, ScpValidaDatosG) {
  struct Caso {
    int version;
    int resultado;
    const char* mensaje;
  };
  Installation inst;
  for (const Caso& k : {Caso{52, 0, nullptr}, Caso{40, 1, "[SCP A-B][Version Quirven/G remota descatalogada (V40)]:"},
                        Caso{400, 1, "descatalogada (V400)"},
                        Caso{521, 1, "[Version Quirven/G remota superior a la instalada (V521)]:"},
                        Caso{520, 0, nullptr}, Caso{21, 1, "descatalogada (V21)"}}) {
    T_SCX scx{};
    scx.control.formato = k.version;
    StderrCapture err(inst.path("err"));
    EXPECT_EQ(SCP_ValidaDatosG(&scx, "A", "B"), k.resultado) << k.version;
    const std::string texto = err.Stop();
    // An accepted version must also leave stderr empty.
    if (k.mensaje) {
      EXPECT_NE(texto.find(k.mensaje), std::string::npos) << texto;
    } else {
      EXPECT_EQ(texto, "");
    }
  }
}

}  // namespace
}  // namespace qvn::test
