// Reading the end of a file, error texts and the validators' error callback.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "common/testkit/testkit.h"
#include "platform/perfil/almacen.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::InstallationTest;
using qvn::test::WriteFile;

class VariosTest : public InstallationTest {};

TEST_F(VariosTest, ReadsTheLastBytesOfAFile) {
  std::string ruta = inst_.path("log/servidor.txt");
  WriteFile(ruta, "0123456789");
  struct Caso {
    unsigned long tam;
    long leidos;
    const char* texto;
  } casos[] = {{4, 4, "6789"}, {10, 10, "0123456789"}, {100, 10, "0123456789"}, {0, 0, ""}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tam);
    char b[128];
    memset(b, 'x', sizeof b);
    ASSERT_EQ(LeerFinalFichero(ruta.c_str(), c.tam, b), c.leidos);
    EXPECT_EQ(std::string(b, static_cast<size_t>(c.leidos)), c.texto);
    EXPECT_EQ(b[c.leidos], 'x');  // nothing written past what was read
  }
  char b[8];
  EXPECT_EQ(LeerFinalFichero(inst_.path("log/no-existe").c_str(), 8, b), -1);
  EXPECT_EQ(LeerFinalFichero(inst_.path("log").c_str(), 8, b), -1);  // a directory
  // A link is not followed, and a FIFO with no writer does not block.
  ASSERT_EQ(symlink(ruta.c_str(), inst_.path("log/enlace").c_str()), 0);
  EXPECT_EQ(LeerFinalFichero(inst_.path("log/enlace").c_str(), 8, b), -1);
  ASSERT_EQ(mkfifo(inst_.path("log/fifo").c_str(), 0600), 0);
  EXPECT_EQ(LeerFinalFichero(inst_.path("log/fifo").c_str(), 8, b), -1);
}

// A statement is cached by its text: a caller that builds its SQL in a
// buffer and then builds another text in the same place (as a freed string's
// memory is handed to the next one) gets the statement of the new text.
TEST_F(VariosTest, AStatementIsFoundByItsTextWhereverTheTextLives) {
  char sql[64];
  for (const char* valor : {"uno", "dos", "uno"}) {
    SCOPED_TRACE(valor);
    snprintf(sql, sizeof sql, "SELECT '%s'", valor);
    perfil::Sentencia st = perfil::Preparar(sql);
    ASSERT_TRUE(st.ok());
    ASSERT_EQ(st.Paso(), SQLITE_ROW);
    EXPECT_EQ(st.ColTexto(0), valor);
  }
}

TEST_F(VariosTest, ErrorTexts) {
  EXPECT_STREQ(GetFileErrorText(PERFIL_NO_EXISTE), "no esta dada de alta");
  EXPECT_STREQ(GetFileErrorText(PERFIL_EXISTE), "esta dada de alta");
  EXPECT_STREQ(GetFileErrorText(PERFIL_SERVIDOR), "servidor de ficheros no arrancado");
  EXPECT_STREQ(GetFileErrorText(PERFIL_ABRIR), "abrir fichero de perfiles");
  EXPECT_STREQ(GetFileErrorText(PERFIL_REPETIDO), "fichero ya en la presentacion");
  EXPECT_STREQ(GetFileErrorText(-42), "error desconocido");
}

// The profile language's date items in NOMBRE FICHERO: the reading the
// importer applies and the refusal the doors give share one rule.
TEST(FechasNombreTest, TheImportersReadingAndTheDoorsRefusalAgree) {
  std::tm dia{};
  dia.tm_mday = 7;
  dia.tm_mon = 2;
  dia.tm_year = 126;
  const struct {
    const char* nombre;
    const char* leido;  // as the import reads it
    const char* par;    // the pair the doors name, "" when none
  } casos[] = {
      {"envio %D/rel.v01", "envio 07/rel.v01", "%D"},
      {"f_%D%M%y_%Z", "f_07032026_%Z", "%D"},
      {"/datos/%Y", "/datos/26", "%Y"},
      {"/datos/a%%M", "/datos/a%03", "%M"},
      {"/datos/100%", "/datos/100%", ""},
      {"/datos/%d%m%Z", "/datos/%d%m%Z", ""},
      // A literal "%D" listed as the refusal says: not a date.
      {"/datos/a[%]D", "/datos/a[%]D", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ConFechas(c.nombre, dia), c.leido);
    const std::string m = MotivoFechasNombre("NOMBRE FICHERO", c.nombre);
    if (*c.par == '\0') {
      EXPECT_EQ(m, "");
    } else {
      EXPECT_EQ(m, "NOMBRE FICHERO: \"" + std::string(c.par) + "\" se leeria como fecha al importar (" + c.nombre +
                       "); para listar un \"" + c.par + "\" literal escriba \"[%]" + (c.par + 1) +
                       "\"; una fecha en el nombre solo la pone un fichero de comandos (perfcfg -f, zopperfi)");
    }
  }
  // A field line loses the blanks around its value: a name with one is
  // refused too.
  EXPECT_EQ(MotivoFechasNombre("NOMBRE FICHERO", "/datos/a.txt "),
            "NOMBRE FICHERO: blanco al final (\"/datos/a.txt \"): un volcado y su importacion no lo devolverian");
  EXPECT_EQ(MotivoFechasNombre("NOMBRE FICHERO", " /datos/a.txt"),
            "NOMBRE FICHERO: blanco al principio (\" /datos/a.txt\"): un volcado y su importacion no lo devolverian");
  EXPECT_EQ(MotivoFechasNombre("NOMBRE FICHERO", "/datos/a b.txt"), "");
}

std::string g_recibido;
int Recoger(const char* formato, ...) {
  char b[256];
  va_list ap;
  va_start(ap, formato);
  vsnprintf(b, sizeof b, formato, ap);
  va_end(ap);
  g_recibido += b;
  return 1;
}

TEST_F(VariosTest, ErrorCallbackReachesTheInstalledFunction) {
  set_ferror(nullptr);
  EXPECT_EQ(error_cb("sin destino %d", 1), 0);
  set_ferror(Recoger);
  g_recibido.clear();
  EXPECT_EQ(error_cb(" Error en CRC %s%%", "%s"), 1);
  EXPECT_EQ(g_recibido, " Error en CRC %s%");
  set_ferror(nullptr);
  SetQuirvenBD(1);
  EXPECT_EQ(GetQuirvenBD(), 1);
}

}  // namespace
