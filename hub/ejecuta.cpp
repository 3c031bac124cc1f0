/*
 * Runs one shell command line in its own process group and gathers its standard output through a
 * pipe. EjecutaComando makes the pipe, Lanza spawns the shell on its write end, and the parent
 * then alternates EsperaPoll and read until the output ends or a limit is hit. One deadline, fixed
 * right after the spawn, bounds both the reading and the wait for the shell to exit. The result is
 * the raw status from waitpid, not an exit code.
 */
#include "hub/ejecuta.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/estado/alarma.h"

extern char** environ;

namespace {

using Reloj = std::chrono::steady_clock;

// Milliseconds left until `fin`, for poll.
int Resto(Reloj::time_point fin) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now()).count();
  if (ms <= 0) return 0;
  // The cap of 1 << 30 ms, about 12 days, keeps a distant deadline within an int.
  return ms > 1 << 30 ? 1 << 30 : static_cast<int>(ms);
}

// The time left is worked out again on each pass, so interruptions by signals do not stretch the
// wait beyond `fin`.
int EsperaPoll(int fd, Reloj::time_point fin) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, Resto(fin));
  } while (n < 0 && errno == EINTR);
  return n;
}

bool Lanza(const char* linea, int salida, pid_t* pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 does not inherit close-on-exec, so descriptor 1 survives the exec
  // although the pipe was made with O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&fa, salida, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Must come after the dup2, since `salida` may itself be 3 or higher and would be closed before
  // it was copied.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t defecto, vacio;
  sigfillset(&defecto);
  sigemptyset(&vacio);
  posix_spawnattr_setsigdefault(&at, &defecto);
  posix_spawnattr_setsigmask(&at, &vacio);
  // Group 0 makes the child lead a new group numbered as its pid, which is what lets kill(-pid)
  // reach the shell's children and not the hub.
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char sh[] = "sh", c[] = "-c";
  char* argv[] = {sh, c, const_cast<char*>(linea), nullptr};
  const int rc = posix_spawn(pid, "/bin/sh", &fa, &at, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) LogInfo(1, "[EjecutaComando][posix_spawn]:error %d\n", rc);
  return rc == 0;
}

}  // namespace

int EjecutaComando(const char* linea, std::string* salida, uint64_t max_salida, int64_t tout_ms) {
  salida->clear();
  int tubo[2];
  pid_t pid = -1;
  if (pipe2(tubo, O_CLOEXEC) != 0) {
    LogInfo(1, "[EjecutaComando][pipe]:error %d\n", errno);
  } else if (!Lanza(linea, tubo[1], &pid)) {
    close(tubo[0]);
    close(tubo[1]);
    pid = -1;
  } else {
    // While the parent held this write end, read would never report the end of the output.
    close(tubo[1]);
  }
  if (pid < 0) {
    std::printf("Error al ejecutar el comando.");
    std::fflush(stdout);
    return 255;
  }

  const Reloj::time_point fin = Reloj::now() + std::chrono::milliseconds(tout_ms);
  bool matar = false;
  char trozo[65536];
  for (;;) {
    const int e = EsperaPoll(tubo[0], fin);
    if (e == 0) {
      LogInfo(1, "[EjecutaComando]:tiempo maximo agotado, se termina el comando\n");
      matar = true;
      break;
    }
    if (e < 0) {
      matar = true;
      break;
    }
    const ssize_t n = read(tubo[0], trozo, sizeof trozo);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Cannot wrap, as the text never grows past the cap. With a cap of 100 and 90 bytes held, a
    // read of 20 adds 10 and ends the command; a read of 10 fits and the loop goes on.
    const uint64_t cabe = max_salida - salida->size();
    salida->append(trozo, static_cast<size_t>(static_cast<uint64_t>(n) < cabe ? n : cabe));
    if (static_cast<uint64_t>(n) > cabe) {
      LogInfo(1, "[EjecutaComando]:salida de mas de %llu bytes, se termina el comando\n",
              static_cast<unsigned long long>(max_salida));
      matar = true;
      break;
    }
  }
  // A command cut at the time limit or the output cap is killed before its
  // output is closed: closed first, it could die of the broken pipe and end
  // as if it had exited by itself.
  if (matar) kill(-pid, SIGKILL);
  close(tubo[0]);

  // The output is closed: wait for the shell, no longer than the time left.
  if (!matar) {
    // A pidfd turns readable when the process exits, so this wait can use the same poll and
    // deadline as the output.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      matar = EsperaPoll(pidfd, fin) == 0;
      close(pidfd);
    }
    if (matar) kill(-pid, SIGKILL);
  }
  int estado = 0;
  while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  return estado;
}
