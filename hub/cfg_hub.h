// The hub's configuration file "quirvenhub.cfg" (`CfgHub`): 66 bytes, no
// header; bytes after the 66th are ignored. Written by hubsetup, read by
// quirvenhub.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kFicheroCfgHub = "quirvenhub.cfg";

struct CfgHub {
  uint16_t puerto;  // 0  listen port, host byte order
  char host[64];    // 2  listen host or IPv4 address, NUL-terminated; empty: default address
};
static_assert(sizeof(CfgHub) == 66);
static_assert(offsetof(CfgHub, puerto) == 0);
static_assert(offsetof(CfgHub, host) == 2);

enum : int {
  CFG_HUB_OK = 0,
  CFG_HUB_NO_EXISTE = -1,  // cannot be opened
  CFG_HUB_INVALIDO = -2,   // fewer than 66 bytes
};

// Reads the file at `path`; the host comes back NUL-terminated (its last
// byte forced to 0). CFG_HUB_OK, CFG_HUB_NO_EXISTE or CFG_HUB_INVALIDO.
int LeeCfgHub(const char* path, CfgHub* cfg);

// A record with the host cut to 63 characters and the port: 66 bytes, the
// rest zero.
CfgHub ArmaCfgHub(const char* host, uint16_t puerto);
