/*
 * Test input-output plug-in "prueba" (libioprueba.so), written in C against
 * the public header: it writes each destination to "<path>.io" and keeps a
 * journal of every call in the file named by QVN_IO_DIARIO. With
 * QVN_IO_PARADA=<path>, once it has written QVN_IO_PARADA_BYTES bytes (1
 * when unset; each write then flushed) it creates "<path>.dentro" and waits
 * until <path> exists: a test kills the unload there, while it writes
 * (QVN_IO_PARADA=- kills the process itself there, as kill -9 would).
 */
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "convert/descarga/qvn_io_plugin.h"

static void Diario(const char* linea) {
  const char* ruta = getenv("QVN_IO_DIARIO");
  if (ruta == NULL) return;
  FILE* f = fopen(ruta, "a");
  if (f == NULL) return;
  fprintf(f, "%s\n", linea);
  fclose(f);
}

void* IO_Open(const char* path, int append, void* reserved) {
  char ruta[512];
  if (reserved != NULL) return NULL;
  snprintf(ruta, sizeof ruta, "open %s %d", path, append);
  Diario(ruta);
  snprintf(ruta, sizeof ruta, "%s.io", path);
  return fopen(ruta, append ? "ab" : "wb");
}

static void Parada(size_t escritos) {
  static size_t total = 0;
  static int parado = 0;
  const char* puerta = getenv("QVN_IO_PARADA");
  if (puerta == NULL || parado) return;
  const char* umbral = getenv("QVN_IO_PARADA_BYTES");
  total += escritos;
  if (total < (umbral != NULL ? (size_t)atol(umbral) : 1)) return;
  parado = 1;
  if (strcmp(puerta, "-") == 0) raise(SIGKILL);
  char dentro[4096];
  snprintf(dentro, sizeof dentro, "%s.dentro", puerta);
  const int fd = open(dentro, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  while (access(puerta, F_OK) != 0) usleep(10000);
}

size_t IO_Write(const void* data, size_t size, size_t count, void* handle) {
  char linea[64];
  snprintf(linea, sizeof linea, "write %zu", size * count);
  Diario(linea);
  const size_t r = fwrite(data, size, count, (FILE*)handle);
  if (getenv("QVN_IO_PARADA") != NULL) {
    fflush((FILE*)handle);
    Parada(r * size);
  }
  return r;
}

int IO_Close(void* handle) {
  Diario("close");
  return fclose((FILE*)handle);
}

int IO_GetErrno(void* handle) {
  return handle == NULL ? -1 : 0;
}

const char* IO_StrError(int error) {
  return error == 0 ? "" : "error";
}
