// The application-file reader: records per format, the end-of-file rules,
// profile mismatches, character conversion and what the digest covers.
#include "convert/carga/apl_load.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "crypto/mdigest.h"
#include "platform/perfil/registro_perfil_g.h"
#include "platform/utiles/ebcdic.h"

namespace {

using qvn::test::InstallationTest;

// The reader takes the file open as the load opens it, with its status.
bool AbreListado(RegistroRel* r) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer. When the open fails,
  // L_APL_Open still gets the -1 and a zeroed status, so the refusal under test is its own.
  const int fd = ::open(r->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0) ::fstat(fd, &st);
  const bool ok = L_APL_Open(r, fd, st);
  // Closed before any record is read, so every test also depends on the reader not needing this
  // descriptor after L_APL_Open.
  if (fd >= 0) ::close(fd);
  return ok;
}

struct Resultado {
  std::vector<std::string> registros;
  int rc = 0;  // first non-zero result
};

class AplLoadTest : public InstallationTest {
 protected:
  // Each call rewrites the same path, so only the latest file can be read. Both alphabets are 'A',
  // which leaves the text unconverted unless a test changes one of them.
  RegistroRel Fichero(const std::string& contenido, char formato, int ln, char delimitador = 'N') {
    const std::string ruta = inst_.path("tmp/fichero.dat");
    qvn::test::WriteFile(ruta, contenido);
    RegistroRel r;
    REL_Limpiar(&r);
    REL_CopiarTexto(r.path, sizeof r.path, ruta.c_str());
    r.formato = formato;
    r.alfabeto_local = 'A';
    r.alfabeto_csb = 'A';
    r.delimitador = delimitador;
    r.ln_registro = static_cast<uint32_t>(ln);
    return r;
  }

  // Reads until the first fault or a zero length and keeps the records delivered before it. An rc
  // of -1 means that the open was refused, not that a read failed.
  Resultado Leer(RegistroRel& r) {
    Resultado out;
    if (!AbreListado(&r)) {
      out.rc = -1;
      return out;
    }
    // A variable record comes back with two length bytes in front, so a 5-character line needs 7
    // bytes.
    std::vector<unsigned char> buf(r.ln_registro + 8);
    for (;;) {
      size_t n = 0;
      out.rc = L_APL_Read(&r, buf.data(), r.ln_registro, &n);
      // A zero length can only mean the end: an empty variable line still comes back as its two
      // length bytes.
      if (out.rc != 0 || n == 0) break;
      out.registros.emplace_back(reinterpret_cast<const char*>(buf.data()), n);
    }
    L_APL_Close();
    return out;
  }
};

// Puts the length in front as two bytes, high byte first: "abc" becomes 00 03 61 62 63.
std::string Con2(const std::string& s) {
  std::string out;
  out += static_cast<char>(s.size() >> 8);
  out += static_cast<char>(s.size() & 0xFF);
  return out + s;
}

