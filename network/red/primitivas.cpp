// Network primitive bodies: checked readers and writers.
#include "network/red/primitivas.h"

#include <algorithm>
#include <cstring>

#include "platform/utiles/cadenas.h"

namespace red {

// Converts between raw message bodies and the fixed-layout structs of the network primitives. The
// Leer functions check the body's size, and the length field where the layout has one, and report
// a refusal as false or null. The Hacer functions fill the caller's output and mostly return the
// byte count of the body, with 0 or false where oversized data is refused. Nothing is remembered
// between calls; the uid counter belongs to the caller.
void CopiarCampo(char* campo, size_t tam, const char* texto) {
  std::memset(campo, 0, tam);
  if (texto == nullptr || tam == 0) return;
  const size_t n = strnlen(texto, tam - 1);
  std::memcpy(campo, texto, n);
}

std::string TextoCud(const RegistroConexion& con) {
  constexpr size_t kDesde = 14;
  // The text is at most the six bytes from offset 14, fewer when the data ends earlier: a
  // `cud_len` of 17 gives three, and 14 or less gives an empty string. The bound by the array size
  // keeps a wrong length from reading past `cud`.
  const size_t hasta = std::min<size_t>(std::min<size_t>(con.cud_len, sizeof con.cud), kDesde + 6);
  return hasta > kDesde ? TextoSeguro(con.cud + kDesde, hasta - kDesde, true, false) : std::string();
}

int32_t SiguienteUid(int32_t* contador) {
  // The counter holds the next uid to give. After 65534 it holds 65535, whose remainder is 0, so
  // numbering restarts at kPrimerUid; a counter starting at 0 does the same.
  int32_t u = *contador % 65535;
  if (u == 0) {
    u = kPrimerUid;
    *contador = kPrimerUid + 1;
  } else {
    *contador = u + 1;
  }
  return u;
}

// Returns `tam` when the field has no terminator, without reading beyond it.
size_t LargoCampo(const char* campo, size_t tam) { return strnlen(campo, tam); }

bool LeerConnectReq(const void* body, size_t n, NConnectReq* out) {
  if (body == nullptr || n < sizeof(NConnectReq)) return false;
  // The length is read from the raw body by its offset, so a refused body leaves `out` untouched.
  const uint8_t cud_len = static_cast<const uint8_t*>(body)[offsetof(NConnectReq, con.cud_len)];
  if (cud_len > kMaxCud) return false;
  std::memcpy(out, body, sizeof(NConnectReq));
  return true;
}

bool LeerConnectRes(const void* body, size_t n, NConnectRes* out) {
  if (body == nullptr || n < static_cast<size_t>(kCabConnectRes)) return false;
  const uint8_t len = static_cast<const uint8_t*>(body)[offsetof(NConnectRes, cud_len)];
  // The body may stop right after the data it declares: a length of 15 needs only kCabConnectRes +
  // 15 bytes. The memset below makes the rest of `out` zero.
  if (len > kMaxCud || n < kCabConnectRes + static_cast<size_t>(len)) return false;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, body, kCabConnectRes + static_cast<size_t>(len));
  return true;
}

bool LeerDataReq(const void* body, size_t n, NDataReq* out) {
  if (body == nullptr || n < static_cast<size_t>(kCabDataReq)) return false;
  int32_t len;
  // Copied out bytewise because the body need not be aligned for an int32_t.
  std::memcpy(&len, static_cast<const uint8_t*>(body) + offsetof(NDataReq, len), sizeof len);
  // Negative lengths must go before the cast: -1 would become the largest size_t, the sum would
  // wrap to kCabDataReq - 1, and the size test would pass.
  if (len < 0 || len > kMaxPieza || n < kCabDataReq + static_cast<size_t>(len)) return false;
  // Bytes of `out` past the piece keep their former contents.
  std::memcpy(out, body, kCabDataReq + static_cast<size_t>(len));
  return true;
}

