/*
 * Keeps an array of poll entries edited in place, so that PollFdSet can pass it straight to poll.
 * Live entries are not moved: removing one leaves a hole with descriptor -1, which poll skips and
 * a later IncludeFd fills. FdInSet reads the results left by the last poll, so ask it before the
 * entry is removed or its slot reused.
 */
#include "hub/fdset.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>

namespace {

// Ends the process on a null set, in every build.
void Comprueba(const FdSet* set) {
  assert(set != nullptr);
  if (set == nullptr) std::abort();
}

// Kinds are bits, so 3 asks for both. FD_ERROR gives no events because poll reports errors
// unasked.
short Eventos(int kind) {
  short e = 0;
  if (kind & FD_LECTURA) e |= POLLIN;
  if (kind & FD_ESCRITURA) e |= POLLOUT;
  return e;
}

int Busca(const FdSet* set, int fd) {
  // Without this, looking for -1 would match a free entry.
  if (fd < 0) return -1;
  for (int i = 0; i < set->num; ++i)
    if (set->fds[i].fd == fd) return i;
  return -1;
}

}  // namespace

void ClearFdSet(FdSet* set) {
  Comprueba(set);
  set->num = 0;
}

void IncludeFd(int fd, FdSet* set, int kind) {
  Comprueba(set);
  const int i = Busca(set, fd);
  if (i >= 0) {
    set->fds[i].events |= Eventos(kind);
    return;
  }
  int libre = -1;
  for (int k = 0; k < set->num && libre < 0; ++k)
    if (set->fds[k].fd == -1) libre = k;
  if (libre < 0) {
    if (set->num >= kMaxFdSet) return;
    libre = set->num++;
  }
  set->fds[libre] = pollfd{fd, Eventos(kind), 0};
}

void ExcludeFd(int fd, FdSet* set, int kind) {
  Comprueba(set);
  const int i = Busca(set, fd);
  if (i < 0) return;
  const short quita = (kind == FD_LECTURA || kind == FD_ESCRITURA) ? Eventos(kind) : short(POLLIN | POLLOUT);
  set->fds[i].events &= static_cast<short>(~quita);
  // Only holes at the end shrink the count: with 5, -1, 7 in use, removing 7 takes `num` from 3 to
  // 1.
  if (set->fds[i].events == 0) set->fds[i] = pollfd{-1, 0, 0};
  while (set->num > 0 && set->fds[set->num - 1].fd == -1) --set->num;
}

int FdInSet(int fd, const FdSet* set, int kind) {
  Comprueba(set);
  const int i = Busca(set, fd);
  if (i < 0) return 0;
  const short r = set->fds[i].revents;
  const bool lee = r & POLLIN;
  const bool escribe = r & POLLOUT;
  // A hang-up counts as readable too, since a read then returns the end or the error at once.
  const bool error = r & (POLLERR | POLLHUP | POLLNVAL);
  switch (kind) {
    case FD_LECTURA: return lee || error;
    case FD_ESCRITURA: return escribe;
    case FD_ERROR: return error;
    case FD_AMBOS: return escribe && (lee || error);
    default: return 0;
  }
}

int PollFdSet(FdSet* set, int ms) {
  Comprueba(set);
  int n;
  do {
    n = poll(set->fds, static_cast<nfds_t>(set->num), ms);
  } while (n < 0 && errno == EINTR);
  return n;
}

int GetNumFds(const FdSet* set) {
  Comprueba(set);
  return set->num;
}

int GetFdAt(const FdSet* set, int index) {
  Comprueba(set);
  if (index < 0 || index >= set->num) return -1;
  return set->fds[index].fd;
}
