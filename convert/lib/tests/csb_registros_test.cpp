/*
 * Pins the byte layout of the control records of a CSB file (header, file start, header block and
 * synchronism) for format versions 41 and 52. A typical test fills a struct, compares the written
 * bytes with an image spelled out by hand, reads them back and then breaks one property at a time
 * to see the refusal. Counters, dates and sizes in the fixed parts are packed BCD, while the
 * lengths of version 52 variables are two-byte binary. The last fixture puts a header into record
 * 1 of a buffer file on disk and reads it from there.
 */
#include "convert/lib/csb_registros.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/tampon/tampon.h"
#include "common/testkit/testkit.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/variables.h"

using qvn::test::Hex;
using qvn::test::Unhex;

namespace {

std::string Bytes(const unsigned char* p, int n) { return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)); }
// The pointer dies with the string: a temporary may be passed just within the call that uses it.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(CabeceraCsb, GoldenBytesAndRoundTrip) {
  RegistroCabecera c;
  memcpy(c.entidad, "B12345678", 9);
  memcpy(c.aplicacion, "APLIC1", 6);
  c.ln_max = 222;
  c.nficheros = 2;
  c.ultimo_registro = 7;
  c.bytes_datos = 1234;
  c.criterio = CAB_CRITERIO_FICHEROS;
  c.version = 41;
  c.letra_propia = 'K';
  c.version_propia = 3;
  c.letra_socio = 'P';
  c.version_socio = 12;
  c.comprimido = 1;
  c.vcifrado = 3;
  memset(c.sesiones, ' ', sizeof c.sesiones);
  memcpy(c.sesiones, "SES001SES002", 12);
  unsigned char b[CAB_LN];
  ASSERT_EQ(CAB_Escribir(&c, b), 0);

  // Starting from zeros makes the comparison cover the gaps too: a stray byte in a field not set
  // below fails the test.
  std::string esperado(222, '\0');
  esperado[1] = 'B';
  // The seven middle digits 1234567 get a leading zero to fill four BCD bytes; the first and last
  // characters stay as text around them.
  esperado.replace(2, 4, Unhex("01234567"));
  esperado[6] = '8';
  esperado.replace(7, 6, "APLIC1");
  esperado.replace(15, 3, Unhex("000222"));
  esperado.replace(18, 2, Unhex("0002"));
  esperado.replace(20, 6, Unhex("000000000007"));
  esperado.replace(26, 6, Unhex("000000001234"));
  esperado[38] = 2;
  esperado.replace(71, 2, Unhex("0520"));
  // The version is stored times ten: 41 becomes 410, packed as 04 10. The 0520 at byte 71 stands
  // there although version is 41.
  esperado.replace(73, 2, Unhex("0410"));
  esperado[75] = 'K';
  esperado[76] = 0x03;
  esperado[77] = 'P';
  esperado[78] = 0x12;
  esperado[79] = 1;
  esperado[80] = 3;
  // Twenty places of 6 characters run from byte 102 to the end at 222; unused places are blank.
  esperado.replace(102, 120, std::string("SES001SES002") + std::string(108, ' '));
  EXPECT_EQ(Hex(b, CAB_LN), Hex(esperado));

  RegistroCabecera r;
  ASSERT_EQ(CAB_Leer(b, &r), 0);
  EXPECT_EQ(std::string(r.entidad, 9), "B12345678");
  EXPECT_EQ(r.version, 41u);
  EXPECT_EQ(r.ultimo_registro, 7u);
  EXPECT_EQ(r.bytes_datos, 1234u);
  EXPECT_EQ(r.version_socio, 12);
  EXPECT_EQ(memcmp(r.sesiones, c.sesiones, sizeof c.sesiones), 0);

  // Version 52 reads back as 520 / 10.
  c.version = 52;
  ASSERT_EQ(CAB_Escribir(&c, b), 0);
  EXPECT_EQ(Hex(b + 73, 2), "0520");
  ASSERT_EQ(CAB_Leer(b, &r), 0);
  EXPECT_EQ(r.version, 52u);
}

