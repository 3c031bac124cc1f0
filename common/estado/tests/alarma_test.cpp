#include "common/estado/alarma.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/estado/texto_log.h"
#include "common/testkit/testkit.h"
#include "common/testkit/textos_hostiles.h"

extern char** environ;

namespace {

using qvn::test::ReadFile;
using qvn::test::StderrCapture;

const std::string kHead = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} )";

class Alarma : public qvn::test::InstallationTest {
 protected:
  void TearDown() override {
    ELogClose();
    ambito = nullptr;
  }
  std::string LogPath() const { return inst_.path("log/test.log"); }
  std::string Log() const { return ReadFile(LogPath()); }
};

TEST_F(Alarma, LineFormatWithScopeForOneLine) {
  // Local time one hour ahead of UTC: the head must show local time.
  setenv("TZ", "XXX-1", 1);
  tzset();
  ELogOpen(1, LogPath().c_str());
  // The bounds come from the clock the head is written from: time() reads
  // a coarser clock, which may still show the previous second.
  const auto segundos = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before = segundos();
  ambito = "carga";
  LogInfo(1, "mensaje %d\n", 7);
  LogInfo(1, "sin etiqueta\n");
  time_t after = segundos();
  const std::string log = Log();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, std::regex(R"((\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)\.\d{3} \[carga\] mensaje 7\n)" +
                                                 kHead + "sin etiqueta\n")))
      << log;
  bool matches_local = false;
  for (time_t t = before; t <= after; ++t) {
    struct tm lt;
    localtime_r(&t, &lt);
    char buf[64];
    strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &lt);
    if (m[1] == buf) matches_local = true;
  }
  EXPECT_TRUE(matches_local) << m[1];
  EXPECT_EQ(ambito, nullptr);
  unsetenv("TZ");
  tzset();
}

TEST_F(Alarma, LevelRules) {
  ambito = "carga";
  LogInfo(1, "apagado\n");  // level 0: nothing written, scope stays
  EXPECT_STREQ(ambito, "carga");
  EXPECT_FALSE(LogActivo(0));
  ELogOpen(2, LogPath().c_str());
  EXPECT_TRUE(LogActivo(0));
  EXPECT_TRUE(LogActivo(2));
  EXPECT_FALSE(LogActivo(3));
  LogInfo(3, "fino\n");
  EXPECT_STREQ(ambito, "carga");
  LogInfo(2, "detalle\n");
  LogInfo(0, "siempre\n");
  LogInfo(1, "normal\n");
  EXPECT_TRUE(std::regex_match(Log(), std::regex(kHead + R"(\[carga\] detalle\n)" + kHead + "siempre\n" + kHead +
                                                 "normal\n")))
      << Log();
}

TEST_F(Alarma, AlarmAlwaysReachesTheErrorStream) {
  StderrCapture cap(inst_.path("log/err.txt"));
  ambito = "tampfich";
  errno = ENOENT;
  _Alarma(0, "fallo %s", "open");
  errno = 0;
  _Alarma(0, "sin errno");
  errno = ENOENT;
  _Alarma(1, "bandera uno");
  const std::string err = cap.Stop();
  EXPECT_TRUE(std::regex_match(err, std::regex(kHead + R"(\[tampfich\] fallo open\n\terrno = 2\. )" +
                                               std::string(strerror(ENOENT)) + "\n" + kHead + "sin errno\n" +
                                               kHead + "bandera uno\n")))
      << err;
  EXPECT_EQ(ambito, nullptr);
}

// Outside text in a line: its control bytes are blanks, in the log, on the
// error stream and in the copy file; the formats' line feeds and tabs stay.
TEST_F(Alarma, ControlBytesOfTheArgumentsAreBlanked) {
  const std::string copia = inst_.path("log/copia.txt");
  qvn::test::WriteFile(copia, "");
  AlarmaCopia(copia.c_str(), "conv");
  ELogOpen(1, LogPath().c_str());
  const char* malo = "A\x1b[2J\r\a\x7f\x01Z";
  StderrCapture cap(inst_.path("log/err.txt"));
  LogInfo(1, "uno [%s]\n\tdos\n", malo);
  _Alarma(1, "alarma [%s]", malo);
  const std::string err = cap.Stop();
  AlarmaCopia(nullptr, nullptr);
  EXPECT_TRUE(std::regex_match(Log(), std::regex(kHead + R"(uno \[A \[2J    Z\]\n\tdos\n)"))) << Log();
  EXPECT_TRUE(std::regex_match(err, std::regex(kHead + R"(alarma \[A \[2J    Z\]\n)"))) << err;
  EXPECT_NE(ReadFile(copia).find("[conv] alarma [A [2J    Z]\n"), std::string::npos) << ReadFile(copia);
}