TEST_F(AplLoadTest, RecordsByFormat) {
  struct Caso {
    const char* nombre;
    std::string contenido;
    char formato;
    int ln;
    char delim;
    std::vector<std::string> registros;
    int rc;
  };
  // In the rows that end in 83, the records before the bad one are still delivered. In the
  // short-record row the second read finds only the 4 bytes "abc\n" of the 10 it needs. The
  // unknown format gets past the open and fails with 76 at the first read.
  const std::vector<Caso> casos = {
      {"binary pieces, last shorter", "abcdefghij", 'B', 4, 'N', {"abcd", "efgh", "ij"}, 0},
      {"fixed with LF", "0123456789\nabcdefghij\n", 'F', 10, 'U', {"0123456789", "abcdefghij"}, 0},
      {"fixed with CR LF", "0123456789\r\nabcdefghij\r\n", 'F', 10, 'D', {"0123456789", "abcdefghij"}, 0},
      {"fixed without delimiter", "0123456789abcdefghij", 'F', 10, 'N', {"0123456789", "abcdefghij"}, 0},
      {"fixed, last record without its LF", "0123456789\nabcdefghij", 'F', 10, 'U', {"0123456789"}, 83},
      {"fixed, short last record", "0123456789\nabc\n", 'F', 10, 'U', {"0123456789"}, 83},
      {"fixed, lone 0x1A at the end", "0123456789\n\x1a", 'F', 10, 'U', {"0123456789"}, 0},
      {"variable lines", "abc\nde\n\nxyz\n", 'V', 5, 'N', {Con2("abc"), Con2("de"), Con2(""), Con2("xyz")}, 0},
      {"variable, CR stays", "abc\r\n", 'V', 5, 'N', {Con2("abc\r")}, 0},
      {"variable, last line without LF", "abc\nxyz", 'V', 5, 'N', {Con2("abc"), Con2("xyz")}, 0},
      {"variable, 0x1A ends the file", "abc\nxy\x1a", 'V', 5, 'N', {Con2("abc"), Con2("xy")}, 0},
      {"variable, line of exactly the length", "abcde\n", 'V', 5, 'N', {Con2("abcde")}, 0},
      {"variable, line longer than the length", "abc\nabcdef\n", 'V', 5, 'N', {Con2("abc")}, 83},
      {"text lines padded", "ab\n\nabcdefgh\n", 'H', 8, 'N', {"ab      ", "        ", "abcdefgh"}, 0},
      {"unknown format", "abc", 'X', 8, 'N', {}, 76},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    RegistroRel r = Fichero(c.contenido, c.formato, c.ln, c.delim);
    const Resultado res = Leer(r);
    EXPECT_EQ(res.rc, c.rc);
    EXPECT_EQ(res.registros, c.registros);
    // The reader's own counter must match what was handed over, so a refused record is not
    // counted.
    EXPECT_EQ(r.registros, c.registros.size());
  }
}

TEST_F(AplLoadTest, RefusesWhatCannotBeRead) {
  RegistroRel r = Fichero("abc", 'V', 70000);
  EXPECT_FALSE(AbreListado(&r));  // variable records travel with a 2-byte length
  // The record is built afresh so that the 70000 length above cannot be what causes this refusal.
  r = Fichero("abc", 'B', 10);
  REL_CopiarTexto(r.hash, sizeof r.hash, "SHA1");
  EXPECT_FALSE(AbreListado(&r));  // hash names are compared case by case
  r = Fichero("abc", 'B', 10);
  REL_CopiarTexto(r.path, sizeof r.path, inst_.path("tmp/no-existe").c_str());
  EXPECT_FALSE(AbreListado(&r));
  // A directory opens read-only without error, so here L_APL_Open itself has to refuse.
  REL_CopiarTexto(r.path, sizeof r.path, inst_.path("tmp").c_str());
  EXPECT_FALSE(AbreListado(&r));  // a directory is not an application file
}

TEST_F(AplLoadTest, ConvertsCharactersOnceAndCountsBytes) {
  std::string ebcdic = "HOLA MUNDO";
  AsciiToEbcdic(ebcdic.data(), ebcdic.size());
  // The LF is added after the conversion to EBCDIC: the delimiter is matched on the file's raw
  // bytes, before the text is converted.
  RegistroRel r = Fichero(ebcdic + "\n", 'F', 10, 'U');
  r.alfabeto_local = 'E';
  r.alfabeto_csb = 'A';
  Resultado res = Leer(r);
  ASSERT_EQ(res.rc, 0);
  EXPECT_EQ(res.registros, std::vector<std::string>{"HOLA MUNDO"});
  // 10 and not 11: the delimiter is not counted.
  EXPECT_EQ(r.bytes, 10u);

  r = Fichero("HOLA\n", 'V', 10);
  r.alfabeto_csb = 'E';
  res = Leer(r);
  std::string esperado = "HOLA";
  AsciiToEbcdic(esperado.data(), esperado.size());
  // The length is put in front after converting the expected text, because those two bytes stay
  // binary; only the four letters change alphabet.
  EXPECT_EQ(res.registros, std::vector<std::string>{Con2(esperado)});
}

