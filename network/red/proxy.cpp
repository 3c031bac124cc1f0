// Proxy record: writer and reader.
#include "network/red/proxy.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/utiles/ebcdic.h"

namespace red {

namespace {
void PonBe16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
unsigned Be16(const uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

// Port digits of a service field: 0 to 65535.
bool Puerto(const char* servicio, size_t tam, unsigned* puerto) {
  // LargoCampo gives at most `tam`, so a field without a NUL is not read past its end.
  const size_t n = LargoCampo(servicio, tam);
  if (n == 0) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (servicio[i] < '0' || servicio[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(servicio[i] - '0');
    // Checked after each digit, so `v` is at most 65535 before the next multiplication and cannot
    // wrap: "65536" reaches 6553, then 65536, and is refused.
    if (v > 65535) return false;
  }
  *puerto = v;
  return true;
}
}  // namespace

bool PROXY_MakeCallUserData(const RegistroConexion& con, uint32_t ipv4_red, uint8_t out[kLargoRegistroProxy]) {
  using namespace proxy_off;
  unsigned puerto = 0;
  // Both refusals stand before the memset, because a false return must leave `out` as it was.
  if (con.cud_len > kMaxCudProxy) return false;
  if (!Puerto(con.remoto.servicio, sizeof con.remoto.servicio, &puerto)) return false;
  std::memset(out, 0, kLargoRegistroProxy);
  out[kMarca] = 0x6F;
  out[kTipo] = 0x0B;
  PonBe16(out + kCudLen, con.cud_len);
  std::memcpy(out + kCud, con.cud, con.cud_len);
  out[kFin] = 0xFF;
  PonBe16(out + kPuerto, puerto);
  // Already in network order, so the bytes are copied as they lie, without a swap.
  std::memcpy(out + kIpv4, &ipv4_red, 4);
  size_t nombre = LargoCampo(con.remoto.host, sizeof con.remoto.host);
  // A host field without a NUL measures 65, and a 65th byte would land past the end of the record
  // (48 + 64 = 112).
  if (nombre > kMaxNombreProxy) nombre = kMaxNombreProxy;
  PonBe16(out + kNombreLen, static_cast<unsigned>(nombre));
  std::memcpy(out + kNombre, con.remoto.host, nombre);
  AsciiToEbcdic(out + kNombre, nombre);
  return true;
}

bool PROXY_LeerRegistro(const uint8_t* rec, size_t n, DatosProxy* out) {
  using namespace proxy_off;
  if (rec == nullptr || n != kLargoRegistroProxy) return false;
  *out = DatosProxy{};
  const unsigned cud_len = Be16(rec + kCudLen);
  if (cud_len <= kMaxCudProxy) {
    out->cud_len = static_cast<uint8_t>(cud_len);
    std::memcpy(out->cud, rec + kCud, cud_len);
  } else {
    // The address, port and name are still read and the result is true; PROXY_CallUserData sees
    // this flag and stores none of them.
    out->cud_valida = false;
  }
  char texto[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, rec + kIpv4, texto, sizeof texto);
  CopiarCampo(out->host, sizeof out->host, texto);
  std::snprintf(out->servicio, sizeof out->servicio, "%u", Be16(rec + kPuerto));
  const unsigned nombre = Be16(rec + kNombreLen);
  if (nombre != 0 && nombre < 32768) {
    // A length of 100 gives 64 characters, and the NUL then takes index 64, the last of `nombre`.
    const size_t k = nombre < kMaxNombreProxy ? nombre : kMaxNombreProxy;
    std::memcpy(out->nombre, rec + kNombre, k);
    EbcdicToAscii(out->nombre, k);
    out->nombre[k] = '\0';
  }
  return true;
}

void PROXY_CallUserData(RegistroConexion* con, const DatosProxy& d) {
  if (!d.cud_valida) return;
  con->cud_len = d.cud_len;
  // At most 35 of the 128 bytes are copied next, so clearing first leaves no tail of longer,
  // earlier data.
  std::memset(con->cud, 0, sizeof con->cud);
  std::memcpy(con->cud, d.cud, d.cud_len);
  CopiarCampo(con->remoto.host, sizeof con->remoto.host, d.host);
  CopiarCampo(con->remoto.servicio, sizeof con->remoto.servicio, d.servicio);
  CopiarCampo(con->segunda.host, sizeof con->segunda.host, d.nombre);
}

}  // namespace red
