// libcolas: numbered message queues between the processes of one installation.
//
// A party on the queues is named by a ClaveCola {module, instance}. Each
// party has one inbox: a Unix-domain datagram socket file "q<module>.<instance>"
// (mode 0600 whatever the umask) in the installation's queue directory (QVN_COLAS_DIR when set, else
// "<data directory>/tmp/colas"; created with mode 0700, so only the
// installation's account can send). Two installations never see each other.
// The directory's path is followed one component at a time: a link on it
// counts only when it is this account's or root's and no other account
// could replace it (it lies in a directory others cannot write, or in a
// sticky one of this account or root); any other link is refused, naming it
// and its owner. A queue directory of this account found at its path with
// a wider mode is narrowed to 0700 at start; one reached through a link
// (that the library did not make just now) is never narrowed but refused;
// a shared one (sticky, as /tmp) or another account's is refused: no queue
// opens, and the error stream gets one line naming the directory and what
// to do. A missing directory is made only under an installation's home (one
// that holds cfg/, EnvHomeInstalacion): elsewhere the start is refused the
// same way, naming the home.
//
// Accounts: a queue file, and the live process behind it, count only when
// the file is itself a socket of this process's account (the kernel makes a
// socket file its binder's). Another account's file in the queue directory
// (bound there while the directory was open to others), or a file of any
// other kind (a link, which a connection would follow to whatever it
// names), is never sent to, waited on as a live owner, taken over or
// removed: the party that meets it fails as it would without the queue,
// and the error stream gets one line (once per file and text in a process)
// naming the file, what it is and its owner. The same holds for the
// directory's lock file ".lock" (a regular file of the account), whose
// refusal stops the library's start.
//
// A message is a 16-bit type and a body of 0 to COLAS_MAX_MENSAJE bytes, sent
// as one datagram that also carries the sender's identity.
//
// Owners of a module's queue (the management server 79, the protocol engine
// 78, the file server 86, the FF server 300) hold instance 0 and create it
// with CreateMsgQueue. Others attach to a peer with GetMsgQueueID or
// GetMsgQueue, which gives them their own inbox and a queue identifier (a
// small int handle of this process, never -1) to send to the peer and to
// receive replies on. Instance -1 asks for the lowest free instance >= 1,
// claimed atomically; an explicit instance fails when a live party holds it.
// Every attachment with instance -1 has its own inbox, so each thread that
// receives should attach for itself. An explicit identity that this process
// already holds shares that inbox.
//
// Liveness: attaching to a queue whose owner is gone fails, and its stale
// socket file (one of this account's) is removed. A blocked receive fails (within about a second)
// when the receiver's own socket file is removed from outside, and, for a
// party that attached rather than created its queue, when the peer it
// attached to is gone. CloseMsgQueueID from another thread wakes a blocked
// receive on that identifier (it returns failure).
//
// Back-pressure: a peer's inbox holds a few messages (the kernel's datagram
// queue depth). A send waits while it is full, at most the send time-out
// (10 s unless ColasSetSendTimeout or QVN_COLAS_SNDTMO, in ms, says
// otherwise), then fails. SendMsgQueueIDNB never waits: it reports a full
// inbox at once, for callers that keep their own outbox per peer.
// MsgQueueIDReady(id, ms, 1) tells whether the peer can take a message now.
//
// Restarted peers: a queue identifier names its peer by the peer's socket
// file. When the party that held it is gone and a new one holds the same
// identity (a restarted engine, a requester reusing an instance), a send on
// the identifier connects again by path and reaches the new holder, for
// every kind of identifier (send-only or with an inbox). With nobody holding
// the identity the send fails.
//
// Every function may be called from any thread; IPC_Init, IPC_MT_Init and
// IPC_MT_End may be called repeatedly and in any order (the library also
// starts by itself on first use). Functions returning int give 0 (or a
// count / identifier) on success and a negative value on failure unless
// stated otherwise; each failure writes one line to the error stream only
// when QVN_COLAS_DEBUG is set.
#pragma once

#include <cstdint>
#include <string>

// Identity of a queue party: module number and instance (-1: let the library
// choose one).
struct ClaveCola {
  int32_t modulo;
  int32_t instancia;
};

// Largest message body: room for the largest transport unit the engine and
// the TCP channel pass (10,508 bytes) with its 32-byte head, so that a record
// crosses a queue as one message.
inline constexpr int COLAS_MAX_MENSAJE = 10540;

