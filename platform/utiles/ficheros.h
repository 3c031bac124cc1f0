// File handling: opening by mode, data-directory files, symbolic links of
// buffer files, pattern expansion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/misc/modos.h"

// Open modes of FileOpen and DataFileOpen.
constexpr int FILE_CREA = 1;          // create or truncate, read and write
constexpr int FILE_LEE = 2;           // read an existing file
constexpr int FILE_LEE_ESCRIBE = 3;   // read and write an existing file
constexpr int FILE_ANADE = 4;         // append, creating when missing

// Opens `path` in binary mode per the modes above; null with errno set on
// failure (EINVAL for another mode). Created files get mode 0666 & ~umask.
FILE* FileOpen(const char* path, int mode);
// FileOpen for a file of the installation (common/misc/modos.h: data,
// buffers, transfer records, state and presentation files, conversion
// lists, logs): a file it creates (FILE_CREA also when it truncates one)
// gets MODO_FICHERO_DATOS whatever the umask; FILE_LEE and FILE_LEE_ESCRIBE
// leave the mode alone. Null with errno on failure. Their directories are
// made with CreateDirDatos (modos.h).
FILE* FileOpenDatos(const char* path, int mode);
// Closes a stream from FileOpen (null allowed); 0 or EOF.
int FileClose(FILE* f);
// Removes a file: 0, or -1 with errno.
int FileDelete(const char* path);
// Moves a file (rename; across file systems a copy, flushed to disk, then
// the removal of the original): 0, or -1 with errno.
int FileMove(const char* from, const char* to);
// Makes the directory (mode 0775): non-zero when it exists afterwards as a
// directory, 0 otherwise.
int CreateDir(const char* path);

// Writes all `n` bytes to `fd`, retrying short writes and interruptions:
// 0, or -1 with errno.
int FileWriteAll(int fd, const void* data, size_t n);

// Starts the writeback of a file being written (no wait) each time `cada`
// more bytes have been written, so that the sync at its durable point finds
// little left to do. One per file; Reinicia for the next file.
class VolcadoPeriodico {
 public:
  explicit VolcadoPeriodico(int64_t cada) : cada_(cada) {}
  // `n` more bytes written to `fd`.
  void Escritos(int fd, int64_t n);
  void Reinicia() { desde_ = 0; }

 private:
  int64_t cada_;
  int64_t desde_ = 0;  // bytes written since writeback last started
};

// Replaces the file `path` with `n` bytes of `data` all at once: writes them
// to `temp_path` (created with `mode`, whatever the umask), flushes it to
// disk, renames it over `path` and flushes the directory. A reader sees the
// old file or the new one, never a part; a crash leaves the old file whole.
// `before_rename`, when given, runs between the flush and the rename (a hook
// for crash tests). 0, or -1 with errno (the temporary file is removed).
int FileReplaceAtomic(const char* path, const char* temp_path, const void* data, size_t n, unsigned mode,
                      void (*before_rename)() = nullptr);

// Opens the file `name` of the data directory (environment record) with the
// modes above; null with errno set on failure.
FILE* DataFileOpen(const char* name, int mode);

// Makes `link` a symbolic link to `path`, replacing an existing link or file
// of that name atomically: 0 on success, -1 with errno.
int Crealink(const char* path, const char* link);
// Non-zero when `path` is a symbolic link.
int Islink(const char* path);
// Opens the file that the link `path` names (followed to its end) with the
// modes above; null with errno on failure.
FILE* Abrelink(const char* path, int mode);
// Removes the file the link `path` names, then the link: 0 when the link is
// gone (a target already missing is not an error), -1 with errno otherwise.
int Borralink(const char* path);

// Iterates the regular files that match the shell pattern (wildcards '*',
// '?', '[...]'), in byte order of their names. Each call writes the next
// name into `out` (`size` bytes) and returns a value above 0; at the end it
// returns 0 and starts again: the next call with that pattern gives the
// first name again. A new pattern starts a new iteration. Names that do not
// fit in `size` bytes are skipped. `flags` is accepted and not used. The
// iteration state belongs to the calling thread.
int GetNextFile(const char* pattern, char* out, size_t size, int flags);

// The pattern GetNextFile matches to the name `texto` and to nothing else:
// its wildcard characters ('*', '?', '[') and backslashes escaped with a
// backslash, the escape of GetNextFile's expansion.
std::string PatronLiteral(const std::string& texto);

// Makes a relative name a full path by putting the working directory in
// front; 1 when done (or already full), 0 when it does not fit in `size`
// bytes (name unchanged).
int GetFullFileName(char* name, size_t size);
