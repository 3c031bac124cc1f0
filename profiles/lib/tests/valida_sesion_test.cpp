// Session-profile rules: one table of image edits with their result and the
// exact texts (ISO-8859-1) reported through error_cb.
#include "profiles/lib/valida_sesion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "profiles/lib/bloqueo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/tests/errores.h"
#include "profiles/lib/tests/fixtures.h"
#include "profiles/lib/tests/medias_entradas.h"

namespace {

using namespace perfiles::prueba;
using qvn::test::InstallationTest;

// The whole-image check puts the headings of the blocks it has reached, in this order and with no
// separator, before the error. A fault in the options block therefore reads G + O + " Error...",
// and one in the crypto block carries all four.
const std::string G = "Validando datos generales:";
const std::string O = "Validando opciones:";
const std::string R = "Validando datos red:";
const std::string C = "Validando datos criptografia:";
// Reported for the local and the remote label alike; the headed text that follows it tells which
// one failed.
const std::string kLabelGestion =
    "longitud de label incorrecta: con GESTION CLAVES la clave es la letra del subsistema de gestion de claves";

// A fresh image that passes the whole check. Its version is 52: the rows named "at 52" leave NUM
// VERSION alone.
ImagenPerfilSesion Base() { return ImagenSesionValida("SES1", "123456"); }

// One-letter labels pass with and without key management here, so a row that is about a label
// edits just that one afterwards. Presentations differ: without key management they demand 14
// bytes.
void Cripto(ImagenPerfilSesion& i, const char* version, const char* conf, const char* aut, const char* gc) {
  PON(i.criptografia, "S");
  PON(i.version_criptografia, version);
  PON(i.confidencialidad, conf);
  PON(i.autenticacion, aut);
  PON(i.gestion_claves, gc);
  PON(i.label_clave_local, "L");
  PON(i.label_clave_remota, "R");
}

// When a rule gives its own reason, that text comes first in textos and the headed text second.
struct Caso {
  const char* que;
  std::function<void(ImagenPerfilSesion&)> edita;
  int resultado;
  std::vector<std::string> textos;
};

class ValidaSesionTest : public InstallationTest {};

TEST_F(ValidaSesionTest, RulesAndMessages) {
  Perfil_local local{};
  PON(local.codigo_local, "A00000001");
  PON(local.nombre_local, "ENTIDAD");
  // 0 means stored here, the opposite of the validators, where 1 means accepted.
  ASSERT_EQ(AnadirPerfilLocal(&local), 0);
  // Literals such as "C\xF3" "digo" are split because a hex escape takes in every hex digit that
  // follows it, and the "d" would become part of the character. The smallest buffer length depends
  // on the version: 4049 is refused at 52 and accepted at 51, and at 41 the limit lies between 251
  // and 252. Time-out texts quote the field as typed, so an empty one leaves two spaces in a row.
  // An empty network slot is skipped, while an unknown letter is refused in any of the first
  // three.
  const Caso casos[] = {
      {"valid", [](auto&) {}, 1, {}},
      {"blank name", [](auto& i) { PON(i.sesion, "  "); }, 0, {G + " Error en el nombre de la Sesi\xF3n"}},
      {"application of five digits", [](auto& i) { PON(i.aplic, "12345"); }, 0,
       {G + " Error en el campo Aplicaci\xF3n"}},
      {"local code with a letter inside", [](auto& i) { PON(i.codigo_local, "A1234X678"); }, 0,
       {G + " Error en el campo C\xF3" "digo Local"}},
      {"NUM VERSION 40", [](auto& i) { PON(i.num_version, "40"); }, 0,
       {G + " Error en el campo Versi\xF3n QUIrven/P"}},
      {"blank remote code", [](auto& i) { PON(i.codigo_remoto, ""); }, 0,
       {G + " Error en el campo C\xF3" "digo Remoto"}},
      {"HORA FIN 24", [](auto& i) { PON(i.hora_fin, "240000"); }, 0,
       {G + O + " Error en la Hora de Finalizaci\xF3n"}},
      {"HORA INICIO minute 60", [](auto& i) { PON(i.hora_inicio, "126000"); }, 0,
       {G + O + " Error en la Hora de Inicio"}},
      {"LLAMADA X", [](auto& i) { PON(i.llamada_automatica, "X"); }, 0, {G + O + " Error en LLamada Autom\xE1tica"}},
      {"DESCONEXION X", [](auto& i) { PON(i.desconexion_automatica, "X"); }, 0,
       {G + O + " Error en Desconexi\xF3n Autom\xE1tica"}},
      {"EXTREMO Y", [](auto& i) { PON(i.extremo_llamante, "Y"); }, 0, {G + O + " Error en Extremo LLamante"}},
      {"ASCII/EBCDIC X", [](auto& i) { PON(i.ascii_ebcdic, "X"); }, 0, {G + O + " Error en Juego de Caracteres"}},
      {"COMPRESION X", [](auto& i) { PON(i.compresion, "X"); }, 0, {G + O + " Error en Compresi\xF3n"}},
      {"COMPRESION L", [](auto& i) { PON(i.compresion, "L"); }, 1, {}},
      {"CRC X", [](auto& i) { PON(i.crc, "X"); }, 0, {G + O + " Error en CRC"}},
      {"SERVIDOR X", [](auto& i) { PON(i.servidor_cliente, "X"); }, 0, {G + O + " Error en Modo de Operaci\xF3n"}},
      {"BLOQUE 000", [](auto& i) { PON(i.bloque_emision, "000"); }, 0,
       {G + O + " Error en N\xBA reg. por bloque de emisi\xF3n"}},
      {"LONGITUD 4049 at 52", [](auto& i) { PON(i.longitud_tampon, "4049"); }, 0,
       {G + O + " Error en Longitud del Tamp\xF3n"}},
      {"LONGITUD 4050 at 52", [](auto& i) { PON(i.longitud_tampon, "4050"); }, 1, {}},
      {"LONGITUD 4049 at 51", [](auto& i) { PON(i.longitud_tampon, "4049"); PON(i.num_version, "51"); }, 1, {}},
      {"LONGITUD 251 at 41", [](auto& i) { PON(i.longitud_tampon, "251"); PON(i.num_version, "41"); }, 0,
       {G + O + " Error en Longitud del Tamp\xF3n"}},
      {"LONGITUD 252 at 41", [](auto& i) { PON(i.longitud_tampon, "252"); PON(i.num_version, "41"); }, 1, {}},
      {"SENTIDO Y", [](auto& i) { PON(i.sentido_trafico, "Y"); }, 0, {G + O + " Error en Sentido del Tr\xE1" "fico"}},
      {"TIME OUT 301", [](auto& i) { PON(i.time_out, "301"); }, 0,
       {"Time-out 301 rango admitido 1..300", G + O + " Error en Time-out"}},
      {"TIME OUT empty", [](auto& i) { PON(i.time_out, ""); }, 0,
       {"Time-out  rango admitido 1..300", G + O + " Error en Time-out"}},
      {"TIMEOUT SINCRONIZACION 0", [](auto& i) { PON(i.timeout_sincronizacion, "000"); }, 0,
       {"Time-out sincronizacion 000 rango admitido 1..300", G + O + " Error en Time-out Sincronizacion"}},
      {"REINTENTOS 3", [](auto& i) { PON(i.reintentos, "3"); }, 0,
       {"Numero maximo reintentos 3 rango admitido 0..2", G + O + " Error en Numero maximo de reintentos"}},
      {"first network slot empty", [](auto& i) { PON(i.tipo_conexion[0], ""); }, 1, {}},
      {"first network slot X", [](auto& i) { PON(i.tipo_conexion[0], "X"); }, 0,
       {G + O + R + " Protocolo desconocido"}},
      {"second slot S, third X", [](auto& i) { PON(i.tipo_conexion[1], "S"); PON(i.tipo_conexion[2], "X"); }, 0,
       {G + O + R + " Protocolo desconocido"}},
      {"CRIPTOGRAFIA X", [](auto& i) { PON(i.criptografia, "X"); }, 0, {G + O + R + C + " Error en Encriptaci\xF3n"}},
      {"version 40 at NUM VERSION 51",
       [](auto& i) { Cripto(i, "40", "AES", "RSA", "N"); PON(i.num_version, "51"); }, 0,
       {"Cifrado incompatible con version inferior a 5.2", G + O + R + C + " Error en Versi\xF3n de Criptograf\xED" "a"}},
      {"version 40 at 52", [](auto& i) { Cripto(i, "40", "AE3", "RSA", "N"); }, 1, {}},
      {"version 30 at 41", [](auto& i) { Cripto(i, "30", "TD2", "RSA", "N"); PON(i.num_version, "41"); }, 1, {}},
      {"version 25", [](auto& i) { Cripto(i, "25", "", "DES", "N"); }, 0,
       {G + O + R + C + " Error en Versi\xF3n de Criptograf\xED" "a"}},
      {"version 22 with TD2", [](auto& i) { Cripto(i, "22", "TD2", "DES", "N"); }, 0,
       {G + O + R + C + " Error en confidencialidad"}},
      {"version 30 with AES", [](auto& i) { Cripto(i, "30", "AES", "RSA", "N"); }, 0,
       {G + O + R + C + " Error en confidencialidad"}},
      {"version 30 without authentication", [](auto& i) { Cripto(i, "30", "DES", "", "N"); }, 0,
       {G + O + R + C + " Error en autenticaci\xF3n"}},
      {"version 40 with DES authentication", [](auto& i) { Cripto(i, "40", "AES", "DES", "N"); }, 0,
       {G + O + R + C + " Error en autenticaci\xF3n"}},
      {"DES authentication with key management", [](auto& i) { Cripto(i, "30", "DES", "DES", "S"); }, 0,
       {"Autenticacion DES incompatible con Quirven/GC", G + O + R + C + " Error en autenticaci\xF3n"}},
      {"key management label of two letters",
       [](auto& i) { Cripto(i, "30", "DES", "RSA", "S"); PON(i.label_clave_local, "AB"); }, 0,
       {kLabelGestion, G + O + R + C + " Error en Clave Local de Criptograf\xED" "a"}},
      {"blank key management label",
       [](auto& i) { Cripto(i, "30", "DES", "RSA", "S"); PON(i.label_clave_remota, ""); }, 0,
       {kLabelGestion, G + O + R + C + " Error en Clave Remota de Criptograf\xED" "a"}},
      {"label past the key store's 14 bytes",
       [](auto& i) { Cripto(i, "30", "DES", "RSA", "N"); PON(i.label_clave_local, "CLAVEDES000001X"); }, 0,
       {"LABEL CLAVE: hasta 14 bytes (15 dados)", G + O + R + C + " Error en Clave Local de Criptograf\xED" "a"}},
      {"label past 14 bytes without crypto", [](auto& i) { PON(i.label_clave_remota, "CLAVEDES000002X"); }, 0,
       {"LABEL CLAVE: hasta 14 bytes (15 dados)", G + O + R + C + " Error en Clave Remota de Criptograf\xED" "a"}},
      {"blank remote label with authentication",
       [](auto& i) { Cripto(i, "30", "DES", "RSA", "N"); PON(i.label_clave_remota, " "); }, 0,
       {G + O + R + C + " Error en Clave Remota de Criptograf\xED" "a"}},
      {"CAMBIO CLAVE X", [](auto& i) { PON(i.cambio_clave, "X"); }, 0, {G + O + R + C + " Error en Cambio de Clave"}},
      {"GESTION CLAVES X", [](auto& i) { PON(i.gestion_claves, "X"); }, 0,
       {G + O + R + C + " Error en Gestion de Claves"}},
      {"no crypto, any authentication",
       [](auto& i) { PON(i.autenticacion, "XYZ"); PON(i.confidencialidad, "ABC"); }, 1, {}},
  };
  // Without crypto, odd algorithm names are accepted, but a label of 15 bytes is still refused.
  // With crypto, version 30 needs an authentication, and 40 takes RSA but not DES.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    ImagenPerfilSesion i = Base();
    c.edita(i);
    // Made anew for each row, so that no text of an earlier row is left in the comparison.
    CapturaErrores captura;
    EXPECT_EQ(VSes_ValidaSesion(&i), c.resultado);
    EXPECT_EQ(Errores(), c.textos);
  }
}

