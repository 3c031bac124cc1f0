// Connection table: taking and freeing entries, look-ups, the dump.
#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "network/qvntcpth/canal.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/utiles.h"

namespace tcp {

Entrada g_tabla[kMaxConexiones];
// Taken before an entry's m, and m before its mw. DeleteConn takes this mutex, so a caller holding
// an entry's m must release it first, as outgoing_th does with lk.unlock().
std::mutex g_mtabla;
Ajustes g_ajustes;
int g_qmain = -1;
// Limits only where CreateConnection may place a new entry; look-ups and dumps go over the whole
// table.
int g_capacidad = kMaxConexiones;

namespace {
int32_t g_contador = red::kPrimerUid;

// The next connection number that no live entry holds (after the numbers
// wrap, a long-lived connection may still hold one). Table mutex held.
int32_t UidLibre() {
  for (;;) {
    const int32_t u = red::SiguienteUid(&g_contador);
    bool usado = false;
    for (const auto& e : g_tabla) usado = usado || e.uid == u;
    if (!usado) return u;
  }
}

// The UIds of the calls whose lines went to the summary (Entrada::lineas
// false), freed lately: the engine's late answer to one of them is logged
// at level 2 too. Guarded by g_mtabla.
constexpr size_t kResumidas = 1024;
int32_t g_resumidas[kResumidas];
// Counts every UId ever noted, not the slots in use: the slot is this modulo kResumidas, so the
// 1025th note overwrites slot 0, the oldest. Readers cap it with std::min.
size_t g_resumidas_n = 0;

// Forgets `uid` as one of those (table mutex held): it is in use again.
void OlvidarResumida(int32_t uid) {
  for (size_t i = 0; i < std::min(g_resumidas_n, kResumidas); ++i) {
    // Blanking keeps the ring's order; UidResumida refuses -1 at its start, so a blanked slot
    // never matches.
    if (g_resumidas[i] == uid) g_resumidas[i] = -1;
  }
}

// Engine PId as "node.reference" for the logs.
void TextoPid(const red::PId& p, int* nodo, void** ref) {
  // Copied with memcpy because the PId is a plain byte array: the first 8 bytes hold the node, the
  // reference follows.
  int64_t n;
  std::memcpy(&n, p.b, 8);
  std::memcpy(ref, p.b + 8, sizeof(void*));
  *nodo = static_cast<int>(n);
}

// Called with the entry's m held; mw is taken here, for the output fields. The socket is only
// forgotten, not closed, so its owner must close it, whereas ev is closed here. gen is left alone:
// resetting it could make an old Ref valid again.
void Limpiar(Entrada& e) {
  e.s = -1;
  e.uid = -1;
  e.sts = STS_LIBRE;
  e.th = 0;
  e.q = -1;
  e.nsend = 0;
  e.nrec = 0;
  e.pid = red::PId{};
  e.con = red::RegistroConexion{};
  e.disp = red::RegistroDispositivo{};
  e.extra = 0;
  e.ip_real[0] = '\0';
  e.puerto_real[0] = '\0';
  e.conocida = false;
  e.desc_indicada = false;
  e.admision = 0;
  e.desalojada = false;
  e.desalojada_invalida = false;
  e.ajena = false;
  e.lineas = true;
  e.sesion.clear();
  e.sesion.shrink_to_fit();
  e.fin_contado = false;
  e.ini.clear();
  e.ini.shrink_to_fit();
  e.col.reset();
  e.ind_pend.clear();
  e.ind_pend.shrink_to_fit();
  e.ind_off = 0;
  if (e.ev >= 0) ::close(e.ev);
  e.ev = -1;
  std::lock_guard<std::mutex> w(e.mw);
  e.pend.clear();
  e.pend.shrink_to_fit();
  e.pend_off = 0;
  e.fin_escritura = false;
  e.rota = false;
}
}  // namespace

void IniciarTabla(long max_fd) {
  std::lock_guard<std::mutex> t(g_mtabla);
  // Descriptors left after the reserve, divided by the cost of one connection. A limit below the
  // reserve gives zero or less, which the clamp raises to 1.
  const long cabe = (max_fd - kFdReserva) / kFdPorConexion;
  g_capacidad = static_cast<int>(std::clamp<long>(cabe, 1, kMaxConexiones));
  for (auto& e : g_tabla) {
    std::lock_guard<std::mutex> l(e.m);
    Limpiar(e);
  }
}

// Fills the first free entry from `img` and returns its Ref. An invalid Ref with neither flag set
// means that the collector or the eventfd could not be had, with the reason in errno.
Ref CreateConnection(const Entrada& img, bool* lleno, bool* duplicado) {
  *lleno = false;
  *duplicado = false;
  std::lock_guard<std::mutex> t(g_mtabla);
  const int32_t pedido = img.uid;
  if (pedido != -1) {
    for (auto& e : g_tabla) {
      if (e.uid == pedido) {
        *duplicado = true;
        return Ref{};
      }
    }
  }
  for (int i = 0; i < g_capacidad; ++i) {
    Entrada& e = g_tabla[i];
    if (e.uid != -1) continue;
    std::lock_guard<std::mutex> l(e.m);
    // Both resources are obtained before any field is written, so a failure leaves the entry free.
    auto col = std::unique_ptr<red::Colector>(new (std::nothrow) red::Colector());
    const int ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!col || ev < 0) {
      if (ev >= 0) ::close(ev);
      if (!col) errno = ENOMEM;
      return Ref{};
    }
    e.s = img.s.load();
    e.pid = img.pid;
    e.sts = img.sts.load();
    e.con = img.con;
    e.disp = img.disp;
    e.extra = img.extra;
    std::memcpy(e.ip_real, img.ip_real, sizeof e.ip_real);
    std::memcpy(e.puerto_real, img.puerto_real, sizeof e.puerto_real);
    e.th = 0;
    e.q = -1;
    e.nsend = 0;
    e.nrec = 0;
    e.conocida = false;
    e.desc_indicada = false;
    e.admision = img.admision;
    e.desalojada = false;
    e.desalojada_invalida = false;
    e.ajena = false;
    e.lineas = true;
    e.sesion.clear();
    e.fin_contado = false;
    e.ini.clear();
    e.col = std::move(col);
    e.ev = ev;
    // Until this point the entry counts as free. UidLibre relies on g_mtabla, held since the
    // start, so no other creation can pick the same number.
    e.uid = pedido == -1 ? UidLibre() : pedido;
    OlvidarResumida(e.uid);
    // Creating and freeing each add one: an entry at gen 4 is handed out as 5 and freed to 6, so a
    // Ref kept with 5 no longer matches, even after the entry is reused as 7.
    const uint32_t g = e.gen.load() + 1;
    e.gen = g;
    int nodo;
    void* ref;
    TextoPid(e.pid, &nodo, &ref);
    ambito = "qvntcp";
    LogInfo(2, "[UID%d][CreateConn %d]: PId=%d.%p u=%s\n", e.uid.load(), i, nodo, ref, red::TextoCud(e.con).c_str());
    return Ref{i, g};
  }
  *lleno = true;
  return Ref{};
}

