// Presentation files and the daily report.
#include "server/lib/gsts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "platform/utiles/fechas.h"
#include "server/tests/apoyo.h"

namespace {

using qvn::test::Entrada;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::Rel;
using qvn::test::WriteFile;

// Sets the state directory before each test to this case's own data directory, so the files the
// library makes land where Tmp() looks. That directory is process-wide: a test that needs it
// unset, or needs settings no earlier test has touched, has to run in a new process.
class GstsTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { GSTS_SetPath(inst_.data().c_str()); }
  std::string Tmp(const std::string& nombre) { return inst_.path("tmp/" + nombre); }
};

TEST_F(GstsTest, MarkerResetAndFileListPath) {
  EXPECT_FALSE(GSTS_EstaPendiente("P1", 'E'));
  ASSERT_TRUE(GSTS_PonPendiente("P1", 'E'));
  EXPECT_TRUE(GSTS_EstaPendiente("P1", 'E'));
  EXPECT_FALSE(GSTS_EstaPendiente("P1", 'R'));
  // State files are named identifier, direction, suffix, so P1E.lck is the pending marker set
  // above. Resetting E must take its .lck, .rel and .sts together and leave P1R.lck alone.
  WriteFile(Tmp("P1E.rel"), "x");
  WriteFile(Tmp("P1E.sts"), "x");
  WriteFile(Tmp("P1R.lck"), "");
  EXPECT_TRUE(GSTS_Resetea("P1", 'E'));
  EXPECT_FALSE(FileExists(Tmp("P1E.lck")));
  EXPECT_FALSE(FileExists(Tmp("P1E.rel")));
  EXPECT_FALSE(FileExists(Tmp("P1E.sts")));
  EXPECT_TRUE(FileExists(Tmp("P1R.lck")));  // the other direction stays

  char ruta[1024];
  // The direction comes first here, while the marker calls take the identifier first. The result
  // is the path's length without its terminator.
  const int largo = GSTS_ListaFicheros('R', "P1", ruta, sizeof ruta);
  EXPECT_EQ(largo, static_cast<int>(std::strlen(ruta)));
  EXPECT_EQ(std::string(ruta), inst_.data() + "/tmp/P1R.ficheros");
  // ruta still holds the path from the call before, so the empty string below shows that a refused
  // call clears the buffer and leaves no stale path behind.
  EXPECT_EQ(GSTS_ListaFicheros('R', "P1", ruta, 10), -1);  // does not fit: nothing cut
  EXPECT_STREQ(ruta, "");
}

// A plain TEST, because the fixture's SetUp would set the directory. The new process keeps out a
// path that an earlier test has set in this one.
TEST(Gsts, StateDirectoryIsDotUntilSet) {
  EN_PROCESO_NUEVO({
    char ruta[256];
    ASSERT_GT(GSTS_ListaFicheros('E', "P", ruta, sizeof ruta), 0);
    EXPECT_STREQ(ruta, "./tmp/PE.ficheros");
  });
}

TEST_F(GstsTest, RefusedIdentifiersBuildNoPath) {
  // Covers the empty name, the dot names, slashes, control bytes and a name that is too long: 28
  // characters are refused here, while 26 are accepted at the end of the test.
  const std::string malos[] = {"", ".", "..", "a/b", "../../etc/x", std::string(28, 'A'), "a\nb", "a\tb",
                               std::string("a\x7f", 2)};
  for (const std::string& id : malos) {
    char ruta[256] = "x";
    EXPECT_FALSE(GSTS_PonPendiente(id.c_str(), 'E')) << id;
    EXPECT_FALSE(GSTS_EstaPendiente(id.c_str(), 'E'));
    EXPECT_EQ(GSTS_ListaFicheros('E', id.c_str(), ruta, sizeof ruta), -1);
    EXPECT_FALSE(GSTS_CreaListaFicherosBD(id.c_str(), "/f"));
  }
  // P1 is a good identifier, so only the direction can cause this refusal.
  EXPECT_FALSE(GSTS_PonPendiente("P1", 'X'));  // direction neither E nor R
  EXPECT_TRUE(GSTS_PonPendiente(std::string(26, 'A').c_str(), 'E'));
  // Nothing was made outside tmp.
  EXPECT_FALSE(FileExists(inst_.path("etc")));
}