TEST_F(ValidaSesionTest, AdjustmentsStayInTheWorkingImage) {
  CapturaErrores captura;
  ImagenPerfilSesion i = Base();
  // Base() has no crypto, so these two values are leftovers, which the check empties in its own
  // copy.
  PON(i.autenticacion, "RSA");
  PON(i.confidencialidad, "AES");
  ASSERT_EQ(VSes_ValidaSesion(&i), 1);
  EXPECT_STREQ(VSes_ImagenTrabajo()->autenticacion, "");
  EXPECT_STREQ(VSes_ImagenTrabajo()->confidencialidad, "");
  // Whoever wants the adjusted values has to read VSes_ImagenTrabajo() after the check; the image
  // passed in still holds what was typed.
  EXPECT_STREQ(i.autenticacion, "RSA");  // the caller's image is not touched

  i = Base();
  // At 2.2 a blank authentication is filled in as DES. The table above shows the same blank
  // refused at 3.0.
  Cripto(i, "22", "DES", "", "N");
  ASSERT_EQ(VSes_ValidaSesion(&i), 1);
  EXPECT_STREQ(VSes_ImagenTrabajo()->autenticacion, "DES");

  // A field that fills its width ends within it in the working image.
  i = Base();
  // Fills the field to its last byte, leaving no terminator. The working copy gives up the last
  // position to one and keeps 15 letters, so it can be read as a string.
  memset(i.nombre_aplic, 'N', sizeof i.nombre_aplic);
  ASSERT_EQ(VSes_ValidaSesion(&i), 1);
  EXPECT_EQ(std::string(VSes_ImagenTrabajo()->nombre_aplic), std::string(15, 'N'));
}

