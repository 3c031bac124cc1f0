// What the receiving presentation decides: destination templates, the
// character set and delimiter of received files, several sessions and
// their buffer keys, the carriage of records across buffer records,
// totals, and write failures of the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "convert/descarga/tests/pareja.h"
#include "keystore/des.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ebcdic.h"

namespace fs = std::filesystem;

namespace {

using namespace descarga_test;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class RecepcionTest : public Pareja {};

TEST_F(RecepcionTest, TwoFilesAppendedToOneDestination) {
  Perfil p;
  p.destino = B("recv/+todo.dat");
  PerfilA(p);
  PerfilB(p);
  const std::string a = Variables(30, 50), b = Variables(20, 70);
  Fichero(p.id, {"a.txt", 'V', 80, 'A', false, false, 'N'}, a);
  Fichero(p.id, {"b.txt", 'V', 80, 'A', false, true, 'N'}, b);
  WriteFile(B("recv/todo.dat"), "previo\n");
  const auto r = Ida("52");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(B("recv/todo.dat")), "previo\n" + a + b);
  const auto rel = RelB();
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(rel[0].atributo, 1);
  EXPECT_STREQ(rel[1].path, B("recv/todo.dat").c_str());
}

TEST_F(RecepcionTest, CounterAndSourceNameInTheTemplate) {
  Perfil p;
  p.version = "41";
  p.destino = B("recv/f_%c_%3o");
  PerfilA(p);
  PerfilB(p);
  Fichero(p.id, {"abcdef", 'B', 100, 'N', false, false, 'N'}, "uno");
  Fichero(p.id, {"xyz", 'B', 100, 'N', false, false, 'N'}, "dos");
  const auto r = Ida("41");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(B("recv/f_0_abc")), "uno");
  EXPECT_EQ(ReadFile(B("recv/f_1_xyz")), "dos");
}

TEST_F(RecepcionTest, InvalidTemplateRefusesTheFile) {
  Perfil p;
  p.destino = B("recv/%q");
  PerfilA(p);
  PerfilB(p);
  Fichero(p.id, {"a.bin", 'B', 100, 'N', false, false, 'N'}, "datos");
  const auto r = Ida("52");
  EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
  EXPECT_NE(r.err.find("[CSBR Inicio 1]:Destino recepcion (a.bin)"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(B("recv")));
  EXPECT_TRUE(RelB().empty());
}

// A file travels in the other character set and is translated back; a
// second presentation that keeps the CSB's character set gets the
// translated bytes.
TEST_F(RecepcionTest, CharacterSetTranslationBothWays) {
  const std::string ascii = Fijos(50, 24, "");
  std::string ebcdic = ascii;
  AsciiToEbcdic(ebcdic.data(), ebcdic.size());
  const struct {
    const char* id;
    char alfabeto;          // of the source file
    const std::string* contenido;
    const std::string* en_csb;
  } casos[] = {{"AE", 'A', &ascii, &ebcdic}, {"EA", 'E', &ebcdic, &ascii}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.id);
    fs::remove_all(B("recv"));
    fs::create_directories(B("recv"));
    Perfil p;
    p.id = c.id;
    p.traducir = c.alfabeto;
    PerfilA(p);
    PerfilB(p);
    Perfil tal_cual = p;
    tal_cual.id = std::string(c.id) + "N";
    tal_cual.traducir = 'N';
    tal_cual.destino = B("recv/csb_%o");
    PerfilB(tal_cual);
    Fichero(p.id, {"f.dat", 'F', 24, c.alfabeto, true, false, 'N'}, *c.contenido);
    ASSERT_EQ(Cargar("52", p.id).exit_code, 0);
    Trasladar();
    auto r = Descargar("52", p.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(B("recv/f.dat")), *c.contenido);
    r = Descargar("52", tal_cual.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(B("recv/csb_f.dat")), *c.en_csb);
  }
}