// The directory name alone has PATH_MAX characters, so no path below it can fit. With Linux's
// limit of 4096 the 8192-byte buffer has room for the whole path, so the -1 comes from the system
// limit and not from the buffer size.
TEST_F(GstsTest, PathPastTheSystemLimitIsRefusedNotCut) {
  const std::string largo = inst_.data() + "/" + std::string(PATH_MAX, 'd');
  GSTS_SetPath(largo.c_str());
  char ruta[8192];
  EXPECT_EQ(GSTS_ListaFicheros('E', "P1", ruta, sizeof ruta), -1);
  EXPECT_FALSE(GSTS_PonPendiente("P1", 'E'));
  EXPECT_EQ(GSTS_RecuperaNSecuencia('E', "P1"), 0u);
}

// The number is kept as decimal text, with one file for each identifier and direction. Zero stands
// for "none": it is what a missing or unreadable number gives, and storing it leaves no file.
TEST_F(GstsTest, SequenceNumber) {
  EXPECT_EQ(GSTS_RecuperaNSecuencia('E', "P1"), 0u);
  GSTS_GuardaNSecuencia('E', "P1", 0);  // no file: nothing
  EXPECT_FALSE(FileExists(Tmp("P1E.nsec")));
  GSTS_GuardaNSecuencia('E', "P1", 7);
  EXPECT_EQ(ReadFile(Tmp("P1E.nsec")), "7");
  EXPECT_EQ(GSTS_RecuperaNSecuencia('E', "P1"), 7u);
  // The largest 32-bit unsigned value must survive the trip through text; a signed 32-bit
  // conversion would lose it.
  GSTS_GuardaNSecuencia('E', "P1", 4294967295u);
  EXPECT_EQ(GSTS_RecuperaNSecuencia('E', "P1"), 4294967295u);
  // The file exists this time, so storing zero has to delete it, where the first call had nothing
  // to do.
  GSTS_GuardaNSecuencia('E', "P1", 0);
  EXPECT_FALSE(FileExists(Tmp("P1E.nsec")));
  WriteFile(Tmp("P1R.nsec"), "abc");
  EXPECT_EQ(GSTS_RecuperaNSecuencia('R', "P1"), 0u);
}

// A relative path gets the QVN_ROOTBD prefix and an absolute one is written as it is. Each call
// replaces the request, so the file holds one line after every write. The variable is set and
// unset between calls, and each change must take effect at once.
TEST_F(GstsTest, RequestFile) {
  setenv("QVN_ROOTBD", "/bd", 1);
  EXPECT_TRUE(GSTS_CreaListaFicherosBD("P1", "a/b.txt"));
  EXPECT_EQ(ReadFile(Tmp("BD/P1.req")), "/bd/a/b.txt\n");
  EXPECT_TRUE(GSTS_CreaListaFicherosBD("P1", "/x/y.txt"));
  EXPECT_EQ(ReadFile(Tmp("BD/P1.req")), "/x/y.txt\n");
  unsetenv("QVN_ROOTBD");
  EXPECT_TRUE(GSTS_CreaListaFicherosBD("P1", "a/b.txt"));
  EXPECT_EQ(ReadFile(Tmp("BD/P1.req")), "a/b.txt\n");
  // A path that would add lines to the request file is refused, nothing written.
  for (const std::string& malo : {std::string("/x\n/etc/passwd"), std::string("/x\r"),
                                  std::string("/x\0/y", 5), std::string()}) {
    // P2 is used nowhere else in this test, so the missing P2.req afterwards proves that none of
    // these calls wrote.
    EXPECT_FALSE(GSTS_CreaListaFicherosBD("P2", malo));
  }
  EXPECT_FALSE(FileExists(Tmp("BD/P2.req")));
}

