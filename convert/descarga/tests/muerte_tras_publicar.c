/*
 * Test library preloaded into an unload converter (LD_PRELOAD,
 * libmuertepublicar.so): the process kills itself with SIGKILL right after
 * it has renamed its QVN_PRUEBA_MUERTE_TRAS-th temporary file (".qvn...")
 * to its final name, as a kill -9 between two files would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int rename(const char* de, const char* a) {
  static int (*real)(const char*, const char*) = NULL;
  static int publicados = 0;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "rename");
  const int r = real(de, a);
  const char* barra = strrchr(de, '/');
  const char* n = getenv("QVN_PRUEBA_MUERTE_TRAS");
  if (r == 0 && n != NULL && strncmp(barra != NULL ? barra + 1 : de, ".qvn", 4) == 0 && ++publicados == atoi(n)) {
    raise(SIGKILL);
  }
  return r;
}