TEST_F(ValidaSesionTest, SessionIdentifierIsUniqueAmongOtherSessions) {
  // Same three codes as Base() under another name. The name has 26 characters, the most that the
  // 27-byte name buffers hold, so the text also shows that it is reported uncut.
  Alta(Sesion("OTRA-SESION-DE-NOMBRE-LARG", "A00000001", "B00000002", "123456"));
  CapturaErrores captura;
  ImagenPerfilSesion i = Base();
  EXPECT_EQ(VSes_ValidaSesion(&i), 0);
  // The reason naming the owner comes first, then the headed text, which carries G alone because
  // the general block is where the check stopped.
  EXPECT_EQ(Errores(), (std::vector<std::string>{"CODIGO LOCAL A00000001, CODIGO REMOTO B00000002 y APLIC 123456 ya son de "
                                                 "la sesion OTRA-SESION-DE-NOMBRE-LARG",
                                                 G + " ID de Sesion duplicada"}));
  Errores().clear();
  // The codes are unchanged; what differs is the name, which matches the stored one without regard
  // to case. The image is then taken as that same session and does not clash with itself.
  PON(i.sesion, "otra-sesion-de-nombre-larg");  // the same session again
  EXPECT_EQ(VSes_ValidaSesion(&i), 1);
  EXPECT_TRUE(Errores().empty());
}

