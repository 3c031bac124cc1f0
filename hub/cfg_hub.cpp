/*
 * Reads and builds the hub's fixed-size configuration record as a raw memory image, so the
 * struct's layout is the file format.
 */
#include "hub/cfg_hub.h"

#include <cstdio>
#include <cstring>

#include "common/misc/wrappers.h"
#include "platform/utiles/ficheros.h"

int LeeCfgHub(const char* path, CfgHub* cfg) {
  FILE* f = FileOpen(path, FILE_LEE);
  if (f == nullptr) return CFG_HUB_NO_EXISTE;
  std::memset(cfg, 0, sizeof *cfg);
  const size_t n = std::fread(cfg, 1, sizeof *cfg, f);
  FileClose(f);
  if (n < sizeof *cfg) return CFG_HUB_INVALIDO;
  // A file may fill all 64 bytes, leaving no terminator.
  cfg->host[sizeof cfg->host - 1] = '\0';
  return CFG_HUB_OK;
}

CfgHub ArmaCfgHub(const char* host, uint16_t puerto) {
  CfgHub c;
  std::memset(&c, 0, sizeof c);
  c.puerto = puerto;
  w_strncpy(c.host, sizeof c.host, host);
  return c;
}
