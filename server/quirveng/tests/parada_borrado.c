/*
 * Test library preloaded into the server (LD_PRELOAD, libparadaborrado.so):
 * with QVN_PRUEBA_PARADA_BORRADO=<suffix>, a process named quirveng stops
 * itself (SIGSTOP) right after it has removed a file whose path ends with
 * <suffix> (unlink or unlinkat that succeeded), so that a test kills it
 * there and sees, from the stopped process, that it reached that point. A
 * removal that finds no file does not stop it. With
 * QVN_PRUEBA_PARADA_RENOMBRADO=<text>, it stops itself right before it
 * renames a file whose path holds <text> (rename), the file made and not
 * yet in place.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Servidor(void) {
  char comm[32] = {0};
  const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, comm, sizeof comm - 1);
  close(fd);
  return n > 0 && strncmp(comm, "quirveng", 8) == 0;
}

static void Punto(const char* ruta) {
  const char* sufijo = getenv("QVN_PRUEBA_PARADA_BORRADO");
  if (sufijo == NULL || sufijo[0] == '\0' || ruta == NULL) return;
  const size_t n = strlen(ruta), m = strlen(sufijo);
  if (n >= m && strcmp(ruta + n - m, sufijo) == 0 && Servidor()) raise(SIGSTOP);
}

int unlink(const char* ruta) {
  static int (*real)(const char*) = NULL;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "unlink");
  const int r = real(ruta);
  if (r == 0) Punto(ruta);
  return r;
}

int unlinkat(int dir, const char* ruta, int flags) {
  static int (*real)(int, const char*, int) = NULL;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "unlinkat");
  const int r = real(dir, ruta, flags);
  if (r == 0) Punto(ruta);
  return r;
}

int rename(const char* desde, const char* hacia) {
  static int (*real)(const char*, const char*) = NULL;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "rename");
  const char* texto = getenv("QVN_PRUEBA_PARADA_RENOMBRADO");
  if (texto != NULL && texto[0] != '\0' && desde != NULL && strstr(desde, texto) != NULL && Servidor()) {
    raise(SIGSTOP);
  }
  return real(desde, hacia);
}
