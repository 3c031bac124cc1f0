// Threads of the miscellaneous library.
#pragma once

#include <pthread.h>

typedef void* (*ThreadBody)(void*);

// Prepares the process for threads; call once before the first
// ThreadCreate. Returns 1.
int ThreadInit();

// Starts `body(arg)` in a new joinable thread; its identifier goes to
// *thread. Non-zero when the thread started.
int ThreadCreate(pthread_t* thread, ThreadBody body, void* arg);

// Waits for the thread to end: 0, or the error number.
int ThreadJoin(pthread_t thread);
