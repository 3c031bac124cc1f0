// The TCP channel's shared state: the connection table, the settings read
// at start, and the routines its threads share.
//
// Threads: the main thread serves the engine's messages on the main identity
// {122, 0}; a signal thread takes the terminating and user signals; the
// listener thread accepts calls; every connection has one thread (incoming or
// outgoing call, then its reader) that alone closes its socket and frees its
// entry.
//
// Locks, always taken in this order: the table mutex (taking and freeing
// entries, look-ups, the dump), an entry's own mutex (its fields and state),
// an entry's write mutex (its socket's output). A look-up gives an index and
// the entry's generation; Bloquear() locks the entry and re-checks the
// generation, so an entry freed and taken again in between is not touched.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "network/red/admision.h"
#include "network/red/llamada.h"
#include "network/red/primitivas.h"
#include "network/red/resumen.h"
#include "network/red/trama.h"

namespace tcp {

// Entries of the table; the channel uses as many as its descriptor limit
// pays for (g_capacidad).
inline constexpr int kMaxConexiones = 500;
// Descriptors of an established connection: its socket, its wake-up
// eventfd and its queue identity's; and those the process keeps besides
// (standard streams, queues, listeners, log).
inline constexpr int kFdPorConexion = 6;
inline constexpr int kFdReserva = 48;
inline constexpr int kMaxEscuchas = 6;
inline constexpr int kMaxLectura = 2048;
// One read of a connection in the data phase: many framed units at once, so
// the reader makes few calls per megabyte.
inline constexpr int kLecturaDatos = 64 * 1024;
inline constexpr int kModulo = 122;
// Output held for a connection beyond which its reader stops taking the
// engine's pieces until the socket drains.
inline constexpr size_t kUmbralSalida = 64 * 1024;

// States of an entry.
enum Estado : int {
  STS_LIBRE = 0,
  STS_CONECTANDO = 1,
  STS_WFUCC = 2,
  STS_WFUSERDATA = 3,
  STS_WFUSERDATACON = 4,
  STS_DATA = 5,
  STS_WFCLOSE_MON = 6,
  STS_WFCLOSE = 7,
};

// One connection. Fields printed by the dump are atomics, read without the
// entry's lock; the rest is guarded by `m` (and the output by `mw`).
struct Entrada {
  std::mutex m;
  std::atomic<uint32_t> gen{0};
  std::atomic<int> s{-1};      // socket
  std::atomic<int32_t> uid{-1};
  std::atomic<int> sts{STS_LIBRE};
  std::atomic<int> th{0};      // instance n of the identity {122, n}
  std::atomic<int> q{-1};      // its queue handle
  std::atomic<int> nsend{0};
  std::atomic<int> nrec{0};

  red::PId pid{};
  red::RegistroConexion con{};      // con.red: network flags
  red::RegistroDispositivo disp{};
  int32_t extra = 0;
  char ip_real[65] = {};            // the peer's own numeric address and port
  char puerto_real[7] = {};
  bool conocida = false;            // the engine has heard of the connection
  bool desc_indicada = false;       // a N_Disconnect_Ind has been sent
  uint64_t admision = 0;            // its number among the incoming calls being set up (0: not counted)
  bool desalojada = false;          // closed to make room for another incoming call: never handed on
  bool desalojada_invalida = false; // so closed when its bytes were already invalid
  // An incoming call from an address no session names, held past its
  // set-up (RetenerAdmision): its hand-on is logged at level 2, its refusal
  // by the engine counted in the summary of connections.
  bool ajena = false;
  // Its level-1 lines are written (false: a probe answered, or a call of
  // `ajena` handed on, beyond the first of their kind in a minute).
  bool lineas = true;
  // A call of `ajena` handed on: the session its call names (its codes, as
  // SesionDeLlamada gives them), by which its events are counted in the
  // summary; whether its end has been counted.
  std::string sesion;
  bool fin_contado = false;
  // The set-up bytes read so far: the caller's message (at most 129 kept),
  // or the echo of ours.
  std::vector<uint8_t> ini;
  std::unique_ptr<red::Colector> col;
  int ev = -1;                      // eventfd that wakes the connection's thread