TEST(CabeceraCsb, RefusesBadInput) {
  RegistroCabecera c;
  memcpy(c.entidad, "B12A45678", 9);  // middle characters must be digits
  unsigned char b[CAB_LN];
  EXPECT_EQ(CAB_Escribir(&c, b), -1);
  memcpy(c.entidad, "000000001", 9);
  c.nficheros = 10000;  // 4 digits
  EXPECT_EQ(CAB_Escribir(&c, b), -1);
  c.nficheros = 1;
  ASSERT_EQ(CAB_Escribir(&c, b), 0);
  RegistroCabecera r;
  b[2] = 0x0A;  // a sender's entity code is informative: read as it comes
  ASSERT_EQ(CAB_Leer(b, &r), 0);
  // Byte 2 holds the padding nibble and the first middle digit; nibble 10 is read as '0' + 10,
  // which is ':'.
  EXPECT_EQ(r.entidad[1], ':');
  b[21] = 0x0F;  // last record number no longer packed BCD
  EXPECT_EQ(CAB_Leer(b, &r), CSB_RC_READ_CTRL);
}

// The session area: what the loader writes, the loader of a later
// accumulating load and the unloader read back, in ASCII and in EBCDIC.
TEST(CabeceraCsb, SessionArea) {
  std::vector<std::string> veinte;
  // Makes 21 codes, S100 to S120, one more than the area has places for; S120 must be dropped.
  for (int i = 0; i < 21; ++i) veinte.push_back(std::string("S").append(std::to_string(100 + i)));
  const struct {
    const char* caso;
    std::vector<std::string> escritos;
    std::vector<std::string> leidos;
  } casos[] = {
      {"none", {}, {}},
      {"three", {"SES001", "B", "AB CD"}, {"SES001", "B", "AB CD"}},
      {"longer than six", {"SESION7"}, {"SESION"}},
      {"an empty code ends the list", {"A", "", "C"}, {"A"}},
      {"at most twenty", veinte, std::vector<std::string>(veinte.begin(), veinte.begin() + 20)},
  };
  for (const auto& c : casos) {
    for (const bool ebcdic : {false, true}) {
      SCOPED_TRACE(std::string(c.caso) + (ebcdic ? " EBCDIC" : " ASCII"));
      unsigned char cab[CAB_LN];
      std::memset(cab, 0x5A, sizeof cab);
      // CAB_PonerSesiones is told the character set, but CAB_Sesiones gets the header alone, so
      // this flag must agree for the way back.
      cab[CAB_OFF_EBCDIC] = ebcdic ? 1 : 0;
      CAB_PonerSesiones(cab, c.escritos, ebcdic);
      EXPECT_EQ(cab[CAB_OFF_SESIONES - 1], 0x5A) << "nothing before the area";
      if (!ebcdic && !c.escritos.empty()) {
        EXPECT_EQ(std::memcmp(cab + CAB_OFF_SESIONES, c.escritos[0].data(), 1), 0);
      }
      if (ebcdic) {
        // The final byte is padding in every case: even with twenty codes the last place holds
        // S119 and two blanks.
        EXPECT_EQ(cab[CAB_OFF_SESIONES + CAB_MAX_SESIONES * CAB_LN_SESION - 1], 0x40) << "EBCDIC blank";
      }
      EXPECT_EQ(CAB_Sesiones(cab), c.leidos);
    }
  }
  // A received area cut short by a NUL, with blanks around a code.
  unsigned char cab[CAB_LN] = {};
  std::memset(cab + CAB_OFF_SESIONES, ' ', CAB_MAX_SESIONES * CAB_LN_SESION);
  // The first place (blank, AB, NUL, XY) is cut at the NUL and trimmed to AB; the second trims to
  // CD. The count of 14 takes in the literal's own NUL, which falls in the third place with
  // nothing but a blank before it, so the list ends there.
  std::memcpy(cab + CAB_OFF_SESIONES, " AB\0XY  CD   ", 14);
  EXPECT_EQ(CAB_Sesiones(cab), (std::vector<std::string>{"AB", "CD"}));
}

