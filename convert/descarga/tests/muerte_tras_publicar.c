/*
 * Test library preloaded into an unload converter (LD_PRELOAD,
 * libmuertepublicar.so): the process kills itself with SIGKILL at a chosen
 * point of its files, as a kill -9 there would:
 *   QVN_PRUEBA_MUERTE_TRAS=n  right after it has renamed its n-th temporary
 *                             file (".qvn...") to its final name (rename or
 *                             renameat: the counts are kept apart, a
 *                             process uses one of them);
 *   QVN_PRUEBA_MUERTE_SYNC=n  right after it has synced its n-th temporary
 *                             file to disk (that file written whole);
 *   QVN_PRUEBA_PARADA_GRUPO   right after a change of group the system
 *                             refused (fchown that failed), before the
 *                             unload removes what it made.
 * With QVN_PRUEBA_PARADA=<path> set as well, it does not kill itself there:
 * it writes its pid to "<path>.dentro" and waits until <path> exists (at
 * most 10 minutes), so that a test kills what it wants (the converter, its
 * server) at that point.
 * With QVN_PRUEBA_PARADA_SI=<file>, the sync point applies only while <file>
 * exists, and its content gives n (1 when not a number); with
 * QVN_PRUEBA_PARADA_DIR=<dir>, the files counted there are those under
 * <dir> (destinations appended to included), not the temporaries alone.
 * Only a process named descargador* acts (a server started with it passes
 * it on to its converters untouched).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
  char dentro[4096], temporal[4200], pid[32];
  snprintf(dentro, sizeof dentro, "%s.dentro", puerta);
  snprintf(temporal, sizeof temporal, "%s.tmp", dentro);
  const int fd = open(temporal, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (write(fd, pid, (size_t)n) != n) { /* the wait below is the same */ }
    close(fd);
    rename(temporal, dentro);
  }
  for (int i = 0; i < 60000 && access(puerta, F_OK) != 0; ++i) usleep(10000);
}

/* n of the sync point, -1 when none applies now. */
static int PuntoSync(void) {
  const char* si = getenv("QVN_PRUEBA_PARADA_SI");
  if (si != NULL) {
    char t[16] = {0};
    const int fd = open(si, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = read(fd, t, sizeof t - 1);
    close(fd);
    const int v = n > 0 ? atoi(t) : 0;
    return v > 0 ? v : 1;
  }
  const char* n = getenv("QVN_PRUEBA_MUERTE_SYNC");
  return n != NULL ? atoi(n) : -1;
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

/* The unload renames relative to its destination's directory. */
int renameat(int dd, const char* de, int ad, const char* a) {
  static int (*real)(int, const char*, int, const char*) = NULL;
  static int publicados = 0;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "renameat");
  const int r = real(dd, de, ad, a);
  const char* n = getenv("QVN_PRUEBA_MUERTE_TRAS");
  if (r == 0 && n != NULL && Temporal(de) && Conversor() && ++publicados == atoi(n)) Punto();
  return r;
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  static int sincronizados = 0;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "fsync");
  const int r = real(fd);
  if (r != 0 || !Conversor()) return r;
  const int n = PuntoSync();
  struct stat st;
  if (n < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return r;
  char enlace[64], ruta[4096];
  snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", fd);
  const ssize_t ln = readlink(enlace, ruta, sizeof ruta - 1);
  if (ln <= 0) return r;
  ruta[ln] = '\0';
  const char* dir = getenv("QVN_PRUEBA_PARADA_DIR");
  const int cuenta = dir != NULL ? strncmp(ruta, dir, strlen(dir)) == 0 : Temporal(ruta);
  if (cuenta && ++sincronizados == n) Punto();
  return r;
}

int fchown(int fd, uid_t dueno, gid_t grupo) {
  static int (*real)(int, uid_t, gid_t) = NULL;
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, "fchown");
  const int r = real(fd, dueno, grupo);
  if (r != 0 && getenv("QVN_PRUEBA_PARADA_GRUPO") != NULL && Conversor()) {
    const int e = errno;
    Punto();
    errno = e;
  }
  return r;
}