bool LeerDisconnectReq(const void* body, size_t n, NDisconnectReq* out) {
  if (body == nullptr || n < sizeof(NDisconnectReq)) return false;
  std::memcpy(out, body, sizeof(NDisconnectReq));
  return true;
}

int HacerConnectInd(int32_t uid, const char* nombre, const char* direccion, const uint8_t* cud,
                    size_t cud_len, int32_t red, NConnectInd* out) {
  std::memset(out, 0, sizeof *out);
  out->uid = uid;
  CopiarCampo(out->nombre, sizeof out->nombre, nombre);
  // The length counts the terminator and is measured after truncation: "AB" gives 3, an empty name
  // 1.
  out->nombre_len = static_cast<int32_t>(LargoCampo(out->nombre, sizeof out->nombre)) + 1;
  CopiarCampo(out->direccion, sizeof out->direccion, direccion);
  out->direccion_len = static_cast<int32_t>(LargoCampo(out->direccion, sizeof out->direccion)) + 1;
  out->modulo = kModuloMotor;
  // Excess data is cut here, not refused as in HacerConnectRes. The cap must precede the narrowing
  // to uint8_t, which would turn 256 into 0.
  if (cud_len > kMaxCud) cud_len = kMaxCud;
  out->cud_len = static_cast<uint8_t>(cud_len);
  if (cud_len > 0) std::memcpy(out->cud, cud, cud_len);
  out->red = red;
  return sizeof *out;
}

int HacerConnectCon(const PId& pid, int32_t uid, int32_t instancia, NConnectCon* out) {
  std::memset(out, 0, sizeof *out);
  out->pid = pid;
  out->uid = uid;
  out->tpl = kPiezaAceptada;
  out->modulo = 122;
  out->instancia = instancia;
  return sizeof *out;
}

int HacerDataInd(const PId& pid, int32_t uid, const uint8_t* datos, size_t len, bool mas, NDataInd* out) {
  if (len > static_cast<size_t>(kMaxDatosInd)) len = kMaxDatosInd;
  // Clears only the part in use plus four bytes after the data, not the whole struct, so the
  // struct needs that room even at kMaxDatosInd.
  std::memset(out, 0, offsetof(NDataInd, datos) + len + 4);
  out->pid = pid;
  out->uid = uid;
  out->len = static_cast<int32_t>(len);
  out->mas = mas ? 1 : 0;
  if (len > 0) std::memcpy(out->datos, datos, len);
  // LeerCabeceraDataInd demands this same len + 32 (10 data bytes make 42), so the two must change
  // together.
  return static_cast<int>(len) + 32;
}

int HacerDisconnectInd(const PId& pid, int32_t uid, int32_t causa, int32_t diag, NDisconnectInd* out) {
  std::memset(out, 0, sizeof *out);
  out->pid = pid;
  out->uid = uid;
  out->causa = causa;
  out->diag = diag;
  return sizeof *out;
}

bool LeerConnectInd(const void* body, size_t n, NConnectInd* out) {
  if (body == nullptr || n < sizeof(NConnectInd)) return false;
  std::memcpy(out, body, sizeof *out);
  // Unlike in LeerConnectReq, `out` has already been overwritten when this refuses.
  if (out->cud_len > kMaxCud) return false;
  // Forces terminators, since the sender's fields may lack them and later string reads would run
  // on.
  out->nombre[sizeof out->nombre - 1] = '\0';
  out->direccion[sizeof out->direccion - 1] = '\0';
  return true;
}

bool LeerConnectCon(const void* body, size_t n, NConnectCon* out) {
  if (body == nullptr || n < sizeof(NConnectCon)) return false;
  std::memcpy(out, body, sizeof *out);
  return true;
}

