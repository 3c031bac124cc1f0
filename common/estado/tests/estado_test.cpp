/*
 * Exercises the state records of presentations from both sides: RegistroEstado writes and reads
 * the ".sts" files, and the BD_ functions answer queries from the same files. Most cases write a
 * record into the installation's tmp directory, then compare the raw bytes or read them back
 * through one of the two routes. The query side keeps its directory and log as process-wide state,
 * so the fixture resets both after each test.
 */
#include "common/estado/estado.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class Estado : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { dir_ = inst_.path("tmp"); }
  void TearDown() override {
    // Forgets the directory given to BD_SetServidor; otherwise the next test would query a
    // directory of this one.
    BD_EndServidor();
    ELogClose();
  }
  std::string LogPath() const { return inst_.path("log/bd.log"); }
  std::string dir_;
};

// The 84 bytes the writer must produce.
std::string Golden(char dir, const std::string& id, const std::string& state, const std::string& ts) {
  // Fixed layout padded with zeros: direction at 0, identifier at 1 to 27, state at 28 to 59,
  // stamp from 60. The replacements overwrite in place and do not cut, so callers must pass texts
  // already cut to 26 and 31 characters to leave each terminator.
  std::string rec(84, '\0');
  rec[0] = dir;
  rec.replace(1, id.size(), id);
  rec.replace(28, state.size(), state);
  rec.replace(60, ts.size(), ts);
  return rec;
}

TEST_F(Estado, WritesTheRecordBytesWithAUtcStamp) {
  // Local time one hour ahead of UTC: the stamp must still be UTC.
  setenv("TZ", "XXX-1", 1);
  tzset();
  // The stamp is taken in the constructor, so these two readings bracket it, and the loop below
  // accepts any second between them in case the clock ticks.
  time_t before = time(nullptr);
  RegistroEstado reg("PRESEMI01", 'E', "CARGADA");
  time_t after = time(nullptr);
  EXPECT_TRUE(reg.EscribirRegistro(&dir_));
  const std::string ts = reg.GetTimestamp();
  ASSERT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << ts;
  bool utc = false;
  for (time_t t = before; t <= after; ++t) {
    struct tm g;
    gmtime_r(&t, &g);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &g);
    utc = utc || ts == buf;
  }
  EXPECT_TRUE(utc) << ts;
  EXPECT_EQ(ReadFile(dir_ + "/PRESEMI01E.sts"), Golden('E', "PRESEMI01", "CARGADA", ts));
  // Rewritten in place through a renamed temporary: no other file is left.
  RegistroEstado next("PRESEMI01", 'E', "TRANSMITIENDO");
  next.EscribirRegistro(&dir_);
  EXPECT_EQ(ReadFile(dir_ + "/PRESEMI01E.sts"), Golden('E', "PRESEMI01", "TRANSMITIENDO", next.GetTimestamp()));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  // The zone is process-wide; later tests must not inherit the shifted one.
  unsetenv("TZ");
  tzset();
}

// Each place has its own limit. The file name carries all 30 characters of the identifier, the
// record keeps 26 of them and 31 of the state, and the query structure keeps 23 of the state.
TEST_F(Estado, LongTextsAreCut) {
  const std::string id(30, 'P');
  const std::string state(40, 'S');
  RegistroEstado reg(id, 'R', state);
  reg.EscribirRegistro(&dir_);
  const std::string file = ReadFile(dir_ + "/" + id + "R.sts");
  EXPECT_EQ(file, Golden('R', std::string(26, 'P'), std::string(31, 'S'), reg.GetTimestamp()));
  RegistroEstado back(id);
  back.SetSentido('R');
  ASSERT_TRUE(back.LeerRegistro(&dir_));
  EXPECT_EQ(back.GetEstado(), std::string(31, 'S'));
  BD_SetServidor(dir_.c_str());
  DatosEstado r;
  // Fills the structure with nonzero bytes, so a terminator the query failed to write could not
  // pass unnoticed.
  memset(&r, 0x7F, sizeof r);
  EXPECT_EQ(BD_ConsultaEstado(id.c_str(), nullptr, &r), 1);
  // Compares all 24 bytes of the field, terminator included, which a C string comparison would not
  // pin down.
  EXPECT_EQ(std::string(r.estado, 24), std::string(23, 'S') + '\0');
  EXPECT_STREQ(r.timestamp, reg.GetTimestamp().c_str());
}

TEST_F(Estado, ReadsBackAndTreatsMissingOrShortFilesAsNotFound) {
  RegistroEstado w("PRES", 'E', "TRANSMITIDA");
  w.EscribirRegistro(&dir_);
  RegistroEstado r("PRES");
  r.SetSentido('E');
  ASSERT_TRUE(r.LeerRegistro(&dir_));
  EXPECT_EQ(r.GetEstado(), "TRANSMITIDA");
  EXPECT_EQ(r.GetTimestamp(), w.GetTimestamp());
  EXPECT_EQ(r.GetSentido(), 'E');

  RegistroEstado missing("PRES");
  missing.SetSentido('R');
  EXPECT_FALSE(missing.LeerRegistro(&dir_));
  EXPECT_EQ(missing.GetEstado(), "");

  // The explicit length keeps the embedded zeros: 9 bytes, well short of the 84 of a full record,
  // with a valid direction and identifier at the start.
  WriteFile(dir_ + "/CORTOE.sts", std::string("ECORTO\0\0\0", 9));
  RegistroEstado shortrec("CORTO");
  shortrec.SetSentido('E');
  EXPECT_FALSE(shortrec.LeerRegistro(&dir_));
  EXPECT_EQ(shortrec.GetEstado(), "");
}