// Module numbers of the system.
enum ModuloCola : int32_t {
  MODULO_SESMSG = 70,        // session control command
  MODULO_MENU = 75,          // operator menus (notification records)
  MODULO_PETICIONARIO = 77,  // requesters of the management server
  MODULO_MOTOR_P = 78,       // protocol engine
  MODULO_SERVIDOR_G = 79,    // management server
  MODULO_FILESRV = 86,       // profile file server
  MODULO_TCP = 122,          // TCP channel
  MODULO_FF_SERVIDOR = 300,  // FF server
  MODULO_FF_CLIENTE = 301,   // FF clients
};

// Starts the library. `directorio` is the data directory (the queue directory
// is its tmp/colas unless QVN_COLAS_DIR is set); null or empty takes QVN_DATA,
// else QVN_HOME, else "..". `modo` and `nivel` are not used. Returns 0, or -1
// when the queue directory cannot be made or is refused.
int IPC_Init(const char* directorio, int modo, int nivel);
// Starts the library for use from several threads (same as IPC_Init with the
// environment's data directory). Returns 0 or -1.
int IPC_MT_Init();
// Ends the multi-threaded use. Queues stay open; returns 0.
int IPC_MT_End();

// Creates this process's own queue {modulo, 0}. 0 on success; -1 when a live
// party already holds it or the socket cannot be made.
int CreateMsgQueue(int modulo);
// Closes and removes the queues this process created (all of them, or the one
// of `modulo`); blocked receives on them fail. Returns 0, -1 when none.
int RemoveMsgQueue();
int RemoveMsgQueue(int modulo);

// Attaches the identity {modulo_propio, 0} (the process's own queue when it
// created it, else a new inbox) to the peer `peer`. 0 on success, -1 when the
// peer's queue does not exist. The identifier is then found with
// GetQueueIDFromClient(peer).
int GetMsgQueue(int modulo_propio, ClaveCola peer);
// Queue identifier for sending to the party `peer`: the attachment of this
// process to it when there is one, else a new send-only identifier (reused by
// later calls for the same party). -1 when that party has no live queue.
int GetQueueIDFromClient(ClaveCola peer);
// Attaches `*propia` (instance -1: filled in) to the queue of module
// `modulo_peer` (its instance 0) and stores the queue identifier in `*qid`.
// 0 on success; -1 when the peer's queue does not exist or the own identity
// cannot be had (then `*qid` is -1 and nothing stays open).
int GetMsgQueueID(ClaveCola* propia, int modulo_peer, int* qid);
// Ends an attachment (or a send-only identifier). The identity and module
// arguments are not needed and may be anything. Its inbox, when no other
// identifier of this process uses it, is closed and its socket file removed.
// A receive blocked on the identifier in another thread returns failure.
// Returns 0, -1 for an unknown identifier.
int CloseMsgQueueID(int qid, ClaveCola propia, int modulo);
int CloseMsgQueueID(int qid, const ClaveCola* propia, int modulo);

// Receives one message on the own queue named by `*clave` (a queue this
// process created or attached; an identity that is not one of its own means
// the one queue it created, when it created exactly one); on return `*clave`
// holds the sender's identity. Copies at most `capacidad` body bytes into `buffer` and returns
// that number (0 for an empty body); the rest of a longer body is lost, and
// bytes of `buffer` past the count returned are left unspecified. `timeout_ms` 0 blocks; otherwise -2 when
// nothing arrived in time (negative: never waits, -2 at once when nothing is
// waiting). -1 on failure (unknown identity, queue closed or
// removed, peer gone for an attached identity).
int ReceiveMsgQueue(uint16_t* tipo, void* buffer, int capacidad, ClaveCola* clave,
                    int timeout_ms);
// One message of a batch receive: type, sender, body length and body.
struct MensajeRecibido {
  uint16_t tipo;
  ClaveCola remitente;
  int longitud;
  uint8_t cuerpo[COLAS_MAX_MENSAJE];
};
// Largest batch a receive takes in one call.
inline constexpr int COLAS_MAX_LOTE = 16;
// Takes, without waiting, the messages already waiting on the own queue
// `propia` (found as ReceiveMsgQueue finds it), at most `max` (and at most
// COLAS_MAX_LOTE), in order into `mensajes`, with one system call. Returns
// how many (0 when none waits); -1 on failure (unknown identity, queue
// closed). Datagrams that are not queue messages are dropped and not
// counted. For a loop that takes bursts of messages: it waits with
// ReceiveMsgQueue.
int ReceiveMsgQueueLote(ClaveCola propia, MensajeRecibido* mensajes, int max);
// The same on the inbox of identifier `qid`.
int ReceiveMsgQueueIDLote(int qid, MensajeRecibido* mensajes, int max);
// Receives one message on the inbox of identifier `qid`: as ReceiveMsgQueue;
// the sender's identity goes to `*remitente` when it is not null. The second
// form takes the caller's own identity by value and leaves it untouched.
int ReceiveMsgQueueID(int qid, uint16_t* tipo, void* buffer, int size, ClaveCola* remitente,
                      int timeout_ms);