// Each hostile text as an argument of a laid-out line, of a line of its
// own and of an alarm: every line of the log, of the error
// stream and of the copy file is one line of the caller's making, with no
// raw control byte but the format's line feeds and tab.
TEST_F(Alarma, HostileArgumentsNeitherForgeLinesNorReachTheFilesRaw) {
  const std::string copia = inst_.path("log/copia.txt");
  qvn::test::WriteFile(copia, "");
  AlarmaCopia(copia.c_str(), "conv");
  ELogOpen(1, LogPath().c_str());
  StderrCapture cap(inst_.path("log/err.txt"));
  for (const auto& h : qvn::test::TextosHostiles()) {
    LogInfo(1, "uno [%s]\n\tdos %c\n", h.texto.c_str(), h.texto[3]);
    LogInfo(1, "%s\n", h.texto.c_str());
    _Alarma(1, "alarma [%.*s]", static_cast<int>(h.texto.size()), h.texto.c_str());
  }
  const std::string err = cap.Stop();
  AlarmaCopia(nullptr, nullptr);
  const size_t n = qvn::test::TextosHostiles().size();
  const struct {
    const char* que;
    std::string texto;
    size_t lineas;
  } ficheros[] = {{"log", Log(), 3 * n}, {"error", err, n}, {"copia", ReadFile(copia), n}};
  for (const auto& f : ficheros) {
    EXPECT_EQ(qvn::test::ControlCrudo(f.texto, "\n\t"), std::string::npos) << f.que << ": " << f.texto;
    const auto lineas = qvn::test::Lineas(f.texto);
    ASSERT_EQ(lineas.size(), f.lineas) << f.que << ": " << f.texto;
    for (const auto& l : lineas) {
      // A line is either the format's second line or one holding the
      // text's start: never a line the text began.
      EXPECT_TRUE(l.rfind("\tdos ", 0) == 0 || l.find("ini") != std::string::npos) << f.que << ": " << l;
    }
  }
}

// Besides blanking what arguments bring, the log's formatter writes every
// conversion as vsnprintf does.
std::string Formatea(const char* formato, ...) {
  va_list ap;
  va_start(ap, formato);
  std::string r = FormatoLog(formato, ap);
  va_end(ap);
  return r;
}

TEST(FormatoLog, ConversionsAsVsnprintfAndArgumentsBlanked) {
  int64_t grande = -1234567890123LL;
  const std::string p = [] {
    char b[32];
    std::snprintf(b, sizeof b, "%p", static_cast<void*>(nullptr));
    return std::string(b);
  }();
  const struct {
    std::string obtenido, esperado;
  } casos[] = {
      {Formatea("%d|%5i|%-3u|%03x|%X|%o", -7, 42, 9u, 10u, 255u, 8u), "-7|   42|9  |00a|FF|10"},
      {Formatea("%ld|%lld|%lu|%zu|%hhd|%hd", -5L, static_cast<long long>(grande), 6UL, static_cast<size_t>(11),
                300, 70000),
       "-5|-1234567890123|6|11|44|4464"},
      {Formatea("%.2f|%8.3e|%g|%Lf", 3.14159, 1234.5, 0.5, 2.0L), "3.14|1.234e+03|0.5|2.000000"},
      {Formatea("%*d|%-*s|%.*s|%*.*s", 4, 7, 3, "a", 2, "abcdef", 5, 2, "xyz"), "   7|a  |ab|   xy"},
      {Formatea("%c%c|%%|%p", 'o', 'k', static_cast<void*>(nullptr)), "ok|%|" + p},
      {Formatea("[%-6.4s]", "ab\ncd\x9b"), "[ab c  ]"},
      // The format's own line feeds stay; an argument's go, but for one
      // that ends the whole text.
      {Formatea("a\n\tb %s\n", "x\ny"), "a\n\tb x y\n"},
      {Formatea("%s", "x\ny\n"), "x y\n"},
      {Formatea("%s %s", "x\n", "y\n"), "x  y\n"},
      {Formatea("%c|%s", '\n', "\x1b[2J\x9d\x07"), " | [2J  "},
      {Formatea("sin cierre %", 1), "sin cierre %"},
      {Formatea("%s|%300d", std::string(300, 'x').c_str(), 5),
       std::string(300, 'x') + "|" + std::string(299, ' ') + "5"},
  };
  for (const auto& c : casos) EXPECT_EQ(c.obtenido, c.esperado);
}