bool UidResumida(int32_t uid) {
  if (uid == -1) return false;
  std::lock_guard<std::mutex> t(g_mtabla);
  for (size_t i = 0; i < std::min(g_resumidas_n, kResumidas); ++i) {
    if (g_resumidas[i] == uid) return true;
  }
  return false;
}

void DeleteConn(Ref r) {
  if (!r.valida()) return;
  std::lock_guard<std::mutex> t(g_mtabla);
  Entrada& e = g_tabla[r.idx];
  std::lock_guard<std::mutex> l(e.m);
  // A second call with the same Ref ends here, since the first one moved gen on.
  if (e.gen != r.gen || e.uid == -1) return;
  int nodo;
  void* ref;
  TextoPid(e.pid, &nodo, &ref);
  ambito = "qvntcp";
  LogInfo(2, "[UID%d][DeleteConn]: s=%d i=%d q=%d PId=%d-%p nSend=%d nRec=%d\n", e.uid.load(), e.s.load(),
          e.th.load(), e.q.load(), nodo, ref, e.nsend.load(), e.nrec.load());
  // This and the note below need the entry's fields, which Limpiar resets.
  FinAdmision(e);
  if (!e.lineas) g_resumidas[g_resumidas_n++ % kResumidas] = e.uid;
  Limpiar(e);
  e.gen = r.gen + 1;
}

