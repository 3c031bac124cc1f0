// Test double of a user program: appends one line with its arguments
// ("name|arg1|arg2...", name without directories) and one line with its open
// descriptors ("FD:0,1,2") to the file named by QVN_TEST_REGISTRO; waits
// until the file QVN_TEST_PUERTA exists, when set (a test keeps the program
// running while it kills its server); then exits with QVN_TEST_SALIDA
// (default 0), or is killed when QVN_TEST_SENAL is set.
#include <dirent.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testkit/espera.h"
#include "server/testtools/descriptores.h"

int main(int argc, char** argv) {
  const std::string descriptores = qvn::test::DescriptoresAbiertos();  // before opening anything
  const char* registro = std::getenv("QVN_TEST_REGISTRO");
  if (registro != nullptr) {
    std::string linea = argv[0];
    const std::size_t barra = linea.rfind('/');
    if (barra != std::string::npos) linea = linea.substr(barra + 1);
    for (int i = 1; i < argc; ++i) linea += std::string("|") + argv[i];
    FILE* f = std::fopen(registro, "a");
    if (f != nullptr) {
      std::fprintf(f, "%s\nFD:%s\n", linea.c_str(), descriptores.c_str());
      std::fclose(f);
    }
  }
  if (const char* puerta = std::getenv("QVN_TEST_PUERTA")) qvn::test::EsperaFichero(puerta);
  if (std::getenv("QVN_TEST_SENAL") != nullptr) raise(SIGKILL);
  const char* salida = std::getenv("QVN_TEST_SALIDA");
  return salida ? std::atoi(salida) : 0;
}