// The reception's local conversion table ("<name>A" for ASCII files) is
// applied to the received data; the digest still covers the data received.
TEST_F(RecepcionTest, LocalConversionTableOnReception) {
  Perfil p;
  p.tabla = "TABLA";
  PerfilA(p);
  PerfilB(p);
  WriteFile(B("cfg/TABLAA"), "61 41\n62 42\n");
  Fichero(p.id, {"t.txt", 'V', 40, 'A', false, false, 'N'}, "abc\ncba\nxyz\n");
  const auto r = Ida("52");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(B("recv/t.txt")), "ABc\ncBA\nxyz\n");
}

// A 4.1 presentation whose character set is EBCDIC: the header's text
// fields and the file names travel in EBCDIC, and the identity of the key
// check is EBCDIC too.
TEST_F(RecepcionTest, EbcdicHeaderOfLayout41) {
  ClavesRsa();
  Perfil p;
  p.version = "41";
  p.alfabeto = 'E';
  p.vcripto = "30";
  p.cifrado = "DES";
  p.aut = "RSA";
  PerfilA(p);
  PerfilB(p);
  const std::string datos = Variables(100, 90);
  Fichero(p.id, {"nombre_largo.txt", 'V', 90, 'A', false, false, 'N'}, datos);
  const auto r = Ida("41");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(B("recv/nombre_largo.txt")), datos);
}

// A subsystem of the key-management store with one active key version.
void Subsistema(char tipo, const char* local, const char* remoto, char letra, const char* label, int version) {
  SubsistemaGC r;
  std::memset(&r, 0, sizeof r);
  r.tipo = tipo;
  std::snprintf(r.local, sizeof r.local, "%s", local);
  std::snprintf(r.remoto, sizeof r.remoto, "%s", remoto);
  r.letra = letra;
  std::snprintf(r.label, sizeof r.label, "%s", label);
  VersionClaveGC v;
  std::memset(&v, 0, sizeof v);
  v.estado = GC_ESTADO_ACTIVA;
  v.version = static_cast<int16_t>(version);
  v.longitud = 1024;
  std::snprintf(v.creacion, sizeof v.creacion, "20240101000000");
  GCPonVersion(&r, 0, v);
  ASSERT_EQ(GCGenerarSubsistema(&r), 0);
}

// With key management the receiver takes its key names from the
// key-management store: the labels of the key versions the header names.
TEST_F(RecepcionTest, KeyVersionsFromTheKeyManagementStore) {
  ClavesRsa();
  LadoA();
  Subsistema('L', kA, kB, 'C', kClaveA, 3);
  Subsistema('R', kA, kB, 'C', kClaveB, 7);
  LadoB();
  Subsistema('L', kB, kA, 'C', kClaveB, 7);
  Subsistema('R', kB, kA, 'C', kClaveA, 3);
  // The key files of both sides carry the labels of the versions: CLAVEA03
  // and CLAVEB07.
  for (const auto& lado : {B("cfg/.rsa/"), A("cfg/.rsa/")}) {
    fs::rename(lado + "CLAVEB", lado + "CLAVEB07");
    fs::rename(lado + "CLAVEA", lado + "CLAVEA03");
  }
  for (const char* version : {"41", "52"}) {
    SCOPED_TRACE(version);
    Perfil p;
    p.id = std::string("GC") + version;
    p.version = version;
    p.vcripto = "30";
    p.cifrado = "DES";
    p.aut = "RSA";
    p.gestion_claves = true;
    PerfilA(p);
    PerfilB(p);
    const std::string datos = Variables(60, 100);
    const std::string nombre = std::string("gc") + version + ".txt";
    Fichero(p.id, {nombre, 'V', 100, 'A', false, true, 'N'}, datos);
    const auto r = Ida(version, p.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(B("recv/" + nombre)), datos);
  }
}

TEST_F(RecepcionTest, TextLinesAndDelimiters) {
  // 'H' lines are padded to the record length and come back as fixed
  // records with the receiver's delimiter.
  Perfil p;
  p.delimitador = 'U';
  PerfilA(p);
  PerfilB(p);
  Fichero(p.id, {"h.txt", 'H', 12, 'A', false, false, 'N'}, "uno\n\ndos dos\n");
  Fichero(p.id, {"f.dat", 'F', 5, 'A', false, true, 'D'}, "abcde\r\nfghij\r\n");
  const auto r = Ida("52");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(B("recv/h.txt")), "uno         \n            \ndos dos     \n");
  EXPECT_EQ(ReadFile(B("recv/f.dat")), "abcde\nfghij\n");
}

