#include "platform/utiles/hilos.h"

int ThreadInit() { return 1; }

int ThreadCreate(pthread_t* thread, ThreadBody body, void* arg) {
  if (thread == nullptr || body == nullptr) return 0;
  return pthread_create(thread, nullptr, body, arg) == 0 ? 1 : 0;
}

int ThreadJoin(pthread_t thread) { return pthread_join(thread, nullptr); }
