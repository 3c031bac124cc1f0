// A received file is delivered only with the records and bytes its sender
// announced, whole records for a fixed format: a start record whose record
// length changed on the way (which neither the digest nor the signature
// covers) cuts the stream into other records and refuses the file. Also the
// start record without its name, and the system's error text where the
// unload cannot open or make what it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "convert/descarga/tests/pareja.h"
#include "convert/lib/csb_registros.h"

namespace fs = std::filesystem;

namespace {

using namespace descarga_test;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

constexpr int L = 1024;
// The start record's body: buffer record 2, after its 18-byte CSB key.
const long kInicio = OffsetDatos(L, 2) + 18;

// The MOTIVO line of a converter's listing ("" when none).
std::string Motivo(const std::string& out) {
  const size_t en = out.find("\nMOTIVO: ");
  if (en == std::string::npos) return "";
  return out.substr(en + 1, out.find('\n', en + 1) - en - 1);
}

class TotalesTest : public Pareja {
 protected:
  // Loads <A>/app/fixed.dat (500 records of 40) under presentation `p`
  // (with `ancho`, after a file of 3 records of that length), moves its
  // buffer to B and keeps a copy of it. B ends each record with '\n'.
  void Cargado(const Perfil& p, int ancho = 0) {
    PerfilA(p);
    if (ancho > 0) Fichero(p.id, {"ancho.dat", 'F', ancho, 'A', false, false, 'N'}, Fijos(3, ancho, ""));
    Fichero(p.id, {"fixed.dat", 'F', 40, 'A', false, false, 'N'}, Fijos(500, 40, ""));
    const auto r = Cargar(p.version, p.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Trasladar();
    Perfil b = p;
    b.delimitador = 'U';
    PerfilB(b);
    fs::copy_file(TamponB("SES001"), B("tampon.orig"), fs::copy_options::overwrite_existing);
  }
  // XORs the byte at `off` of B's buffer with `mascara`; it must hold `era`.
  void Flip(long off, unsigned char era, unsigned char mascara) {
    std::string b = Leer(TamponB("SES001"), off, 1);
    ASSERT_EQ(static_cast<unsigned char>(b[0]), era);
    b[0] = static_cast<char>(era ^ mascara);
    Parchear(TamponB("SES001"), off, b);
  }
  void Restaurar() { fs::copy_file(B("tampon.orig"), TamponB("SES001"), fs::copy_options::overwrite_existing); }
  std::string Recibido() const { return B("recv/") + "/fixed.dat"; }
};

// The record length (BCD6 at byte 1 of the start record, 40 = 00 00 40)
// with one bit flipped, in ciphered and signed transfers of both layouts:
// 41 leaves 33 bytes that are no whole record at the end of the stream, 50
// cuts it into 400 records. Each is refused naming the file; the buffer as
// it came is delivered.
TEST_F(TotalesTest, FlippedRecordLengthOfACipheredFileIsRefused) {
  ClavesRsa();
  AlmacenesDes();
  const std::string cola = ": el tampon recibido no coincide con lo anunciado";
  const struct {
    const char* version;
    const char* vcripto;
    const char* cifrado;
    const char* aut;
    unsigned char mascara;
    std::string motivo;  // after "MOTIVO: fichero <path> con "
  } casos[] = {
      {"52", "40", "AES", "RSA", 0x01, "33 bytes al final que no completan un registro de 41"},
      {"52", "40", "AES", "RSA", 0x10, "400 registros de los 500 que anuncia el emisor"},
      {"52", "30", "TD3", "RSA", 0x01, "33 bytes al final que no completan un registro de 41"},
      {"52", "30", "TD2", "DES", 0x10, "400 registros de los 500 que anuncia el emisor"},
      {"41", "30", "TD3", "RSA", 0x10, "400 registros de los 500 que anuncia el emisor"},
      {"41", "30", "TD2", "DES", 0x01, "33 bytes al final que no completan un registro de 41"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.version) + "/" + c.vcripto + "/" + c.aut + " ^" + std::to_string(c.mascara));
    Perfil p;
    p.id = "LNREG" + std::to_string(++n);
    p.version = c.version;
    p.vcripto = c.vcripto;
    p.cifrado = c.cifrado;
    p.aut = c.aut;
    ASSERT_NO_FATAL_FAILURE(Cargado(p));
    ASSERT_NO_FATAL_FAILURE(Flip(kInicio + INI52_OFF_LN_REG + 2, 0x40, c.mascara));
    auto r = Descargar(c.version, p.id);
    EXPECT_EQ(r.exit_code, 79) << r.out << r.err;
    EXPECT_EQ(Motivo(r.out), "MOTIVO: fichero " + Recibido() + " con " + c.motivo + cola) << r.out;
    EXPECT_FALSE(fs::exists(Recibido()));
    EXPECT_TRUE(RelB(p.id).empty());

    Restaurar();
    r = Descargar(c.version, p.id);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(ReadFile(Recibido()) == Fijos(500, 40, "\n"));
    fs::remove(Recibido());
  }
}

// A fixed-format stream that is not whole records is refused even where
// the totals agree: the 4.1 start record says 488 records (00..04 88 in its
// BCD12 count) of 41 bytes, and the stream holds 487 and 33 bytes.
TEST_F(TotalesTest, FixedStreamOfNoWholeRecordsIsRefused) {
  ClavesRsa();
  Perfil p;
  p.id = "TROZO";
  p.version = "41";
  p.vcripto = "30";
  p.cifrado = "TD3";
  p.aut = "RSA";
  ASSERT_NO_FATAL_FAILURE(Cargado(p));
  ASSERT_NO_FATAL_FAILURE(Flip(kInicio + INI41_OFF_LN_REG + 2, 0x40, 0x01));
  ASSERT_NO_FATAL_FAILURE(Flip(kInicio + INI41_OFF_REGISTROS + 4, 0x05, 0x01));
  ASSERT_NO_FATAL_FAILURE(Flip(kInicio + INI41_OFF_REGISTROS + 5, 0x00, 0x88));
  const auto r = Descargar("41", p.id);
  EXPECT_EQ(r.exit_code, 79) << r.out << r.err;
  EXPECT_EQ(Motivo(r.out), "MOTIVO: fichero " + Recibido() +
                               " con 33 bytes al final que no completan un registro de 41: el tampon recibido no "
                               "coincide con lo anunciado")
      << r.out;
  EXPECT_NE(r.err.find("[Sincronismo][" + Recibido() + "][Fijo]:33 bytes al final, registro de 41"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(Recibido()));
}

// A byte changed in the data of a compressed fixed file: the expansion
// refuses it (5.2 here), or it expands into other data (4.1 here), which
// end in a piece of a record. The file is refused for that fault, with its
// reason; the piece only follows from it.
TEST_F(TotalesTest, AlteredCompressedFixedFileKeepsItsOwnFault) {
  const struct {
    const char* version;
    int rc;
    std::string motivo;
  } casos[] = {
      {"52", 95, "MOTIVO: datos comprimidos no validos (fichero " + Recibido() + "): alterados en el camino"},
      {"41", 78, "MOTIVO: resumen sha1 del fichero " + Recibido() + " distinto del recibido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.version);
    Perfil p;
    p.id = std::string("LZW") + c.version;
    p.version = c.version;
    PerfilA(p);
    Fichero(p.id, {"fixed.dat", 'F', 40, 'A', false, true, 'N'}, Fijos(3000, 40, ""));
    ASSERT_EQ(Cargar(c.version, p.id).exit_code, 0);
    Trasladar();
    PerfilB(p);
    const long off = OffsetDatos(L, 6) + 18 + 100;
    std::string b = Leer(TamponB("SES001"), off, 1);
    b[0] = static_cast<char>(b[0] ^ 0x80);
    Parchear(TamponB("SES001"), off, b);
    const auto r = Descargar(c.version, p.id);
    EXPECT_EQ(r.exit_code, c.rc) << r.out << r.err;
    EXPECT_EQ(Motivo(r.out).find(c.motivo), 0u) << r.out;
    EXPECT_FALSE(fs::exists(Recibido()));
  }
}

// A plain 5.2 fixed file is cut by its data records' counters, not by the
// record length: the same flip leaves it whole, and it is delivered (a
// wider file in the transfer keeps 41 within the header's largest record
// length).
TEST_F(TotalesTest, PlainFixedFileKeepsItsRecordsByTheCounters) {
  Perfil p;
  ASSERT_NO_FATAL_FAILURE(Cargado(p, 100));
  // The second start record follows the first file's sync record.
  const std::string tampon = Leer(TamponB("SES001"), 0, static_cast<size_t>(fs::file_size(TamponB("SES001"))));
  int registro = 0;
  for (int k = 3; k < 10 && registro == 0; ++k) {
    if (tampon[static_cast<size_t>(OffsetDatos(L, k)) + 13] == '\x01') registro = k;
  }
  ASSERT_NE(registro, 0);
  ASSERT_NO_FATAL_FAILURE(Flip(OffsetDatos(L, registro) + 18 + INI52_OFF_LN_REG + 2, 0x40, 0x01));
  const auto r = Descargar("52");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string esperado;
  for (int i = 0; i < 500; ++i) esperado += Fijos(500, 40, "").substr(static_cast<size_t>(i) * 40, 40) + "\n";
  EXPECT_TRUE(ReadFile(Recibido()) == esperado);
}

// A 5.2 start record whose name variable (id 1 at byte 27) became an
// unknown one: the record is not whole (66), not a destination fault.
TEST_F(TotalesTest, StartRecordWithoutItsNameVariable) {
  Perfil p;
  ASSERT_NO_FATAL_FAILURE(Cargado(p));
  ASSERT_NO_FATAL_FAILURE(Flip(kInicio + INI52_LN_FIJA, INI52_VAR_NOMBRE, 0x21));
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 66) << r.out << r.err;
  EXPECT_EQ(Motivo(r.out), "MOTIVO: fichero numero 1 (nombre no leido) rechazado: registro INICIO sin variable de "
                           "nombre en el registro 2 del tampon " +
                               TamponB("SES001") +
                               ": el tampon recibido no coincide con lo que anuncia el emisor, o este lo formo mal")
      << r.out;
  EXPECT_TRUE(fs::is_empty(B("recv")));
}

// What the unload cannot open or make is refused with the system's error:
// a receiving directory lost (a restore without it), and a directory of
// the destination's template that cannot be made (below /sys, where making
// one is not permitted even to root).
TEST_F(TotalesTest, FailedOpenOrMakeCarriesTheSystemError) {
  const struct {
    const char* caso;
    std::string destino;  // "": <B>/recv/, then removed
    std::string ruta;     // the destination of fixed.dat
    int error;
  } casos[] = {
      {"lost directory", "", B("recv/") + "/fixed.dat", ENOENT},
      {"directory not made", "/sys/qvnprueba%4Y/", "/sys/qvnprueba", EPERM},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    Perfil p;
    p.id = "ABRIR" + std::to_string(++n);
    p.destino = c.destino;
    ASSERT_NO_FATAL_FAILURE(Cargado(p));
    if (c.destino.empty()) fs::remove_all(B("recv"));
    const auto r = Descargar("52", p.id);
    EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
    const std::string motivo = Motivo(r.out);
    const std::string apertura = "rechazado: apertura de " + c.ruta;
    EXPECT_NE(motivo.find(apertura), std::string::npos) << motivo;
    const std::string texto = std::string(": ") + std::strerror(c.error) + " en el registro 2 del tampon ";
    EXPECT_NE(motivo.find(texto), std::string::npos) << motivo;
    fs::create_directories(B("recv"));
  }
}

// An undo of the journal that cannot remove a temporary file says why.
TEST_F(TotalesTest, JournalUndoThatCannotRemoveATemporaryGivesTheSystemError) {
  Perfil p;
  ASSERT_NO_FATAL_FAILURE(Cargado(p));
  const std::string temporal = B("recv/.qvn1_1.tmp");
  fs::create_directories(temporal);
  WriteFile(B("tmp/PRES1R.dsc"), "T " + std::to_string(temporal.size()) + " " + temporal + "\n");
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 71) << r.out << r.err;
  EXPECT_NE(r.err.find("[Diario][" + temporal + "]:no se borra: " + std::strerror(EISDIR)), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(Recibido()));
}

}  // namespace
