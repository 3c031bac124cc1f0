// Several processes and threads on one store: nothing lost, nothing torn,
// scans stable under concurrent modification.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"

// POSIX leaves the declaration of environ to the program. Lanzar passes it on, so the helper runs
// with the environment this process has at the time of the spawn.
extern char** environ;

namespace {

using qvn::test::BinPath;
using qvn::test::InstallationTest;

// Entero compares from this byte on; what lies before it may differ freely. It must stay below
// sizeof(Perfil_sesion), or Entero would have nothing to compare and pass every record.
constexpr size_t kDesdeGeneracion = 200;  // as in perfil_prueba

// Starts the helper with its standard output on a pipe; returns its pid.
pid_t Lanzar(const std::vector<std::string>& args, int* salida) {
  std::vector<std::string> a = args;
  // The program's path goes in before any pointer is taken: an insert after that could move the
  // strings and leave argv dangling.
  a.insert(a.begin(), BinPath("perfil_prueba"));
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  int p[2];
  if (pipe(p) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child writes to the pipe as descriptor 1 and drops the read end, which is for the parent.
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno, and leaves pid unspecified on failure,
  // hence the reset to -1. Callers check the pid before they use the descriptor.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, a read gets end of file once the child has ended;
  // otherwise EsperarListo would block forever on a helper that died early.
  close(p[1]);
  *salida = p[0];
  return pid;
}

// Waits for the helper's "listo" line.
bool EsperarListo(int fd) {
  char b[16];
  // A single read, so the word has to arrive in one piece. End of file, an error or fewer than 5
  // bytes all count as not ready.
  ssize_t n = read(fd, b, sizeof b);
  return n >= 5 && memcmp(b, "listo", 5) == 0;
}

// Reaps the child and folds its end into one number: the exit code, or 128 plus the signal
// (SIGKILL, 9, gives 137), or -1 when waitpid fails.
int Esperar(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// True when bytes kDesdeGeneracion.. all hold one generation.
bool Entero(const Perfil_sesion& r) {
  // Each byte is held against byte 200, so a record mixing two generations fails at the first byte
  // that differs. A record still zeroed from its creation passes.
  const auto* b = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = kDesdeGeneracion; i < sizeof r; ++i)
    if (b[i] != b[kDesdeGeneracion]) return false;
  return true;
}

class ConcurrenciaTest : public InstallationTest {};

TEST_F(ConcurrenciaTest, TwentyProcessesWritingFiftyRecordsEachLoseNone) {
  std::vector<std::pair<pid_t, int>> hijos;
  // All twenty are started before the first is waited for, so that their writes overlap.
  for (int p = 0; p < 20; ++p) {
    int fd;
    pid_t pid = Lanzar({"altas", std::string("P").append(std::to_string(p)).append("_"), "50"}, &fd);
    ASSERT_GT(pid, 0);
    hijos.emplace_back(pid, fd);
  }
  for (auto& [pid, fd] : hijos) {
    EXPECT_EQ(Esperar(pid), 0);
    // Closed only after the exit: a helper still writing to a pipe without a reader would get
    // SIGPIPE.
    close(fd);
  }
  int total = 0;
  uint64_t cursor = 0;
  Perfil_sesion r;
  while (BuscarSecPerfilSesion(&r, &cursor) == 0) ++total;
  // 20 helpers by 50 records. The scan also stops on an error, which would show here as a short
  // count; the lookups below then prove each name.
  EXPECT_EQ(total, 1000);
  for (int p = 0; p < 20; ++p)
    for (int k = 0; k < 50; ++k) {
      std::string n = std::string("P").append(std::to_string(p)).append("_").append(std::to_string(k));
      ASSERT_EQ(LeerPerfilSesion(n.c_str(), nullptr, &r), 0) << n;
      EXPECT_TRUE(Entero(r)) << n;
    }
}

TEST_F(ConcurrenciaTest, WriterKilledMidWayLeavesWholeRecords) {
  constexpr int kRegistros = 10;
  for (int k = 0; k < kRegistros; ++k) {
    Perfil_sesion r;
    memset(&r, 0, sizeof r);
    snprintf(r.sesion, sizeof r.sesion, "K%d", k);
    ASSERT_EQ(AnadirPerfilSesion(r.sesion, &r), 0);
  }
  // The fixed seed repeats the same delays in each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 azar(12345);
  for (int vuelta = 0; vuelta < 8; ++vuelta) {
    int fd;
    pid_t pid = Lanzar({"girar", std::to_string(kRegistros)}, &fd);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(EsperarListo(fd));
    // Between 1 and 31 ms after the helper reports ready, so the kill falls at varied points of
    // its work.
    usleep(1000 + azar() % 30000);
    kill(pid, SIGKILL);
    // 137 proves the helper was still running when killed; one that had finished would give its
    // exit code.
    EXPECT_EQ(Esperar(pid), 128 + SIGKILL);
    close(fd);
    for (int k = 0; k < kRegistros; ++k) {
      std::string n = std::string("K").append(std::to_string(k));
      Perfil_sesion r;
      ASSERT_EQ(LeerPerfilSesion(n.c_str(), nullptr, &r), 0) << n;
      // Either the old or the new generation is accepted, but never a mixture.
      EXPECT_TRUE(Entero(r)) << n << " vuelta " << vuelta;
    }
  }
  // The store still takes writes.
  Perfil_sesion r;
  memset(&r, 0, sizeof r);
  EXPECT_EQ(AnadirPerfilSesion("DESPUES", &r), 0);
}

TEST_F(ConcurrenciaTest, ScanWhileAnotherProcessModifiesSeesEachRecordOnce) {
  constexpr int kRegistros = 300;
  for (int k = 0; k < kRegistros; ++k) {
    Perfil_sesion r;
    memset(&r, 0, sizeof r);
    snprintf(r.sesion, sizeof r.sesion, "K%d", k);
    ASSERT_EQ(AnadirPerfilSesion(r.sesion, &r), 0);
  }
  int fd;
  pid_t pid = Lanzar({"modificar", std::to_string(kRegistros), "40"}, &fd);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(EsperarListo(fd));
  int pasadas = 0;
  do {
    std::map<std::string, int> vistos;
    uint64_t cursor = 0;
    Perfil_sesion r;
    while (BuscarSecPerfilSesion(&r, &cursor) == 0) {
      ++vistos[r.sesion];
      // Stretches a pass over 300 records to at least 15 ms, leaving time for the other process to
      // write in the middle of it.
      usleep(50);
    }
    // The size shows a skipped record, the counts below one returned twice.
    ASSERT_EQ(vistos.size(), static_cast<size_t>(kRegistros));
    for (auto& [n, veces] : vistos) ASSERT_EQ(veces, 1) << n;
    ++pasadas;
  } while (waitpid(pid, nullptr, WNOHANG) == 0);
  EXPECT_GE(pasadas, 1);
  close(fd);
}

TEST_F(ConcurrenciaTest, ThreadsShareTheStore) {
  std::vector<std::thread> hilos;
  // Each thread touches only its own element, so no lock is needed; the totals are read after the
  // joins.
  std::vector<int> fallos(8, 0), llenos(8, 0);
  for (int h = 0; h < 8; ++h)
    hilos.emplace_back([h, &fallos, &llenos] {
      for (int i = 0; i < 25; ++i) {
        RegistroFicheroG f;
        memset(&f, 0, sizeof f);
        f.tipo = 'F';
        snprintf(f.nombre_fichero, sizeof f.nombre_fichero, "h%d_%d", h, i);
        int rc = AnadirFicheroZOP("COMUN", &f);
        // A full list is an expected answer here and is counted apart from real failures.
        if (rc == PERFIL_EXISTE) ++llenos[h];
        else if (rc != 0) ++fallos[h];
        RegistroPerfilG g;
        memset(&g, 0, sizeof g);
        std::string n = std::string("G").append(std::to_string(h)).append("_").append(std::to_string(i));
        if (AnadirPerfilSesionZOP('P', n.c_str(), &g) != 0) ++fallos[h];
      }
    });
  for (auto& h : hilos) h.join();
  for (int f : fallos) EXPECT_EQ(f, 0);
  // 200 entries were asked for and only 100 numbers exist: exactly 100 are
  // stored, numbered 1 to 100, and the other 100 were told the list is full.
  int rechazadas = 0;
  for (int l : llenos) rechazadas += l;
  EXPECT_EQ(rechazadas, 100);
  EXPECT_EQ(GetNumOfFiles("COMUN"), 100);
  unsigned long n = 0, esperado = 1;
  RegistroFicheroG f;
  while (LeerFicheroZOP("COMUN", &n, &f) == 0) EXPECT_EQ(strtoul(f.orden_fichero, nullptr, 10), esperado++);
  EXPECT_EQ(esperado, 101u);
  // The profiles have no such limit: 8 threads by 25 distinct names must all be there.
  uint64_t cursor = 0;
  RegistroPerfilG g;
  int perfiles = 0;
  while (BuscarSecPerfilSesionZOP(&g, &cursor) == 0) ++perfiles;
  EXPECT_EQ(perfiles, 200);
}

}  // namespace
