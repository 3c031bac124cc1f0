// What the unload refuses: a bad command line, tampered buffers, and
// receptions that do not match what the receiving presentation's profile
// asks for. Each case ends with its result code and its alarm.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/descarga/tests/pareja.h"
#include "convert/lib/csb_registros.h"
#include "convert/lib/variables.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"

namespace fs = std::filesystem;

namespace {

using namespace descarga_test;
using qvn::test::BinPath;
using qvn::test::ReadFile;
using qvn::test::RunProgram;

constexpr char kRemotoAjeno[] = "C00000003";

TEST(ProgramaTest, CommandLineAndMissingProfile) {
  qvn::test::Installation inst;
  for (const char* programa : {"descargador41", "descargador52"}) {
    SCOPED_TRACE(programa);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"P1", "P2"}}) {
      std::vector<std::string> argv = {BinPath(programa)};
      argv.insert(argv.end(), args.begin(), args.end());
      const auto r = RunProgram(argv);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find("Comando de descarga en QUIRVEN/G"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Uso:"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
    // An unknown presentation, and identifiers that could name other files.
    for (const char* id : {"NOEXISTE", "../x", ".."}) {
      const auto r = RunProgram({BinPath(programa), id});
      EXPECT_EQ(r.exit_code, 87) << id;
      EXPECT_NE(r.out.find("RESULTADO: "), std::string::npos);
      EXPECT_NE(r.out.find("[87]"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.rfind(std::string(70, '*')), r.out.size() - 71) << r.out;
    }
  }
}

// A plain 5.2 reception of two fixed files (200 and 2 records of 30 bytes).
class FallosTest : public Pareja {
 protected:
  void Preparar(const std::string& version = "52", const Perfil& base = Perfil()) {
    Perfil p = base;
    p.version = version;
    PerfilA(p);
    PerfilB(p);
    Fichero(p.id, {"fijo.dat", 'F', 30, 'A', false, false, 'N'}, Fijos(200, 30, ""));
    Fichero(p.id, {"corto.dat", 'F', 30, 'A', false, false, 'N'}, Fijos(2, 30, ""));
    const auto r = Cargar(version);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Trasladar();
  }
  static constexpr int L = 1024;
};

TEST_F(FallosTest, FlippedDataByteIsAHashError) {
  Preparar();
  // Buffer record 3 begins with the first data record of the first file.
  const long off = OffsetDatos(L, 3) + 18 + 5;
  std::string b = Leer(TamponB("SES001"), off, 1);
  b[0] = static_cast<char>(b[0] ^ 0x20);
  Parchear(TamponB("SES001"), off, b);
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 78) << r.out << r.err;
  EXPECT_NE(r.err.find("Hash erroneo"), std::string::npos) << r.err;
  // The reason beside the code names the digest and the file.
  EXPECT_NE(r.out.find("RESULTADO: Error al calcular/verificar hash del fichero [78]\nMOTIVO: resumen "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("fijo.dat distinto del recibido: el tampon recibido no coincide con lo que anuncia el emisor\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(RelB().empty());
}

TEST_F(FallosTest, DroppedLastBufferRecord) {
  Preparar();
  const std::string ruta = TamponB("SES001");
  fs::resize_file(ruta, fs::file_size(ruta) - L);
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 62) << r.out << r.err;
  EXPECT_NE(r.err.find("campo N_reg_totales"), std::string::npos) << r.err;
}

TEST_F(FallosTest, BlankSessionAreaMeansNoBuffers) {
  Preparar();
  Parchear(TamponB("SES001"), OffsetDatos(L, 1) + 18 + 102, std::string(120, ' '));
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 84) << r.out << r.err;
  EXPECT_NE(r.err.find("No hay tampones"), std::string::npos) << r.err;
}

TEST_F(FallosTest, RecordOneNotAHeader) {
  Preparar();
  Parchear(TamponB("SES001"), OffsetDatos(L, 1) + 13, std::string(1, '\x01'));
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 74) << r.out << r.err;
  EXPECT_NE(r.err.find("registro 1 no es CABECERA"), std::string::npos) << r.err;
}

