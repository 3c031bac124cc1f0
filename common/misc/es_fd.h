// Whole reads and writes on file descriptors, and the atomic replacement of
// a small file. Every library that keeps its own files (state records, the
// profile store's logs, the key stores) goes through these, so short
// transfers and interruptions are handled in one place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes all `n` bytes, retrying short writes and interruptions. With
// `pos` >= 0 the bytes go to that offset (pwrite, the file position is not
// moved); with -1 they go to the current position. 0, or -1 with errno (EIO
// when the system wrote nothing and gave no error).
int FdEscribirTodo(int fd, const void* data, size_t n, off_t pos = -1);

// Reads until `n` bytes are in `buf` or the end of the file, retrying short
// reads and interruptions. `pos` as for FdEscribirTodo. Returns the count
// read (below `n` only at the end of the file), or -1 with errno.
ssize_t FdLeerTodo(int fd, void* buf, size_t n, off_t pos = -1);

// Replaces the file `path` with `n` bytes of `data` all at once: writes them
// to `temp_path`, flushes it to disk, renames it over `path` and flushes the
// directory. A reader sees the old file or the new one, never a part; a
// crash leaves the old file whole. The temporary file gets exactly `mode`
// when `modo_exacto`, else `mode` less the process's umask. `before_rename`,
// when given, runs between the flush and the rename (a hook for crash
// tests). Without `duradero` the same is done but nothing is flushed: the
// replacement is whole to readers but may be lost in a crash (for a file
// removed again at once). 0, or -1 with errno (the temporary file is
// removed).
int FdReemplazarFichero(const char* path, const char* temp_path, const void* data, size_t n, unsigned mode,
                        bool modo_exacto, void (*before_rename)() = nullptr, bool duradero = true);

// Opens `path` with `flags` (and `mode` when they create it) as a file the
// process keeps and reads back: a symbolic link at its last component is not
// followed, and a FIFO in the file's place does not block the opener
// (O_NOFOLLOW and O_NONBLOCK are added, O_NONBLOCK cleared again once
// open). Only a regular file is kept: returns its descriptor (close on
// exec), or -1 with errno: the open's own, ELOOP for a link, EISDIR for a
// directory, EINVAL for anything else. When something other than a regular
// file is there and `que` is given, *que says what it is (Spanish, for the
// operator's logs: "FIFO", "enlace simbolico", "directorio", "socket",
// "dispositivo").
int FdAbrirRegular(const char* path, int flags, unsigned mode = 0, std::string* que = nullptr);
// The reason, for the operator's logs, that FdAbrirRegular refused what
// `que` names: "no es un fichero regular: <que>"; "" for an empty `que`.
std::string FdNoRegular(const std::string& que);

// Raises the process's descriptor limit (RLIMIT_NOFILE) to its ceiling, for
// programs that hold many files open at once; gives the limit in force
// (`sin_limite` when it cannot be read; 2^30 at most).
long SubirLimiteDescriptores(long sin_limite);
