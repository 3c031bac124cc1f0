// Dump-signal hook: hook table, banner and the thread that takes the signal.
#include "protocol/volcado.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Stops the program on a broken precondition with the failed condition,
// as an assertion would, also in builds without assertions.
[[noreturn]] void FallaPrecondicion(const char* condicion, int linea) {
  std::fprintf(stderr, "debug:%d: Assertion `%s' failed.\n", linea, condicion);
  std::fflush(stderr);
  std::abort();
}

std::mutex g_mutex;  // guards the table and the banner
const char* g_banner = nullptr;
DBGHook g_hooks[DBG_MAX_HOOKS] = {};

// Hook thread: waits for every signal ever given to DBGInit (all of them stay
// blocked) and runs the hooks for the current one, `g_senal`. A change of
// signal wakes it with the previous signal, which it ignores, so it waits
// again on the grown set.
std::once_flag g_hilo_once;
pthread_t g_hilo;
std::atomic<int> g_senal{0};
std::mutex g_set_mutex;
sigset_t g_set;

void* HiloVolcado(void*) {
  for (;;) {
    sigset_t set;
    {
      std::lock_guard<std::mutex> lock(g_set_mutex);
      set = g_set;
    }
    int recibida = 0;
    if (sigwait(&set, &recibida) != 0) continue;
    if (recibida == g_senal.load()) DBGHookLauncher(recibida);
  }
  return nullptr;
}

}  // namespace

void DBGInit(int sig, const char* msg) {
  if (!(sig > 0 && msg != nullptr)) FallaPrecondicion("sig > 0 && msg != NULL", __LINE__);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_banner = msg;
    for (DBGHook& h : g_hooks) h = nullptr;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_set_mutex);
    static bool iniciado = false;
    if (!iniciado) sigemptyset(&g_set);
    iniciado = true;
    sigaddset(&g_set, sig);
  }
  int anterior = g_senal.exchange(sig);
  bool creado = false;
  std::call_once(g_hilo_once, [&] {
    // The hook thread blocks every signal; sigwait takes the ones it waits for.
    sigset_t todas, previa;
    sigfillset(&todas);
    pthread_sigmask(SIG_BLOCK, &todas, &previa);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&g_hilo, &attr, HiloVolcado, nullptr) != 0) {
      std::fprintf(stderr, "debug: no se pudo crear el hilo de volcado\n");
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previa, nullptr);
    creado = true;
  });
  if (!creado && anterior != 0 && anterior != sig) pthread_kill(g_hilo, anterior);
}

int DBGInstallHook(DBGHook hook) {
  if (hook == nullptr) FallaPrecondicion("hook != NULL", __LINE__);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (DBGHook& h : g_hooks) {
    if (h == nullptr) {
      h = hook;
      return 0;
    }
  }
  return 1;
}

void DBGHookLauncher(int sig) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::fprintf(stderr, "%s:\n", g_banner != nullptr ? g_banner : "");
  std::fflush(stderr);
  for (DBGHook h : g_hooks) {
    if (h != nullptr) h(sig);
  }
  std::fflush(stderr);
}
