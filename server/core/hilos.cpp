/*
 * Wraps POSIX mutexes and threads for the rest of the server. Start sets the state, creates the
 * thread and hands it to EntryPoint, which calls the derived Run. The handle hilo_ then stays
 * nonzero until Join succeeds, and the destructor detaches a thread that was not joined. The state
 * is only a number kept under the object's lock; whether the thread really exists is what IsAlive
 * probes.
 */
#include "server/core/hilos.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "server/core/logger.h"

namespace qvn::srv {

Mutex::Mutex() {
  if (pthread_mutexattr_init(&atributo_) != 0) throw std::runtime_error("Imposible crear el mutex.");
  if (pthread_mutexattr_settype(&atributo_, PTHREAD_MUTEX_RECURSIVE) != 0 ||
      pthread_mutex_init(&mutex_, &atributo_) != 0) {
    // A constructor that throws gets no destructor call, so the attribute object is released here
    // by hand.
    pthread_mutexattr_destroy(&atributo_);
    throw std::runtime_error("Imposible crear el mutex.");
  }
}

Mutex::~Mutex() {
  pthread_mutex_destroy(&mutex_);
  pthread_mutexattr_destroy(&atributo_);
}

bool Mutex::Lock() { return pthread_mutex_lock(&mutex_) == 0; }

bool Mutex::Unlock() { return pthread_mutex_unlock(&mutex_) == 0; }

bool Mutex::LockTimed(long) {
  throw std::runtime_error("No implementado bloqueo de mutex con tiempo de espera.");
}

Thread::Thread() = default;

Thread::~Thread() {
  Logger::LogMain(0, "[THID %d]: Destructor\n", static_cast<int>(hilo_));
  // A handle of 0 means never started or already joined; detaching any other lets the system free
  // the thread's resources when it ends.
  if (hilo_ != 0) pthread_detach(hilo_);
}

void Thread::Start() {
  {
    BloqueoMutex b(mutex_);
    // Set before the creation: a short thread may finish and set the state to 0 at once, and a 1
    // stored afterwards would cover that.
    estado_ = 1;
  }
  // The handle is stored before the new thread runs; nothing of the object
  // is touched after the creation, since the thread may already have ended
  // and deleted it.
  if (pthread_create(&hilo_, nullptr, &Thread::EntryPoint, this) != 0) {
    // pthread_create leaves the handle undefined when it fails; 0 keeps the destructor and Join
    // from using it.
    hilo_ = 0;
    SetState(0);
    throw std::runtime_error("Fallo al crear hilo");
  }
}

void* Thread::EntryPoint(void* objeto) {
  try {
    static_cast<Thread*>(objeto)->Run();
  } catch (...) {
    // Asks pthread_self for the number and not the object, which Run may have deleted.
    std::fprintf(stderr, "[THREAD %d]:Run exception\n", static_cast<int>(pthread_self()));
    std::fflush(stderr);
  }
  return nullptr;
}

int Thread::GetState() {
  BloqueoMutex b(mutex_);
  return estado_;
}

void Thread::SetState(int estado) {
  BloqueoMutex b(mutex_);
  estado_ = estado;
}

bool Thread::EsElPropio() const { return hilo_ != 0 && pthread_equal(hilo_, pthread_self()); }

bool Thread::Join() {
  // A thread cannot wait for its own end, and a handle of 0 has nothing to wait for, so a second
  // Join gives false.
  if (EsElPropio() || hilo_ == 0) return false;
  if (pthread_join(hilo_, nullptr) != 0) return false;
  hilo_ = 0;  // joined: nothing left to detach
  return true;
}

bool Thread::IsAlive() {
  if (EsElPropio()) return true;
  if (hilo_ == 0) return false;
  return pthread_kill(hilo_, 0) != ESRCH;
}

void Thread::Stop(int milisegundos) {
  if (EsElPropio()) return;
  BloqueoMutex b(mutex_);
  estado_ = 0;
  const bool cancelado = hilo_ != 0 && pthread_cancel(hilo_) == 0;
  // A value of 500 allows 500 probes, at least half a second in all; below 1 there is no wait and
  // a started thread goes straight to SIGKILL.
  if (cancelado && milisegundos >= 1) {
    for (int i = 0; i < milisegundos; ++i) {
      usleep(1000);
      if (!IsAlive()) return;
    }
  }
  std::fprintf(stderr, "[THREAD %d]:Hilo no se ha detenido en el tiempo establecido. Se aborta\n",
               static_cast<int>(hilo_));
  std::fflush(stderr);
  if (hilo_ != 0) pthread_kill(hilo_, SIGKILL);
}

}  // namespace qvn::srv
