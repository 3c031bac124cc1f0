// Modes of the files and directories an installation makes under its home
// and data directories (data, logs, profiles, keys, delivered files, locks):
// set here whatever the process's umask, since they hold payment data and
// the journal of the transfers. The owner writes, the group reads, nobody
// else has any access. Every library and program that creates such a file
// or directory goes through these.
#pragma once

constexpr unsigned MODO_FICHERO_DATOS = 0640;
constexpr unsigned MODO_DIRECTORIO_DATOS = 0750;

// open(2) of a file of the installation. With O_CREAT in `flags`, a file
// this call creates, and with O_TRUNC also one it empties, gets
// MODO_FICHERO_DATOS whatever the umask; an existing file opened without
// O_TRUNC keeps its mode, and so does anything but a regular file (a FIFO,
// a device). Without O_CREAT it is a plain open. The descriptor, or -1 with
// errno.
int AbrirFicheroDatos(const char* path, int flags);
// The same relative to the directory open as `dir` (openat(2)).
int AbrirFicheroDatosEn(int dir, const char* path, int flags);

// mkdir(2) of a directory of the installation: a directory it makes gets
// MODO_DIRECTORIO_DATOS whatever the umask; an existing one is left as it
// is. Non-zero when `path` is a directory afterwards, 0 otherwise (errno
// set).
int CreateDirDatos(const char* path);
