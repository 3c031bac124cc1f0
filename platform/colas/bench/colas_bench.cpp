// Throughput of the queue layer between two processes: one-way streams of
// 2 KB and 4 KB bodies (the sender waits whenever the receiver's inbox is
// full), the receiver taking one message per call or what waits in batches,
// and request/reply round trips of a 64-byte request.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/colas/colas.h"

namespace {

constexpr uint16_t kDatos = 1;
constexpr uint16_t kFin = 2;
constexpr uint16_t kPing = 3;

// Receiver process: owns queue 78; answers kFin (and kPing) to the sender.
// With `lote` it takes what waits in batches and waits for one message only
// when none does, as the engine's loop does.
pid_t Receptor(bool lote) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (CreateMsgQueue(78) != 0) ::_exit(1);
  std::vector<MensajeRecibido> m(COLAS_MAX_LOTE);
  for (;;) {
    int k = lote ? ReceiveMsgQueueLote(ClaveCola{78, 0}, m.data(), COLAS_MAX_LOTE) : 0;
    if (k < 0) ::_exit(2);
    if (k == 0) {
      ClaveCola de{78, 0};
      const int n = ReceiveMsgQueue(&m[0].tipo, m[0].cuerpo, COLAS_MAX_MENSAJE, &de, 0);
      if (n < 0) ::_exit(2);
      m[0].remitente = de;
      m[0].longitud = n;
      k = 1;
    }
    for (int i = 0; i < k; ++i) {
      if (m[i].tipo == kFin || m[i].tipo == kPing) SendMsgQueue(m[i].tipo, m[i].cuerpo, m[i].longitud, m[i].remitente);
    }
  }
}

struct Par {
  std::string dir;
  pid_t hijo = -1;
  ClaveCola yo{122, -1};
  int qid = -1;

  explicit Par(benchmark::State& st, bool lote = false) {
    char plantilla[] = "/tmp/qvn_bench_colas.XXXXXX";
    dir = ::mkdtemp(plantilla);
    ::setenv("QVN_COLAS_DIR", dir.c_str(), 1);
    IPC_MT_Init();
    hijo = Receptor(lote);
    for (int i = 0; i < 500 && GetMsgQueueID(&yo, 78, &qid) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (qid < 0) st.SkipWithError("receiver did not start");
  }
  ~Par() {
    if (qid >= 0) CloseMsgQueueID(qid, yo, 78);
    ::kill(hijo, SIGKILL);
    ::waitpid(hijo, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
  }
};

void BM_Flujo(benchmark::State& st) {
  Par par(st, st.range(1) != 0);
  if (par.qid < 0) return;
  const std::string cuerpo(static_cast<size_t>(st.range(0)), 'x');
  for (auto _ : st) {
    if (SendMsgQueueID(par.qid, par.yo, kDatos, cuerpo.data(), static_cast<int>(cuerpo.size())) != 0) {
      st.SkipWithError("send failed");
      return;
    }
  }
  // Every message counted has been taken by the receiver.
  uint16_t tipo;
  char buf[16];
  SendMsgQueueID(par.qid, par.yo, kFin, nullptr, 0);
  ReceiveMsgQueueID(par.qid, &tipo, buf, sizeof buf, par.yo, 0);
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(st.iterations() * st.range(0));
}
// Arguments: body size; receiver taking batches (1) or one per call (0).
BENCHMARK(BM_Flujo)->ArgsProduct({{2048, 4096}, {0, 1}})->UseRealTime();

void BM_IdaVuelta(benchmark::State& st) {
  Par par(st);
  if (par.qid < 0) return;
  const std::string cuerpo(64, 'p');
  char buf[64];
  for (auto _ : st) {
    uint16_t tipo;
    SendMsgQueueID(par.qid, par.yo, kPing, cuerpo.data(), 64);
    if (ReceiveMsgQueueID(par.qid, &tipo, buf, sizeof buf, par.yo, 0) != 64) {
      st.SkipWithError("no reply");
      return;
    }
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_IdaVuelta)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
