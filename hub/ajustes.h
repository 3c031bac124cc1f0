// Settings of the file hub, read once from the environment at start-up.
//
//   QVN_HUB_CLIENTES      allow-list file (default "quirvenhub.clientes" in
//                         the working directory)
//   QVN_HUB_ESCUCHA       listen address when the cfg's host field is empty
//                         (default 127.0.0.1)
//   QVN_HUB_TOUT          seconds of the waits between packets and inside a
//                         packet (default 60), and of the whole login,
//                         counted from the accept (60 at most)
//   QVN_HUB_PAQUETE_MAX   largest PUT data packet in bytes (default 1 MiB)
//   QVN_HUB_EXE_MAX       largest EXE output kept in bytes (default 64 MiB)
//   QVN_HUB_EXE_TOUT      longest EXE run in seconds (default 3600)
//
// A value that is not a positive decimal number keeps the default.
#pragma once

#include <cstdint>
#include <string>

struct AjustesHub {
  std::string clientes = "quirvenhub.clientes";
  std::string escucha = "127.0.0.1";
  int tout_ms = 60000;
  uint64_t paquete_max = 1u << 20;
  uint64_t exe_max = 64u << 20;
  int64_t exe_tout_ms = 3600 * 1000LL;
};

// Command packets after login are capped at this many content bytes.
inline constexpr uint64_t kMaxPaqueteComando = 64 * 1024;

// Reads the settings from the environment (no caching).
AjustesHub LeeAjustesHub();

// The process's settings: read at the first call, shared afterwards.
const AjustesHub& Ajustes();
