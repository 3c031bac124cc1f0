// Lock-file mutexes between processes ("locks_u").
//
// A lock is the file "LCK.<name>" in the current working directory whose
// first 30 bytes are locked with POSIX record locks (lockf). Record locks
// belong to the process: they exclude other processes, not threads, and a
// second lock taken by the same process on the same file succeeds at once.
// Closing any descriptor of the file drops the process's lock.
//
// Handles are file descriptors above 0; -1 means "no lock". Handles of 0 or
// below are refused by every routine (result -1, or 0 from the test).
#pragma once

// Most lock files one process may hold open at once.
constexpr int LCK_MAX_ABIERTOS = 100;
// Bytes locked from offset 0.
constexpr int LCK_REGION = 30;
// Room for the lock file name "LCK.<name>" (a longer name is cut).
constexpr int LCK_NOMBRE_MAX = 100;

// Opens (creating with MODO_FICHERO_DATOS, modos.h, when missing, never
// truncating) the lock file "LCK.<name>" and returns its handle; -1 when the
// process already holds LCK_MAX_ABIERTOS lock files or the file cannot be
// opened (no file is made in the first case).
int Lck_CreateMutex(const char* name);

// Waits until no other process holds the lock region and takes it.
// Without data returns 0. With data, also writes its first 4 bytes at offset
// 0 and returns the count written. -1 on failure.
int Lck_MutexBegin(int handle, const void* data);

// Releases the lock region: 0, or -1 on failure.
int Lck_MutexEnd(int handle);

// Try-lock without waiting. Returns 1 when no other process held the region:
// the caller now holds it (release it with Lck_MutexEnd or
// Lck_DestroyMutex). Returns 0 when another process holds it, or when the
// handle is -1 (or otherwise invalid). Within the holding process it gives 1.
int Lck_MutexTest(int handle);

// Closes the handle (dropping the process's lock on it) and counts it off the
// open lock files. With a name, removes "LCK.<name>" and returns the result
// of the removal (0 or -1); without one returns the result of the close.
int Lck_DestroyMutex(int handle, const char* name);

// The same lock on a lock file named by a full path, for stores kept in the
// installation's directories (whatever the working directory): opens
// `path` (creating it with MODO_FICHERO_DATOS when missing) and waits until
// no other process holds its lock region. Returns the descriptor holding the
// lock, or -1 with errno. Like every record lock it excludes processes, not
// threads.
int Lck_BloquearRuta(const char* path);

// Releases the lock region and closes a descriptor from Lck_BloquearRuta
// (-1 is ignored).
void Lck_LiberarRuta(int fd);
