/*
 * Test library preloaded into an unload converter (LD_PRELOAD,
 * libmuertepublicar.so): the process kills itself with SIGKILL at a chosen
 * point of its files, as a kill -9 there would:
 *   QVN_PRUEBA_MUERTE_TRAS=n  right after it has renamed its n-th temporary
 *                             file (".qvn...") to its final name;
 *   QVN_PRUEBA_MUERTE_SYNC=n  right after it has synced its n-th temporary
 *                             file to disk (that file written whole).
 * With QVN_PRUEBA_PARADA=<path> set as well, it does not kill itself there:
 * it creates "<path>.dentro" and waits until <path> exists, so that a test
 * kills what it wants (the converter, its server) at that point.
 * Only a process named descargador* acts (a server started with it passes
 * it on to its converters untouched).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Conversor(void) {
  char comm[32] = {0};
  const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, comm, sizeof comm - 1);
  close(fd);
  return n > 0 && strncmp(comm, "descargador", 11) == 0;
}

static int Temporal(const char* ruta) {
  const char* barra = strrchr(ruta, '/');
  return strncmp(barra != NULL ? barra + 1 : ruta, ".qvn", 4) == 0;
}

/* The point is reached: the kill, or the gate. */
static void Punto(void) {
  const char* puerta = getenv("QVN_PRUEBA_PARADA");
  if (puerta == NULL) {
    raise(SIGKILL);
    return;
  }
  char dentro[4096];
  snprintf(dentro, sizeof dentro, "%s.dentro", puerta);
  const int fd = open(dentro, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  while (access(puerta, F_OK) != 0) usleep(10000);
}

int rename(const char* de, const char* a) {
  static int (*real)(const char*, const char*) = NULL;
  static int publicados = 0;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "rename");
  const int r = real(de, a);
  const char* n = getenv("QVN_PRUEBA_MUERTE_TRAS");
  if (r == 0 && n != NULL && Temporal(de) && Conversor() && ++publicados == atoi(n)) Punto();
  return r;
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  static int sincronizados = 0;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "fsync");
  const int r = real(fd);
  const char* n = getenv("QVN_PRUEBA_MUERTE_SYNC");
  if (r != 0 || n == NULL || !Conversor()) return r;
  char enlace[64], ruta[4096];
  snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", fd);
  const ssize_t ln = readlink(enlace, ruta, sizeof ruta - 1);
  if (ln <= 0) return r;
  ruta[ln] = '\0';
  if (Temporal(ruta) && ++sincronizados == atoi(n)) Punto();
  return r;
}