TEST_F(ValidaSesionTest, SingleRulesOutsideTheWholeCheck) {
  CapturaErrores captura;
  // A check of 0 relaxes a rule: 501 sessions, proxy "X" and an empty version pass with 0, and the
  // first and last of these are refused with 1 in this table. A null mensaje expects no text, also
  // for refusals, as with VSes_TipoFichero and "X". Port 65535 is the last one accepted, an empty
  // port passes, and a leading blank in " 50" does no harm.
  struct Regla {
    int (*regla)(char*, int);
    const char* texto;
    int check, resultado;
    const char* mensaje;
  } reglas[] = {
      {VSes_Puerto, "65535", 1, 1, nullptr},      {VSes_Puerto, "65536", 1, 0, "Rango: 0-65535"},
      {VSes_Puerto, "", 1, 1, nullptr},           {VSes_NumMaxSesiones, " 50", 1, 1, nullptr},
      {VSes_NumMaxSesiones, "501", 1, 0, " Numero maximo de sesiones: 500 "},
      {VSes_NumMaxSesiones, "501", 0, 1, nullptr},
      {VSes_Proxy, "S", 1, 1, nullptr},           {VSes_Proxy, "X", 0, 1, nullptr},
      {VSes_TipoFichero, "E", 1, 1, nullptr},     {VSes_TipoFichero, "X", 1, 0, nullptr},
      {VSes_GuardarRotaciones, "L", 1, 1, nullptr}, {VSes_GuardarRotaciones, "Y", 1, 0, nullptr},
      {VSes_NumVersion, "", 0, 1, nullptr},       {VSes_NumVersion, "", 1, 0, nullptr},
      {VSes_Aplicacion, "x", 0, 1, nullptr},
  };
  *VSes_ImagenTrabajo() = Base();
  for (const Regla& r : reglas) {
    SCOPED_TRACE(r.texto);
    Errores().clear();
    // Writable because the rules take a char* and, as the test of default texts shows, may fill
    // the field in.
    char campo[16] = {};
    strcpy(campo, r.texto);
    EXPECT_EQ(r.regla(campo, r.check), r.resultado);
    EXPECT_EQ(Errores(), r.mensaje ? std::vector<std::string>{r.mensaje} : std::vector<std::string>{});
  }
  // VSes_Proxy looks at the version in the working image as well as at the letter: the same "S"
  // passes at 41 and is refused at 40.
  PON(VSes_ImagenTrabajo()->num_version, "41");
  char s[] = "S";
  Errores().clear();
  EXPECT_EQ(VSes_Proxy(s, 1), 1);
  PON(VSes_ImagenTrabajo()->num_version, "40");
  EXPECT_EQ(VSes_Proxy(s, 1), 0);
  EXPECT_EQ(Errores().back(), "Adaptador no valido para version inferior a 4.1");

  // The crypto block alone.
  Errores().clear();
  *VSes_ImagenTrabajo() = Base();
  // VSes_ValidaCriptografia() takes no argument and checks the working image, so the fields are
  // set there directly.
  Cripto(*VSes_ImagenTrabajo(), "40", "AES", "RSA", "N");
  PON(VSes_ImagenTrabajo()->num_version, "51");
  EXPECT_EQ(VSes_ValidaCriptografia(), 0);
  // Run by itself, the block puts its own heading alone before the error, without G, O and R.
  EXPECT_EQ(Errores(), (std::vector<std::string>{"Cifrado incompatible con version inferior a 5.2",
                                                 C + " Error en Versi\xF3n de Criptograf\xED" "a"}));
}

