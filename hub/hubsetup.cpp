// hubsetup: writes the hub's configuration file "quirvenhub.cfg" in the
// current directory and shows what it holds.
//   hubsetup <ip local> <puerto local>
// Exit status: 0 written; 254 usage (missing arguments, or a port outside 1
// to 65535); 255 the file cannot be created.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "hub/cfg_hub.h"
#include "platform/perfil/limites.h"
#include "platform/utiles/ficheros.h"
#include "platform/utiles/version.h"

namespace {

void MuestraConfigHub() {
  CfgHub cfg;
  switch (LeeCfgHub(kFicheroCfgHub, &cfg)) {
    case CFG_HUB_NO_EXISTE: std::printf("No hay entorno local definido\n"); break;
    case CFG_HUB_INVALIDO: std::printf("Fichero de configuraci\xf3n inv\xe1lido"); break;
    default:
      std::printf("\nConfiguracion actual del entorno local:\n");
      std::printf("Nombre (o IP) - puerto de escucha: %s - %d\n", cfg.host, cfg.puerto);
  }
}

int Uso() {
  std::printf("\nForma de uso:\n");
  std::printf("hubsetup <ip local> <puerto local>\n");
  std::printf("donde:\n");
  std::printf("\t<ip local>:       (Obligatorio) Direccion IP Local de escucha.\n");
  std::printf("\t<puerto local>:   (Obligatorio) Puerto de escucha local.\n");
  return 254;
}

// The port as a decimal number from 1 to 65535, or -1.
long Puerto(const char* texto) {
  if (*texto < '0' || *texto > '9') return -1;
  char* fin = nullptr;
  errno = 0;
  const long p = std::strtol(texto, &fin, 10);
  if (errno != 0 || *fin != '\0' || p < 1 || p > 65535) return -1;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  AyudaSiSePide(argc, argv, [] { Uso(); });
  std::fprintf(stderr, "hubsetup ");
  std::fflush(stderr);
  Banner(0);
  MuestraConfigHub();
  if (argc < 3) return Uso();
  const long puerto = Puerto(argv[2]);
  if (puerto < 0) {
    std::printf("<puerto local> no valido: %s (un numero de 1 a 65535)\n", argv[2]);
    return Uso();
  }
  // A longer name would be stored cut, naming another host.
  if (const std::string m = MotivoLimite("<ip local>", argv[1], sizeof CfgHub::host - 1); !m.empty()) {
    std::printf("%s\n", m.c_str());
    return Uso();
  }
  const CfgHub cfg = ArmaCfgHub(argv[1], static_cast<uint16_t>(puerto));
  FILE* f = FileOpen(kFicheroCfgHub, FILE_CREA);
  if (f == nullptr) {
    std::printf("No se puede crear %s: %s\n", kFicheroCfgHub, std::strerror(errno));
    return 255;
  }
  const bool escrito = std::fwrite(&cfg, sizeof cfg, 1, f) == 1;
  if (FileClose(f) != 0 || !escrito) {
    std::printf("No se puede crear %s: %s\n", kFicheroCfgHub, std::strerror(errno));
    return 255;
  }
  std::printf("\nEntorno Local de QVNHub actualizado.\n");
  MuestraConfigHub();
  return 0;
}