TEST_F(Estado, RefusesBadRecordsAndReportsUnwritableFiles) {
  // Catches only std::logic_error; an exception of another family escapes and fails the test, so
  // the type is checked along with the text.
  auto message = [](auto&& op) -> std::string {
    try {
      op();
    } catch (const std::logic_error& e) {
      return e.what();
    }
    return "no exception";
  };
  RegistroEstado ok("PRES", 'E', "INICIO");
  EXPECT_EQ(message([&] { ok.EscribirRegistro(nullptr); }), "Servidor nulo");
  EXPECT_EQ(message([&] { ok.LeerRegistro(nullptr); }), "Servidor nulo");
  // The identifier becomes part of a file name, so an empty one, a dot name or one with a slash
  // must be refused before any path is built from it.
  for (const char* id : {"", ".", "..", "../x", "a/b"}) {
    RegistroEstado bad(id, 'E', "INICIO");
    EXPECT_EQ(message([&] { bad.EscribirRegistro(&dir_); }), "Presentacion invalida") << id;
    EXPECT_EQ(message([&] { bad.LeerRegistro(&dir_); }), "Presentacion invalida") << id;
  }
  RegistroEstado nodir("PRES", 'X', "INICIO");
  EXPECT_EQ(message([&] { nodir.EscribirRegistro(&dir_); }), "Presentacion invalida");
  // No direction was set, and that is refused just like the unknown 'X' above.
  RegistroEstado unset("PRES");
  EXPECT_EQ(message([&] { unset.LeerRegistro(&dir_); }), "Presentacion invalida");

  std::string missing_dir = inst_.path("no/such");
  // A failed write reports the path of the final file, not that of the temporary.
  EXPECT_EQ(message([&] { ok.EscribirRegistro(&missing_dir); }), missing_dir + "/PRESE.sts");
  // A state file that exists but cannot be read.
  mkdir((dir_ + "/DIRE.sts").c_str(), 0755);
  RegistroEstado dirrec("DIR");
  dirrec.SetSentido('E');
  EXPECT_EQ(message([&] { dirrec.LeerRegistro(&dir_); }), dir_ + "/DIRE.sts: no es un fichero regular: directorio");
  // A FIFO in its place is refused at once, never waited on (no writer
  // comes).
  ASSERT_EQ(mkfifo((dir_ + "/FIFOE.sts").c_str(), 0640), 0);
  RegistroEstado fifo("FIFO");
  fifo.SetSentido('E');
  EXPECT_EQ(message([&] { fifo.LeerRegistro(&dir_); }), dir_ + "/FIFOE.sts: no es un fichero regular: FIFO");
}

TEST_F(Estado, QueryBothDirections) {
  ELogOpen(2, LogPath().c_str());
  BD_SetServidor(dir_.c_str());
  RegistroEstado w("PRESQ", 'E', "FINALIZADA");
  w.EscribirRegistro(&dir_);
  DatosEstado e, r;
  memset(&e, 0x7F, sizeof e);
  memset(&r, 0x7F, sizeof r);
  EXPECT_EQ(BD_ConsultaEstado("PRESQ", &e, &r), 1);
  EXPECT_STREQ(e.estado, "FINALIZADA");
  EXPECT_STREQ(e.timestamp, w.GetTimestamp().c_str());
  // A direction without a file still counts as a successful query: its structure comes back all
  // zeros. The comparison also fixes the structure's size at 48 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r), sizeof r), std::string(48, '\0'));
  EXPECT_NE(ReadFile(LogPath()).find("[BDConsultaEstado][RPRESQ]:no existe\n"), std::string::npos);
  // Either output may be null, even both at once.
  EXPECT_EQ(BD_ConsultaEstado("PRESQ", nullptr, nullptr), 1);

  // An empty identifier stops the query with a level-1 line.
  EXPECT_EQ(BD_ConsultaEstado("", &e, nullptr), 0);
  EXPECT_NE(ReadFile(LogPath()).find("[BDConsultaEstado][]:Presentacion invalida\n"), std::string::npos);
  EXPECT_EQ(BD_ConsultaEstado_CL("PRESQ", nullptr, nullptr), 0);
  EXPECT_NE(ReadFile(LogPath()).find("[BDConsultaEstado]: no Quirven-CL\n"), std::string::npos);
}

// The record exists only in tmp. While the query points at log it must return 1 with an empty
// state; after BD_EndServidor the same query must find "RECIBIENDO". The child exits 0 only if
// both hold.
TEST_F(Estado, DefaultDirectoryAfterEnd) {
  // The default is the data directory's tmp; a child process reads its own
  // environment record.
  EXPECT_EXIT(
      {
        RegistroEstado w("PRESD", 'R', "RECIBIENDO");
        std::string tmp = inst_.path("tmp");
        w.EscribirRegistro(&tmp);
        std::string other = inst_.path("log");
        BD_SetServidor(other.c_str());
        DatosEstado r;
        int found_other = BD_ConsultaEstado("PRESD", nullptr, &r) == 1 && r.estado[0] == '\0';
        BD_EndServidor();
        int found_default = BD_ConsultaEstado("PRESD", nullptr, &r) == 1 && strcmp(r.estado, "RECIBIENDO") == 0;
        _exit(found_other && found_default ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The test neither flushes nor closes `f` before reading the file, so the log line must have
// reached it by the time the query returns.
TEST_F(Estado, SetLogHandsTheDescriptorOver) {
  FILE* f = fopen(LogPath().c_str(), "a");
  LogDesc d = {2, f};
  EXPECT_EQ(BD_SetLog(&d), 1);
  BD_SetServidor(dir_.c_str());
  DatosEstado e;
  BD_ConsultaEstado("NADA", &e, nullptr);
  EXPECT_NE(ReadFile(LogPath()).find("[BDConsultaEstado][ENADA]:no existe\n"), std::string::npos);
}

}  // namespace
