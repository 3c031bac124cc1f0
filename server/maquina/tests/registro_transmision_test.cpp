// The XML transfer record: document, file elements from a ".rel" file, and
// the refusals that leave no file behind.
#include "server/maquina/registro_transmision.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "common/testkit/testkit.h"
#include "server/tests/apoyo.h"

namespace qvn::srv {
namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

// The document is declared iso-8859-1, so the byte 0xf1 passes through unchanged as one character.
// The control characters 0x01, tab, newline and 0x1f are dropped rather than replaced, which is
// why "x", "y" and "z" end up adjacent.
TEST(TextoXml, EntitiesAndControlCharacters) {
  EXPECT_EQ(TextoXml("a&b<c>d"), "a&amp;b&lt;c&gt;d");
  EXPECT_EQ(TextoXml(std::string("x\001y\tz\n\x1f") + "\xf1"), "xyz\xf1");
  EXPECT_EQ(TextoXml(""), "");
}

class Registro : public qvn::test::InstallationTest {
 protected:
  // The record is made in BD and then moved into BD/log, so both must exist beforehand; the parent
  // has to come first, since mkdir makes one level only.
  void SetUp() override { mkdir(inst_.path("tmp/BD").c_str(), 0755); mkdir(inst_.path("tmp/BD/log").c_str(), 0755); }
  std::string dir_ = inst_.path("tmp");
};

TEST_F(Registro, DocumentWithFiles) {
  RegistroRel binario = qvn::test::Entrada("/data/in/bin&1");
  binario.formato = 'B';
  binario.comprimido = 0;
  // The entry carrying 73 gets no <fichero> element in the expected document, while the two
  // entries around it do.
  RegistroRel fallido = qvn::test::Entrada("/data/in/fallido", 73);
  RegistroRel texto = qvn::test::Entrada("/database/t<1>");
  // Thirteen digits, one more than the twelve that sizes are padded to: the width is a minimum, so
  // 960 becomes 000000000960 and this value is written whole.
  texto.tamano = 1234567890123ull;
  texto.bytes_csb = 5;
  WriteFile(inst_.path("tmp/P1E.rel"), qvn::test::Rel({binario, fallido, texto}));
  // The root is removed only as a whole directory: "/data/in/bin&1" becomes "in/bin&1", while
  // "/database/t<1>" merely begins with the same letters and keeps its full path.
  setenv("QVN_ROOTBD", "/data", 1);
  RegistroTransmision r("E5FEE66000050042", "P1", 'E');
  r.AgregarCampo("tipoConexion", "cliente");
  // A field with an empty value still produces its element, as <fechaComienzo></fechaComienzo>.
  r.AgregarCampo("fechaComienzo", "");
  r.AgregarCampo("nficheros", "2");
  r.SetFicheroRel(inst_.path("tmp/P1E.rel"));
  ASSERT_TRUE(r.EscribirRegistro(&dir_));
  unsetenv("QVN_ROOTBD");
  EXPECT_FALSE(FileExists(inst_.path("tmp/BD/E5FEE66000050042")));
  const std::string doc = ReadFile(inst_.path("tmp/BD/log/E5FEE66000050042.0000"));
  const std::string esperado = std::string("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>") +
                               "<quirvenBD xmlns=\"" + kEspacioRegistroBD + "\"><registrarTransmision>\n" +
                               "<transmision><idTransmision>E5FEE66000050042</idTransmision>"
                               "<presentacion>P1</presentacion><sentido>E</sentido>"
                               "<tipoConexion>cliente</tipoConexion><fechaComienzo></fechaComienzo>"
                               "<nficheros>2</nficheros></transmision>\n"
                               "<fichero><pathFichero>in/bin&amp;1</pathFichero><nombreOrigen>bin&amp;1</nombreOrigen>"
                               "<nBytes>000000000960</nBytes><formato>binario</formato></fichero>\n"
                               "<fichero><pathFichero>/database/t&lt;1&gt;</pathFichero>"
                               "<nombreOrigen>t&lt;1&gt;</nombreOrigen><nBytes>1234567890123</nBytes>"
                               "<nBytesLZW>000000000005</nBytesLZW><formato>fijo</formato>"
                               "<lnRegistro>80</lnRegistro><alfabeto>ebcdic</alfabeto></fichero>\n"
                               "</registrarTransmision></quirvenBD>\n";
  EXPECT_EQ(doc, esperado);
}

TEST_F(Registro, Refusals) {
  // Each row breaks one argument: an empty identifier, an empty presentation, a direction that is
  // neither 'E' nor 'R', and an identifier that would climb out of the directory.
  struct Caso {
    std::string tid, presentacion;
    char sentido;
  } invalidos[] = {{"", "P1", 'E'}, {"E1", "", 'E'}, {"E1", "P1", 'X'}, {"../E1", "P1", 'E'}};
  for (const Caso& c : invalidos) {
    RegistroTransmision r(c.tid, c.presentacion, c.sentido);
    try {
      r.EscribirRegistro(&dir_);
      ADD_FAILURE() << c.tid;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Transmision invalida");
    }
  }
  // Without BD/log the complete document stays in BD.
  rmdir(inst_.path("tmp/BD/log").c_str());
  RegistroTransmision r("R1", "P1", 'R');
  r.AgregarCampo("estado", "Error");
  try {
    r.EscribirRegistro(&dir_);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    // rfind with position 0 can match only at the start, so this checks the prefix naming the step
    // that failed and leaves the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("[rename]:", 0), 0u) << e.what();
  }
  EXPECT_NE(ReadFile(inst_.path("tmp/BD/R1")).find("<estado>Error</estado></transmision>\n</registrarTransmision>"),
            std::string::npos);
  // Without BD nothing can be made.
  std::string otro = inst_.path("nohay");
  try {
    // The same object is written again after its failed rename; this time the failure comes at the
    // opening of the file.
    r.EscribirRegistro(&otro);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("[fopen]:", 0), 0u);
  }
}

}  // namespace
}  // namespace qvn::srv