TEST(Inicio41, GoldenBytesNameRulesAndRoundTrip) {
  InicioFichero41 r;
  r.formato = 1;
  r.ln_registro = 500;
  INI41_PonerNombre(&r, "FICHERO.TXT");
  r.registros = 3;
  r.fecha_cambio = 50324;  // 05/03/24
  r.hora_cambio = 170409;
  // Dates are plain numbers in DDMMYY order, so a day below 10 has no leading zero until it is
  // packed: 40324 becomes 04 03 24. The century goes into a byte of its own at the end of the
  // record.
  r.fecha_mod = 40324;
  r.hora_mod = 90000;
  r.comprimido = 1;
  r.bytes = 1500;
  r.bytes_csb = 800;
  r.ln_trozo = 222;
  r.reg_datos = 4;
  r.alfabeto = 0;
  r.siglo_cambio = 20;
  r.siglo_mod = 20;
  unsigned char b[INI41_LN];
  ASSERT_EQ(INI41_Escribir(&r, b), 0);
  // The fields add up to 96 bytes: 4 before the name, 44 for the name and 48 after it.
  std::string esperado = Unhex("01 000500") + "FICHERO.TXT" + std::string(33, ' ') +
                         Unhex("000000000003 050324 170409 040324 090000 01 000000001500 "
                               "000000000800 000222 000000000004 0000000000 00 20 20");
  EXPECT_EQ(Hex(b, INI41_LN), Hex(esperado));

  InicioFichero41 l;
  ASSERT_EQ(INI41_Leer(b, INI41_LN, &l), 0);
  EXPECT_EQ(l.ln_registro, 500u);
  EXPECT_EQ(l.fecha_cambio, 50324u);
  EXPECT_EQ(l.reg_datos, 4u);
  EXPECT_EQ(std::string(l.nombre, 44), std::string("FICHERO.TXT") + std::string(33, ' '));

  INI41_PonerNombre(&r, std::string(50, 'n').c_str());
  EXPECT_EQ(std::string(r.nombre, 44), std::string(44, 'n'));
  INI41_PonerNombre(&r, "0123456789");
  EXPECT_EQ(std::string(r.nombre, 44), std::string("0123456789") + std::string(34, ' '));

  // The length must match exactly: one byte less or more than 96 is refused.
  EXPECT_EQ(INI41_Leer(b, 95, &l), CSB_RC_READ_CTRL);
  EXPECT_EQ(INI41_Leer(b, 97, &l), CSB_RC_READ_CTRL);
  // Byte 1 begins the record length, and 0xAB holds no decimal digits.
  b[1] = 0xAB;
  EXPECT_EQ(INI41_Leer(b, INI41_LN, &l), CSB_RC_READ_CTRL);
}

// Turns on compression, cipher, keys and signature together, so the block has its optional
// variables too. The lengths are ones the writer accepts; the test below changes one of them at a
// time to get a refusal.
HdrFichero41 BloqueCompleto() {
  HdrFichero41 h;
  h.comprimido = true;
  h.claves = true;
  h.firmado = true;
  h.cifrado = 4;
  // Twenty different values, 0xA0 to 0xB3, so a shifted or shortened hash would not compare equal.
  for (int i = 0; i < 20; i++) h.hash[i] = static_cast<uint8_t>(0xA0 + i);
  h.ln_clave = 128;
  memset(h.clave, 0xCC, 128);
  h.ln_kcheck = 32;
  memset(h.kcheck, 0x5A, 32);
  memset(h.firma, 0xF1, 128);
  return h;
}

