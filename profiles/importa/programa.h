// The command line shared by both importers:
//   prog [-h] [-t | -c] [-f<inputfile>] [-r <dump options>]
// -f names the command file (relative names are taken against the directory
// the program was started in, before the environment setup moves it to the
// installation's bin); without it the commands come from the standard input.
// -t runs the commands as one request: every one applied, or, when one is
// refused, none (each refused one named); -c judges them the same way and
// applies none. Without either, a command file applies each accepted
// command and ends with the count of those that ran and were refused.
// -r starts a dump whose options are the following arguments that begin
// with one of the edition's dump letters. After a dump without -f the
// program ends with 0; with -f it goes on to import.
//
// Exit statuses: 0 every command executed; 1 usage, or a failed add of the
// local profile; 2 input file cannot be opened; 3 syntax failure; 4 some
// command failed; 5 the installation directory cannot be set up; 7 (or the
// dump's own status) a failed dump.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "profiles/importa/lenguaje.h"

// Dump options after -r.
struct OpcionesVolcado {
  bool todo = false;       // -a
  bool local = false;      // -l (protocol edition)
  bool sin_red = false;    // -n (protocol edition)
  std::vector<std::string> tecleados;  // -s, repeatable, as typed
  std::vector<std::string> nombres;    // each as stored (or decoded), in order
  std::string version;     // -V, empty: current profiles
  std::string release;     // -R
  std::string salida;      // -o (absolute), empty: standard output
  int num_version = 52;    // after validation
  int num_release = 1;
};

struct Importador {
  const char* letras_volcado;   // letters after '-' that belong to a dump
  void (*uso)();                // usage text
  // The dump into `out` (the -o file, opened by the frame, or stdout):
  // exit status, 0 done.
  int (*volcado)(FILE* out, const OpcionesVolcado& op);
  void (*instala_hooks)();
  CfgLookup lookup;
  int edicion;
};

// Runs the importer's command line; returns the exit status.
int EjecutaImportador(int argc, char** argv, const Importador& imp);

// The program's name (last part of argv[0]).
const char* ProgramaActual();
// "%s: %s %s\n" with the program name, the object and the text, under the
// "CFGCMD" lock.
void MensajePrograma(const std::string& objeto, const char* texto);
