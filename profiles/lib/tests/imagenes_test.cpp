// Conversions between the local and session records and their images.
#include "profiles/lib/imagenes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testkit/locale_latin1.h"
#include "common/testkit/testkit.h"
#include "profiles/lib/tests/fixtures.h"

namespace {

using qvn::test::Hex;

// Compares whole objects, including padding and the bytes after a text's NUL, so values passed
// here must have been cleared or filled in full first.
template <typename T>
std::string Bytes(const T& v) {
  return Hex(&v, sizeof v);
}

// A session record with every field the image carries set, and the image
// that goes with it, written field by field at the image's offsets.
struct ParSesion {
  Perfil_sesion reg;
  ImagenPerfilSesion img;
};

ParSesion Golden() {
  ParSesion p;
  Perfil_sesion& r = p.reg;
  // Padding takes part in the byte comparison, so it has to start from a known value.
  memset(&r, 0, sizeof r);
  PON(r.sesion, "SESION-ORO");
  PON(r.codigo_local, "A12345678");
  PON(r.nombre_local, "NOMBRE LOCAL 15");
  PON(r.codigo_remoto, "B87654321");
  PON(r.nombre_remoto, "NOMBRE REMOTO");
  PON(r.aplic, "123456");
  PON(r.nombre_aplic, "NOMINAS");
  r.prefijo = 'K';
  r.extremo_llamante = 'L';
  r.llamada_automatica = 'S';
  r.sentido_trafico = 'E';
  r.servidor_cliente = 'S';
  r.bloque_emision = 50;
  // Numbers lose their leading zeros in the record and regain them in the image: 80000 here is
  // "080000" there, and a block of 50 is "050".
  r.hora_inicio = 80000;
  r.hora_fin = 235959;
  r.time_out[0] = 30;
  r.timeout_sincronizacion[0] = 60;
  r.reintentos = 2;
  r.num_version = 52;
  r.longitud_tampon = 4050;
  r.ascii_ebcdic = 1;
  r.compresion = PS_COMPRESION_V;
  r.version_cripto = PS_CRIPTO_V22;
  r.confidencialidad = PS_ALG_DES;
  r.autenticacion = PS_AUT_DES;
  r.cambio_clave = 1;
  r.tipo_red = PS_RED_TCP;
  r.desconexion_automatica = 1;
  r.crc = 1;
  // Sets 32 bytes from clave_kek onwards to 0xA0 up to 0xBF. The image does not carry them, so the
  // way back depends on the caller's record already holding them.
  for (int i = 0; i < 32; ++i) reinterpret_cast<unsigned char*>(&r)[offsetof(Perfil_sesion, clave_kek) + i] = static_cast<unsigned char>(0xA0 + i);
  PON(r.label_clave_local, "LABEL-LOCAL");
  PON(r.label_clave_remota, "LABEL-REMOTA");
  r.gestion_claves = 'N';
  r.guardar_rotaciones = 'R';
  r.usar_pasarela_swift = 1;
  r.red.tipo = 1;
  for (int k = 0; k < 6; ++k) {
    PON(r.red.remotas[k].ip, "10.0.0." + std::to_string(k));
    PON(r.red.remotas[k].puerto, std::to_string(7000 + k));
    PON(r.red.proxies[k].ip, "proxy" + std::to_string(k));
    PON(r.red.proxies[k].puerto, std::to_string(8000 + k));
  }
  r.red.validar_ip_remota = 'S';
  r.red.proxy_quirven = 'N';

  ImagenPerfilSesion& i = p.img;
  memset(&i, 0, sizeof i);
  // Literal offsets are used instead of member names so that a moved or resized image member fails
  // the test rather than shifting the expected bytes with it. No NUL is written because the image
  // is already zero.
  auto pon = [&](size_t off, const char* t) { memcpy(reinterpret_cast<char*>(&i) + off, t, strlen(t)); };
  pon(0, "SESION-ORO");
  pon(27, "A12345678");
  pon(37, "NOMBRE LOCAL 15");
  pon(53, "B87654321");
  pon(63, "NOMBRE REMOTO");
  pon(79, "123456");
  pon(86, "NOMINAS");
  pon(102, "52");
  pon(107, "050");
  pon(111, "4050");
  pon(116, "L");
  pon(118, "E");
  pon(120, "S");
  pon(122, "S");
  pon(124, "R");
  pon(126, "S");
  pon(128, "S");
  pon(130, "22");
  pon(133, "DES");
  pon(137, "DES");
  pon(141, "LABEL-LOCAL");
  pon(205, "LABEL-REMOTA");
  pon(269, "N");
  pon(271, "S");
  pon(273, "E");
  pon(275, "V");
  pon(277, "080000");
  pon(284, "235959");
  pon(291, "030");
  pon(295, "060");
  pon(299, "2");
  pon(303, "S");
  pon(305, "S");
  pon(307, "T");
  // The network block has the same layout in record and image, so it is copied as raw bytes.
  memcpy(reinterpret_cast<char*>(&i) + 317, &r.red, sizeof r.red);
  return p;
}

TEST(ImagenesTest, GoldenSessionRecordAndImageConvertBothWays) {
  ParSesion p = Golden();
  ImagenPerfilSesion img;
  ASSERT_EQ(VSes_SesionToText(&p.reg, &img), 0);
  EXPECT_EQ(Bytes(img), Bytes(p.img));

  // The record given keeps its keys and prefix; all else comes from the image.
  Perfil_sesion reg;
  // A non-zero filler, so that a field or padding byte the conversion forgets to write shows up in
  // the comparison.
  memset(&reg, 0x5A, sizeof reg);
  memcpy(reg.clave_kek, p.reg.clave_kek, 32);
  reg.prefijo = 'K';
  // Works on a copy because the conversion takes a writable image and may edit it, as the
  // CRIPTOGRAFIA N case below shows.
  ImagenPerfilSesion entrada = p.img;
  ASSERT_EQ(VSes_TextToSesion(&entrada, &reg), 0);
  EXPECT_EQ(Bytes(reg), Bytes(p.reg));
}

TEST(ImagenesTest, GoldenLocalRecordAndImageConvertBothWays) {
  Perfil_local l;
  memset(&l, 0, sizeof l);
  PON(l.id_producto[0], "4");
  PON(l.id_producto[1], "1");
  PON(l.id_producto[2], "PRODUCTO");
  PON(l.id_producto[3], "EXTRA");
  PON(l.codigo_local, "A12345678");
  PON(l.nombre_local, "ENTIDAD");
  l.num_max_sesiones = 25;
  for (int k = 0; k < 6; ++k) {
    PON(l.escucha[k].ip, "127.0.0." + std::to_string(k + 1));
    PON(l.escucha[k].puerto, std::to_string(6000 + k));
  }
  l.tout_conexion_tcp = 120;

  ImagenPerfilLocal esperada;
  memset(&esperada, 0, sizeof esperada);
  auto pon = [&](size_t off, const std::string& t) { memcpy(reinterpret_cast<char*>(&esperada) + off, t.data(), t.size()); };
  pon(0, "4");
  pon(16, "1");
  pon(32, "PRODUCTO");
  pon(48, "EXTRA");
  pon(64, "A12345678");
  pon(74, "ENTIDAD");
  for (int k = 0; k < 6; ++k) {
    // Each listening entry takes 72 bytes, 65 for the address and 7 for the port. Entry 5
    // therefore starts at 450 with its port at 515, and the block ends at 522, where the session
    // limit begins.
    pon(90 + 72 * k, "127.0.0." + std::to_string(k + 1));
    pon(155 + 72 * k, std::to_string(6000 + k));
  }
  pon(522, "025");
  pon(526, "120");

  ImagenPerfilLocal img;
  ASSERT_EQ(VSes_LocalToText(&l, &img), 0);
  EXPECT_EQ(Bytes(img), Bytes(esperada));
  Perfil_local vuelta;
  // Unlike a session record, a local record keeps nothing from before, so the filler must vanish
  // completely.
  memset(&vuelta, 0x33, sizeof vuelta);
  ASSERT_EQ(VSes_TextToLocal(&esperada, &vuelta), 0);
  EXPECT_EQ(Bytes(vuelta), Bytes(l));

  l.num_max_sesiones = 1000;  // four digits do not fit: empty
  // The image still holds "025" from the first conversion, so four zero bytes prove that the field
  // is cleared and not merely skipped.
  VSes_LocalToText(&l, &img);
  EXPECT_EQ(std::string(img.num_max_sesiones, 4), std::string(4, '\0'));
}

// The edge cases of the conversions, each an edit of the golden pair.
// The session screens of a menu convert the image under the terminal's
// locale: an RSA label is upper-cased by the "C" rules there too, so an
// 8-bit locale where 0xE9 upper-cases to 0xC9 stores the same label.
TEST(ImagenesTest, RsaLabelsUpperCasedAsUnderCWhateverTheLocale) {
  qvn::test::Installation inst;
  qvn::test::LocaleLatin1 latin1(inst.path("locale"));
  // Without a usable 8-bit locale the test could not tell the two upper-casing rules apart, so it
  // is skipped rather than passed.
  if (!latin1.FijaCtype()) GTEST_SKIP() << latin1.motivo();
  ImagenPerfilSesion img = Golden().img;
  PON(img.version_criptografia, "30");
  PON(img.autenticacion, "RSA");
  PON(img.label_clave_local, "clave\xE9");
  Perfil_sesion r{};
  VSes_TextToSesion(&img, &r);
  // The ASCII letters change while 0xE9 stays; under the locale's own rules it would have become
  // 0xC9.
  EXPECT_EQ(Hex(std::string(r.label_clave_local)), Hex("CLAVE\xE9"));
}

TEST(ImagenesTest, EdgeCases) {
  {
    SCOPED_TRACE("network type 32: no slot, empty block; back it is TCP");
    Perfil_sesion r = Golden().reg;
    // The record's network block still says type 1 and holds addresses; tipo_red alone makes the
    // image leave them out.
    r.tipo_red = PS_RED_SWF;
    ImagenPerfilSesion img;
    VSes_SesionToText(&r, &img);
    EXPECT_EQ(img.tipo_conexion[0][0], '\0');
    BloqueRed vacio{};
    EXPECT_EQ(Bytes(img.red), Bytes(vacio));
    Perfil_sesion vuelta{};
    // The image has no trace of the old network type, so this round trip loses it and the record
    // comes back with the TCP type.
    VSes_TextToSesion(&img, &vuelta);
    EXPECT_EQ(vuelta.tipo_red, PS_RED_TCP);
    EXPECT_EQ(vuelta.red.tipo, 1);
  }
  {
    SCOPED_TRACE("CRIPTOGRAFIA N: no crypto, whatever the other fields hold");
    ImagenPerfilSesion img = Golden().img;
    PON(img.criptografia, "N");
    PON(img.version_criptografia, "40");
    PON(img.confidencialidad, "AES");
    PON(img.autenticacion, "RSA");
    Perfil_sesion r{};
    VSes_TextToSesion(&img, &r);
    EXPECT_EQ(r.version_cripto, PS_CRIPTO_NO);
    EXPECT_EQ(r.confidencialidad, PS_ALG_NINGUNO);
    EXPECT_EQ(r.autenticacion, PS_AUT_NINGUNA);
    // The conversion also blanks these fields in the image it was given, so the caller's image
    // agrees with the stored record.
    EXPECT_STREQ(img.confidencialidad, "");
    EXPECT_STREQ(img.autenticacion, "");
  }
  // `texto` is what the image holds, `codigo` what the record gets, and `vuelta` the text written
  // back. "D" is stored as DES and returns in full; "AX9" falls back to AES because it starts with
  // A; "TDX" does not fall back and becomes no algorithm.
  struct Conf {
    const char* texto;
    int32_t codigo;
    const char* vuelta;
  } confs[] = {{"DES", PS_ALG_DES, "DES"}, {"D", PS_ALG_DES, "DES"},  {"TD2", PS_ALG_TD2, "TD2"},
               {"TD3", PS_ALG_TD3, "TD3"}, {"TDX", PS_ALG_NINGUNO, ""}, {"T", PS_ALG_NINGUNO, ""},
               {"AES", PS_ALG_AES, "AES"}, {"AE2", PS_ALG_AE2, "AE2"}, {"AE3", PS_ALG_AE3, "AE3"},
               {"A", PS_ALG_AES, "AES"},   {"AX9", PS_ALG_AES, "AES"}, {"XYZ", PS_ALG_NINGUNO, ""},
               {"", PS_ALG_NINGUNO, ""}};
  for (const Conf& c : confs) {
    SCOPED_TRACE(std::string("CONFIDENCIALIDAD ") + c.texto);
    ImagenPerfilSesion img = Golden().img;
    PON(img.version_criptografia, "40");
    PON(img.confidencialidad, c.texto);
    Perfil_sesion r{};
    VSes_TextToSesion(&img, &r);
    EXPECT_EQ(r.confidencialidad, c.codigo);
    ImagenPerfilSesion otra;
    VSes_SesionToText(&r, &otra);
    EXPECT_STREQ(otra.confidencialidad, c.vuelta);
  }
  // Texts other than V are stored as no compression and come back as "N", so an "L", an empty
  // field or an "x" is not preserved.
  for (const char* comp : {"L", "N", "", "x"}) {
    SCOPED_TRACE(std::string("COMPRESION ") + comp);
    ImagenPerfilSesion img = Golden().img;
    PON(img.compresion, comp);
    Perfil_sesion r{};
    VSes_TextToSesion(&img, &r);
    EXPECT_EQ(r.compresion, PS_COMPRESION_NO);
    VSes_SesionToText(&r, &img);
    EXPECT_STREQ(img.compresion, "N");
  }
  {
    SCOPED_TRACE("RSA labels are upper-cased and trimmed");
    ImagenPerfilSesion img = Golden().img;
    PON(img.version_criptografia, "30");
    PON(img.autenticacion, "RSA");
    // The outer blanks go and the hyphen stays, giving "CLAVE-A".
    PON(img.label_clave_local, "  clave-a ");
    Perfil_sesion r{};
    VSes_TextToSesion(&img, &r);
    EXPECT_EQ(r.autenticacion, PS_AUT_RSA);
    EXPECT_STREQ(r.label_clave_local, "CLAVE-A");
    EXPECT_STREQ(r.label_clave_remota, "LABEL-REMOTA");
  }
  // A value too large or negative for its field, and the image bytes it must leave empty. `ancho`
  // counts the whole field, not the digits allowed: REINTENTOS has four bytes but takes one digit,
  // so 10 is already too much, and NUM VERSION has five but refuses 100.
  struct Ancho {
    const char* que;
    void (*pon)(Perfil_sesion*);
    size_t off, ancho;
  } anchos[] = {
      {"REINTENTOS 10", [](Perfil_sesion* r) { r->reintentos = 10; }, 299, 4},
      {"TIME OUT 1000", [](Perfil_sesion* r) { r->time_out[0] = 1000; }, 291, 4},
      {"TIMEOUT SINCRONIZACION -1", [](Perfil_sesion* r) { r->timeout_sincronizacion[0] = -1; }, 295, 4},
      {"BLOQUE EMISION 1000", [](Perfil_sesion* r) { r->bloque_emision = 1000; }, 107, 4},
      {"LONGITUD TAMPON 10000", [](Perfil_sesion* r) { r->longitud_tampon = 10000; }, 111, 5},
      {"NUM VERSION 100", [](Perfil_sesion* r) { r->num_version = 100; }, 102, 5},
      {"HORA FIN 1000000", [](Perfil_sesion* r) { r->hora_fin = 1000000; }, 284, 7},
  };
  for (const Ancho& a : anchos) {
    SCOPED_TRACE(a.que);
    // A fresh pair for each row keeps one oversized value from affecting the next case.
    ParSesion p = Golden();
    a.pon(&p.reg);
    ImagenPerfilSesion img;
    VSes_SesionToText(&p.reg, &img);
    const char* b = reinterpret_cast<const char*>(&img);
    EXPECT_EQ(std::string(b + a.off, a.ancho), std::string(a.ancho, '\0'));
    // Nothing else changed.
    memset(reinterpret_cast<char*>(&p.img) + a.off, 0, a.ancho);
    // The expected image was cleared over just this field, so comparing all the bytes also catches
    // digits spilling into a neighbour.
    EXPECT_EQ(Bytes(img), Bytes(p.img));
  }
}

}  // namespace
