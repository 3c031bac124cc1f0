/*
 * Runs conversion stages as joinable threads taken from a slot table and moves bytes between them
 * over pipes. Task_Start puts the body and the task into a heap holder that Lanzar unpacks in the
 * new thread; Task_Join then waits and frees the thread handle. Pipe_Read and Pipe_Write hide
 * partial and interrupted transfers.
 */
#include "convert/lib/tareas.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <unistd.h>

#include "convert/lib/lzw.h"
#include "platform/utiles/hilos.h"

namespace {

// Table of task bodies; the LZW slots are this library's own.
std::atomic<CuerpoTarea> g_cuerpos[TAREA_NUM_SLOTS] = {
    {nullptr}, {nullptr}, {Task_Compress}, {Task_Expand}, {nullptr}, {nullptr}};

// Lives on the heap because Task_Start may return before the new thread reads it.
struct Arranque {
  CuerpoTarea cuerpo;
  Tarea* tarea;
};

void* Lanzar(void* arg) {
  Arranque a = *static_cast<Arranque*>(arg);
  delete static_cast<Arranque*>(arg);
  a.cuerpo(a.tarea);
  return nullptr;
}

}  // namespace

void Task_SetBody(int slot, CuerpoTarea cuerpo) {
  if (slot < 0 || slot >= TAREA_NUM_SLOTS) return;
  g_cuerpos[slot].store(cuerpo);
}

int Task_Start(int slot, Tarea* tarea) {
  if (tarea == nullptr || slot < 0 || slot >= TAREA_NUM_SLOTS) return -1;
  tarea->handle = nullptr;
  CuerpoTarea cuerpo = g_cuerpos[slot].load();
  if (cuerpo == nullptr) return -1;
  pthread_t* h = new (std::nothrow) pthread_t;
  Arranque* a = new (std::nothrow) Arranque{cuerpo, tarea};
  // Either allocation may have failed alone; deleting the null one does nothing.
  if (h == nullptr || a == nullptr) {
    delete h;
    delete a;
    return -1;
  }
  // Here 0 means no thread started, so Lanzar will not free the holder.
  if (ThreadCreate(h, Lanzar, a) == 0) {
    delete h;
    delete a;
    return -1;
  }
  tarea->handle = h;
  return 0;
}

void Task_Join(Tarea* tarea) {
  if (tarea == nullptr || tarea->handle == nullptr) return;
  ThreadJoin(*tarea->handle);
  delete tarea->handle;
  tarea->handle = nullptr;
}

int Task_Result(Tarea* tarea) {
  Task_Join(tarea);
  return tarea->resultado;
}

int Pipe_Crear(int p[2]) {
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  // Best effort: a smaller pipe only costs more wake-ups.
  for (int tam = 1 << 20; tam > (1 << 16); tam /= 2) {
    // Tries 1 MB, 512, 256 and 128 KB and keeps the first size granted.
    if (fcntl(p[1], F_SETPIPE_SZ, tam) >= 0) break;
  }
  return 0;
}

int Pipe_Read(int fd, void* buffer, int n) {
  if (n <= 0) return 0;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  int leidos = 0;
  while (leidos < n) {
    ssize_t r = read(fd, p + leidos, static_cast<size_t>(n - leidos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -2;
    }
    // After a partial count, the next call at the end gives -1.
    if (r == 0) return leidos > 0 ? leidos : -1;
    leidos += static_cast<int>(r);
  }
  return leidos;
}

int Pipe_Write(int fd, const void* buffer, int n) {
  if (n < 0) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  int escritos = 0;
  while (escritos < n) {
    ssize_t r = write(fd, p + escritos, static_cast<size_t>(n - escritos));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      // A zero count sets no errno, and the contract promises one with -1.
      errno = EIO;
      return -1;
    }
    escritos += static_cast<int>(r);
  }
  return n;
}
