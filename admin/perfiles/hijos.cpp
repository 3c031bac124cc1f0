/*
 * Starts programs by fork and exec, collects their exit status, and splits command text into
 * argument words. A caller can pass the words to the launcher, then must hand the returned pid to
 * the wait.
 */
#include "admin/perfiles/hijos.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace perfiles_admin {

pid_t Lanza(const std::vector<std::string>& argv, Busqueda busqueda, int entrada, const std::string& aviso_fallo,
            int estado_fallo) {
  // Everything the child needs is built before the fork.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // Borrowed pointers: `argv` must stay unchanged until the exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // The parent and a failed fork leave here; below runs only the child.
  if (pid != 0) return pid;
  int fd = entrada;
  if (entrada == -2) fd = ::open("/dev/null", O_RDONLY);
  // The dup2 copy loses close-on-exec, so an O_CLOEXEC pipe end survives as standard input.
  if (fd >= 0 && fd != STDIN_FILENO) {
    if (::dup2(fd, STDIN_FILENO) < 0) ::_exit(estado_fallo);
  }
  ::close_range(3, ~0U, 0);
  if (busqueda == Busqueda::kRuta)
    ::execvp(args[0], args.data());
  else
    ::execv(args[0], args.data());
  // Saved first, since building the string may change errno.
  const int e = errno;
  std::string linea = aviso_fallo + std::strerror(e) + "\n";
  if (::write(STDERR_FILENO, linea.data(), linea.size()) < 0) {
  }
  ::_exit(estado_fallo);
}

int Espera(pid_t pid) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> Palabras(const std::string& texto) {
  std::vector<std::string> v;
  size_t i = 0;
  while (i < texto.size()) {
    while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t')) ++i;
    // Without this, trailing blanks would add an empty word.
    if (i >= texto.size()) break;
    const size_t j = texto.find_first_of(" \t", i);
    v.push_back(texto.substr(i, j == std::string::npos ? std::string::npos : j - i));
    i = j == std::string::npos ? texto.size() : j;
  }
  return v;
}

}  // namespace perfiles_admin
