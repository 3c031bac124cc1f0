// Connection PDUs: SAP, SAR and SAB on the wire and back.
#include "protocol/soporte/sap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/estado/alarma.h"
#include "common/testkit/testkit.h"
#include "platform/utiles/bcd.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/tests/caja.h"

namespace qvn::test {
namespace {

// Checks the connection PDUs by writing a structure, carrying it through the transport steps and
// reading it back with the profile of the other end. The writers fill the body from byte 3 on and
// set longitud to the body alone; Viaje then adds and removes code, session code and trailer in
// the order the program's ends need. Receiving profiles have the local and remote codes swapped.
// Hand-made bodies cover what the writers would not produce, and the captured error stream shows
// which refusals were told.
Perfil_sesion Perfil(const char* local = "A1234567B", const char* remoto = "C7654321D") {
  Perfil_sesion p{};
  std::strcpy(p.sesion, "SES1");
  std::strcpy(p.codigo_local, local);
  std::strcpy(p.codigo_remoto, remoto);
  std::strcpy(p.aplic, "APLIC1");
  p.num_version = 52;
  p.longitud_tampon = 4050;
  p.ascii_ebcdic = 1;
  p.confidencialidad = 255;
  p.autenticacion = 255;
  p.desconexion_automatica = 1;
  return p;
}

// The road of a unit through both transports: code, session code and
// trailer on one side; checked and removed on the other; the reader gets
// the body length with the session code left behind it.
void Viaje(Caja& c, int indice, const Perfil_sesion& emisor, const Perfil_sesion& receptor) {
  // The length grows and shrinks along these steps. A body of 39 bytes becomes 42 with its code,
  // 60 with the session code and 66 with the trailer; CheckCrc brings it back to 60,
  // ExtractSession to 42 and the last line to 39.
  c.pdu = indice;
  ClaveToData(c.u(), 1);
  InsertSession(c.u(), &emisor);
  InsertCrc(1, c.u(), 0, 0);
  ASSERT_EQ(CheckCrc(1, c.u(), 0), 1);
  NombrePDU(c.u());
  ASSERT_EQ(c.pdu, indice);
  ASSERT_EQ(ExtractSession(c.u(), &receptor), 1);
  // The readers count the body without its code, but find the session code right after it, at byte
  // 3 + longitud. Its bytes are still there because ExtractSession only shortens the length.
  c.longitud -= 3;
}

const std::string kId = "00" "20261214" "103000";  // 16 digits: 0, date, time

TEST(Sap, OnlyIds235AndATwoByteLength) {
  Perfil_sesion p = Perfil();
  T_SAP sap{};
  ASSERT_EQ(SetSapCodesEn(&sap, &p, 0), 1);
  // With -1 no connection type goes into the list, as the bytes expected below show.
  sap.tipo_conexion = -1;
  PackBCD(kId.c_str(), sap.identificador, 16);
  Caja c;
  ASSERT_EQ(SAP_StructToString(&sap, c.u(), &p), 1);
  // The 2d bytes are the code's place, which the writer leaves to ClaveToData. After the version
  // come one byte and the list length in four bytes, high byte first: 0x20 is 32, made of
  // variables of 15, 9 and 8 bytes. Each has a seven-byte head whose second byte is its id and
  // whose last is the length of its value. The transmission length 4050 travels as 0fd2.
  EXPECT_EQ(Hex(c.datos, static_cast<size_t>(3 + c.longitud)),
            "2d2d2d" "0052" "00" "00000020"
            "0102010101010800202612141030" "00"
            "01030101010102" "0fd2"
            "01050101010101" "00");
  // The 7 are the version (2), the byte after it (1) and the list length (4); the three code bytes
  // are not counted.
  EXPECT_EQ(c.longitud, 32 + 7);

  const Perfil_sesion receptor = Perfil("C7654321D", "A1234567B");
  Viaje(c, PDU_SAP, p, receptor);
  T_SAP leido;
  ASSERT_EQ(SAP_StringToStruct(c.u(), &leido, &receptor), 1);
  EXPECT_EQ(leido.notificacion.version, 52);
  EXPECT_EQ(leido.notificacion.longitud_transmision, 4050);
  EXPECT_EQ(leido.notificacion.desconexion_automatica, 1);
  // The list carried no variable for this: 255 is what the reader leaves when none came.
  EXPECT_EQ(leido.notificacion.confidencialidad, 255);
  EXPECT_EQ(Hex(leido.identificador, 8), Hex(sap.identificador, 8));
  // The codes are those of the sender, in the order of the session code, so codigo_local here is
  // the receiver's remote code.
  EXPECT_STREQ(leido.codigo_local, "A1234567B");
  EXPECT_STREQ(leido.codigo_remoto, "C7654321D");
  EXPECT_STREQ(leido.aplic, "APLIC1");
}

TEST(Sap, CipherWithKeyChangeAndCryptoVariables) {
  Perfil_sesion p = Perfil();
  p.version_cripto = 1;
  p.cambio_clave = 1;
  p.compresion = 4;
  p.crc = 1;
  p.desconexion_automatica = 0;
  p.confidencialidad = 0;
  T_SAP sap{};
  SetSapCodesEn(&sap, &p, 0);
  // This is set after SetSapCodesEn, like the crypto fields, so that the test's value is the one
  // written.
  sap.tipo_conexion = 5;
  sap.cifrado.incertidumbre_ln = 34;
  std::memset(sap.cifrado.incertidumbre, 0xAB, 34);
  Caja c;
  ASSERT_EQ(SAP_StructToString(&sap, c.u(), &p), 1);
  const Perfil_sesion receptor = Perfil("C7654321D", "A1234567B");
  Viaje(c, PDU_SAP, p, receptor);
  // Cipher 2 on the wire.
  EXPECT_NE(Hex(c.datos, static_cast<size_t>(c.longitud + 3)).find("01090101010101" "02"), std::string::npos);
  T_SAP leido;
  ASSERT_EQ(SAP_StringToStruct(c.u(), &leido, &receptor), 1);
  // The 2 on the wire is split again into cipher 1 and a key change, so both fields have to be
  // read together.
  EXPECT_EQ(leido.notificacion.cifrado, 1);
  EXPECT_EQ(leido.notificacion.cambio_clave, 1);
  EXPECT_EQ(leido.notificacion.compresion, 4);
  EXPECT_EQ(leido.notificacion.crc, 1);
  EXPECT_EQ(leido.notificacion.desconexion_automatica, 0);
  EXPECT_EQ(leido.notificacion.confidencialidad, 0);
  EXPECT_EQ(leido.notificacion.autenticacion, 255);
  // One connection type comes back in two fields with different numbers: 5 in the SAP itself and 4
  // in its notification.
  EXPECT_EQ(leido.notificacion.tipo_conexion, 4);
  EXPECT_EQ(leido.tipo_conexion, 5);
  EXPECT_EQ(leido.cifrado.incertidumbre_ln, 34);
  EXPECT_EQ(leido.cifrado.clave_sesion_ln, 0);

  // Public-key scheme with RSA: session key and signature travel.
  p.version_cripto = 4;
  p.autenticacion = 1;
  T_SAP rsa{};
  SetSapCodesEn(&rsa, &p, 0);
  // The profile still has cambio_clave at 1 from above; under scheme 4 SetSapCodesEn does not
  // carry it over.
  EXPECT_EQ(rsa.notificacion.cambio_clave, 0);
  rsa.tipo_conexion = -1;
  rsa.cifrado.clave_sesion_ln = 256;
  rsa.cifrado.firma_ln = 512;
  // Marking the last byte shows that all 512 came through, a length that does not fit in a single
  // byte.
  rsa.cifrado.firma[511] = 0x77;
  ASSERT_EQ(SAP_StructToString(&rsa, c.u(), &p), 1);
  Viaje(c, PDU_SAP, p, receptor);
  ASSERT_EQ(SAP_StringToStruct(c.u(), &leido, &receptor), 1);
  EXPECT_EQ(leido.notificacion.cifrado, 4);
  EXPECT_EQ(leido.notificacion.autenticacion, 1);
  EXPECT_EQ(leido.cifrado.clave_sesion_ln, 256);
  EXPECT_EQ(leido.cifrado.firma_ln, 512);
  EXPECT_EQ(leido.cifrado.firma[511], 0x77);
}

// A SAP body with a hand-made list and a session code after it.
void SapCrudo(Caja& c, const std::string& lista, int32_t n_declarada = -1) {
  // A declared length of -1 means the true one; any other value lets the header disagree with the
  // list.
  const int32_t n = n_declarada < 0 ? static_cast<int32_t>(lista.size()) : n_declarada;
  std::memcpy(c.datos, "\xE2\xC1\xD7\x00\x52\x00", 6);
  // High byte first: 1260 goes as 00 00 04 ec.
  c.datos[6] = static_cast<unsigned char>(n >> 24);
  c.datos[7] = static_cast<unsigned char>(n >> 16);
  c.datos[8] = static_cast<unsigned char>(n >> 8);
  c.datos[9] = static_cast<unsigned char>(n);
  std::memcpy(c.datos + 10, lista.data(), lista.size());
  // The 7 bytes of header after the code are counted, the code is not. The session code therefore
  // starts at 3 + longitud, where Viaje would have left it.
  c.longitud = static_cast<int32_t>(lista.size()) + 7;
  ConstruirCodigoSesion("A1234567B", "C7654321D", "APLIC1", c.datos + 10 + lista.size());
}

TEST(Sap, MalformedAndOptionalVariables) {
  const Perfil_sesion p = Perfil();
  // A good identifier of 15 bytes opens nearly every list, so that a refusal comes from what
  // follows it.
  const std::string id2 = Unhex("01020101010108 0020261214103000");
  struct Caso {
    const char* nombre;
    std::string lista;
    int32_t n;
    int resultado;
  };
  // These two differ in their fifth byte only: 00 lets a reader skip an id it does not know, 01
  // makes it refuse the whole SAP.
  const std::string opcional20 = Unhex("01140101000100");
  const std::string obligatoria20 = Unhex("01140101010100");
  // Lengths are checked per variable: the transmission length may take 4 bytes but not 5, and the
  // identifier may not take 9. The cut variable announces two bytes and brings one. The declared
  // list length has to match the body both ways, so 30 and 10 both fail for a list of 15.
  const Caso casos[] = {
      {"opcional 20", id2 + opcional20, -1, 1},
      {"obligatoria 20", id2 + obligatoria20, -1, 0},
      {"sin atributo de tipo 1", id2 + Unhex("0105010002010100"), -1, 0},
      {"identificador de 9", Unhex("01020101010109") + std::string(9, '\0'), -1, 0},
      {"longitud de 5 bytes", id2 + Unhex("01030101010105 0000000fd2"), -1, 0},
      {"longitud de 4 bytes", id2 + Unhex("01030101010104 00000fd2"), -1, 1},
      {"caracter set de 2 bytes", id2 + Unhex("01050101010102 0000"), -1, 0},
      {"autenticacion 2", id2 + Unhex("010b0101010101 02"), -1, 0},
      {"incertidumbre de 61", id2 + Unhex("010c01010101 3d") + std::string(61, 'i'), -1, 0},
      {"variable cortada", id2 + Unhex("01050101010102 00"), -1, 0},
      {"N mayor que el cuerpo", id2, 30, 0},
      {"N menor que el cuerpo", id2, 10, 0},
      {"N 1261", id2, 1261, 0},
  };
  Installation inst;
  for (const auto& k : casos) {
    Caja c;
    SapCrudo(c, k.lista, k.n);
    StderrCapture err(inst.path("err"));
    T_SAP sap;
    EXPECT_EQ(SAP_StringToStruct(c.u(), &sap, &p), k.resultado) << k.nombre;
    const std::string texto = err.Stop();
    // The format line has to appear exactly when the result is 0, so a good SAP that logs it fails
    // too.
    EXPECT_EQ(texto.find("[SAP SES1]: formato incorrecto") != std::string::npos, k.resultado == 0) << k.nombre;
    if (std::string(k.nombre) == "opcional 20") {
      EXPECT_NE(texto.find("[SAP]: Variable opcional ignorada"), std::string::npos);
    }
  }
  // A list of exactly 1260 bytes is read; 1261 is refused.
  auto lista = [&](size_t total) {
    // Optional variables of 7 bytes fill the list while at least 7 more remain for the head of the
    // last one, which takes up the remainder. For 1260 the filling stops at 1247 and the last
    // value has 6 bytes; for 1261 it stops at 1254 and the last value is empty.
    std::string l = id2;
    while (l.size() + 14 <= total) l += opcional20;
    const size_t resto = total - l.size() - 7;
    return l + Unhex("0114010100") + std::string(1, '\x01') + std::string(1, static_cast<char>(resto)) +
           std::string(resto, 'v');
  };
  ASSERT_EQ(lista(1260).size(), 1260u);
  ASSERT_EQ(lista(1261).size(), 1261u);
  Caja c;
  SapCrudo(c, lista(1260));
  T_SAP sap;
  EXPECT_EQ(SAP_StringToStruct(c.u(), &sap, &p), 1);
  // The length declared here is true, so only the limit can refuse it; the 1261 in the table above
  // also disagreed with its body.
  SapCrudo(c, lista(1261));
  EXPECT_EQ(SAP_StringToStruct(c.u(), &sap, &p), 0);
}

TEST(Sap, OldVersionsRefused) {
  Perfil_sesion p = Perfil();
  p.num_version = 29;
  Installation inst;
  StderrCapture err(inst.path("err"));
  T_SAP sap{};
  sap.notificacion.version = 7;
  EXPECT_EQ(SetSapCodesEn(&sap, &p, 0), 0);
  // A refused version leaves the structure as it was.
  EXPECT_EQ(sap.notificacion.version, 7);
  Caja c;
  c.longitud = 99;
  EXPECT_EQ(SAP_StructToString(&sap, c.u(), &p), 0);
  // The writer clears the length on refusal, so the old 99 cannot pass for a body.
  EXPECT_EQ(c.longitud, 0);
  EXPECT_EQ(SAP_StringToStruct(c.u(), &sap, &p), 0);
  T_SAR sar{};
  // SetSarCodes gives no result to test: it records the refusal in the SAR, which then tells the
  // peer with status 6.
  SetSarCodes(&sar, &p);
  EXPECT_EQ(sar.version_rechazada, 1);
  const std::string texto = err.Stop();
  for (const char* m : {"[SAP SES1][SetCodes]: Version 29 descatalogada", "[SESION SES1]: version 29 descatalogada",
                        "[SAP SES1]: Version 29 descatalogada", "[SAR SES1][SetCodes]: Version 29 descatalogada"})
    EXPECT_NE(texto.find(m), std::string::npos) << m;
}

TEST(Sar, StatusAndAnswers) {
  Perfil_sesion p = Perfil();
  const Perfil_sesion receptor = Perfil("C7654321D", "A1234567B");
  struct Caso {
    const char* nombre;
    int cambio;
    int version_rechazada;
    int32_t cifrado_respuesta;
    int estado;
    int rechazado;
  };
  // The status byte holds one reason only. A cipher answer gives 4 and wins over both others, a
  // refused version gives 6, and a key change alone gives 1. Statuses 4 and 6 are read as a
  // rejection.
  for (const Caso& k : {Caso{"aceptado", 0, 0, 0, 0, 0}, Caso{"cambio de clave", 1, 0, 0, 1, 0},
                        Caso{"respondida con cambio", 1, 0, 9, 4, 1}, Caso{"version", 0, 1, 0, 6, 1},
                        Caso{"version y respuesta", 0, 1, 9, 4, 1}}) {
    T_SAR sar{};
    // The row's values go in after this call, which can write version_rechazada itself.
    SetSarCodes(&sar, &p);
    sar.cambio_clave = k.cambio;
    sar.version_rechazada = k.version_rechazada;
    sar.cifrado_respuesta = k.cifrado_respuesta;
    PackBCD(kId.c_str(), sar.identificador, 16);
    Caja c;
    EXPECT_EQ(SAR_StructToString(&sar, c.u(), &p), 0);
    EXPECT_EQ(c.datos[3], k.estado) << k.nombre;
    Viaje(c, PDU_SAR, p, receptor);
    T_SAR leido;
    ASSERT_EQ(SAR_StringToStruct(c.u(), &leido, &receptor), 1) << k.nombre;
    EXPECT_EQ(leido.rechazado, k.rechazado) << k.nombre;
    // A key change hidden behind status 4 is lost on the way: the reader sees 0 although the
    // sender had 1.
    EXPECT_EQ(leido.cambio_clave, k.estado == 1 ? 1 : 0) << k.nombre;
    EXPECT_EQ(leido.version_rechazada, k.estado == 6 ? 1 : 0) << k.nombre;
    // The 9 itself does not travel; the reader only learns that there was an answer.
    EXPECT_EQ(leido.cifrado_respuesta, k.cifrado_respuesta ? kResultadoRespuesta : 0) << k.nombre;
    EXPECT_EQ(Hex(leido.identificador, 8), Hex(sar.identificador, 8));
    EXPECT_STREQ(leido.codigo_local, "A1234567B");
  }
  // Golden: one answer (compression) after the identifier.
  T_SAR sar{};
  PackBCD(kId.c_str(), sar.identificador, 16);
  sar.compresion = 1;
  Caja c;
  SAR_StructToString(&sar, c.u(), &p);
  // An answer takes 6 bytes and has no value, so the list is 15 + 6 = 21, or 0x15. Answering
  // compression alone is enough for status 4.
  EXPECT_EQ(Hex(c.datos, static_cast<size_t>(3 + c.longitud)),
            "2d2d2d" "04" "00" "00000015" "0102010101010800202612141030" "00" "010601008600");
}

TEST(Sar, CryptoVariablesFollowTheProfile) {
  Perfil_sesion p = Perfil();
  const Perfil_sesion receptor = Perfil("C7654321D", "A1234567B");
  struct Caso {
    int cripto;
    int autenticacion;
    int32_t incertidumbre;
    bool clave;
    bool firma;
  };
  // All the rows set a key and a signature length, so a 0 read back means the profile kept that
  // variable out. Cipher 1 sends the uncertainty alone, scheme 4 adds key and signature with
  // authentication 1 but neither with 255, and without a cipher nothing travels.
  for (const Caso& k : {Caso{1, 0, 34, false, false}, Caso{3, 0, 0, true, false}, Caso{4, 1, 16, true, true},
                        Caso{4, 255, 16, false, false}, Caso{0, 1, 16, false, false}}) {
    p.version_cripto = k.cripto;
    p.autenticacion = k.autenticacion;
    T_SAR sar{};
    sar.cifrado.incertidumbre_ln = k.incertidumbre;
    sar.cifrado.clave_sesion_ln = 8;
    sar.cifrado.firma_ln = 128;
    Caja c;
    SAR_StructToString(&sar, c.u(), &p);
    Viaje(c, PDU_SAR, p, receptor);
    T_SAR leido;
    ASSERT_EQ(SAR_StringToStruct(c.u(), &leido, &receptor), 1);
    EXPECT_EQ(leido.cifrado.incertidumbre_ln, k.cripto ? k.incertidumbre : 0) << k.cripto << k.autenticacion;
    EXPECT_EQ(leido.cifrado.clave_sesion_ln, k.clave ? 8 : 0) << k.cripto << k.autenticacion;
    EXPECT_EQ(leido.cifrado.firma_ln, k.firma ? 128 : 0) << k.cripto << k.autenticacion;
  }
}

TEST(Sar, MalformedRefused) {
  const Perfil_sesion p = Perfil();
  struct Caso {
    std::string datos;  // code and body
    int resultado;
  };
  // The smallest SAR accepted is status, a zero byte and an empty list, even without an
  // identifier. A nonzero second byte, a list length the body does not match, one above 1260 (04ed
  // is 1261) or a body cut before its length is refused.
  const Caso casos[] = {
      {Unhex("e2c1d9 00 00 00000000"), 1},
      {Unhex("e2c1d9 00 01 00000000"), 0},
      {Unhex("e2c1d9 00 00 00000001"), 0},
      {Unhex("e2c1d9 00 00 000004ed"), 0},
      {Unhex("e2c1d9 00 00 00000008 010c0101010101aa"), 1},
      {Unhex("e2c1d9 00 00 00000007 0103020086010000"), 0},
      {Unhex("e2c1d9 00 00 00000005 0103010086"), 0},
      {Unhex("e2c1d9 00"), 0},
  };
  for (const auto& k : casos) {
    Caja c;
    std::memcpy(c.datos, k.datos.data(), k.datos.size());
    c.longitud = static_cast<int32_t>(k.datos.size()) - 3;
    T_SAR sar;
    EXPECT_EQ(SAR_StringToStruct(c.u(), &sar, &p), k.resultado) << Hex(k.datos);
  }
}

TEST(Sab, ReasonAndTail) {
  T_SAB sab{7, {}, {}, {}};
  Caja c;
  SAB_StructToString(&sab, c.u());
  // The body is a 01 byte and the reason; the texts are not written.
  EXPECT_EQ(Hex(c.datos, 5), "2d2d2d0107");
  EXPECT_EQ(c.longitud, 2);
  T_SAB leido{};
  SAB_StringToStruct(c.u(), &leido);
  EXPECT_EQ(leido.razon, 7);
  // A SAB without a tail reads as zeros instead of taking whatever follows the body.
  EXPECT_STREQ(leido.texto1, "0000");
  // A tail sent by a peer.
  std::memcpy(c.datos + 3, Unhex("0142123456789a").data(), 7);
  c.longitud = 7;
  SAB_StringToStruct(c.u(), &leido);
  // The reason is two decimal digits packed in a byte: 0x42 is 42, not 66.
  EXPECT_EQ(leido.razon, 42);
  EXPECT_STREQ(leido.texto1, "1234");
  EXPECT_STREQ(leido.texto2, "5678");
  // The tail gives four digits to each of the first two texts and the rest to the third; a half
  // byte that is no digit becomes '?'.
  EXPECT_STREQ(leido.texto3, "9?");
}

TEST(Sap, FechaValida) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 10;
  t.tm_min = 30;
  // Letting mktime decide on summer time keeps the local hour at 10:30 in whatever zone the test
  // runs.
  t.tm_isdst = -1;
  const time_t sello = mktime(&t);
  T_SAP sap{};
  Perfil_sesion p = Perfil();
  SetSapCodesEn(&sap, &p, sello);
  EXPECT_EQ(sap.identificador[0], 0);
  EXPECT_EQ(Hex(sap.identificador + 1, 7), "20261214103000");
  // The date is accepted less than 48 hours away on either side; exactly 48 hours is already too
  // far.
  EXPECT_EQ(SAP_FechaValidaEn(sap.identificador, sello), 1);
  EXPECT_EQ(SAP_FechaValidaEn(sap.identificador, sello + 47 * 3600 + 59 * 60), 1);
  EXPECT_EQ(SAP_FechaValidaEn(sap.identificador, sello + 48 * 3600), 0);
  EXPECT_EQ(SAP_FechaValidaEn(sap.identificador, sello - 47 * 3600 - 59 * 60), 1);
  EXPECT_EQ(SAP_FechaValidaEn(sap.identificador, sello - 48 * 3600), 0);
  // 0xAB in the month's place is not a pair of decimal digits.
  const unsigned char malo[8] = {0, 0x20, 0x26, 0xAB, 0, 0, 0, 0};
  EXPECT_EQ(SAP_FechaValidaEn(malo, sello), 0);
  // The identifier's date is fixed, so the result changes with the day the test runs; only
  // agreement with the clock-taking form can be checked.
  EXPECT_EQ(SAP_FechaValida(sap.identificador), SAP_FechaValidaEn(sap.identificador, time(nullptr)));
}

}  // namespace
}  // namespace qvn::test