TEST_F(GstsTest, FileListAndDailyReportAtLevelZero) {
  const std::string informe = inst_.path("log");
  GSTS_Init(inst_.data().c_str(), informe.c_str(), 0);
  auto ok1 = Entrada("/in/a.txt");
  auto ok2 = Entrada("/in/a.txt");  // same path again
  // The 64 makes this a failed entry: it is left out of the count, the list and the report.
  auto fallo = Entrada("/in/mal.txt", 64);
  auto ok3 = Entrada("/in/b\nc.txt");
  std::string rel = Rel({ok1, fallo, ok2, ok3});
  rel += std::string(100, 'x');  // a partial tail is ignored
  WriteFile(Tmp("P1E.rel"), rel);
  // Four whole entries less the failed one give 3. The list has only two lines, because at level 0
  // a repeated path is listed once. The line feed inside the third name becomes '?', so one name
  // cannot pass for two.
  EXPECT_EQ(GSTS_CreaListaFicheros('E', Tmp("P1E.rel").c_str(), "P1", "L00000001", "R00000002", "APLIC1"), 3);
  EXPECT_EQ(ReadFile(Tmp("P1E.ficheros")), "/in/a.txt\n/in/b?c.txt\n");

  char fecha[24];
  LogTimeStamp(fecha, sizeof fecha);
  const std::string diario = informe + "/FicherosQuirven." + std::string(fecha, 8) + ".txt";
  const std::string lineas = ReadFile(diario);
  // The report, unlike the list, keeps both lines for a.txt. The back-reference \1 requires the
  // same first field on all the lines of one call.
  const std::regex forma(
      "([^,\n]+),E,P1,L00000001,R00000002,APLIC1,/in/a\\.txt,F,A,S,AES,000000000960\n"
      "\\1,E,P1,L00000001,R00000002,APLIC1,/in/a\\.txt,F,A,S,AES,000000000960\n"
      "\\1,E,P1,L00000001,R00000002,APLIC1,/in/b\\?c\\.txt,F,A,S,AES,000000000960\n");
  EXPECT_TRUE(std::regex_match(lineas, forma)) << lineas;

  // A second call appends to the day's report.
  EXPECT_EQ(GSTS_CreaListaFicheros('E', Tmp("P1E.rel").c_str(), "P1", "L", "R", "A"), 3);
  const std::string despues = ReadFile(diario);
  EXPECT_EQ(std::count(despues.begin(), despues.end(), '\n'), 6);
}

// A null report directory does not clear one set earlier, hence the new process. The second call
// names a missing .rel: it returns 0 and must empty the list, or /out/x from the first call would
// pass for a current result.
TEST_F(GstsTest, NoReportDirectoryWritesOnlyTheListAndMissingRelGivesEmptyList) {
  EN_PROCESO_NUEVO({
    GSTS_Init(inst_.data().c_str(), nullptr, 0);
    WriteFile(Tmp("P1R.rel"), Rel({Entrada("/out/x")}));
    EXPECT_EQ(GSTS_CreaListaFicheros('R', Tmp("P1R.rel").c_str(), "P1", "L", "R", "A"), 1);
    EXPECT_EQ(ReadFile(Tmp("P1R.ficheros")), "/out/x\n");
    EXPECT_EQ(GSTS_CreaListaFicheros('R', Tmp("no.rel").c_str(), "P1", "L", "R", "A"), 0);
    EXPECT_EQ(ReadFile(Tmp("P1R.ficheros")), "");
  });
}

