// Test program that can be started as a spare: once it has its command
// line, writes on its standard output one line "argv0|arg1|...", one
// "ECO=<value of ECO>", one "COMM=<its /proc/self/comm>", one
// "CMD=<its /proc/self/cmdline, blank-separated>" and one
// "FD:<its open descriptors>", one "PREP=<1 when its preparation ran in
// this process image, else 0>" and one "NOMBRE=<the short name the C library
// gives it, as messages show it>", then exits with its first argument as the
// code (0 without one). Started with ECO_PREPARA=1 it gives EsperaEncargo
// a preparation.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/utiles/reserva.h"

namespace {
bool preparado = false;
void Prepara() { preparado = true; }
}  // namespace

int main(int argc, char** argv) {
  const char* prepara = std::getenv("ECO_PREPARA");
  qvn::utiles::EsperaEncargo(argc, argv, prepara != nullptr && prepara[0] == '1' ? Prepara : nullptr);
  std::string linea = argv[0];
  for (int i = 1; i < argc; ++i) linea += std::string("|") + argv[i];
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  std::string cmd;
  std::getline(std::ifstream("/proc/self/cmdline"), cmd, '\n');
  while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  for (char& c : cmd) {
    if (c == '\0') c = ' ';
  }
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    const int propio = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == propio) continue;
      if (!fds.empty()) fds += ',';
      fds += e->d_name;
    }
    closedir(d);
  }
  const char* eco = std::getenv("ECO");
  std::printf("%s\nECO=%s\nCOMM=%s\nCMD=%s\nFD:%s\nPREP=%d\nNOMBRE=%s\n", linea.c_str(), eco ? eco : "",
              comm.c_str(), cmd.c_str(), fds.c_str(), preparado ? 1 : 0, program_invocation_short_name);
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