TEST(BloqueHdr41, GoldenLayout) {
  HdrFichero41 h;
  h.comprimido = true;
  memset(h.hash, 0x11, 20);
  unsigned char b[HDR_LN_MAX];
  int n = HDR_Construir(&h, b, sizeof b);
  // VERSION, LZW, ALG HASH, HASH, CIFRADO; each 01 id 01 00 TRAT kind len value.
  std::string esperado = Unhex("4C D8 E5 6E 000059") + Unhex("01 11 01 00 0B 01 01 01") +
                         Unhex("01 03 01 00 0F 01 01 01") + Unhex("01 09 01 00 0B 01 01 01") +
                         Unhex("01 10 01 00 0F 01 14") + std::string(20, '\x11') +
                         Unhex("01 01 01 00 0F 01 01 00");
  // The 59 in the head counts the variables alone, 8 + 8 + 8 + 27 + 8; the marker and the length
  // field bring the block to 66 bytes.
  ASSERT_EQ(n, static_cast<int>(esperado.size()));
  EXPECT_EQ(Hex(b, n), Hex(esperado));
  EXPECT_EQ(VAR_GetAtributo(VAR_ATR_TRATAMIENTO), VAR_ATR_AUSENTE) << "current attributes restored";
}

TEST(BloqueHdr41, FullBlockRoundTrip) {
  HdrFichero41 h = BloqueCompleto();
  unsigned char b[HDR_LN_MAX];
  int n = HDR_Construir(&h, b, sizeof b);
  ASSERT_GT(n, 0);
  // Order after CIFRADO: AUTENTICACION, CLAVEINTERCAMBIO, verification, FIRMA flag, FIRMA.
  std::string s = Bytes(b, n);
  // Each pattern is a variable's head, with its value too when that is one byte: the second byte
  // is the id and the seventh the length in binary, so 80 is 128 bytes and 20 is 32.
  size_t aut = s.find(Unhex("01 02 01 00 0F 01 01 02"));
  size_t cla = s.find(Unhex("01 04 01 00 0F 01 80"));
  size_t ver = s.find(Unhex("01 05 01 00 0F 01 20"));
  size_t ffl = s.find(Unhex("01 07 01 00 0F 01 01 01"));
  size_t fir = s.find(Unhex("01 06 01 00 0F 01 80"));
  ASSERT_NE(aut, std::string::npos);
  EXPECT_LT(aut, cla);
  EXPECT_LT(cla, ver);
  EXPECT_LT(ver, ffl);
  EXPECT_LT(ffl, fir);
  int total;
  ASSERT_EQ(HDR_Longitud(b, 7, &total), 0);
  EXPECT_EQ(total, n);

  HdrFichero41 r;
  ASSERT_EQ(HDR_Leer(b, n, "f", &r), 0);
  EXPECT_TRUE(r.comprimido);
  EXPECT_TRUE(r.firmado);
  EXPECT_TRUE(r.hay_firma);
  EXPECT_STREQ(r.cifrado_nombre, "TD2");
  EXPECT_STREQ(r.hash_nombre, "sha1");
  EXPECT_EQ(r.ln_clave, 128);
  EXPECT_EQ(r.ln_kcheck, 32);
  EXPECT_EQ(memcmp(r.hash, h.hash, 20), 0);
  EXPECT_EQ(memcmp(r.firma, h.firma, 128), 0);

  // Same length for the placeholder and the final block: what the loader rewrites in place.
  HdrFichero41 vacio = h;
  // Sizes come from the ln_ fields and fixed widths, not from the contents, so zeroed values take
  // the same room.
  memset(vacio.hash, 0, 20);
  memset(vacio.firma, 0, 128);
  memset(vacio.kcheck, 0, 32);
  unsigned char b2[HDR_LN_MAX];
  EXPECT_EQ(HDR_Construir(&vacio, b2, sizeof b2), n);

  h.ln_kcheck = 31;
  EXPECT_EQ(HDR_Construir(&h, b2, sizeof b2), -1) << "key check block must be 32 bytes";
  // Starts again from a full block, as the 31 left in ln_kcheck would cause the refusal by itself.
  h = BloqueCompleto();
  h.ln_clave = 129;
  EXPECT_EQ(HDR_Construir(&h, b2, sizeof b2), -1);
}

