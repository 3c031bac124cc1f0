// Loader of the input-output plug-ins of the unload converters, and the
// plain-file operations used without one (scope "throut").
#pragma once

#include <cstddef>

// The three operations the writer uses on a destination.
struct OperacionesIO {
  void* (*abrir)(const char* ruta, int anadir, void* reservado);
  size_t (*escribir)(const void* datos, size_t ln, size_t cuenta, void* handle);
  int (*cerrar)(void* handle);
  bool plugin = false;  // the operations come from a plug-in library
};

// Plain files: open with the miscellaneous library's FileOpen (append or
// create); writes handed to a thread of their own that writes the file in
// blocks of 1 MB (one file at a time; a write that failed fails the writes
// after it, with its errno); and a close that waits for that thread, then
// flushes and synchronises the file to disk before it closes it (non-zero
// result when any of these failed).
OperacionesIO IO_Defecto();

// Loads the library "lib" + ("io" + nombre, cut at 23 characters) + ".so"
// (lazy binding, global symbols) and resolves IO_Open, IO_Write, IO_Close
// (required) and IO_GetErrno, IO_StrError (optional). 0 with the
// operations in `ops`; 93 (logged) when the name is empty or holds '/',
// the library does not load, or a required symbol is missing. The library
// is never unloaded.
int IO_CargarPlugin(const char* nombre, OperacionesIO* ops);

// The library file name for a plug-in name (empty when the name is
// refused).
void IO_NombreLibreria(const char* nombre, char* out, size_t size);
