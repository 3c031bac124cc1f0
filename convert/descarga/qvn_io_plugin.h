/*
 * Input-output plug-ins of the unload converters descargador41 and
 * descargador52: the interface a plug-in library implements.
 *
 * A presentation profile may name a reception plug-in N (the text at byte
 * 1018 of its management profile). The unload converter then loads the
 * shared library whose file name is "lib" "io" N ".so" run together (for
 * N = "cola": "libiocola.so"; "io" + N is cut at 23 characters) with the
 * dynamic loader's usual search (LD_LIBRARY_PATH, the run path, the system
 * library directories), before any received data is read, and writes every
 * received file through it instead of writing a plain file. A name holding
 * '/' is refused. A library that cannot be loaded, or that lacks one of
 * IO_Open, IO_Write or IO_Close, ends the unload with result 93 before any
 * file is read. The library stays loaded until the process ends.
 *
 * Calls: for each received file, once IO_Open, then IO_Write for every
 * piece of data in order (record data, then its delimiter as a separate
 * call when the presentation asks for one), then IO_Close. Files come one
 * after another, never two open at once; the calls of one file may come
 * from a thread other than the main thread, but never from two threads at
 * once. The data are already converted to the local character set.
 *
 * What a plug-in does with the data (a file, a queue, a database ...) is
 * its own business; the converter relies only on the results below. The
 * digest and signature of each file are checked over the data received,
 * whatever the plug-in does with them.
 */
#ifndef QVN_IO_PLUGIN_H
#define QVN_IO_PLUGIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens the destination `path` (the name the presentation's "DESTINO
 * RECEPCION" template gave, at most 255 characters). `append` is 1 when
 * the template asks to append to it, 0 to create it from empty. `reserved`
 * is always null. Returns a non-null handle, or null with errno set; the
 * unload then ends with result 65.
 */
void* IO_Open(const char* path, int append, void* reserved);

/*
 * Writes `size` bytes of `data` (called with count 1, as the standard
 * stream write). Returns non-zero when written, 0 with errno set on
 * failure; the unload then ends with result 73.
 */
size_t IO_Write(const void* data, size_t size, size_t count, void* handle);

/* Releases the handle. Its result is not used. */
int IO_Close(void* handle);

/* Optional; resolved when present, never called. */
int IO_GetErrno(void* handle);
const char* IO_StrError(int error);

/* Types of the entry points, for the loader. */
typedef void* (*IO_Open_t)(const char* path, int append, void* reserved);
typedef size_t (*IO_Write_t)(const void* data, size_t size, size_t count, void* handle);
typedef int (*IO_Close_t)(void* handle);
typedef int (*IO_GetErrno_t)(void* handle);
typedef const char* (*IO_StrError_t)(int error);

#ifdef __cplusplus
}
#endif

#endif /* QVN_IO_PLUGIN_H */
