/*
 * Wraps pthread start and join, starts std::thread objects with all but fault signals blocked, and
 * wakes threads through an eventfd counter.
 */
#include "platform/utiles/hilos.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>

int ThreadInit() { return 1; }

int ThreadCreate(pthread_t* thread, ThreadBody body, void* arg) {
  if (thread == nullptr || body == nullptr) return 0;
  return pthread_create(thread, nullptr, body, arg) == 0 ? 1 : 0;
}

// Zero is success here, the reverse of ThreadCreate.
int ThreadJoin(pthread_t thread) { return pthread_join(thread, nullptr); }

bool HiloSinSenales(std::thread* hilo, std::function<void()> cuerpo) {
  sigset_t todas, previa;
  sigfillset(&todas);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&todas, s);
  // The new thread inherits this mask, so it never runs with these signals open.
  pthread_sigmask(SIG_BLOCK, &todas, &previa);
  bool iniciado = true;
  try {
    *hilo = std::thread(std::move(cuerpo));
  } catch (const std::exception&) {
    iniciado = false;
  }
  // Reached after a failed start too, restoring the caller's mask.
  pthread_sigmask(SIG_SETMASK, &previa, nullptr);
  return iniciado;
}

// Other errors are dropped: EAGAIN means a full counter, which is still readable.
void SenalarEventfd(int fd) {
  const uint64_t uno = 1;
  ssize_t r;
  do {
    r = ::write(fd, &uno, sizeof uno);
  } while (r < 0 && errno == EINTR);
}

void ConsumirEventfd(int fd) {
  uint64_t n;
  ssize_t r;
  do {
    r = ::read(fd, &n, sizeof n);
  } while (r < 0 && errno == EINTR);
}
