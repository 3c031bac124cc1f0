// A set of descriptors to poll (`FdSet`): up to 500 entries laid out as poll
// entries. A free entry inside the used range holds descriptor -1. Every
// operation takes the set; a null set ends the process through an assertion.
#pragma once

#include <poll.h>

inline constexpr int kMaxFdSet = 500;

// Kinds of interest and of FdInSet.
enum : int {
  FD_LECTURA = 1,     // readable (POLLIN)
  FD_ESCRITURA = 2,   // writable (POLLOUT)
  FD_AMBOS = 3,       // both
  FD_ERROR = 4,       // in error (FdInSet only)
};

struct FdSet {
  pollfd fds[kMaxFdSet];
  int num;  // entries in use
};

// No entries.
void ClearFdSet(FdSet* set);
// Adds the descriptor with the interest of `kind` (1, 2, 3), or adds interest
// to its entry. A full set ignores a new descriptor; a free entry is reused.
void IncludeFd(int fd, FdSet* set, int kind);
// Removes interest 1 or 2 (any other kind: both). An entry left with no
// interest becomes free; trailing free entries leave the count.
void ExcludeFd(int fd, FdSet* set, int kind);
// After a poll: kind 1 readable or in error, 2 writable, 4 in error, 3
// writable when also readable or in error. 0 for a descriptor not in the set.
int FdInSet(int fd, const FdSet* set, int kind);
// Polls the entries in use (`ms` -1: no limit), repeating when interrupted:
// number of ready entries, 0 on time-out, -1 on error.
int PollFdSet(FdSet* set, int ms);
int GetNumFds(const FdSet* set);
// Descriptor of entry `index` (-1 outside the used range or free).
int GetFdAt(const FdSet* set, int index);
