/* Test plug-in "sinescritura" (libiosinescritura.so): no IO_Write. */
#include <stddef.h>

/* Prototypes stand here because this plug-in does not include the public header. */
void* IO_Open(const char* path, int append, void* reserved);
int IO_Close(void* handle);

void* IO_Open(const char* path, int append, void* reserved) {
  (void)path;
  (void)append;
  /* Opens nothing: a null reserved gives a null handle. */
  return reserved;
}

int IO_Close(void* handle) {
  (void)handle;
  return 0;
}