// A block with the given variables (each with TRATAMIENTO 15).
std::string Bloque(const std::vector<std::string>& vars, int longitud = -1) {
  std::string cuerpo;
  for (const std::string& v : vars) cuerpo += v;
  int ln = longitud >= 0 ? longitud : static_cast<int>(cuerpo.size());
  char bcd[7];
  snprintf(bcd, sizeof bcd, "%06d", ln);
  return Unhex("4C D8 E5 6E") + Unhex(bcd) + cuerpo;
}
// The length has one byte, so a value may have at most 255 bytes; the longest used below has 129.
std::string Var(int id, const std::string& valor) {
  std::string s = Unhex("01");
  s += static_cast<char>(id);
  s += Unhex("01 00 0F 01");
  s += static_cast<char>(valor.size());
  return s + valor;
}

// A refused block says what is wrong (its `fallo`, for the operator).
TEST(BloqueHdr41, ReaderRefusesBadBlocks) {
  // Sizes in the block messages count the 7-byte head: one 8-byte variable gives a block of 15,
  // and an announced 20 gives 27. A byte position counts from the start of the block, so 7 is the
  // first variable.
  struct Caso {
    const char* nombre;
    std::string bloque;
    int rc;
    const char* fallo;
  } casos[] = {
      {"valid minimal", Bloque({Var(17, "\x01"), Var(16, std::string(20, 'h'))}), 0, ""},
      {"unknown variable skipped", Bloque({Var(0x30, "zz"), Var(17, "\x01")}), 0, ""},
      {"wrong marker", Unhex("3C 51 56 3E 000000"), CSB_RC_HDRFILE, "marca de bloque distinta de <QV>"},
      {"block over 8512 bytes", Bloque({}, 8506), CSB_RC_HDRFILE, "longitud de bloque no valida"},
      {"length past the data", Bloque({Var(17, "\x01")}, 20), CSB_RC_HDRFILE, "bloque de 27 bytes cortado en 15"},
      {"CIFRADO 2", Bloque({Var(1, "\x02")}), CSB_RC_HDRFILE, "variable CIFRADO no valida (longitud 1, valor 0x02)"},
      {"AUTENTICACION 3", Bloque({Var(2, "\x03")}), CSB_RC_HDRFILE,
       "variable AUTENTICACION no valida (longitud 1, valor 0x03)"},
      {"CLAVE 129", Bloque({Var(4, std::string(129, 'k'))}), CSB_RC_HDRFILE,
       "variable CLAVEINTERCAMBIO de 129 bytes (maximo 128)"},
      {"verification 65", Bloque({Var(5, std::string(65, 'v'))}), CSB_RC_HDRFILE,
       "variable VERIFICACION de 65 bytes (maximo "},
      {"FIRMA 127", Bloque({Var(6, std::string(127, 'f'))}), CSB_RC_HDRFILE,
       "variable FIRMA de 127 bytes (deben ser 128)"},
      {"ALG HASH 2", Bloque({Var(9, "\x02")}), CSB_RC_HDRFILE, "variable ALG HASH no valida (longitud 1, valor 0x02)"},
      {"HASH 19", Bloque({Var(16, std::string(19, 'h'))}), CSB_RC_HDRFILE, "variable HASH de 19 bytes (deben ser 20)"},
      {"VERSION 2", Bloque({Var(17, "\x02")}), CSB_RC_HDRFILE, "variable VERSION no valida (longitud 1, valor 0x02)"},
      {"not a variable", Bloque({"\x07"}), CSB_RC_HDRFILE, "variable truncada en el byte 7"},
      {"variable cut by the block end", Bloque({Var(16, std::string(20, 'h')).substr(0, 12)}),
       CSB_RC_HDRFILE, "variable truncada en el byte 7"},
  };
  for (const Caso& c : casos) {
    HdrFichero41 r;
    EXPECT_EQ(HDR_Leer(U(c.bloque), static_cast<int>(c.bloque.size()), "f", &r), c.rc) << c.nombre;
    // rfind at position 0 tests for a prefix, which lets a row leave off the end of the text. An
    // empty prefix matches whatever is there, hence the exact test for accepted blocks.
    EXPECT_EQ(std::string(r.fallo).rfind(c.fallo, 0), 0u) << c.nombre << ": " << r.fallo;
    if (c.rc == 0) {
      EXPECT_STREQ(r.fallo, "") << c.nombre;
    }
  }
  int total;
  EXPECT_EQ(HDR_Longitud(U(Unhex("4C D8 E5")), 3, &total), CSB_RC_HDRFILE);
  // 8505 + 7 is exactly the limit of 8512; one more is refused.
  EXPECT_EQ(HDR_Longitud(U(Unhex("4C D8 E5 6E 008505")), 7, &total), 0);
  EXPECT_EQ(total, 8512);
  EXPECT_EQ(HDR_Longitud(U(Unhex("4C D8 E5 6E 008506")), 7, &total), CSB_RC_HDRFILE);
}