// An address line is whole or blank: a port needs its address, and where
// the line is listened on, an address needs its port. A session that calls
// (EXTREMO LLAMANTE 'L' or 'X') needs its first remote address.
TEST_F(ValidaSesionTest, AddressLinesAreWholeOrBlank) {
  CapturaErrores captura;
  // con_puerto decides which half may stand alone. With 0 an address without a port passes and
  // port 999 without an address is refused; with 1 it is the other way round. Fields holding just
  // blanks count as empty.
  const struct {
    const char *ip, *puerto;
    int con_puerto, resultado;
    const char* mensaje;
  } lineas[] = {
      {"", "", 1, 1, nullptr},          {"  ", " ", 1, 1, nullptr},
      {"127.0.0.2", "7101", 1, 1, nullptr}, {"", "999", 0, 0, "Puerto sin direccion IP"},
      {"", "999", 1, 1, nullptr}, {"10.1.1.1", "", 0, 1, nullptr},
      {"10.1.1.1", "", 1, 0, "Direccion IP sin puerto"},
  };
  for (const auto& l : lineas) {
    SCOPED_TRACE(std::string(l.ip) + ":" + l.puerto);
    Errores().clear();
    EXPECT_EQ(VSes_LineaDireccion(l.ip, l.puerto, l.con_puerto), l.resultado);
    EXPECT_EQ(Errores(), l.mensaje ? std::vector<std::string>{l.mensaje} : std::vector<std::string>{});
  }
  // The address rule takes EXTREMO LLAMANTE from the working image, so the same empty address is
  // refused for X and accepted for R.
  const struct {
    const char *extremo, *ip;
    int resultado;
  } remotas[] = {{"X", "", 0}, {"L", " ", 0}, {"R", "", 1}, {"X", "10.1.1.1", 1}};
  for (const auto& r : remotas) {
    SCOPED_TRACE(std::string(r.extremo) + " " + r.ip);
    *VSes_ImagenTrabajo() = Base();
    PON(VSes_ImagenTrabajo()->extremo_llamante, r.extremo);
    Errores().clear();
    char ip[65] = {};
    strcpy(ip, r.ip);
    EXPECT_EQ(VSes_DireccionRemota(ip, 1), r.resultado);
    // Counts the texts without reading them; the wording is compared once, after the loop.
    EXPECT_EQ(Errores().size(), r.resultado ? 0u : 1u);
  }
  // Holds because the last row is an accepted one and the list was cleared before it.
  EXPECT_EQ(Errores(), std::vector<std::string>{});
  char vacia[65] = {};
  PON(VSes_ImagenTrabajo()->extremo_llamante, "L");
  EXPECT_EQ(VSes_DireccionRemota(vacia, 1), 0);
  // The letter in the text is the one set in the working image, here L.
  EXPECT_EQ(Errores().back(), "La sesion llama (EXTREMO LLAMANTE L): falta la direccion IP remota");
}

