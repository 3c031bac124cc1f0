// The command-line help every program answers before it acts: asking for
// help prints the usage and ends the program without touching anything
// (no queue, no log, no file in the working directory).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// "--help" anywhere on the command line: `uso` on the standard output,
// exit 0. Otherwise returns, and the program reads its arguments as always.
inline void AyudaSiSePide(int argc, char** argv, const char* uso) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(uso, stdout);
      std::fflush(stdout);
      std::exit(0);
    }
  }
}

// The same with a function that prints the usage (wherever it prints it).
inline void AyudaSiSePide(int argc, char** argv, void (*uso)()) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      uso();
      std::fflush(nullptr);
      std::exit(0);
    }
  }
}

// A program that takes no arguments: "--help" as above; any other argument
// prints "<program>: opcion desconocida <arg>" and `uso` on the error
// stream and exits with 1. Returns when there is none.
inline void SinArgumentos(int argc, char** argv, const char* uso) {
  AyudaSiSePide(argc, argv, uso);
  if (argc > 1) {
    std::fprintf(stderr, "%s: opcion desconocida %s\n%s", argv[0], argv[1], uso);
    std::exit(1);
  }
}
