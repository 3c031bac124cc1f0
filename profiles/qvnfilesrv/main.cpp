// qvnfilesrv: the profile file server. Serves profile, control-record,
// state, log, server-file and department requests on message queue 86, one
// detached worker thread per request (at most filesrv::kMaxHilos at once:
// at the cap the receive loop waits, nothing is dropped). Runs until the
// stop request (type 3, exit 0), a failed receive (exit 0) or a signal:
// TERM and INT remove the queue and exit with the signal number; SEGV, FPE,
// ILL and ABRT only unlink the queue's socket file and end at once.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "platform/colas/colas.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/version.h"
#include "profiles/qvnfilesrv/atencion.h"

namespace {

std::atomic<int> g_hilos{0};
std::mutex g_mutex_hilos;
std::condition_variable g_hilo_libre;

// Socket file of the server's queue, for the crash handler (which may only
// call async-signal-safe functions).
char g_socket_cola[4096];
volatile sig_atomic_t g_cola_creada = 0;

// The first halt wins: a second one (the main loop's receive failing
// because the signal thread removed the queue) waits here for the exit.
pthread_mutex_t g_parada = PTHREAD_MUTEX_INITIALIZER;

[[noreturn]] void FileServerHalt(int codigo) {
  pthread_mutex_lock(&g_parada);
  RemoveMsgQueue();
  exit(codigo);
}

extern "C" void AlFallar(int senal) {
  if (g_cola_creada) unlink(g_socket_cola);
  _exit(senal);
}

// TERM and INT are blocked in every thread and taken here.
void EsperaSenales(sigset_t senales) {
  int senal = 0;
  while (sigwait(&senales, &senal) != 0) {
  }
  _Alarma(1, "Server : received signal %d", senal);
  FileServerHalt(senal);
}

bool FileServerInit() {
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
  std::thread(EsperaSenales, senales).detach();

  // The crash handlers are in place before the queue exists.
  if (IPC_MT_Init() != 0) return false;
  snprintf(g_socket_cola, sizeof g_socket_cola, "%s/q%d.0", ColasDirectorio(), filesrv::kModulo);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = AlFallar;
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
  // Marked before the socket file appears, so that a crash while it is being
  // made removes it too; cleared again when another party holds the queue.
  g_cola_creada = 1;
  if (CreateMsgQueue(filesrv::kModulo) < 0) {
    g_cola_creada = 0;
    return false;
  }
  return true;
}

void Trabajador(std::unique_ptr<TrabajoFileSrv> trabajo) {
  FileServerWorker(*trabajo);
  trabajo.reset();
  {
    std::lock_guard<std::mutex> l(g_mutex_hilos);
    --g_hilos;
  }
  g_hilo_libre.notify_one();
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  SinArgumentos(argc, argv, "Uso: qvnfilesrv\n\tSin argumentos: servidor de ficheros de perfiles (cola 86).\n");
  fprintf(stderr, "%s ", argv[0]);
  Banner(0);
  Environment env;
  EnvLookup(&env);
  ELogOpen(env.debug_level > 0 ? static_cast<unsigned>(env.debug_level) : 1u, nullptr);
  set_ferror(AnotaRegla);

  if (!FileServerInit()) {
    _Alarma(1, "Server : queue %d cannot be created", filesrv::kModulo);
    FileServerHalt(-1);
  }
  for (;;) {
    auto trabajo = std::make_unique<TrabajoFileSrv>();
    memset(trabajo.get(), 0, sizeof *trabajo);
    trabajo->cliente = ClaveCola{filesrv::kModulo, 0};
    // One byte more than a body may hold: a longer body is refused, not cut.
    const int n = ReceiveMsgQueue(&trabajo->tipo, trabajo->cuerpo, filesrv::kMaxCuerpo + 1, &trabajo->cliente, 0);
    if (n < 0) FileServerHalt(0);
    trabajo->longitud = n;
    if (trabajo->tipo == filesrv::kParar) {
      _Alarma(1, "Server : received stop request");
      FileServerHalt(0);
    }
    if (trabajo->tipo == 0) continue;
    int hilos;
    {
      std::unique_lock<std::mutex> l(g_mutex_hilos);
      g_hilo_libre.wait(l, [] { return g_hilos.load() < filesrv::kMaxHilos; });
      hilos = ++g_hilos;
    }
    LogInfo(2, "[FILESRV][nThreads=%d][REQ %s]\n", hilos, SignalGetName(trabajo->tipo));
    TrabajoFileSrv* propio = trabajo.release();
    try {
      std::thread([propio] { Trabajador(std::unique_ptr<TrabajoFileSrv>(propio)); }).detach();
    } catch (const std::system_error&) {
      // No thread could be had: the request is served here, not dropped.
      _Alarma(1, "Server : no worker thread, request served in line");
      Trabajador(std::unique_ptr<TrabajoFileSrv>(propio));
    }
  }
}