// Buffer keys of the sessions of cipher version 1: the key-encrypting key
// under the transport key, the buffer key under the key-encrypting key.
void ClavesSesion(const std::string& nombre, const char* kek_hex, const char* buffer_hex, bool emision) {
  DesBlock transporte, kek, buffer, kek_t, campo;
  ASSERT_TRUE(HexToBlock("5B0E7A9C3D164F28", &transporte));
  ASSERT_TRUE(HexToBlock(kek_hex, &kek));
  ASSERT_TRUE(HexToBlock(buffer_hex, &buffer));
  DesSchedule ks;
  des_block(&kek, &transporte, 1, &ks, DES_CIFRAR, &kek_t);
  des_block(&buffer, &kek, 1, &ks, DES_CIFRAR, &campo);
  Perfil_sesion ps;
  ASSERT_EQ(LeerPerfilSesion(nombre.c_str(), nullptr, &ps), 0) << nombre;
  BlockToBytes(&kek_t, ps.clave_kek);
  BlockToBytes(&campo, emision ? ps.clave_emision : ps.clave_recepcion);
  ASSERT_EQ(ModificarPerfilSesion(nombre.c_str(), &ps), 0);
}

struct CasoSesiones {
  const char* version;
  char criterio;
  const char* vcripto;
};

void PrintTo(const CasoSesiones& c, std::ostream* os) { *os << c.version << "/" << c.criterio << "/" << c.vcripto; }

class SesionesTest : public Pareja, public testing::WithParamInterface<CasoSesiones> {};

TEST_P(SesionesTest, SharesOfSeveralSessions) {
  const CasoSesiones& c = GetParam();
  if (std::string(c.vcripto) == "22") AlmacenesDes();
  Perfil p;
  p.version = c.version;
  p.criterio = c.criterio;
  p.vcripto = c.vcripto;
  p.sesiones = {"SES001", "SES002", "SES003"};
  PerfilA(p);
  // The receiver lists a session first that carries nothing: the header is
  // read from the next one.
  Perfil pb = p;
  pb.sesiones = {"SES009", "SES001", "SES002", "SES003"};
  PerfilB(pb);
  if (std::string(c.vcripto) == "22") {
    // Each session has its own buffer key, the same at both ends, under
    // key-encrypting keys that differ between the ends.
    const char* buffers[3] = {"0E329232EA6D0D73", "4A5B6C7D8E9FA0B1", "13579BDF02468ACE"};
    for (int i = 0; i < 3; ++i) {
      const std::string s = p.sesiones[static_cast<size_t>(i)];
      LadoA();
      ClavesSesion("S_" + s + "_" + kB, "0123456789ABCDEF", buffers[i], true);
      LadoB();
      ClavesSesion("R_" + s + "_" + kA, "FEDCBA9876543210", buffers[i], false);
    }
  }
  std::vector<std::pair<std::string, std::string>> ficheros;
  for (int i = 0; i < 4; ++i) {
    const std::string nombre = "f" + std::to_string(i) + ".dat";
    ficheros.push_back({nombre, Fijos(300 + 50 * i, 40, "")});
    Fichero(p.id, {nombre, 'F', 40, 'A', false, i == 3, 'N'}, ficheros.back().second);
  }
  ASSERT_EQ(Cargar(c.version).exit_code, 0);
  Trasladar(p.sesiones);
  for (const std::string& s : p.sesiones) EXPECT_TRUE(fs::exists(TamponB(s))) << s << ": every session has a share";
  const auto r = Descargar(c.version);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const auto& [nombre, contenido] : ficheros) EXPECT_EQ(ReadFile(B("recv/" + nombre)), contenido) << nombre;
  EXPECT_EQ(RelB().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Reparto, SesionesTest,
                         testing::Values(CasoSesiones{"52", 'V', ""}, CasoSesiones{"41", 'F', "22"},
                                         CasoSesiones{"52", 'V', "22"}),
                         [](const testing::TestParamInfo<CasoSesiones>& i) -> std::string {
                           return std::string("v") + i.param.version + "_" + i.param.criterio +
                                  (i.param.vcripto[0] != 0 ? "_des22" : "");
                         });