TEST(Inicio52, PlainFileGoldenBytes) {
  InicioFichero52 r;
  r.formato = 3;
  r.ln_registro = 4020;
  r.fecha_cambio = 5032024;
  r.hora_cambio = 170409;
  r.fecha_mod = 4032024;
  r.hora_mod = 90000;
  r.alfabeto = 2;
  r.hash = 2;
  strcpy(r.nombre, "abc");
  unsigned char b[512];
  int n = INI52_Escribir(&r, b, sizeof b);
  // 27 fixed bytes, then the name as a variable: 1 byte of id, 2 of length, 3 letters.
  ASSERT_EQ(n, 33);
  EXPECT_EQ(INI52_Longitud(&r), 33);
  EXPECT_EQ(Hex(b, n), Hex(Unhex("03 004020 05032024 170409 04032024 090000 00 000000 02 00 00 00 02"
                                 "01 0003 616263")));
  InicioFichero52 l;
  ASSERT_EQ(INI52_Leer(b, n, &l), 0);
  EXPECT_STREQ(l.nombre, "abc");
  EXPECT_EQ(l.fecha_mod, 4032024u);
  EXPECT_FALSE(l.claves);
  EXPECT_EQ(INI52_Escribir(&r, b, 32), -1) << "does not fit";
}

TEST(Inicio52, KeyVariablesInOrder) {
  InicioFichero52 r;
  r.comprimido = 1;
  r.ln_trozo = 222;
  r.cifrado = 6;
  r.autenticacion = AUT_RSA;
  r.firmado = 1;
  r.hash = 2;
  strcpy(r.nombre, "f");
  r.claves = true;
  r.ln_kcheck = 48;
  memset(r.kcheck, 0x33, 48);
  r.ln_clave = 256;
  memset(r.clave, 0x44, 256);
  unsigned char b[1024];
  int n = INI52_Escribir(&r, b, sizeof b);
  ASSERT_EQ(n, 27 + 4 + 51 + 259);
  // Variable lengths are binary, high byte first: 0x0030 is 48 and 0x0100 is 256, unlike the BCD
  // fields of the fixed part.
  EXPECT_EQ(Hex(b + 31, 3), "030030");
  EXPECT_EQ(Hex(b + 82, 3), "040100");
  InicioFichero52 l;
  ASSERT_EQ(INI52_Leer(b, n, &l), 0);
  EXPECT_TRUE(l.claves);
  EXPECT_EQ(l.ln_kcheck, 48);
  EXPECT_EQ(l.ln_clave, 256);
  EXPECT_EQ(l.autenticacion, AUT_RSA);
  EXPECT_EQ(l.cifrado, 6);
}

