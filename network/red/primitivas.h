// Network primitives between the protocol engine (queue 78) and the TCP
// channel (module 122): the message types 38 to 45 and their bodies, each
// defined once here for the side that writes it and the side that reads it.
//
// Every body starts with the engine's process identity (PId, 16 bytes, kept
// exactly as the engine sent it) and the connection number (UId, int32 at
// byte 16). Integers are in host byte order; unnamed bytes are zero.
//
// Readers (Leer*) check the received length and every length field before
// they copy anything: a body that fails the check is refused (false) and the
// output is left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/colas/colas.h"

namespace red {

// Message types.
enum TipoPrimitiva : uint16_t {
  N_CONNECT_REQ = 38,
  N_CONNECT_RES = 39,
  N_CONNECT_IND = 40,
  N_CONNECT_CON = 41,
  N_DATA_REQ = 42,
  N_DATA_IND = 43,
  N_DISCONNECT_REQ = 44,
  N_DISCONNECT_IND = 45,
};

inline constexpr int kMaxCud = 128;          // call user data bytes
inline constexpr int kMaxBloque = 255;       // data bytes of one framed block
inline constexpr int kMaxUnidad = 10508;     // largest transport unit collected from pieces
inline constexpr int kModuloMotor = 78;      // the engine's module code (byte 148 of N_Connect_Ind)
// Data bytes of one N_Data_Ind: as much of a unit as one queue message body
// holds after the 28-byte head and the 4 trailing bytes: a whole unit, so
// that every record crosses the queue as one message each way.
inline constexpr int kCabDataInd = 28;
inline constexpr int kMaxDatosInd = COLAS_MAX_MENSAJE - kCabDataInd - 4;
static_assert(kMaxDatosInd >= kMaxUnidad);
// Data bytes of one N_Data_Req, the largest piece announced in N_Connect_Con:
// as much as an N_Data_Ind carries, so a unit crosses the queue in as few
// messages each way. Pieces are the engine's and the channel's own: the
// framing on the wire does not depend on them.
inline constexpr int kMaxPieza = kMaxDatosInd;
inline constexpr int kPiezaAceptada = kMaxPieza;

// Network flags (int32 at byte 0 of the connection record and at 280 of
// N_Connect_Ind).
inline constexpr int32_t kRedTcp = 0x004;    // a valid call user data was received / network kind TCP
inline constexpr int32_t kRedProxy = 0x200;  // the connection goes through a proxy
inline constexpr int32_t kRedIpv6 = 0x800;   // the caller's address is IPv6

// Engine process identity, opaque to the channel.
struct PId {
  uint8_t b[16];
};
static_assert(sizeof(PId) == 16);

// Host and service of one address slot.
struct DirRed {
  char host[65];
  char servicio[7];
};
static_assert(sizeof(DirRed) == 72);

// Connection record (284 bytes), carried in N_Connect_Req and kept with
// each connection.
struct RegistroConexion {
  int32_t red;             // 0    network flags
  DirRed remoto;           // 4    remote host (a name or numeric) and port digits
  DirRed segunda;          // 76   second address slot: calling name of a proxied call
  int32_t id_conexion;     // 148  the engine's own, not used here
  char reserva152;         // 152
  uint8_t cud_len;         // 153  call user data length
  uint8_t cud[kMaxCud];    // 154  call user data
  char reserva282[2];      // 282
};
static_assert(sizeof(RegistroConexion) == 284);
static_assert(offsetof(RegistroConexion, remoto) == 4);
static_assert(offsetof(RegistroConexion, remoto.servicio) == 69);
static_assert(offsetof(RegistroConexion, segunda) == 76);
static_assert(offsetof(RegistroConexion, id_conexion) == 148);
static_assert(offsetof(RegistroConexion, cud_len) == 153);
static_assert(offsetof(RegistroConexion, cud) == 154);

// Device record (486 bytes): proxy use and the proxy address slots.
inline constexpr int kSlotsProxy = 6;
struct RegistroDispositivo {
  char proxy;                       // 0  'S' when the call goes through a proxy
  uint8_t slot;                     // 1  proxy slot to use (0 is the first)
  DirRed proxies[kSlotsProxy];      // 2
  char reserva434[52];              // 434
};
static_assert(sizeof(RegistroDispositivo) == 486);
static_assert(offsetof(RegistroDispositivo, proxies) == 2);

// 38 N_Connect_Req (796 bytes).
struct NConnectReq {
  PId pid;                     // 0
  int32_t uid;                 // 16  -1: the channel assigns one
  RegistroConexion con;        // 20
  RegistroDispositivo disp;    // 304
  char reserva790[2];          // 790
  int32_t extra;               // 792 kept with the connection, not used
};
static_assert(sizeof(NConnectReq) == 796);
static_assert(offsetof(NConnectReq, con) == 20);
static_assert(offsetof(NConnectReq, disp) == 304);
static_assert(offsetof(NConnectReq, extra) == 792);

// 39 N_Connect_Res (21 + call user data length bytes).
struct NConnectRes {
  PId pid;                  // 0
  int32_t uid;              // 16
  uint8_t cud_len;          // 20  0 keeps the received call user data
  uint8_t cud[kMaxCud];     // 21
};
static_assert(offsetof(NConnectRes, cud_len) == 20);
static_assert(offsetof(NConnectRes, cud) == 21);
inline constexpr int kCabConnectRes = 21;

// 42 N_Data_Req (28 + data length bytes).
struct NDataReq {
  PId pid;                  // 0
  int32_t uid;              // 16
  int32_t len;              // 20  0 to kMaxPieza
  int32_t flags;            // 24  kPrimeraPieza: first piece; kMasPiezas: more follow
  uint8_t datos[kMaxPieza]; // 28
};
static_assert(offsetof(NDataReq, datos) == 28);
inline constexpr int kCabDataReq = 28;
inline constexpr int32_t kPrimeraPieza = 2;
inline constexpr int32_t kMasPiezas = 1;

// 44 N_Disconnect_Req (28 bytes).
struct NDisconnectReq {
  PId pid;          // 0
  int32_t uid;      // 16  -1: find the connection by the PId
  int32_t causa;    // 20  low byte used
  int32_t diag;     // 24  low byte used
};
static_assert(sizeof(NDisconnectReq) == 28);

// 40 N_Connect_Ind (284 bytes; no PId: it goes to the transport monitor).
struct NConnectInd {
  int32_t uid;              // 0
  char nombre[65];          // 4    calling name given by a proxy, else empty
  char reserva69[3];
  int32_t nombre_len;       // 72   its length + 1
  char direccion[65];       // 76   calling numeric address
  char reserva141[3];
  int32_t direccion_len;    // 144  its length + 1
  uint8_t modulo;           // 148  78
  uint8_t cud_len;          // 149
  uint8_t cud[kMaxCud];     // 150
  char reserva278[2];
  int32_t red;              // 280  network flags
};
static_assert(sizeof(NConnectInd) == 284);
static_assert(offsetof(NConnectInd, nombre_len) == 72);
static_assert(offsetof(NConnectInd, direccion) == 76);
static_assert(offsetof(NConnectInd, direccion_len) == 144);
static_assert(offsetof(NConnectInd, modulo) == 148);
static_assert(offsetof(NConnectInd, cud) == 150);
static_assert(offsetof(NConnectInd, red) == 280);

// 41 N_Connect_Con (32 bytes).
struct NConnectCon {
  PId pid;            // 0
  int32_t uid;        // 16
  int32_t tpl;        // 20  largest piece accepted (kPiezaAceptada)
  int32_t modulo;     // 24  122
  int32_t instancia;  // 28  instance of the connection's identity, 0 without one
};
static_assert(sizeof(NConnectCon) == 32);

// 43 N_Data_Ind (data length + 32 bytes): consecutive data of one unit.
struct NDataInd {
  PId pid;                     // 0
  int32_t uid;                 // 16
  int32_t len;                 // 20  1 to kMaxDatosInd
  int32_t mas;                 // 24  1: more data of the same unit follows
  uint8_t datos[kMaxDatosInd + 4];  // 28, then 4 bytes nothing
};
static_assert(offsetof(NDataInd, datos) == kCabDataInd);
static_assert(sizeof(NDataInd) == COLAS_MAX_MENSAJE);

// 45 N_Disconnect_Ind (32 bytes). Cause and diagnostic are the peer's, from
// its disconnect block; otherwise the diagnostic is the errno value of the
// failure (or a code of the channel's) and the cause 0, or one of the causes
// below, which say why an outgoing call failed. They are above 255, so no
// disconnect block (a one-byte cause) carries them.
struct NDisconnectInd {
  PId pid;          // 0
  int32_t uid;      // 16
  int32_t causa;    // 20
  int32_t diag;     // 24
  int32_t reserva;  // 28
};
static_assert(sizeof(NDisconnectInd) == 32);
// Nothing listens at the address called: the connection was refused (with
// diagnostic 111).
inline constexpr int32_t kCausaNadaEscucha = 0x101;
// The called side reset or closed the connection before it answered the
// call (diagnostic: the errno of the failed send, or 0).
inline constexpr int32_t kCausaCortada = 0x102;

// Readers of the engine's bodies. Each refuses a body shorter than its form
// (38: 796 bytes and a call user data length of at most 128; 39: 21 + its length byte, at most 128; 42: 28 + a length
// of 0 to kMaxPieza that the body holds; 44: 28 bytes).
bool LeerConnectReq(const void* body, size_t n, NConnectReq* out);
bool LeerConnectRes(const void* body, size_t n, NConnectRes* out);
bool LeerDataReq(const void* body, size_t n, NDataReq* out);
bool LeerDisconnectReq(const void* body, size_t n, NDisconnectReq* out);

// Writers of the channel's bodies: fill `*out` and return the body length.
// Texts longer than their field are cut (the field stays NUL-terminated);
// a call user data longer than 128 bytes, or data longer than kMaxDatosInd,
// is cut.
int HacerConnectInd(int32_t uid, const char* nombre, const char* direccion, const uint8_t* cud,
                    size_t cud_len, int32_t red, NConnectInd* out);
int HacerConnectCon(const PId& pid, int32_t uid, int32_t instancia, NConnectCon* out);
int HacerDataInd(const PId& pid, int32_t uid, const uint8_t* datos, size_t len, bool mas, NDataInd* out);
int HacerDisconnectInd(const PId& pid, int32_t uid, int32_t causa, int32_t diag, NDisconnectInd* out);

// Readers of the channel's bodies, for engines and tests (43: 32 + a length
// of 1 to kMaxDatosInd that the body holds).
bool LeerConnectInd(const void* body, size_t n, NConnectInd* out);
bool LeerConnectCon(const void* body, size_t n, NConnectCon* out);
bool LeerDataInd(const void* body, size_t n, NDataInd* out);
// Checks a 43 body as LeerDataInd does but copies only its header (pid, uid,
// len, mas) into `out`: returns where its `len` data bytes stand in `body`,
// or null when refused.
const uint8_t* LeerCabeceraDataInd(const void* body, size_t n, NDataInd* out);
bool LeerDisconnectInd(const void* body, size_t n, NDisconnectInd* out);

// Writers of the engine's bodies, for engines and tests; each returns the
// body length (0 when a length is out of range).
int HacerConnectReq(const PId& pid, int32_t uid, const RegistroConexion& con, const RegistroDispositivo& disp,
                    NConnectReq* out);
int HacerConnectRes(const PId& pid, int32_t uid, const uint8_t* cud, size_t cud_len, NConnectRes* out);
int HacerDataReq(const PId& pid, int32_t uid, const uint8_t* datos, size_t len, int32_t flags, NDataReq* out);
// The same body written into `cuerpo` (header, then the data: no whole
// record between); false, `cuerpo` untouched, when `len` is out of range.
bool HacerDataReq(const PId& pid, int32_t uid, const uint8_t* datos, size_t len, int32_t flags, std::string* cuerpo);
int HacerDisconnectReq(const PId& pid, int32_t uid, int32_t causa, int32_t diag, NDisconnectReq* out);

// Connection numbers: a counter that starts at kPrimerUid. Gives the next
// number (the counter modulo 65535, 32769 when that is 0) and advances the
// counter; numbers run 32769 to 65534 and start again.
inline constexpr int32_t kPrimerUid = 32769;
int32_t SiguienteUid(int32_t* contador);

// Copies `texto` into a field of `tam` bytes, cut and NUL-terminated, the
// rest zero.
void CopiarCampo(char* campo, size_t tam, const char* texto);
// Length of a NUL-terminated field of `tam` bytes (tam when it has no NUL).
size_t LargoCampo(const char* campo, size_t tam);

// The six bytes at 14 of the connection's call user data (those it has),
// made safe for a log line: the caller's bytes come from outside.
std::string TextoCud(const RegistroConexion& con);

}  // namespace red
