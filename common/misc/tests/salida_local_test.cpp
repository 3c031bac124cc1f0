// Latin-1 texts written for a UTF-8 locale: each Latin-1 byte becomes its
// UTF-8 form, valid UTF-8 passes unchanged, a sequence cut at the end of a
// piece waits for the next one. Only a terminal gets the conversion: a pipe
// gets the program's bytes. Deciding it leaves the process's ctype "C".
#include "common/misc/salida_local.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/locale_latin1.h"
#include "common/testkit/testkit.h"

namespace {

TEST(SalidaLocal, Latin1BecomesUtf8AndUtf8StaysAsItIs) {
  const struct {
    std::string entrada, salida;
  } casos[] = {
      {"", ""},
      {"Resultado correcto\n", "Resultado correcto\n"},
      {"confirmaci\xF3n", "confirmaci\xC3\xB3n"},
      {"Tama\xF1o m\xE1x.", "Tama\xC3\xB1o m\xC3\xA1x."},
      {"n\xBA y \xFF", "n\xC2\xBA y \xC3\xBF"},
      // Already UTF-8 (a path typed on a UTF-8 terminal, echoed): unchanged.
      {"/srv/a\xC3\xB1o/x", "/srv/a\xC3\xB1o/x"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Both in one line.
      {"a\xC3\xB1o y a\xF1o", "a\xC3\xB1o y a\xC3\xB1o"},
      // Not UTF-8: overlong forms, surrogates, past U+10FFFF, a lone
      // continuation byte, a lead byte followed by ASCII.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
      {"\x80", "\xC2\x80"},
      {"\xC3x", "\xC3\x83x"},
      // Cut at the end, with nothing to follow: Latin-1.
      {"fin \xE2\x82", "fin \xC3\xA2\xC2\x82"},
  };
  for (const auto& c : casos) EXPECT_EQ(Latin1AUtf8(c.entrada), c.salida) << c.entrada;
}

TEST(SalidaLocal, ASequenceCutBetweenPiecesIsJoined) {
  std::string pendiente;
  EXPECT_EQ(Latin1AUtf8("precio: \xE2\x82", &pendiente), "precio: ");
  EXPECT_EQ(pendiente, "\xE2\x82");
  std::string siguiente = pendiente + "\xAC y m\xE1s";
  pendiente.clear();
  EXPECT_EQ(Latin1AUtf8(siguiente, &pendiente), "\xE2\x82\xAC y m\xC3\xA1s");
  EXPECT_EQ(pendiente, "");
  // A Latin-1 byte that could begin a sequence is held only while the
  // piece ends there; what follows decides.
  EXPECT_EQ(Latin1AUtf8("a\xF3", &pendiente), "a");
  siguiente = pendiente + "n";
  pendiente.clear();
  EXPECT_EQ(Latin1AUtf8(siguiente, &pendiente), "\xC3\xB3n");
}

// Everything readable on `fd` until its writer has gone (EOF, or EIO on a
// pty's master once the child has ended).
std::string LeeHastaFin(int fd) {
  std::string r;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  return r;
}

std::string SinRetornos(std::string s) {
  std::string r;
  for (char c : s)
    if (c != '\r') r.push_back(c);
  return r;
}

// What a child on a pseudo-terminal left: the bytes of the pipe whose
// write end it was given, those its terminal got, and its exit status.
struct EnTerminal {
  std::string tubo, terminal;
  int estado = -1;
};

// Runs `hijo` (given the pipe's write end; it must _exit) in a child on a
// pseudo-terminal, and reads both ends until the child has gone.
template <typename F>
EnTerminal CorreEnTerminal(F hijo) {
  EnTerminal r;
  int tubo[2];
  if (pipe(tubo) != 0) return r;
  int maestro = -1;
  const pid_t pid = forkpty(&maestro, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close(tubo[0]);
    hijo(tubo[1]);
    _exit(3);
  }
  close(tubo[1]);
  if (pid < 0) {
    close(tubo[0]);
    return r;
  }
  r.tubo = LeeHastaFin(tubo[0]);
  r.terminal = SinRetornos(LeeHastaFin(maestro));
  close(tubo[0]);
  close(maestro);
  if (waitpid(pid, &r.estado, 0) != pid) r.estado = -1;
  return r;
}

// A child on a pseudo-terminal under a UTF-8 locale, one of its standard
// streams sent to a pipe instead: the terminal gets UTF-8, the pipe the
// Latin-1 bytes as written.
TEST(SalidaLocal, OnlyATerminalIsConverted) {
  const struct {
    int a_tubo;  // the descriptor sent to the pipe
  } casos[] = {{1}, {2}};
  for (const auto& c : casos) {
    const EnTerminal r = CorreEnTerminal([&](int tubo) {
      dup2(tubo, c.a_tubo);
      close(tubo);
      setenv("LC_ALL", "C.UTF-8", 1);
      SalidaEnLocale();
      std::fputs("salida a\xF1o\n", stdout);
      std::fputs("error confirmaci\xF3n\n", stderr);
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(r.estado) && WEXITSTATUS(r.estado) == 0);
    if (c.a_tubo == 1) {
      EXPECT_EQ(r.tubo, "salida a\xF1o\n");
      EXPECT_EQ(r.terminal, "error confirmaci\xC3\xB3n\n");
    } else {
      EXPECT_EQ(r.tubo, "error confirmaci\xF3n\n");
      EXPECT_EQ(r.terminal, "salida a\xC3\xB1o\n");
    }
  }
}

// A child on a pseudo-terminal under a UTF-8 locale and under an 8-bit one
// (where 0xE9 is a letter whose upper case is 0xC9): after SalidaEnLocale
// its ctype is still "C", so it classifies and upper-cases as it does with
// its output in a file; its terminal gets UTF-8 under the UTF-8 locale only.
TEST(SalidaLocal, OnATerminalTheCtypeStaysC) {
  qvn::test::Installation inst;
  const qvn::test::LocaleLatin1 latin1(inst.path("locale"));
  const struct {
    std::vector<std::string> entorno;
    std::string en_terminal;
  } casos[] = {
      {{"LC_ALL=C.UTF-8"}, "a\xC3\xB1o\n"},
      {latin1.Entorno(), "a\xF1o\n"},
  };
  for (const auto& c : casos) {
    if (&c != &casos[0] && !latin1.motivo().empty()) GTEST_SKIP() << latin1.motivo();
    const EnTerminal r = CorreEnTerminal([&](int tubo) {
      for (const std::string& e : c.entorno) putenv(strdup(e.c_str()));
      SalidaEnLocale();
      const char* ctype = std::setlocale(LC_CTYPE, nullptr);
      char informe[128];
      const int n = std::snprintf(informe, sizeof informe, "%s %X %d", ctype != nullptr ? ctype : "?",
                                  std::toupper(0xE9), std::isalpha(0xE9) != 0);
      if (write(tubo, informe, static_cast<size_t>(n)) != n) _exit(2);
      std::fputs("a\xF1o\n", stdout);
      std::fflush(stdout);
      _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(r.estado) && WEXITSTATUS(r.estado) == 0);
    EXPECT_EQ(r.tubo, "C E9 0") << c.entorno.back();
    EXPECT_EQ(r.terminal, c.en_terminal) << c.entorno.back();
  }
}

}  // namespace