TEST(Inicio52, ReaderChecksEveryLength) {
  // A valid fixed part of 27 bytes, which is why the first variable starts at byte 27 in the
  // messages.
  const std::string fija = Unhex("03 004020 05032024 170409 04032024 090000 00 000000 02 00 00 00 02");
  auto var = [](int id, const std::string& v) {
    std::string s(1, static_cast<char>(id));
    s += static_cast<char>(v.size() >> 8);
    s += static_cast<char>(v.size() & 0xFF);
    return s + v;
  };
  // A refused record says what is wrong, and keeps the name when it came
  // first.
  struct Caso {
    const char* nombre;
    std::string cuerpo;
    int rc;
    const char* fallo;
    // Null when the name is not compared. In the row with the cut head, the appended literal ends
    // at its own zero byte, so just the id 04 is added: 27 + 4 + 1 gives the 32 bytes of the
    // message.
    const char* nombre_leido;
  } casos[] = {
      {"fixed part only", fija, CSB_RC_READ_CTRL, "registro de 27 bytes", ""},
      {"name of 255", fija + var(1, std::string(255, 'n')), 0, "", nullptr},
      {"name of 256", fija + var(1, std::string(256, 'n')), CSB_RC_READ_CTRL,
       "variable NOMBRE de 256 bytes (maximo 255)", ""},
      {"name with a NUL", fija + var(1, std::string("a\0b", 3)), CSB_RC_READ_CTRL, "variable NOMBRE con un byte nulo",
       ""},
      {"VERIFICACION 65", fija + var(1, "a") + var(3, std::string(65, 'v')), CSB_RC_READ_CTRL,
       "variable VERIFICACION de 65 bytes (maximo 64)", "a"},
      {"CLAVE 513", fija + var(1, "a") + var(4, std::string(513, 'k')), CSB_RC_READ_CTRL,
       "variable CLAVE de 513 bytes (maximo 512)", "a"},
      {"variable past the end", fija + var(1, "abc").substr(0, 5), CSB_RC_READ_CTRL,
       "variable del byte 27 fuera del registro de 32 bytes", ""},
      {"head cut", fija + var(1, "a") + "\x04\x00", CSB_RC_READ_CTRL,
       "variable del byte 31 fuera del registro de 32 bytes", "a"},
      {"ICV and unknown skipped", fija + var(1, "a") + var(5, "iv") + var(0x20, "x"), 0, "", nullptr},
      {"bad BCD", Unhex("03 00402F") + fija.substr(4) + var(1, "a"), CSB_RC_READ_CTRL, "campo numerico no valido", ""},
  };
  for (const Caso& c : casos) {
    InicioFichero52 l;
    EXPECT_EQ(INI52_Leer(U(c.cuerpo), static_cast<int>(c.cuerpo.size()), &l), c.rc) << c.nombre;
    EXPECT_STREQ(l.fallo, c.fallo) << c.nombre;
    if (c.nombre_leido != nullptr) {
      EXPECT_STREQ(l.nombre, c.nombre_leido) << c.nombre;
    }
  }
}

TEST(Sincronismo52, GoldenBytesAndChecks) {
  Sincronismo52 s;
  s.registros = 3;
  s.bytes = 1500;
  s.reg_datos = 7;
  s.bytes_csb = 900;
  s.ln_hash = 32;
  memset(s.hash, 0xAB, 32);
  unsigned char b[1024];
  int n = SINC52_Escribir(&s, b, sizeof b);
  // Four 6-byte counters make 24 bytes; a 32-byte hash with its 3-byte head adds 35.
  ASSERT_EQ(n, 24 + 35);
  EXPECT_EQ(Hex(b, 27), Hex(Unhex("000000000003 000000001500 000000000007 000000000900 07 0020")));
  s.ln_firma = 256;
  memset(s.firma, 0x77, 256);
  n = SINC52_Escribir(&s, b, sizeof b);
  ASSERT_EQ(n, 24 + 259 + 35);
  EXPECT_EQ(Hex(b + 24, 3), "060100") << "FIRMA before HASH";
  Sincronismo52 l;
  ASSERT_EQ(SINC52_Leer(b, n, &l), 0);
  EXPECT_EQ(l.ln_firma, 256);
  EXPECT_EQ(l.ln_hash, 32);
  EXPECT_EQ(l.bytes_csb, 900u);

  EXPECT_EQ(SINC52_Leer(b, 23, &l), CSB_RC_READ_CTRL);
  EXPECT_EQ(SINC52_Leer(b, n - 1, &l), CSB_RC_READ_CTRL) << "variables must end at the body end";
  // The count 3 keeps the zero byte of the head in the string. The announced 0x0041 is the true 65
  // bytes, so the refusal is due to the size and not to a mismatch; the 513 bytes of signature
  // below work alike.
  std::string largo = Bytes(b, 24) + std::string("\x07\x00\x41", 3) + std::string(65, 'h');
  EXPECT_EQ(SINC52_Leer(U(largo), static_cast<int>(largo.size()), &l), CSB_RC_READ_CTRL);
  std::string firma = Bytes(b, 24) + std::string("\x06\x02\x01", 3) + std::string(513, 'f');
  EXPECT_EQ(SINC52_Leer(U(firma), static_cast<int>(firma.size()), &l), CSB_RC_READ_CTRL);
  std::string otra = Bytes(b, 24) + std::string("\x09\x00\x01", 3) + "x";
  EXPECT_EQ(SINC52_Leer(U(otra), static_cast<int>(otra.size()), &l), 0);
  EXPECT_EQ(SINC52_Escribir(&s, b, n - 1), -1);
}

}  // namespace

