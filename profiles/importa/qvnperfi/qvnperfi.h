// qvnperfi: the protocol edition's profile importer (import hooks) and its
// dump (-r).
#pragma once

#include <string>
#include <vector>

// Dump options after -r.
struct OpcionesVolcadoP {
  bool todo = false;       // -a
  bool local = false;      // -l
  bool sin_red = false;    // -n: skip sessions without network data
  std::vector<std::string> sesiones;  // -s, repeatable
  std::string version;     // -V, empty: current profiles
  std::string release;     // -R
  std::string salida;      // -o, empty: standard output
};

// Installs the begin hook of the protocol edition.
void P_InstalaHooks();

// Runs the dump; returns the program's exit status (0 done).
int P_Volcado(const char* prog, const OpcionesVolcadoP& op);
