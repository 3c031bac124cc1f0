// The server's threading layer over POSIX threads: a recursive mutex, the
// scoped lock every server part uses, and the base of objects that run their
// own thread.
#pragma once

#include <pthread.h>

namespace qvn::srv {

// Recursive mutex: the thread that holds it may lock it again and must unlock
// it as often. Creation failure throws std::runtime_error
// "Imposible crear el mutex.".
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Lock();
  bool Unlock();
  // Not available: always throws std::runtime_error
  // "No implementado bloqueo de mutex con tiempo de espera.".
  bool LockTimed(long milisegundos);

 private:
  pthread_mutex_t mutex_;
  pthread_mutexattr_t atributo_;
};

// Holds a Mutex for the length of a block; the destructor never throws.
class BloqueoMutex {
 public:
  explicit BloqueoMutex(Mutex& m) : m_(m) { m_.Lock(); }
  ~BloqueoMutex() { m_.Unlock(); }
  BloqueoMutex(const BloqueoMutex&) = delete;
  BloqueoMutex& operator=(const BloqueoMutex&) = delete;

 private:
  Mutex& m_;
};

// Base of an object that runs its own thread. The derived class's Run is the
// thread's body and sets the state to 0 when it ends. The object may be
// deleted from its own thread as that thread's last act: the destructor then
// detaches the thread, and the start routine touches nothing of the object
// after Run has returned.
class Thread {
 public:
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Sets the state to 1 and starts the thread; failure throws
  // std::runtime_error "Fallo al crear hilo".
  void Start();
  int GetState();
  void SetState(int estado);
  // False from the thread itself; else waits for the thread to end.
  bool Join();
  // True from the thread itself; else true unless a signal-0 probe says the
  // thread no longer exists.
  bool IsAlive();
  // Asks the thread to cancel and polls it up to `milisegundos` times, 1 ms
  // apart; a thread still alive then is killed with SIGKILL (which ends the
  // process) after a line on the error stream. Nothing from the thread itself.
  void Stop(int milisegundos);
  void Lock() { mutex_.Lock(); }
  void Unlock() { mutex_.Unlock(); }

  // The thread handle as a number, for log lines.
  long Handle() const { return static_cast<long>(hilo_); }

 protected:
  virtual void Run() = 0;
  // The object's own lock (for a state machine, its machine lock).
  Mutex& MutexPropio() { return mutex_; }

 private:
  static void* EntryPoint(void* objeto);
  bool EsElPropio() const;

  Mutex mutex_;
  pthread_t hilo_ = 0;
  int estado_ = 0;
};

}  // namespace qvn::srv