TEST_F(AplLoadTest, DigestCoversLengthsOnlyForProcessedFiles) {
  RegistroPerfilG perfil;
  std::memset(&perfil, 0, sizeof perfil);
  std::memcpy(perfil.ver_zop_remota, "41", 2);
  // Must come before the reads, which here are to follow the 4.1 layout given in this profile.
  L_APL_Tablas(&perfil);
  struct Caso {
    bool comprimido;
    const char* esperado;
  };
  // The same two lines give "abcxy" when plain, and each record with its two length bytes in front
  // when compressed.
  for (const Caso c : {Caso{false, "abcxy"}, Caso{true, "\0\3abc\0\2xy"}}) {
    RegistroRel r = Fichero("abc\nxy\n", 'V', 10);
    REL_CopiarTexto(r.hash, sizeof r.hash, "sha1");
    r.comprimido = c.comprimido ? 1 : 0;
    ASSERT_EQ(Leer(r).rc, 0);
    ASSERT_TRUE(L_APL_Final(&r));
    // The expected text holds zero bytes, so its size is given: 2+3+2+2 = 9 with the lengths, 3+2
    // = 5 without.
    const std::string datos(c.esperado, c.comprimido ? 9 : 5);
    unsigned char d[20];
    size_t n = sizeof d;
    char err[QVNCR_ERR_SIZE];
    ASSERT_EQ(QVNCR_MD_hash(1, datos.data(), datos.size(), d, &n, err), 1);
    EXPECT_EQ(r.ln_digest, 20u);
    EXPECT_EQ(std::memcmp(r.digest, d, 20), 0) << (c.comprimido ? "compressed" : "plain");
  }
}

TEST_F(AplLoadTest, ReadTaskStopsWhenItsPipeIsGone) {
  // Writing to a pipe without a reader would otherwise kill the test process; when ignored, the
  // signal becomes a write error that the task can report.
  signal(SIGPIPE, SIG_IGN);
  Task_SetBody(TAREA_LEER, Task_Read);
  // 200000 bytes make 49 records of 4020 and a last one of 3020.
  RegistroRel r = Fichero(std::string(200000, 'z'), 'B', 4020);
  ASSERT_TRUE(AbreListado(&r));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);  // nobody reads the records
  Tarea t;
  t.fichero = &r;
  t.salida = p[1];
  ASSERT_EQ(Task_Start(TAREA_LEER, &t), 0);
  EXPECT_EQ(Task_Result(&t), 95);
  // It stopped at the first piece it could not hand on: the records that
  // fill one piece, not the 50 of the file.
  EXPECT_EQ(r.registros, (TAREA_LOTE + 4020u - 1) / 4020u);
}

// A file that cannot be opened for want of a descriptor: the reason names
// the file and the limit, never the first directory of the walk that could
// not be opened (the root of an absolute name).
TEST_F(AplLoadTest, NoDescriptorLeftNamesTheFileAndTheLimit) {
  const std::string ruta = inst_.path("tmp/fichero.dat");
  qvn::test::WriteFile(ruta, "x");
  // The limit at the lowest free descriptor: the next open fails.
  const int libre = ::dup(0);
  ASSERT_GE(libre, 0);
  ::close(libre);
  // Kept so that the limit can be put back before the expectations run, since they and later tests
  // may need new descriptors.
  struct rlimit antes;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  struct rlimit bajo = antes;
  // The limit is one above the highest descriptor allowed: with 3, only 0 to 2 may exist, so the
  // next open fails with EMFILE. Only the soft limit is lowered, because an unprivileged process
  // could not raise the hard one again.
  bajo.rlim_cur = static_cast<rlim_t>(libre);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &bajo), 0);
  int fd = -1;
  std::string real, motivo;
  const Apertura a = AbrirAplicacion(ruta, &fd, &real, &motivo);
  ::setrlimit(RLIMIT_NOFILE, &antes);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(a, Apertura::kError);
  EXPECT_EQ(motivo, "fichero " + ruta + ": no se puede abrir: " + std::strerror(EMFILE) + " (limite de descriptores " +
                        std::to_string(libre) + ")");
}

}  // namespace
