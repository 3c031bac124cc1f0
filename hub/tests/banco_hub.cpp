/*
 * Starts the quirvenhub binary as a child process in a test's directory and watches it from
 * outside, through its output files, waitpid and /proc. Both the one-shot run and the long-lived
 * object spawn through Lanza, and a pid_ above zero stands for a child the object still has to
 * reap. Arranca has to succeed before the port or the descriptor counts mean anything.
 */
#include "hub/tests/banco_hub.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/testkit/testkit.h"
#include "hub/cfg_hub.h"

extern char** environ;

namespace qvn::hub::prueba {

namespace {

using Reloj = std::chrono::steady_clock;

void Pausa() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

pid_t Lanza(const std::string& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& x : extra) {
    // The key keeps its '=': "TZ=:zona" gives "TZ=", which removes an inherited TZ but leaves
    // TZDIR. Without the removal the child would get two entries of one name.
    const std::string clave = x.substr(0, x.find('=') + 1);
    std::erase_if(env, [&](const std::string& s) { return s.rfind(clave, 0) == 0; });
    env.push_back(x);
  }
  std::vector<char*> envp;
  // These pointers go into the strings of env, so env must not change from here until the spawn.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier starts in the same directory, so one log may cover
  // several runs.
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "/hub.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "/hub.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Descriptors the test holds open could otherwise pass to the hub and distort Descriptores.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string bin = qvn::test::BinPath("quirvenhub");
  char* argv[] = {bin.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the child within `ms`: its status as for EjecutaHub, or -1.
int Espera(pid_t pid, int ms) {
  const auto fin = Reloj::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    // An exit with 255 gives 255; a death by SIGKILL gives 128 + 9 = 137.
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (r < 0 || Reloj::now() > fin) return -1;
    Pausa();
  }
}

// True when a socket listens on the TCP port (seen in /proc/net/tcp, so
// that no connection is made to find out).
bool Escucha(int puerto) {
  std::ifstream f("/proc/net/tcp");
  std::string linea;
  std::getline(f, linea);
  char local[64], remota[64];
  unsigned estado = 0;
  while (std::getline(f, linea)) {
    if (sscanf(linea.c_str(), " %*d: %63s %63s %x", local, remota, &estado) != 3) continue;
    const char* dos_puntos = std::strchr(local, ':');
    // Address and port are in hexadecimal: "0100007F:07D0" is port 0x07D0 = 2000. State 0x0A is
    // LISTEN; established connections on the same port have another.
    if (dos_puntos != nullptr && std::strtol(dos_puntos + 1, nullptr, 16) == puerto && estado == 0x0A) return true;
  }
  return false;
}

}  // namespace

// Matches do not overlap: "aa" is found once in "aaa". The text must not be empty, as the search
// advances by its length.
int Cuenta(const std::string& en, const std::string& texto) {
  int n = 0;
  for (size_t p = en.find(texto); p != std::string::npos; p = en.find(texto, p + texto.size())) ++n;
  return n;
}

int EjecutaHub(const std::string& dir, const std::vector<std::string>& env, int ms, std::string* log) {
  unlink((dir + "/hub.err").c_str());
  const pid_t pid = Lanza(dir, env);
  if (pid < 0) return -1;
  int r = Espera(pid, ms);
  if (r < 0) {
    // r stays -1, so a run that overran its time is told apart from one that died by a signal.
    // Reaping comes before the read so that the hub can write no more to the log.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (log != nullptr) *log = qvn::test::ReadFile(dir + "/hub.err");
  return r;
}

HubEnMarcha::HubEnMarcha(const std::string& dir, const std::string& lista, const std::vector<std::string>& env,
                         bool sin_lista)
    : dir_(dir), env_(env) {
  if (!sin_lista) qvn::test::WriteFile(dir + "/quirvenhub.clientes", lista);
}

HubEnMarcha::~HubEnMarcha() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool HubEnMarcha::Arranca(const std::string& host, const std::string& cola) {
  for (int intento = 0; intento < 10; ++intento) {
    // The port may be taken between this choice and the hub's bind, so each attempt picks one anew
    // and rewrites the cfg.
    puerto_ = PuertoLibre();
    const CfgHub cfg = ArmaCfgHub(host.c_str(), static_cast<uint16_t>(puerto_));
    qvn::test::WriteFile(dir_ + "/quirvenhub.cfg", std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg) + cola);
    pid_ = Lanza(dir_, env_);
    if (pid_ < 0) return false;
    const auto fin = Reloj::now() + std::chrono::seconds(60);
    while (Reloj::now() < fin) {
      if (Escucha(puerto_)) return true;
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // The child is already reaped: its pid could be reused by another process, which the
        // destructor would then kill.
        pid_ = -1;
        break;
      }
      Pausa();
    }
    // Still running but not listening after 60 seconds; pid_ is kept so that the destructor ends
    // it.
    if (pid_ > 0) return false;
    // Only a port taken by someone else in the meantime is worth another try.
    if (Log().find("[bind]") == std::string::npos) return false;
  }
  return false;
}

int HubEnMarcha::Para(int sig) {
  if (pid_ <= 0) return -1;
  // A hub that catches SIGTERM and exits with 15 gives 15; one killed by it gives 143.
  kill(pid_, sig);
  const int r = Espera(pid_, 60000);
  pid_ = -1;
  return r;
}

std::string HubEnMarcha::Log() const { return qvn::test::ReadFile(dir_ + "/hub.err"); }
std::string HubEnMarcha::Salida() const { return qvn::test::ReadFile(dir_ + "/hub.out"); }

bool HubEnMarcha::EsperaLog(const std::string& texto, int ms, int veces) const {
  const auto fin = Reloj::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (Cuenta(Log(), texto) >= veces) return true;
    if (Reloj::now() > fin) return false;
    Pausa();
  }
}

int HubEnMarcha::Descriptores() const {
  int n = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
  if (d == nullptr) return -1;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

bool HubEnMarcha::EsperaDescriptores(int n, int ms) const {
  const auto fin = Reloj::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (Descriptores() <= n) return true;
    if (Reloj::now() > fin) return false;
    Pausa();
  }
}

int HubEnMarcha::Zombis() const {
  int n = 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) return -1;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string linea;
    if (!std::getline(f, linea)) continue;
    // The command name sits in parentheses and may itself hold spaces or ')', so the state and
    // parent are read after the last one: "7 (a) b) Z 5" leaves " Z 5".
    const size_t p = linea.rfind(')');
    if (p == std::string::npos) continue;
    char estado = 0;
    int ppid = 0;
    if (sscanf(linea.c_str() + p + 1, " %c %d", &estado, &ppid) == 2 && ppid == pid_ && estado == 'Z') ++n;
  }
  closedir(d);
  return n;
}

}  // namespace qvn::hub::prueba