// The half entries every program that stores a session refuses: the
// whole-image check gives the network block's heading and the reason, and
// the field rules of the TCP/IP screen the same reason. A session that only
// answers (EXTREMO LLAMANTE R) needs no address to call.
TEST_F(ValidaSesionTest, HalfEntriesAreRefusedWithTheirReason) {
  CapturaErrores captura;
  // The cases come from a shared list, and each has to be refused with its own motivo and nothing
  // else. A new case must therefore leave the rest of the image valid, or the check would stop at
  // an earlier block.
  for (const MediaSesion& c : MediasSesion()) {
    SCOPED_TRACE(c.que);
    ImagenPerfilSesion i = Base();
    c.deja(i);
    Errores().clear();
    EXPECT_EQ(VSes_ValidaSesion(&i), 0);
    EXPECT_EQ(Errores(), std::vector<std::string>{G + O + R + " " + c.motivo});
    // VSes_MotivoRed() hands back the bare reason, without the headings; for a valid network block
    // it gives an empty string.
    EXPECT_EQ(VSes_MotivoRed(&i), c.motivo);
  }
  // The screen's rules of the first port, VALIDAR IP REMOTA and the proxy
  // flag, on the working image.
  const struct {
    // An address without a port is refused when the session calls (X or L) and accepted when it
    // answers (R). A port without an address is refused for X, and 70000 is refused by range even
    // though its address is present.
    const char* extremo;
    const char *ip, *puerto;
    int resultado;
    const char* mensaje;
  } puertos[] = {
      {"X", "127.0.0.62", "", 0, "La sesion llama (EXTREMO LLAMANTE X): su primera IP remota no tiene puerto"},
      {"L", "127.0.0.62", " ", 0, "La sesion llama (EXTREMO LLAMANTE L): su primera IP remota no tiene puerto"},
      {"R", "127.0.0.62", "", 1, nullptr},
      {"X", "127.0.0.62", "7102", 1, nullptr},
      {"X", "", "7102", 0, "Puerto sin direccion IP"},
      {"X", "", "", 1, nullptr},  // the address's own rule says what is missing
      {"X", "127.0.0.62", "70000", 0, "Rango: 0-65535"},
  };
  for (const auto& p : puertos) {
    SCOPED_TRACE(std::string(p.extremo) + " " + p.ip + ":" + p.puerto);
    *VSes_ImagenTrabajo() = Base();
    PON(VSes_ImagenTrabajo()->extremo_llamante, p.extremo);
    // The rule receives the port as its argument but reads the matching address from the first
    // remote entry of the working image, so the address goes in first.
    PON(VSes_ImagenTrabajo()->red.remotas[0].ip, p.ip);
    char puerto[7] = {};
    strcpy(puerto, p.puerto);
    Errores().clear();
    EXPECT_EQ(VSes_PuertoLlamada(puerto, 1), p.resultado);
    EXPECT_EQ(Errores(), p.mensaje ? std::vector<std::string>{p.mensaje} : std::vector<std::string>{});
  }
  // Blank and empty letters are refused like X: with check 1 neither flag falls back to a default.
  for (const char* letra : {"", " ", "X", "S", "N"}) {
    SCOPED_TRACE(letra);
    char t[2] = {};
    strcpy(t, letra);
    const bool valida = letra[0] == 'S' || letra[0] == 'N';
    Errores().clear();
    EXPECT_EQ(VSes_ValidarIp(t, 1), valida ? 1 : 0);
    // Runs after VSes_ValidarIp on the same letter, which fixes the order of the two expected
    // texts. It also depends on the working image left by the previous loop, whose version is
    // recent enough for a proxy.
    EXPECT_EQ(VSes_Proxy(t, 1), valida ? 1 : 0);
    const std::vector<std::string> textos = {"VALIDAR IP REMOTA: S o N", "PROXY QUIRVEN: S o N"};
    EXPECT_EQ(Errores(), valida ? std::vector<std::string>() : textos);
  }
  // The screen's VALIDAR IP REMOTA: S only with an address in the image.
  for (const bool con_remota : {false, true}) {
    SCOPED_TRACE(con_remota);
    *VSes_ImagenTrabajo() = Base();
    // Base() brings a remote address, so the case without one has to erase the entries; the other
    // case uses the image as it comes.
    if (!con_remota) memset(VSes_ImagenTrabajo()->red.remotas, 0, sizeof VSes_ImagenTrabajo()->red.remotas);
    char s[2] = "S", n[2] = "N";
    Errores().clear();
    EXPECT_EQ(VSes_ValidarIpConRemota(s, 1), con_remota ? 1 : 0);
    // N needs no address, so it passes in both cases and adds no text to the list compared next.
    EXPECT_EQ(VSes_ValidarIpConRemota(n, 1), 1);
    EXPECT_EQ(Errores(), con_remota ? std::vector<std::string>{}
                                    : std::vector<std::string>{"VALIDAR IP REMOTA S: falta la DIRECCION IP REMOTA"});
  }
  // Answering sessions and whole lines pass.
  ImagenPerfilSesion i = Base();
  PON(i.extremo_llamante, "R");
  memset(i.red.remotas, 0, sizeof i.red.remotas);
  // An address with no port in the second entry, the first one left empty: accepted, because the
  // session is set to answer and does not have to call.
  PON(i.red.remotas[1].ip, "127.0.0.1");
  Errores().clear();
  EXPECT_EQ(VSes_ValidaSesion(&i), 1);
  EXPECT_EQ(VSes_MotivoRed(&i), "");
}

TEST_F(ValidaSesionTest, DefaultTextsFillBlankFieldsOfTheRules) {
  // Default texts are kept outside the image and stay in force until LimpiaTextosDefecto(), so
  // both rules below see them without being passed anything.
  FijaTextoDefecto(DEFECTO_NOMBRE, "DEFECTO");
  FijaTextoDefecto(DEFECTO_APLICACION, "ABC");
  char nombre[27] = "";
  // The rule writes the default into the caller's buffer, which must have room for a full name: 26
  // characters and the terminator.
  EXPECT_EQ(VSes_NombreSesion(nombre, 1), 1);
  EXPECT_STREQ(nombre, "DEFECTO");
  char aplic[7] = " ";
  EXPECT_EQ(VSes_Aplicacion(aplic, 1), 1);  // a defaulted blank is accepted as it is
  EXPECT_STREQ(aplic, "ABC");
  // Shows that the acceptance came from the default, since a blank name is refused again below,
  // and keeps the texts from reaching later tests.
  LimpiaTextosDefecto();
  char otra[27] = "";
  EXPECT_EQ(VSes_NombreSesion(otra, 1), 0);
}

}  // namespace