// At level 1 repeated paths are not merged, so four entries give four list lines, each with extra
// fields. The last field is S for entries built with a third argument of 1. The three fields
// changed in s2 show only in the report, where S, D and N become N, N and S; its list line equals
// that of s1.
TEST_F(GstsTest, ExtendedFormsAtLevelOneAndAppendedDestinations) {
  const std::string informe = inst_.path("log");
  EN_PROCESO_NUEVO({
    GSTS_Init(inst_.data().c_str(), informe.c_str(), 1);
    GSTS_Init(inst_.data().c_str(), nullptr, 0);  // keeps the directory and the level
    auto a = Entrada("/in/a.txt");
    auto b = Entrada("/in/a.txt");
    auto s1 = Entrada("/dest/acum", 0, 1);
    auto s2 = Entrada("/dest/acum", 0, 1);
    s2.delimitador = 0;
    s2.firmado = 1;
    s2.comprimido = 0;
    WriteFile(Tmp("P1R.rel"), Rel({a, b, s1, s2}));
    EXPECT_EQ(GSTS_CreaListaFicheros('R', Tmp("P1R.rel").c_str(), "P1", "L", "R", "A"), 4);
    EXPECT_EQ(ReadFile(Tmp("P1R.ficheros")),
              "/in/a.txt,F,80,12,N\n/in/a.txt,F,80,12,N\n/dest/acum,F,80,12,S\n/dest/acum,F,80,12,S\n");
    char fecha[24];
    LogTimeStamp(fecha, sizeof fecha);
    const std::string lineas = ReadFile(informe + "/FicherosQuirven." + std::string(fecha, 8) + ".txt");
    const std::regex forma(
        "([^,\n]+),R,P1,L,R,A,/in/a\\.txt,F,A,S,AES,000000000960,D,E,N,a\\.txt,80,12,N\n"
        "\\1,R,P1,L,R,A,/in/a\\.txt,F,A,S,AES,000000000960,D,E,N,a\\.txt,80,12,N\n"
        "\\1,R,P1,L,R,A,/dest/acum,F,A,S,AES,000000000960,D,E,N,acum,80,12,S\n"
        "\\1,R,P1,L,R,A,/dest/acum,F,A,N,AES,000000000960,N,E,S,acum,80,12,S\n");
    EXPECT_TRUE(std::regex_match(lineas, forma)) << lineas;
  });
}

// Three entries for one destination still count as 3, though the list names it once; at level 1
// each would have its own line.
TEST_F(GstsTest, AppendedDestinationsGiveOneListLineAtLevelZero) {
  EN_PROCESO_NUEVO({
    GSTS_Init(inst_.data().c_str(), nullptr, 0);
    WriteFile(Tmp("P1R.rel"), Rel({Entrada("/d/x", 0, 1), Entrada("/d/x", 0, 1), Entrada("/d/x", 0, 1)}));
    EXPECT_EQ(GSTS_CreaListaFicheros('R', Tmp("P1R.rel").c_str(), "P1", "L", "R", "A"), 3);
    EXPECT_EQ(ReadFile(Tmp("P1R.ficheros")), "/d/x\n");
  });
}

TEST_F(GstsTest, BufferFileOfASessionIsRemovedThroughItsLink) {
  const std::string destino = Tmp("real.tmp");
  const std::string enlace = Tmp("enlace.tmp");
  // A small buffer, and a large one (sparse) whose space a thread of its own
  // releases: either way every name is gone when the call returns.
  for (const off_t tamano : {off_t{5}, off_t{64} << 20}) {
    SCOPED_TRACE(tamano);
    WriteFile(destino, "datos");
    // For 5 this changes nothing, as "datos" is five bytes long. For 64 << 20 it extends the file
    // to 64 MiB without writing data.
    ASSERT_EQ(truncate(destino.c_str(), tamano), 0);
    ASSERT_EQ(symlink(destino.c_str(), enlace.c_str()), 0);
    PSTS_BorraTampon(enlace);
    EXPECT_FALSE(FileExists(destino));
    struct stat st;
    // lstat looks at the link itself. A call that follows links would fail as soon as the target
    // was gone, even with the link still there.
    EXPECT_NE(lstat(enlace.c_str(), &st), 0);
    // The call above removed the target, so it is made again to try the same sizes by its direct
    // name.
    WriteFile(destino, "datos");
    ASSERT_EQ(truncate(destino.c_str(), tamano), 0);
    PSTS_BorraTampon(destino);
    EXPECT_FALSE(FileExists(destino));
  }
  PSTS_BorraTampon(Tmp("no_existe"));  // nothing to do
}

}  // namespace