Ref BuscarPorUid(int32_t uid) {
  if (uid == -1) return Ref{};
  std::lock_guard<std::mutex> t(g_mtabla);
  for (int i = 0; i < kMaxConexiones; ++i) {
    // The Ref may go stale as soon as g_mtabla is released; Bloquear checks it again before use.
    if (g_tabla[i].uid == uid) return Ref{i, g_tabla[i].gen};
  }
  return Ref{};
}

Ref BuscarPorPid(const red::PId& pid) {
  std::lock_guard<std::mutex> t(g_mtabla);
  for (int i = 0; i < kMaxConexiones; ++i) {
    Entrada& e = g_tabla[i];
    // A free entry holds a default PId, which must not count as a match.
    if (e.uid == -1) continue;
    std::lock_guard<std::mutex> l(e.m);
    if (std::memcmp(e.pid.b, pid.b, sizeof pid.b) == 0) return Ref{i, e.gen};
  }
  return Ref{};
}

// On true the caller holds the entry's m through *lk, and the entry cannot be freed until it lets
// go. On false *lk holds no lock on this entry.
bool Bloquear(Ref r, std::unique_lock<std::mutex>* lk) {
  if (!r.valida()) return false;
  Entrada& e = g_tabla[r.idx];
  *lk = std::unique_lock<std::mutex>(e.m);
  // Compared only after locking, because DeleteConn changes gen and uid under the same m.
  if (e.gen == r.gen && e.uid != -1) return true;
  lk->unlock();
  return false;
}

namespace {
void Linea(char* out, size_t tam, int i) {
  const Entrada& e = g_tabla[i];
  std::snprintf(out, tam, " [%2d]: s=%2d q=%d i=%d sts=%d nSSDU:%d-%d", e.uid.load(), e.s.load(), e.q.load(),
                e.th.load(), e.sts.load(), e.nsend.load(), e.nrec.load());
}
}  // namespace

void VolcarTabla(int /*sig*/) {
  std::lock_guard<std::mutex> t(g_mtabla);
  std::fputs("ConnectionsTable:\n", stderr);
  char l[160];
  int usadas = 0;
  for (int i = 0; i < kMaxConexiones; ++i) {
    Linea(l, sizeof l, i);
    std::fputs(l, stderr);
    // Two entries go on each line, so the odd index ends it.
    if (i % 2 == 1) std::fputc('\n', stderr);
    if (g_tabla[i].uid != -1) ++usadas;
  }
  std::fprintf(stderr, "Conexiones en uso = %d de %d, en establecimiento = %d\n", usadas, g_capacidad, EnAdmision());
  std::fflush(stderr);
}

std::string TextoErrno(int err) {
  if (err == 0) return "";
  char buf[128];
  // The returned pointer is used, not buf, because the GNU strerror_r may return a fixed string
  // and leave buf untouched. The leading space lets callers append the text directly.
  return " (errno = " + std::to_string(err) + ". " + strerror_r(err, buf, sizeof buf) + ")";
}

int EnUso() {
  std::lock_guard<std::mutex> t(g_mtabla);
  int n = 0;
  for (const auto& e : g_tabla) n += e.uid != -1 ? 1 : 0;
  return n;
}

void ImprimirUsadas() {
  char l[160];
  for (int i = 0; i < kMaxConexiones; ++i) {
    if (g_tabla[i].uid == -1) continue;
    Linea(l, sizeof l, i);
    std::fprintf(stderr, "%s\n", l);
  }
  std::fflush(stderr);
}

}  // namespace tcp