TEST_F(FallosTest, StartRecordBeforeTheSyncRecord) {
  Preparar();
  // The first file: start record (buffer record 2), data records packed
  // from buffer record 3 (200 x 48 bytes), then its sync record begins the
  // next buffer record. It is turned into a start record.
  const int sync = 3 + (200 * 48 + (L - 12) - 1) / (L - 12);
  ASSERT_EQ(Leer(TamponB("SES001"), OffsetDatos(L, sync) + 13, 1), std::string(1, '\x03'));
  Parchear(TamponB("SES001"), OffsetDatos(L, sync) + 13, std::string(1, '\x01'));
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 74) << r.out << r.err;
  EXPECT_NE(r.err.find("orden registro INICIO"), std::string::npos) << r.err;
}

TEST_F(FallosTest, SenderOtherThanTheRemoteEntity) {
  Preparar();
  // The receiver's presentation names another remote entity; the buffer
  // that arrived under its path still carries A's header.
  Perfil p;
  p.id = "PRES2";
  p.remoto = kRemotoAjeno;
  PerfilB(p);
  const std::string destino = B("tmp/" + std::string(kB) + "/" + kRemotoAjeno + "/SES001R");
  fs::create_directories(fs::path(destino).parent_path());
  fs::copy_file(TamponB("SES001"), destino);
  const auto r = Descargar("52", "PRES2");
  EXPECT_EQ(r.exit_code, 93) << r.out << r.err;
  EXPECT_NE(r.err.find("Entidad emisora"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(B("recv/fijo.dat")));
}

// Received source names that are not plain names never reach the file
// system: the start record's name is replaced in the buffer by one of the
// same length.
TEST_F(FallosTest, UnsafeSourceNamesAreRefused) {
  const struct {
    const char* version;
    std::string nombre;
  } casos[] = {
      {"52", ".."}, {"52", "a/b"}, {"52", std::string("a\x01", 2) + "b"}, {"41", ".."}, {"41", "a/b"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.version) + " " + c.nombre);
    fs::remove_all(B("recv"));
    fs::create_directories(B("recv/a"));
    const std::string ruta = TamponB("SES001");
    fs::remove(ruta);
    // Fresh profiles per case: the identifiers differ.
    static int n = 0;
    Perfil p;
    p.id = "PN" + std::to_string(++n);
    p.version = c.version;
    PerfilA(p);
    PerfilB(p);
    const std::string original(c.nombre.size(), 'q');
    Fichero(p.id, {original, 'B', 100, 'N', false, false, 'N'}, "datos");
    ASSERT_EQ(Cargar(c.version, p.id).exit_code, 0);
    Trasladar();
    // 5.2: 27 fixed bytes, then the name variable (id, 2-byte length, name);
    // 4.1: the name at byte 4, blank-padded.
    const long off = OffsetDatos(L, 2) + 18 + (std::string(c.version) == "52" ? 27 + 3 : 4);
    ASSERT_EQ(Leer(ruta, off, original.size()), original);
    Parchear(ruta, off, c.nombre);
    const auto r = Descargar(c.version, p.id);
    EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
    EXPECT_NE(r.err.find("Destino recepcion"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(B("recv/a")));
    EXPECT_FALSE(fs::exists(B("b")));
  }
}

// Cipher schemes: the receiver holds the sender to its own profile.
class CifradoTest : public Pareja {
 protected:
  void Cargar2(const Perfil& a, const std::string& remoto = kB, bool comprimir = false) {
    PerfilA(a);
    Fichero(a.id, {"datos.txt", 'V', 100, 'A', false, comprimir, 'N'}, Variables(50, 100));
    const auto r = Cargar(a.version, a.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Trasladar({"SES001"}, remoto);
  }
  static Perfil Esquema(const std::string& version, const std::string& vcripto, const std::string& cifrado,
                        const std::string& aut) {
    Perfil p;
    p.version = version;
    p.vcripto = vcripto;
    p.cifrado = cifrado;
    p.aut = aut;
    return p;
  }
};

TEST_F(CifradoTest, LoadMadeForAnotherEntityFailsTheKeyCheck) {
  ClavesRsa();
  for (const char* vcripto : {"30", "40"}) {
    SCOPED_TRACE(vcripto);
    Perfil a = Esquema("52", vcripto, "TD2", "RSA");
    a.id = std::string("OTRO") + vcripto;
    a.remoto = kRemotoAjeno;
    Cargar2(a, kRemotoAjeno);
    Perfil b = a;
    b.remoto.clear();
    PerfilB(b);
    const auto r = Descargar("52", a.id);
    EXPECT_EQ(r.exit_code, 98) << r.out << r.err;
    EXPECT_NE(r.err.find("[Verificacion]:Datos incorrectos"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(B("recv/datos.txt")));
  }
}

TEST_F(CifradoTest, SwappedPartnerPublicKeyFailsTheSignature) {
  ClavesRsa();
  AlmacenesDes();  // the buffer keys of "22"
  // B's copy of A's public key is replaced by another key.
  char err[QVNCR_ERR_SIZE] = {};
  EVP_PKEY* otra = QVNCR_PKEY_new_rsa(1024, err);
  ASSERT_NE(otra, nullptr) << err;
  ASSERT_EQ(QVNCR_PKEY_write(otra, B("cfg/.rsa").c_str(), kClaveA, 1, nullptr, err), 1) << err;
  QVNCR_PKEY_free(otra);
  // Every signed scheme of both layouts; a 4.1 file carries its signature
  // in the header-file block, which a "22" file has only when compressed.
  const struct {
    const char* version;
    const char* vcripto;
    const char* cifrado;
    bool comprimir;
  } casos[] = {{"52", "22", "", false}, {"52", "30", "DES", false}, {"52", "40", "DES", false},
               {"41", "22", "", true},  {"41", "30", "DES", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.version) + "/" + c.vcripto);
    Perfil a = Esquema(c.version, c.vcripto, c.cifrado, "RSA");
    a.id = std::string("FIRMA") + c.version + c.vcripto;
    Cargar2(a, kB, c.comprimir);
    PerfilB(a);
    const auto r = Descargar(c.version, a.id);
    EXPECT_EQ(r.exit_code, 98) << r.out << r.err;
    EXPECT_NE(r.err.find("[Autenticacion RSA][CLAVEA]"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("MOTIVO: firma no valida con la clave publica CLAVEA (fichero "), std::string::npos) << r.out;
    EXPECT_TRUE(RelB(a.id).empty());
    EXPECT_FALSE(fs::exists(B("recv/datos.txt")));
  }
}

// A byte changed on the way in a ciphered, compressed file: it deciphers
// into data the expansion refuses (95), and the reason says so.
TEST_F(CifradoTest, FlippedByteOfCipheredCompressedData) {
  ClavesRsa();
  Perfil a = Esquema("52", "40", "AES", "RSA");
  a.id = "ALTERADA";
  Cargar2(a, kB, true);
  PerfilB(a);
  const long off = OffsetDatos(1024, 3) + 18 + 100;
  std::string b = Leer(TamponB("SES001"), off, 1);
  b[0] = static_cast<char>(b[0] ^ 0x01);
  Parchear(TamponB("SES001"), off, b);
  const auto r = Descargar("52", a.id);
  EXPECT_EQ(r.exit_code, 95) << r.out << r.err;
  EXPECT_NE(r.out.find("RESULTADO: Error al crear proceso [95]\nMOTIVO: datos comprimidos no validos (fichero "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("datos.txt): alterados en el camino o descifrados con otra clave\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(RelB(a.id).empty());
  EXPECT_FALSE(fs::exists(B("recv/datos.txt")));
}

// A byte changed on the way in the structure that opens a file: the 4.1
// header-file block (its mark, its length, a variable's value or length)
// and the variables of the 5.2 start record (the lengths of the name and of
// the key check, a byte of the key check and of the exchanged key). Each
// refusal ends with a reason that names the file (its number when the name
// itself is what was altered) and what was wrong, in the listing, in the
// installation's log and in "tmp/<id>R.mot" for the server; an altered key
// check reads as such, not as a key of another entity.
TEST_F(CifradoTest, AlteredFileHeaderStructureGivesItsReason) {
  ClavesRsa();
  qvn::test::WriteFile(B("log/log_g.txt"), "");
  // Where the parts lie: the start record's body in buffer record 2, the
  // 4.1 block at the start of the file's data in buffer record 3 (each
  // after its 18-byte CSB key).
  const long inicio = OffsetDatos(1024, 2) + 18;
  const long bloque = OffsetDatos(1024, 3) + 18;
  // Offset in the block of the value of its variable `id` (-1 for the
  // length byte before it).
  auto valor41 = [&](const std::string& ruta, int id, int desplazamiento) -> long {
    const std::string cab = Leer(ruta, bloque, HDR_LN_CABECERA);
    int total = 0;
    if (HDR_Longitud(reinterpret_cast<const unsigned char*>(cab.data()), HDR_LN_CABECERA, &total) != 0) return -1;
    const std::string b = Leer(ruta, bloque, static_cast<size_t>(total));
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    for (int pos = HDR_LN_CABECERA; pos < total;) {
      int v_id = 0, lv = 0;
      const unsigned char* v = nullptr;
      if (VAR_RecvTratamiento(&v_id, &v, &lv, u, total, &pos) != 0) return -1;
      if (v_id == id && v != nullptr) return bloque + (v - u) + desplazamiento;
    }
    return -1;
  };
  // Offset in the 5.2 start record of variable `id`'s first length byte
  // (`desplazamiento` 0), or of its value (3 and on).
  auto variable52 = [&](const std::string& ruta, int id, int desplazamiento) -> long {
    const std::string b = Leer(ruta, inicio, 1000);
    for (size_t pos = INI52_LN_FIJA; pos + 3 <= b.size();) {
      const int lv = (static_cast<unsigned char>(b[pos + 1]) << 8) | static_cast<unsigned char>(b[pos + 2]);
      if (static_cast<unsigned char>(b[pos]) == id) return inicio + static_cast<long>(pos) + 1 + desplazamiento;
      pos += 3 + static_cast<size_t>(lv);
    }
    return -1;
  };
  const std::string fichero = B("recv/") + "/datos.txt (numero 1)";
  const std::string alterado = ": el tampon recibido no coincide con lo que anuncia el emisor, o este lo formo mal";
  // The key comes out of its RSA envelope either way; its check fails.
  const std::string verificacion = "verificacion de la clave de cifrado del fichero " + B("recv/") +
                                   "/datos.txt no coincide con la recibida [Verificacion]:Datos incorrectos: clave o "
                                   "datos de verificacion alterados en el camino, o clave cifrada para otra entidad";
  const struct {
    const char* caso;
    const char* version;
    int id;              // the block's or start record's variable (0: the block's own bytes)
    int desplazamiento;  // from the value (4.1) or from the length (5.2), or in the block
    unsigned char mascara;
    int rc;
    std::string motivo;
  } casos[] = {
      {"4.1 mark", "41", 0, 0, 0x01, 99,
       "fichero " + fichero + " rechazado: bloque de cabecera de fichero no valido: marca de bloque distinta de "
       "<QV> en el registro 3 del tampon " + TamponB("SES001") + alterado},
      {"4.1 length", "41", 0, 4, 0xFF, 99,
       "fichero " + fichero + " rechazado: bloque de cabecera de fichero no valido: longitud de bloque no valida"},
      {"4.1 VERSION value", "41", HDR_VAR_VERSION, 0, 0x02, 99,
       "fichero " + fichero + " rechazado: bloque de cabecera de fichero no valido: variable VERSION no valida "
       "(longitud 1, valor 0x03)"},
      {"4.1 HASH length", "41", HDR_VAR_HASH, -1, 0x01, 99,
       "fichero " + fichero + " rechazado: bloque de cabecera de fichero no valido: variable HASH de 21 bytes "
       "(deben ser 20)"},
      {"5.2 name length", "52", INI52_VAR_NOMBRE, 0, 0x80, 66,
       "fichero numero 1 (nombre no leido) rechazado: registro INICIO no valido: variable del byte 27 fuera del "
       "registro"},
      {"5.2 key check length", "52", INI52_VAR_VERIFICACION, 1, 0x40, 66,
       "fichero datos.txt (numero 1) rechazado: registro INICIO no valido: variable VERIFICACION de "},
      {"5.2 key check byte", "52", INI52_VAR_VERIFICACION, 5, 0x01, 98, verificacion},
      {"5.2 exchanged key byte", "52", INI52_VAR_CLAVE, 40, 0x01, 98, verificacion},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // 4.1: a compressed file, which opens its data with the block; 5.2: a
    // ciphered one, whose start record carries the key and its check.
    const bool v41 = std::string(c.version) == "41";
    Perfil a = v41 ? Esquema("41", "", "", "") : Esquema("52", "30", "TD3", "RSA");
    a.id = "ALTERADA" + std::to_string(++n);
    Cargar2(a, kB, v41);
    PerfilB(a);
    const std::string ruta = TamponB("SES001");
    const long off = v41 ? (c.id == 0 ? bloque + c.desplazamiento : valor41(ruta, c.id, c.desplazamiento))
                         : variable52(ruta, c.id, c.desplazamiento);
    ASSERT_GE(off, 0);
    std::string b = Leer(ruta, off, 1);
    b[0] = static_cast<char>(static_cast<unsigned char>(b[0]) ^ c.mascara);
    Parchear(ruta, off, b);
    const auto r = Descargar(c.version, a.id);
    EXPECT_EQ(r.exit_code, c.rc) << r.out << r.err;
    const size_t en = r.out.find("\nMOTIVO: ");
    ASSERT_NE(en, std::string::npos) << r.out << r.err;
    const std::string linea = r.out.substr(en + 1, r.out.find('\n', en + 1) - en - 1);
    EXPECT_EQ(linea.find("MOTIVO: " + c.motivo), 0u) << linea;
    if (c.rc != 98) {
      EXPECT_EQ(linea.rfind(alterado), linea.size() - alterado.size()) << linea;
    }
    EXPECT_NE(ReadFile(B("log/log_g.txt")).find("[descargador" + std::string(c.version) + " " + a.id + "] " + linea),
              std::string::npos);
    EXPECT_EQ(ReadFile(B("tmp/" + a.id + "R.mot")), linea.substr(8) + "\n");
    EXPECT_TRUE(RelB(a.id).empty());
    EXPECT_FALSE(fs::exists(B("recv/datos.txt")));
  }
}

// The reason of a variable-format file whose received records do not hold
// together: 95 and "datos del fichero <file> no validos", in the listing
// and in the installation's log; nothing delivered.
void EsperaDatosNoValidos(const qvn::test::RunResult& r, const std::string& log, const std::string& programa,
                          const std::string& id, const std::string& recv) {
  EXPECT_EQ(r.exit_code, 95) << r.out << r.err;
  const size_t en = r.out.find("RESULTADO: Error al crear proceso [95]\nMOTIVO: datos del fichero ");
  ASSERT_NE(en, std::string::npos) << r.out << r.err;
  const size_t inicio = r.out.find("MOTIVO", en);
  const std::string linea = r.out.substr(inicio, r.out.find('\n', inicio) - inicio);
  EXPECT_EQ(linea.find("MOTIVO: datos del fichero " + recv), 0u) << linea;
  const std::string cola = "/var.txt no validos: alterados en el camino o descifrados con otra clave";
  EXPECT_EQ(linea.rfind(cola), linea.size() - cola.size()) << linea;
  EXPECT_NE(log.find("[" + programa + " " + id + "] " + linea), std::string::npos) << log;
}

// A byte changed on the way in the ciphered data of a variable-format file
// (records of 200 letters, record length 200). In cipher block chaining
// the change garbles one block of letters and flips the same bit of the
// next block, here the first byte of a record's length: the deciphered
// length is one the file cannot have. The unload ends 95 with its reason
// instead of a bare process error.
TEST_F(CifradoTest, FlippedByteOfCipheredVariableRecords) {
  ClavesRsa();
  AlmacenesDes();
  const struct {
    const char* version;
    const char* vcripto;
    const char* cifrado;
    const char* aut;
    int bloque;
  } casos[] = {{"52", "30", "TD3", "RSA", 8}, {"52", "40", "AES", "RSA", 16}, {"52", "30", "TD2", "DES", 8},
               {"41", "30", "TD3", "RSA", 8}, {"41", "30", "TD2", "DES", 8}};
  std::string datos;
  for (int i = 0; i < 60; ++i) datos += std::string(200, static_cast<char>('A' + i % 26)) + "\n";
  // The installation's log, as the server opens it.
  qvn::test::WriteFile(B("log/log_g.txt"), "");
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.version) + "/" + c.vcripto + "/" + c.aut);
    Perfil a = Esquema(c.version, c.vcripto, c.cifrado, c.aut);
    a.id = "VARIABLE" + std::to_string(++n);
    PerfilA(a);
    Fichero(a.id, {"var.txt", 'V', 200, 'A', false, false, 'N'}, datos);
    const auto carga = Cargar(c.version, a.id);
    ASSERT_EQ(carga.exit_code, 0) << carga.out << carga.err;
    Trasladar();
    PerfilB(a);
    // The file's data records fill one buffer record each from record 3
    // (994 bytes after the 18-byte key); a 4.1 stream starts after the
    // header-file block.
    const std::string ruta = TamponB("SES001");
    long inicio = 0;
    if (std::string(c.version) == "41") {
      const std::string cab = Leer(ruta, OffsetDatos(1024, 3) + 18, HDR_LN_CABECERA);
      int total = 0;
      ASSERT_EQ(HDR_Longitud(reinterpret_cast<const unsigned char*>(cab.data()), HDR_LN_CABECERA, &total), 0);
      inicio = total;
    }
    // The length of record 10 is at 2020 of the stream; the byte one block
    // before it.
    const long s = inicio + 10 * 202 - c.bloque;
    const long off = OffsetDatos(1024, 3 + static_cast<int>(s / 994)) + 18 + s % 994;
    std::string b = Leer(ruta, off, 1);
    b[0] = static_cast<char>(b[0] ^ 0x80);
    Parchear(ruta, off, b);
    const auto r = Descargar(c.version, a.id);
    EsperaDatosNoValidos(r, ReadFile(B("log/log_g.txt")), "descargador" + std::string(c.version), a.id, B("recv/"));
    EXPECT_NE(r.err.find("longitud de registro 32968 mayor que la del fichero (200)"), std::string::npos) << r.err;
    EXPECT_TRUE(RelB(a.id).empty());
    EXPECT_FALSE(fs::exists(B("recv/var.txt")));
  }
}

// The same in compressed files: a changed byte that the expansion takes
// for other codes yields records that do not hold together.
TEST_F(CifradoTest, FlippedByteOfCompressedVariableRecords) {
  qvn::test::WriteFile(B("log/log_g.txt"), "");
  for (const char* version : {"52", "41"}) {
    SCOPED_TRACE(version);
    Perfil a = Esquema(version, "", "", "");
    a.id = std::string("COMPRIMIDA") + version;
    PerfilA(a);
    Fichero(a.id, {"var.txt", 'V', 200, 'A', false, true, 'N'}, Variables(3000, 6));
    const auto carga = Cargar(version, a.id);
    ASSERT_EQ(carga.exit_code, 0) << carga.out << carga.err;
    Trasladar();
    PerfilB(a);
    const long off = OffsetDatos(1024, 6) + 18 + 100;
    std::string b = Leer(TamponB("SES001"), off, 1);
    b[0] = static_cast<char>(b[0] ^ 0x80);
    Parchear(TamponB("SES001"), off, b);
    const auto r = Descargar(version, a.id);
    EsperaDatosNoValidos(r, ReadFile(B("log/log_g.txt")), "descargador" + std::string(version), a.id, B("recv/"));
    EXPECT_TRUE(RelB(a.id).empty());
    EXPECT_FALSE(fs::exists(B("recv/var.txt")));
  }
}

// A buffer record out of sequence in the middle of a ciphered file (74):
// the reader stops the file's chain, whose tasks then see their data cut
// short. That follows from the 74 and is not given as its reason: the
// reader's is, naming the file and the record.
TEST_F(CifradoTest, ChainCutByAReaderFailureGivesNoReasonOfItsOwn) {
  ClavesRsa();
  std::string datos;
  for (int i = 0; i < 60; ++i) datos += std::string(200, static_cast<char>('A' + i % 26)) + "\n";
  const struct {
    const char* vcripto;
    const char* cifrado;
  } casos[] = {{"30", "TD3"}, {"40", "AES"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.vcripto);
    Perfil a = Esquema("52", c.vcripto, c.cifrado, "RSA");
    a.id = std::string("CORTE") + c.vcripto;
    PerfilA(a);
    Fichero(a.id, {"var.txt", 'V', 200, 'A', false, false, 'N'}, datos);
    const auto carga = Cargar("52", a.id);
    ASSERT_EQ(carga.exit_code, 0) << carga.out << carga.err;
    Trasladar();
    PerfilB(a);
    // Buffer record 6 holds CSB record 6; its number becomes 9.
    const long off = OffsetDatos(1024, 6) + 5;
    ASSERT_EQ(Leer(TamponB("SES001"), off, 1), std::string(1, '\x06'));
    Parchear(TamponB("SES001"), off, std::string(1, '\x09'));
    const auto r = Descargar("52", a.id);
    EXPECT_EQ(r.exit_code, 74) << r.out << r.err;
    EXPECT_NE(r.err.find("numero registro DATO (9)"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("MOTIVO: fichero " + B("recv/") + "/var.txt (numero 1) rechazado: numero registro DATO (9) "
                         "en el registro 6 del tampon " + TamponB("SES001") +
                         ": el tampon recibido no coincide con lo que anuncia el emisor, o este lo formo mal\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(RelB(a.id).empty());
    EXPECT_FALSE(fs::exists(B("recv/var.txt")));
  }
}

// DES authentication: B holds another key under the shared label. The
// file's session key does not come out right, and the reason names the
// DES label, not a public key.
TEST_F(CifradoTest, OtherKeyUnderTheDesLabel) {
  ClavesRsa();
  AlmacenesDes();
  LadoB();
  DesBlock otra;
  ASSERT_TRUE(HexToBlock("7C4A1F0E2D3B5968", &otra));
  ASSERT_EQ(CkdsAltaClave(kClaveA, &otra, 1, false), CKDS_OK) << CkdsDetalleError();
  qvn::test::WriteFile(B("log/log_g.txt"), "");
  for (const char* version : {"41", "52"}) {
    SCOPED_TRACE(version);
    Perfil a = Esquema(version, "30", "TD2", "DES");
    a.id = std::string("LABELDES") + version;
    Cargar2(a);
    PerfilB(a);
    const auto r = Descargar(version, a.id);
    EXPECT_EQ(r.exit_code, 98) << r.out << r.err;
    // The key comes out (any DES key unwraps it) and its check fails.
    const size_t en = r.out.find("MOTIVO: verificacion de la clave de cifrado del fichero " + B("recv/"));
    ASSERT_NE(en, std::string::npos) << r.out;
    const std::string linea = r.out.substr(en, r.out.find('\n', en) - en);
    EXPECT_NE(linea.find("/datos.txt no coincide con la recibida "), std::string::npos) << linea;
    EXPECT_NE(linea.find(", o la clave de autenticacion DES del label CLAVEA no es la del remoto"), std::string::npos)
        << linea;
    EXPECT_EQ(linea.find("publica"), std::string::npos) << linea;
    EXPECT_NE(ReadFile(B("log/log_g.txt")).find("[descargador" + std::string(version) + " " + a.id + "] " + linea),
              std::string::npos)
        << ReadFile(B("log/log_g.txt"));
    EXPECT_TRUE(RelB(a.id).empty());
    EXPECT_FALSE(fs::exists(B("recv/datos.txt")));
  }
}

TEST_F(CifradoTest, RsaProfileRefusesUnsignedFiles) {
  // The sender authenticates with DES keys: its files carry no signature.
  AlmacenesDes();
  ClavesRsa();
  for (const char* version : {"41", "52"}) {
    SCOPED_TRACE(version);
    Perfil a = Esquema(version, "30", "TD3", "DES");
    a.id = std::string("SINFIRMA") + version;
    Cargar2(a);
    Perfil b = Esquema(version, "30", "TD3", "RSA");
    b.id = a.id;
    PerfilB(b);
    const auto r = Descargar(version, a.id);
    EXPECT_EQ(r.exit_code, 98) << r.out << r.err;
    EXPECT_NE(r.err.find("fichero sin firma"), std::string::npos) << r.err;
  }
}

TEST_F(CifradoTest, CipherVersionBelowTheProfile) {
  AlmacenesDes();
  ClavesRsa();
  const struct {
    const char* nombre;
    Perfil a;
    Perfil b;
  } casos[] = {
      // Buffer ciphering where the profile asks for file ciphering.
      {"22-30", Esquema("52", "22", "", ""), Esquema("52", "30", "DES", "RSA")},
      // Nothing where the profile asks for buffer ciphering.
      {"plano-22", Esquema("52", "", "", ""), Esquema("52", "22", "", "")},
  };
  int n = 0;
  for (auto c : casos) {
    SCOPED_TRACE(c.nombre);
    c.a.id = c.b.id = "VER" + std::to_string(++n);
    Cargar2(c.a);
    PerfilB(c.b);
    const auto r = Descargar("52", c.a.id);
    EXPECT_EQ(r.exit_code, 93) << r.out << r.err;
    EXPECT_NE(r.err.find("opciones criptografia incompatible con cifrado tampon"), std::string::npos) << r.err;
  }
}

TEST_F(CifradoTest, KeyLettersOtherThanTheProfile) {
  ClavesRsa();
  // The sender has no key management: its header carries no key letters.
  Perfil a = Esquema("52", "40", "AES", "RSA");
  Cargar2(a);
  Perfil b = a;
  b.gestion_claves = true;
  PerfilB(b);
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 98) << r.out << r.err;
  EXPECT_NE(r.err.find("letras de clave"), std::string::npos) << r.err;
}

TEST_F(CifradoTest, KeyNamesThatAreNotPlainNames) {
  ClavesRsa();
  Perfil a = Esquema("52", "40", "AES", "RSA");
  Cargar2(a);
  const struct {
    const char* propia;
    const char* socio;
  } casos[] = {{"../CLAVEB", kClaveA}, {kClaveB, "../CLAVEA"}};
  int n = 0;
  for (const auto& c : casos) {
    Perfil b = a;
    b.id = "NOMBRE" + std::to_string(++n);
    b.label_local = c.propia;
    b.label_remota = c.socio;
    PerfilB(b);
    // The same buffer under the new presentation.
    const auto r = Descargar("52", b.id);
    EXPECT_EQ(r.exit_code, 93) << c.propia << " " << c.socio << "\n" << r.out << r.err;
  }
}

}  // namespace
