/*
 * Test input-output plug-in "prueba" (libioprueba.so), written in C against
 * the public header: it writes each destination to "<path>.io" and keeps a
 * journal of every call in the file named by QVN_IO_DIARIO.
 */
#include <stdio.h>
#include <stdlib.h>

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

size_t IO_Write(const void* data, size_t size, size_t count, void* handle) {
  char linea[64];
  snprintf(linea, sizeof linea, "write %zu", size * count);
  Diario(linea);
  return fwrite(data, size, count, (FILE*)handle);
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