int ReceiveMsgQueueID(int qid, uint16_t* tipo, void* buffer, int size, ClaveCola propia,
                      int timeout_ms);

// modo 0: non-zero when a message is waiting on the inbox of `qid` within
// `ms` milliseconds (0: look only), 0 when the time ran out. modo 1: non-zero
// when the peer of `qid` can take a message now (waiting at most `ms`), 0
// while its inbox is full. -1 for an unknown or closed identifier.
int MsgQueueIDReady(int qid, int ms, int modo);
// A file descriptor that polls readable when a message waits on the inbox of
// `qid` (for waiting on a queue and a socket together); -1 when `qid` has no
// inbox. It belongs to the library: never read or close it.
int MsgQueueIDFd(int qid);
// A file descriptor that polls writable when the peer of `qid` can take a
// message (for waiting on a full peer together with other descriptors); -1
// for an unknown identifier. It belongs to the library: never write to or
// close it, and ask again after a failed send (a restarted peer gets a new
// one).
int MsgQueueIDFdEnvio(int qid);
// The same for this process's own queue of `modulo` (made with
// CreateMsgQueue): readable when a message waits on it; -1 when there is none.
int MsgQueueFd(int modulo);

// Sends to every live party of module `modulo` (fan-out, e.g. the
// notification records to the menus, 75) with a short send time-out; a party
// that cannot take it loses that message. Returns the number of parties
// reached (0 with nobody listening, without waiting).
int SendMsgQueue(uint16_t tipo, const void* body, int len, int modulo);
// Sends one message to the party `destino` (a reply); the sender identity is
// a queue this process created, else one of its inboxes, else {0, process
// id}. 0 sent, -1 failed.
int SendMsgQueue(uint16_t tipo, const void* body, int len, ClaveCola destino);
// Sends one message on identifier `qid` with `propia` as sender identity
// (null pointer: the identifier's own identity). `body` may be null when
// `len` is 0. 0 sent; -1 failed (len outside 0..COLAS_MAX_MENSAJE, unknown identifier,
// peer gone, send time-out).
int SendMsgQueueID(int qid, ClaveCola propia, uint16_t tipo, const void* body, int len);
int SendMsgQueueID(int qid, const ClaveCola* propia, uint16_t tipo, const void* body, int len);

// Result of SendMsgQueueIDNB when the peer's inbox is full now.
inline constexpr int COLAS_LLENA = -2;
// Non-blocking send on identifier `qid` (arguments as SendMsgQueueID). Never
// waits for room: 0 sent; COLAS_LLENA when the peer's inbox is full at this
// moment (nothing was sent: keep the message and try again later, e.g. when
// MsgQueueIDReady(qid, ms, 1) says the peer can take one); -1 failed for good
// as SendMsgQueueID does (bad length, unknown identifier, nobody holding the
// peer's identity even after connecting again by path). Messages sent by it
// and by SendMsgQueueID on one identifier arrive in the order sent.
int SendMsgQueueIDNB(int qid, ClaveCola propia, uint16_t tipo, const void* body, int len);
int SendMsgQueueIDNB(int qid, const ClaveCola* propia, uint16_t tipo, const void* body, int len);
// One message of a batch send: its body and length.
struct MensajeEnvio {
  const void* cuerpo;
  int longitud;
};
// Sends up to `n` messages of type `tipo` (at most COLAS_MAX_LOTE) on
// identifier `qid` in order, as SendMsgQueueIDNB would one by one, with one
// system call where it can. Never waits for room. Returns how many were sent
// from the front (fewer than `n`, maybe 0, when the peer's inbox filled up:
// keep the rest and try again later); -1 failed for good as
// SendMsgQueueIDNB does, with none of the rest sent.
int SendMsgQueueIDNBLote(int qid, ClaveCola propia, uint16_t tipo, const MensajeEnvio* mensajes, int n);