const uint8_t* LeerCabeceraDataInd(const void* body, size_t n, NDataInd* out) {
  if (body == nullptr || n < 32) return nullptr;
  int32_t len;
  const auto* b = static_cast<const uint8_t*>(body);
  std::memcpy(&len, b + offsetof(NDataInd, len), sizeof len);
  // An empty piece is refused, as is one whose declared length exceeds the bytes present.
  if (len < 1 || len > kMaxDatosInd || n < static_cast<size_t>(len) + 32) return nullptr;
  std::memcpy(out, b, offsetof(NDataInd, datos));
  // Points into `body`, so it is valid only while that buffer lives; `out->datos` is not filled.
  return b + offsetof(NDataInd, datos);
}

bool LeerDataInd(const void* body, size_t n, NDataInd* out) {
  const uint8_t* datos = LeerCabeceraDataInd(body, n, out);
  if (datos == nullptr) return false;
  // The length was bounded by LeerCabeceraDataInd, so the cast and the copy stay in range.
  std::memcpy(out->datos, datos, static_cast<size_t>(out->len));
  return true;
}

bool LeerDisconnectInd(const void* body, size_t n, NDisconnectInd* out) {
  if (body == nullptr || n < sizeof(NDisconnectInd)) return false;
  std::memcpy(out, body, sizeof *out);
  return true;
}

int HacerConnectReq(const PId& pid, int32_t uid, const RegistroConexion& con, const RegistroDispositivo& disp,
                    NConnectReq* out) {
  if (con.cud_len > kMaxCud) return 0;
  std::memset(out, 0, sizeof *out);
  out->pid = pid;
  out->uid = uid;
  out->con = con;
  out->disp = disp;
  return sizeof *out;
}

int HacerConnectRes(const PId& pid, int32_t uid, const uint8_t* cud, size_t cud_len, NConnectRes* out) {
  if (cud_len > kMaxCud) return 0;
  std::memset(out, 0, sizeof *out);
  out->pid = pid;
  out->uid = uid;
  out->cud_len = static_cast<uint8_t>(cud_len);
  if (cud_len > 0) std::memcpy(out->cud, cud, cud_len);
  // Counts only the bytes in use, the least that LeerConnectRes accepts for this length.
  return kCabConnectRes + static_cast<int>(cud_len);
}

namespace {

// Sets the header fields without clearing anything else, so a large piece costs no memset.
void CabeceraDataReq(const PId& pid, int32_t uid, size_t len, int32_t flags, NDataReq* out) {
  out->pid = pid;
  out->uid = uid;
  out->len = static_cast<int32_t>(len);
  out->flags = flags;
}

}  // namespace

int HacerDataReq(const PId& pid, int32_t uid, const uint8_t* datos, size_t len, int32_t flags, NDataReq* out) {
  if (len > kMaxPieza) return 0;
  CabeceraDataReq(pid, uid, len, flags, out);
  if (len > 0) std::memcpy(out->datos, datos, len);
  return kCabDataReq + static_cast<int>(len);
}

// Yields the same bytes as the struct form, but copies the data straight into the string. Former
// contents are replaced, or kept when it returns false; `datos` must not point into `cuerpo`,
// which is rewritten before the data is appended.
bool HacerDataReq(const PId& pid, int32_t uid, const uint8_t* datos, size_t len, int32_t flags, std::string* cuerpo) {
  if (len > kMaxPieza) return false;
  NDataReq cab;  // only its header is set and copied
  CabeceraDataReq(pid, uid, len, flags, &cab);
  cuerpo->reserve(kCabDataReq + len);
  cuerpo->assign(reinterpret_cast<const char*>(&cab), kCabDataReq);
  if (len > 0) cuerpo->append(reinterpret_cast<const char*>(datos), len);
  return true;
}

int HacerDisconnectReq(const PId& pid, int32_t uid, int32_t causa, int32_t diag, NDisconnectReq* out) {
  // The returned size covers the whole struct, so it is cleared first to keep stale memory out of
  // the body.
  std::memset(out, 0, sizeof *out);
  out->pid = pid;
  out->uid = uid;
  out->causa = causa;
  out->diag = diag;
  return sizeof *out;
}

}  // namespace red
