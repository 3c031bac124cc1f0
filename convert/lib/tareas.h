// Task threads and pipes of the converters.
//
// A file is converted by a chain of tasks, each a thread that reads a byte
// stream from one pipe and writes its result into the next one. On load:
// READ -> LZW compression -> CIPHER -> CSB writer (main thread). On unload:
// CSB reader (main thread) -> CIPHER -> LZW expansion -> WRITE.
//
// Contract of a task body:
//   - it reads t->entrada (unless it is the READ task) and writes t->salida
//     (unless it is the WRITE task);
//   - it stores its result in t->resultado BEFORE it closes its pipe ends,
//     and closes both of its ends when it ends, so the end of a task's
//     output is the end of the next task's input;
//   - a short write into a pipe is an error (result 95), never dropped.
// Threads are never detached: every started task must be joined with
// Task_Join or Task_Result, which makes the result safe to read.
// Programs that run chains ignore SIGPIPE so a write into a pipe whose
// reader stopped fails with EPIPE instead of ending the process.
#pragma once

#include <pthread.h>

struct RegistroRel;

// Results a task leaves in `resultado`.
constexpr int TAREA_OK = 0;
constexpr int TAREA_ERR_MEMORIA = 70;
constexpr int TAREA_ERR_DATOS = 95;
constexpr int TAREA_ERR_CIFRADO = 98;

struct Tarea {
  pthread_t* handle = nullptr;      // set by Task_Start, null when no thread runs
  RegistroRel* fichero = nullptr;   // file being converted (a task without it ends with 95)
  int entrada = -1;                 // read end of the input pipe
  int salida = -1;                  // write end of the output pipe
  int resultado = 0;                // see TAREA_* and the reader/writer results
};

// Slots of the table of task bodies.
//   slot  load converters          unload converters
//   0, 1  READ  (Task_Read)        WRITE (Task_Write)
//   2     LZW compression (Task_Compress, registered by this library)
//   3     LZW expansion   (Task_Expand, registered by this library)
//   4, 5  CIPHER task (Cipher_Start)
constexpr int TAREA_LEER = 0;
constexpr int TAREA_ESCRIBIR = 1;
constexpr int TAREA_COMPRIMIR = 2;
constexpr int TAREA_EXPANDIR = 3;
constexpr int TAREA_CIFRAR = 4;
constexpr int TAREA_DESCIFRAR = 5;
constexpr int TAREA_NUM_SLOTS = 6;

using CuerpoTarea = void (*)(Tarea*);

// Puts a body into a slot (the converters register READ/WRITE and the
// cipher task at start-up). A slot outside 0..5 is ignored.
void Task_SetBody(int slot, CuerpoTarea cuerpo);

// Starts the body of the slot in a new thread with the task record as its
// argument. Returns 0 when the thread runs (handle set); -1 when the slot
// has no body, the holder cannot be allocated or the thread does not start
// (handle stays null; the caller reports the failure).
int Task_Start(int slot, Tarea* tarea);

// Waits for the thread when one runs, releases the holder, sets the handle
// to null. A null handle: nothing happens.
void Task_Join(Tarea* tarea);

// Task_Join, then the task's result.
int Task_Result(Tarea* tarea);

// A task hands its output on in pieces of about this many bytes.
constexpr int TAREA_LOTE = 1 << 16;

// Makes the pipe between two tasks (close-on-exec), as large as the system
// allows up to 1 MB, so that the stages run side by side without waking
// each other for every piece. 0, or -1 when no pipe can be made.
int Pipe_Crear(int p[2]);

// Reads until n bytes have arrived. Returns n when they did; the count read
// when the end of the data came after some bytes; -1 when the end came
// before any byte; -2 on a read error; 0 when n is 0 (nothing read).
int Pipe_Read(int fd, void* buffer, int n);

// Writes all n bytes (retrying interrupted and partial writes). Returns n,
// or -1 when the data could not be written in full (errno set).
int Pipe_Write(int fd, const void* buffer, int n);