// The print of the live party that now holds `peer`'s identity (its queue
// file's inode and change time): a party that ends and another that takes
// the identity later have different prints. 0 and the print in `*huella`;
// -1 when no live party holds it.
struct HuellaCola {
  uint64_t ino = 0;
  int64_t seg = 0;
  int64_t nseg = 0;
  bool operator==(const HuellaCola&) const = default;
};
int MsgQueueHuella(ClaveCola peer, HuellaCola* huella);

// Waiting at start for a peer: a program that needs another's queue (the
// channel and the server need the engine's, 78) waits until a LIVE party
// holds it. Liveness is a test connection to the socket file: a file left
// by a party that died (kill -9, a power cut) refuses it and is never taken
// for a live owner; the new owner takes such a file over when it creates its
// queue. The wait removes nothing.
//
// Waits until a live party holds `peer`'s queue, looking every 50 ms: 0 once
// one does (at once when it already does), -2 when `timeout_ms` passed
// without one, -3 at once when the queue's file is refused (another
// account's, or not a socket: its line written), -1 when the library cannot start (queue directory
// refused) or the identity is not valid.
int WaitMsgQueue(ClaveCola peer, int timeout_ms);
// The start-up bound of such a wait in milliseconds: QVN_ESPERA_ARRANQUE
// seconds (a whole number from 1 to 3600; 60 when unset or empty) times the
// load factor QVN_FACTOR_CARGA (1 to 100; 1 when unset, as in production).
// -1 when QVN_ESPERA_ARRANQUE holds anything else (0, a negative number,
// text, more than 3600): a start refuses it (ColasTextoEsperaNoValida).
int ColasEsperaArranqueMs();
// The operator's line refusing the value of QVN_ESPERA_ARRANQUE: it names
// the variable, its value and what it takes. Valid until the next call from
// the same thread.
const char* ColasTextoEsperaNoValida();
// The operator's line for a queue of module `modulo` that no live party held
// after `ms` milliseconds of waiting (0: looked at once, no wait named): it
// names the queue, its file and directory, the process that owns it and the
// setting of the bound. Valid until the next call from the same thread.
const char* ColasTextoSinTitular(int modulo, int ms);
// Why the party `peer` cannot be reached now, as one line for the operator:
// the queue directory's refusal when the library cannot start (naming the
// directory, or the home that is no installation), a refused file holding
// the identity (another account's, or no socket: naming it and its
// owner), or no live party holding it (ColasTextoSinTitular without a
// wait); empty when a live party of this account holds it. `*escrito`
// (when not null) tells whether the library has already written that line
// to the error stream (the directory's refusal and a refused file are
// written where they are met).
// Valid until the next call from the same thread.
const char* ColasMotivoSinCola(ClaveCola peer, bool* escrito = nullptr);
// WaitMsgQueue for {modulo, 0} with the start-up bound. When the queue has
// no live party at once, one alarm line (error stream, scope `ambito_linea`)
// says that the process waits for it and how long; on a time-out a second
// gives ColasTextoSinTitular and -2 is returned. -1 when the library cannot
// start (its own line names the directory), -3 when the queue's file is
// refused (its own line names the file and owner), -4 when the
// bound's setting is refused (ColasTextoEsperaNoValida, scope
// `ambito_linea`); 0 once a live party holds the queue.
int EsperarColaArranque(int modulo, const char* ambito_linea);

// This process's instance number for explicit identities such as {75, n}
// (the process id: unique among live processes).
int GetInstance();
// Printable name of a message type ("A1P", "N_Data_Req", "LoadE", ...), or
// "SGN-<n>" for a type without a name. The text stays valid until the next
// call from the same thread.
const char* SignalGetName(int tipo);
// Records the network address ("ip:port", at most 19 characters) through
// which the listed modules are reached, in the queue directory's file
// "dominio". Queues of this installation are local, so only the record is
// kept. 0 on success, -1 on a bad argument or when it cannot be written.
int SetDomainServer(const char* direccion, int n, const int* modulos);

// Sets the send time-out of this process in milliseconds (at least 1).
void ColasSetSendTimeout(int ms);
// The send time-out of this process in milliseconds.
int ColasSendTimeout();
// The queue directory in use (empty until the library has started).
const char* ColasDirectorio();
// The queue directory for a line that names it: the one in use, or, while
// none is (the one configured was refused, or the library has not
// started), the one configured (QVN_COLAS_DIR, else <data>/tmp/colas).
std::string ColasDirectorioNombrado();
