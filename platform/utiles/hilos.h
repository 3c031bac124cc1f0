// Threads of the miscellaneous library.
#pragma once

#include <pthread.h>

#include <functional>
#include <thread>

typedef void* (*ThreadBody)(void*);

// Prepares the process for threads; call once before the first
// ThreadCreate. Returns 1.
int ThreadInit();

// Starts `body(arg)` in a new joinable thread; its identifier goes to
// *thread. Non-zero when the thread started.
int ThreadCreate(pthread_t* thread, ThreadBody body, void* arg);

// Waits for the thread to end: 0, or the error number.
int ThreadJoin(pthread_t thread);

// Starts `cuerpo` in `*hilo` (joinable) with every signal blocked but those
// of a fault: a signal sent to the process stays with the threads that
// handle it (a stop request reaches the program's own thread, as before it
// had threads). False when the thread cannot start (nothing runs then).
bool HiloSinSenales(std::thread* hilo, std::function<void()> cuerpo);

// An eventfd that wakes a thread: SenalarEventfd adds one, ConsumirEventfd
// takes what it holds (the descriptor is non-blocking: nothing held is no
// error). Both go on after an interrupted call.
void SenalarEventfd(int fd);
void ConsumirEventfd(int fd);