// Data records of 18 + r bytes packed into 1012-byte buffer records: the
// last one may leave two zero bytes before the sync record, fill the buffer
// record exactly, or have its successor's prefix split over two buffer
// records.
TEST_F(RecepcionTest, CarriageAcrossBufferRecords) {
  const struct {
    const char* caso;
    int ln;
    int registros;
  } casos[] = {
      {"two bytes before the sync record", 20, 213},  // 213 x 38 = 9 x 1012 - 2 + 1012
      {"exact fill", 20, 506},                        // 506 x 38 = 19 x 1012
      {"prefix split 5 + 13", 21, 450},               // 441 x 39 ends 5 bytes before a boundary
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    Perfil p;
    p.id = "CAR" + std::to_string(++n);
    PerfilA(p);
    PerfilB(p);
    const std::string nombre = "c" + std::to_string(n) + ".dat";
    const std::string datos = Fijos(c.registros, c.ln, "");
    Fichero(p.id, {nombre, 'F', c.ln, 'A', false, false, 'N'}, datos);
    Fichero(p.id, {nombre + ".2", 'F', c.ln, 'A', false, false, 'N'}, datos.substr(0, static_cast<size_t>(c.ln)));
    const auto r = Ida("52", p.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(B("recv/" + nombre)), datos);
  }
}

// Totals of a file other than its sender announced refuse it, with a
// digest (5.2) or without one (4.1 plain file), with a reason that names
// the file.
TEST_F(RecepcionTest, TotalsThatDoNotMatch) {
  const struct {
    const char* version;
    int registro;     // buffer record of the patched record
    int offset;       // offset of the 6-byte BCD field in its body
    int resultado;
    const char* alarma;
  } casos[] = {
      {"52", 4, 6, 81, "]: 000000000060 descargados."},  // 5.2 sync record: bytes
      {"52", 4, 0, 79, "]:descargados 2."},              // 5.2 sync record: records
      {"41", 2, 67, 81, "]: 000000000060 descargados."},  // 4.1 start record: bytes
      {"41", 2, 48, 79, "]:descargados 2."},              // 4.1 start record: records
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.offset));
    Perfil p;
    p.id = "TOT" + std::to_string(++n);
    p.version = c.version;
    PerfilA(p);
    PerfilB(p);
    const std::string nombre = "t" + std::to_string(n) + ".dat";
    Fichero(p.id, {nombre, 'F', 30, 'A', false, false, 'N'}, Fijos(2, 30, ""));
    ASSERT_EQ(Cargar(c.version, p.id).exit_code, 0);
    Trasladar();
    Parchear(TamponB("SES001"), OffsetDatos(1024, c.registro) + 18 + c.offset, std::string("\x00\x00\x00\x00\x00\x77", 6));
    const auto r = Descargar(c.version, p.id);
    EXPECT_EQ(r.exit_code, c.resultado) << r.out << r.err;
    EXPECT_NE(r.err.find(c.alarma), std::string::npos) << r.err;
    const std::string totales = c.resultado == 81 ? " con 60 bytes de los 77 " : " con 2 registros de los 77 ";
    EXPECT_NE(r.out.find("\nMOTIVO: fichero " + B("recv/") + "/" + nombre + totales +
                         "que anuncia el emisor: el tampon recibido no coincide con lo anunciado\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(B("recv/" + nombre)));
    EXPECT_TRUE(RelB(p.id).empty());
  }
}

TEST_F(RecepcionTest, WriteFailureOfTheDestination) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const bool comprimir : {false, true}) {
    SCOPED_TRACE(comprimir);
    Perfil p;
    p.id = comprimir ? "LLENO2" : "LLENO1";
    p.destino = "/dev/full";
    PerfilA(p);
    PerfilB(p);
    Fichero(p.id, {"a.txt", 'V', 80, 'A', false, comprimir, 'N'}, Variables(100, 80));
    const auto r = Ida("52", p.id);
    EXPECT_EQ(r.exit_code, 73) << r.out << r.err;
    EXPECT_TRUE(RelB(p.id).empty());
  }
}

}  // namespace