TEST_F(Alarma, DumpLayout) {
  ELogOpen(1, LogPath().c_str());
  std::vector<unsigned char> b41(41, 'a');
  b41[0] = 0x00;
  b41[1] = 0xFF;
  b41[2] = '-';
  b41[3] = 'Z';
  b41[4] = '7';
  LogDump(1, "t41", b41.data(), 41);
  EXPECT_EQ(Log(), "DUMP[t41-41]:\n00FF2D Z 7" + [] {
    std::string s;
    for (int i = 5; i < 41; ++i) s += " a";
    return s;
  }() + "\n\n");
  ELogClose();
  unlink(LogPath().c_str());

  ELogOpen(1, LogPath().c_str());
  std::vector<unsigned char> b100(100, 0x01);
  LogDump(1, "t100", b100.data(), 100);
  std::string items41, items40, items19;
  for (int i = 0; i < 41; ++i) items41 += "01";
  for (int i = 0; i < 40; ++i) items40 += "01";
  for (int i = 0; i < 19; ++i) items19 += "01";
  EXPECT_EQ(Log(), "DUMP[t100-100]:\n" + items41 + "\n" + items40 + "\n" + items19 + "\n");
  ELogClose();
  unlink(LogPath().c_str());

  ELogOpen(1, LogPath().c_str());
  LogDump(1, "largo", b100.data(), 40000);  // negative as 16 bits: no bytes
  LogDump(2, "nivel", b100.data(), 4);      // above the level: nothing
  EXPECT_EQ(Log(), "DUMP[largo--25536]:\n\n");
}

TEST_F(Alarma, DescriptorOperations) {
  LogDesc bad = {2, nullptr};
  EXPECT_EQ(ELogSet(&bad), 0);
  EXPECT_EQ(ELogFileno(), 0);
  LogDesc* d = ELogOpen(2, LogPath().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->level, 2u);
  EXPECT_GT(ELogFileno(), 2);
  EXPECT_EQ(ELogSet(&bad), 0);  // refused: nothing changes
  EXPECT_EQ(d->level, 2u);
  FILE* fp = d->fp;
  LogDesc off = {0, nullptr};
  EXPECT_EQ(ELogSet(&off), 1);  // logging off
  LogInfo(1, "nada\n");
  EXPECT_EQ(ELogFileno(), 0);
  LogDesc on = {1, fp};
  EXPECT_EQ(ELogSet(&on), 1);
  LogInfo(1, "de nuevo\n");
  EXPECT_TRUE(std::regex_match(Log(), std::regex(kHead + "de nuevo\n"))) << Log();
  ELogClose();
  // A path that cannot be opened falls back to the error stream; level 0
  // changes nothing.
  EXPECT_EQ(ELogOpen(1, inst_.path("no/such/dir/x.log").c_str())->fp, stderr);
  EXPECT_EQ(ELogFileno(), 2);
  EXPECT_EQ(ELogOpen(0, LogPath().c_str())->fp, stderr);
}

TEST_F(Alarma, ThreadsWriteWholeLinesAndScopesStayInTheirThread) {
  ELogOpen(1, LogPath().c_str());
  ambito = "principal";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) ambito = "hilo";
        LogInfo(1, "hilo %d linea %d %s\n", t, i, std::string(100, 'x').c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_STREQ(ambito, "principal");
  const std::string log = Log();
  const std::regex line(kHead + R"((\[hilo\] )?hilo \d linea \d+ x{100})");
  size_t count = 0, start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string l = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    // Even lines of a thread carry its scope, odd ones do not.
    std::smatch m;
    std::regex_search(l, m, std::regex(R"(linea (\d+))"));
    EXPECT_EQ(l.find("[hilo]") != std::string::npos, std::stoi(m[1]) % 2 == 0) << l;
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 1600u);
}

TEST_F(Alarma, SignalSwitchesTheLevelInProcess) {
  ASSERT_NE(ELogInstallHook(SIGUSR2), SIG_ERR);
  LogDesc* d = ELogOpen(1, LogPath().c_str());
  LogInfo(2, "oculta\n");
  raise(SIGUSR2);
  EXPECT_EQ(d->level, 2u);
  LogInfo(2, "visible\n");
  raise(SIGUSR2);  // the handler stays installed
  EXPECT_EQ(d->level, 1u);
  // A caller that asks before formatting writes the switch line as LogInfo would.
  EXPECT_FALSE(LogActivo(2));
  ELogOpen(3, nullptr);
  raise(SIGUSR2);  // any other level stays
  EXPECT_EQ(d->level, 3u);
  LogInfo(3, "fina\n");
  EXPECT_TRUE(std::regex_match(Log(), std::regex(kHead + R"(\[LOG\]\[SIG12\]:Traza On\n)" + kHead + "visible\n" +
                                                 kHead + R"(\[LOG\]\[SIG12\]:Traza Off\n)" + kHead +
                                                 R"(\[LOG\]\[SIG12\]:Traza Off\n)" + kHead + "fina\n")))
      << Log();
}

TEST_F(Alarma, SignalFromAnotherProcessSwitchesARunningProgram) {
  const std::string bin = qvn::test::BinPath("alarma_hook_child");
  const std::string err_path = inst_.path("log/child.err");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  char buf[16] = {};
  ASSERT_EQ(read(out[0], buf, 6), 6);  // "listo\n": the switch is installed
  EXPECT_STREQ(buf, "listo\n");
  kill(pid, SIGUSR2);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = ReadFile(err_path);
  EXPECT_TRUE(std::regex_match(err, std::regex(kHead + R"(\[LOG\]\[SIG12\]:Traza On\n)" + kHead + "despues\n")))
      << err;
}

}  // namespace