  // N_Data_Ind not yet sent to the engine, in order, as records of a 16-bit
  // length and the message body: those of the socket read in hand, and those
  // the engine's queue had no room for; touched by the connection's thread
  // only. While any wait after a read, the socket is not read again (the
  // peer is held back by TCP) and every later indication of the connection
  // queues behind them.
  std::vector<uint8_t> ind_pend;
  size_t ind_off = 0;

  // Output (guarded by mw).
  std::mutex mw;
  std::vector<uint8_t> pend;
  size_t pend_off = 0;
  bool fin_escritura = false;       // a disconnect block was queued: nothing more is written
  bool rota = false;                // a write failed: the socket is shut down
};

// A reference to an entry as a look-up found it.
struct Ref {
  int idx = -1;
  uint32_t gen = 0;
  bool valida() const { return idx >= 0; }
};

// Settings read at start.
struct Ajustes {
  int tout_conexion = 0;   // TOUT CONEXION TCP: seconds a connection may stay in a state other than data (0: tout_max)
  int tout_max = 60;       // QVN_TCP_TOUT_MAX
  int max_buffer_kb = 64;  // TCP_MAX_BUFFER
  std::vector<std::string> proxies;  // QVN_TCP_PROXIES
  // Dead-connection detection on every connection's socket: keep-alive
  // probes after `ka_inactivo` seconds of silence, every `ka_intervalo`
  // seconds, `ka_sondas` of them; data unacknowledged for `ka_usuario_ms`
  // ends the connection as well. Derived from TOUT CONEXION TCP.
  int ka_inactivo = 60;
  int ka_intervalo = 20;
  int ka_sondas = 3;
  int ka_usuario_ms = 120000;
};

extern Entrada g_tabla[kMaxConexiones];
extern std::mutex g_mtabla;
extern Ajustes g_ajustes;
extern int g_qmain;  // the engine's queue handle through the main identity
extern int g_capacidad;  // entries in use at most: kMaxConexiones or fewer, by the descriptor limit

// " (errno = N. text)" for a log line of a failed call; "" for errno 0.
std::string TextoErrno(int err);

// Starts a detached thread running `f`; false, with errno set, when it
// cannot be had.
template <typename F>
bool Hilo(F&& f) {
  try {
    std::thread(std::forward<F>(f)).detach();
    return true;
  } catch (const std::system_error& x) {
    errno = x.code().value();
  } catch (...) {
    errno = ENOMEM;
  }
  return false;
}

// --- Table (tabla.cpp) ---
// Clears the table and sizes it to the descriptor limit `max_fd`.
void IniciarTabla(long max_fd);
// Takes the first free entry from the image (UId -1: assigns one). -1 when
// the table is full (*lleno), the UId is held by a live entry (*duplicado),
// or memory or an eventfd cannot be had (errno says which).
Ref CreateConnection(const Entrada& imagen, bool* lleno, bool* duplicado);
// Frees the entry (its thread's own end; nothing else closes the socket).
void DeleteConn(Ref r);
Ref BuscarPorUid(int32_t uid);
// Whether `uid` was, lately, of a call whose lines went to the summary
// (Entrada::lineas false), since freed: the engine's late messages for it
// are logged at level 2.
bool UidResumida(int32_t uid);
Ref BuscarPorPid(const red::PId& pid);
// Locks the entry when it is still the one the look-up found.
bool Bloquear(Ref r, std::unique_lock<std::mutex>* lk);
// Writes the connection table (the dump hook of SIGUSR1).
void VolcarTabla(int sig);
void ImprimirUsadas();
// Entries in use.
int EnUso();

// --- Senders to the engine (envio.cpp) ---
void N_Connect_Ind(Entrada& e, int32_t uid);
void N_Connect_Con(Entrada& e);
// Kept in the entry, behind what is kept already, for VaciarIndicaciones:
// the reader sends a read's indications together after the read.
void N_Data_Ind(Entrada& e, const uint8_t* datos, size_t len, bool mas);
// Sends the kept N_Data_Ind in order. `esperar`: waiting for room as any
// send does (before an end is indicated); otherwise only what fits now, in
// batches of one system call. True when none is left. A send that fails for
// good drops them all.
bool VaciarIndicaciones(Entrada& e, bool esperar);
// The engine's queue handle of the connection's indications.
int ColaIndicaciones(const Entrada& e);
// Through the connection's queue handle when `por_conexion` and it has one.
// `nivel`: the level of its line (2 for a call whose lines go to the summary).
void N_Disconnect_Ind(const red::PId& pid, int32_t uid, int causa, int diag, int q_conexion = -1, int nivel = 1);

// --- Output of a connection (salida_socket.cpp) ---
// Writes bytes to the entry's socket in order: what the socket does not take
// now is kept and written by the connection's thread when writable. `fin`
// marks a disconnect block: nothing is written after it and the socket is
// shut down once it has gone. False when nothing may be written (after a
// disconnect block or a failed write) or the write failed (the socket is
// then shut down, so the reader ends the connection). `junta`: more bytes
// follow at once from the same thread, so these are only kept, to go out
// with them at its next Vaciar() (one system call for many units).
bool Escribir(Entrada& e, const uint8_t* p, size_t n, bool fin = false, bool junta = false);
// Writes what is held; false when a write failed.
bool Vaciar(Entrada& e);
size_t Pendiente(Entrada& e);
void Despertar(Entrada& e);

// --- Calls (escucha.cpp, saliente.cpp, lector.cpp) ---
// Reads the local profile and opens its listeners: 1 ready; -1 (a failed
// start, its line written) when the local profile cannot be read, names no
// listening address, or none of its addresses could be listened on.
int TCP_Init();
// Keep-alive and user time-out of a connection's socket (Ajustes).
void DeteccionCaida(int s);
// Incoming calls being set up (accepted, call user data not yet judged),
// for the dump.
int EnAdmision();
// Gives back the entry's place among the calls being set up (entry locked).
void FinAdmision(Entrada& e);
// The entry's set-up is complete and it goes on: a partner's place is given
// back; one of an address no session names is held until the entry is
// freed (red::Admision::Retener), and the entry marked `ajena` (entry
// locked).
void RetenerAdmision(Entrada& e);
// The caller's message as the reader takes it, from the first `n` bytes
// `b` of a call from `ip`: its form (red::JuzgarLlamada), a proxy record
// valid only from an admitted proxy. The reader and the admission's check
// of a set-up (Desalojar) judge by it.
red::Admision::Juicio JuicioLlamada(const char* ip, const uint8_t* b, size_t n);
// Counts an event of an incoming connection from `ip` for the summary of a
// flood (red::ResumenConexiones): true when its level-1 lines are written
// whole, false when it is only counted.
bool AnotarConexion(red::ResumenConexiones::Tipo t, const char* ip, const char* clase);
// The events of a call of an address no session names, handed on, counted
// by its address and session: its hand-on (true when its level-1 lines are
// written whole), then its end once (Rechazada: refused at once by the
// engine; Cerrada: any other end) (entry locked).
bool AnotarLlamada(Entrada& e);
void ContarFinLlamada(Entrada& e, red::ResumenConexiones::Tipo t);
// The session a call user data names, for the logs: its codes and
// application as the engine writes a transfer identifier ("A-B-APLIC" for
// the long form, "PP-B-APLIC" for the short); "ilegible" when it names none.
std::string SesionDeLlamada(const red::RegistroConexion& con);
// Writes the summary of the connections counted so far (at the close down).
void ResumenFinal();
bool IniciarEscucha();
void CerrarEscuchas();
void EsperarEscucha();
// From the listener thread: closes the channel down and ends the process
// with `codigo`; returns only when another thread is closing it down
// already (and waits for the listener thread to end).
void Terminar(int codigo);
bool TCP_Connect_Req(Ref r);
// The reader of a connection until it ends (frees the entry).
void Lector(Ref r, bool entrante);
// Collects a piece of the engine (message 42) for the connection of its UId.
// `lote`: the entry whose thread takes a batch of pieces and writes what they
// complete with one Vaciar() after the batch; a unit for that entry is kept
// in its output until then.
void ColectarPieza(const uint8_t* body, size_t n, Entrada* lote = nullptr);

}  // namespace tcp