// The header as it travels in record 1 of a buffer file.
namespace {

// Gives a test a buffer path with no file behind it until Escribe runs; a later call puts new
// control data and a new record 1 there.
class CabeceraEnTampon : public qvn::test::InstallationTest {
 protected:
  // Writes a buffer of record length `ln` whose record 1 starts with a key
  // of record Id `id` and body length `cuerpo`, then a header body.
  void Escribe(int ln, int id, int cuerpo) {
    FILE* f = TMP_Crea(ruta_.c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    Control_tampon ctl;
    TMP_NuevoRegistroControl(&ctl);
    ctl.longitud = ln;
    ASSERT_EQ(EscribirRegistroControl(f, &ctl), 0);
    auto reg = std::make_unique<Resto_tampon>();
    reg->longitud = ln;
    ClaveCSB k;
    k.nreg = 1;
    k.id = id;
    k.longitud = cuerpo;
    // The key is packed at the start of the record data and the body follows at CSB_LN_CLAVE; a
    // cuerpo other than CAB_LN changes just the announced length, not the bytes written.
    ASSERT_EQ(CSB_PackClave(&k, reg->datos), 0);
    std::memset(reg->datos + CSB_LN_CLAVE, 'H', CAB_LN);
    ASSERT_EQ(EscribirRegistroTampon(f, 1, reg.get()), 0);
    std::fclose(f);
  }
  std::string ruta_ = inst_.path("tmp/tampon");
};

TEST_F(CabeceraEnTampon, ReadsRecordOneAndRefusesWhatIsNotAHeader) {
  unsigned char cab[CAB_LN];
  EXPECT_EQ(CAB_LeerDeTampon(ruta_.c_str(), cab), CAB_TAMPON_SIN_FICHERO);
  // The shortest record length accepted; the second row below is one byte less.
  Escribe(12 + CAB_LN_TOTAL, CSB_CABECERA, CAB_LN);
  ASSERT_EQ(CAB_LeerDeTampon(ruta_.c_str(), cab), CAB_TAMPON_OK);
  EXPECT_EQ(Bytes(cab, CAB_LN), std::string(CAB_LN, 'H'));
  struct Caso {
    const char* que;
    int ln, id, cuerpo;
  } casos[] = {
      {"header of another length", 4020, CSB_CABECERA, CAB_LN - 1},
      {"record too short for a header", 12 + CAB_LN_TOTAL - 1, CSB_CABECERA, CAB_LN},
  };
  for (const Caso& c : casos) {
    Escribe(c.ln, c.id, c.cuerpo);
    EXPECT_EQ(CAB_LeerDeTampon(ruta_.c_str(), cab), CAB_TAMPON_INVALIDO) << c.que;
  }
  // The record Id is left to the CSB reader, which refuses it with its own
  // code.
  Escribe(4020, CSB_DATO, CAB_LN);
  EXPECT_EQ(CAB_LeerDeTampon(ruta_.c_str(), cab), CAB_TAMPON_OK);
}

}  // namespace
