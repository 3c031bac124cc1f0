// Senders of the network primitives to the engine.
#include <cerrno>
#include <cstring>

#include "network/qvntcpth/canal.h"
#include "platform/colas/colas.h"
#include "platform/utiles/utiles.h"

namespace tcp {

namespace {
const ClaveCola kPrincipal{kModulo, 0};

// errno, when the send fails, is that of the failed call (0 when none).
int Enviar(int q, const ClaveCola& propia, uint16_t tipo, const void* body, int len) {
  errno = 0;
  return SendMsgQueueID(q, &propia, tipo, body, len);
}
}  // namespace

void N_Connect_Ind(Entrada& e, int32_t uid) {
  red::NConnectInd m;
  const int len = red::HacerConnectInd(uid, e.con.segunda.host, e.con.remoto.host, e.con.cud, e.con.cud_len,
                                       e.con.red, &m);
  ambito = "net_in";
  // A call of an address no session names beyond the first of a minute:
  // level 2 (Entrada::lineas).
  const int nivel = e.lineas ? 1 : 2;
  LogInfo(nivel, "N_Connect_ind (Uid = %d)\n\tRemoto = %s Name: %s\n\tUserdata Long = %lu\n", uid, m.direccion,
          m.nombre, static_cast<unsigned long>(m.cud_len));
  if (std::strcmp(e.ip_real, e.con.remoto.host) != 0) LogInfo(nivel, "\tPeer real = %s\n", e.ip_real);
  LogDump(2, "CUD", m.cud, m.cud_len);
  if (Enviar(g_qmain, kPrincipal, red::N_CONNECT_IND, &m, len) != 0) {
    ambito = "net_in";
    _Alarma(0, "[TCP][N_Connect_Ind]: send QId=%d", g_qmain);
  }
}

void N_Connect_Con(Entrada& e) {
  red::NConnectCon m;
  const int q = e.q >= 0 ? e.q.load() : g_qmain;
  const ClaveCola propia{kModulo, e.q >= 0 ? e.th.load() : 0};
  const int len = red::HacerConnectCon(e.pid, e.uid, e.q >= 0 ? e.th.load() : 0, &m);
  int64_t nodo;
  void* ref;
  std::memcpy(&nodo, e.pid.b, 8);
  std::memcpy(&ref, e.pid.b + 8, sizeof ref);
  ambito = "net_in";
  LogInfo(e.lineas ? 1 : 2, "N_Connect_con (PId=%d.%p UId=%d CId=%d(%d) QId=%d, TPL=%u)\n", static_cast<int>(nodo), ref,
          e.uid.load(), e.s.load(), propia.instancia, q, static_cast<unsigned>(red::kPiezaAceptada));
  if (Enviar(q, propia, red::N_CONNECT_CON, &m, len) != 0) {
    ambito = "net_in";
    _Alarma(0, "[TCP][N_Connect_Con]: send QId=%d", q);
  }
}

int ColaIndicaciones(const Entrada& e) { return e.q >= 0 ? e.q.load() : g_qmain; }

namespace {
ClaveCola IdentidadIndicaciones(const Entrada& e) { return ClaveCola{kModulo, e.q >= 0 ? e.th.load() : 0}; }

void AlarmaIndicacion(int q) {
  ambito = "net_in";
  _Alarma(0, "[TCP][N_Data_Ind]: send QId=%d", q);
}

// The kept indications: records of a 16-bit length and the message body.
void Guardar(Entrada& e, const void* m, int n) {
  const auto* b = static_cast<const uint8_t*>(m);
  const uint8_t cab[2] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  e.ind_pend.insert(e.ind_pend.end(), cab, cab + 2);
  e.ind_pend.insert(e.ind_pend.end(), b, b + n);
}
// The record at `off` into `*m`; returns the offset of the next.
size_t Guardada(const Entrada& e, size_t off, MensajeEnvio* m) {
  const uint8_t* r = e.ind_pend.data() + off;
  const int n = (r[0] << 8) | r[1];
  *m = {r + 2, n};
  return off + 2 + static_cast<size_t>(n);
}
void Olvidar(Entrada& e) {
  e.ind_pend.clear();
  e.ind_off = 0;
}
}  // namespace

void N_Data_Ind(Entrada& e, const uint8_t* datos, size_t len, bool mas) {
  red::NDataInd m;
  const int n = red::HacerDataInd(e.pid, e.uid, datos, len, mas, &m);
  ambito = "net_in";
  LogInfo(2, "N_Data_ind (Cvc = %d)   M = %lu   DataSize = %lu\n", e.uid.load(), static_cast<unsigned long>(mas),
          static_cast<unsigned long>(len));
  LogDump(3, "N_DATA_IND", datos, static_cast<int>(len));
  if (!mas) ++e.nrec;
  Guardar(e, &m, n);
}

namespace {
// Sends kept indications from the front, a batch per system call, without
// waiting: false when the engine's queue is full (the rest stays); true when
// none is left (a send that failed for good drops them all, with its alarm).
bool VaciarSinEsperar(Entrada& e) {
  while (e.ind_off < e.ind_pend.size()) {
    MensajeEnvio lote[COLAS_MAX_LOTE];
    size_t tras[COLAS_MAX_LOTE];
    int k = 0;
    for (size_t off = e.ind_off; k < COLAS_MAX_LOTE && off < e.ind_pend.size(); ++k) {
      off = Guardada(e, off, &lote[k]);
      tras[k] = off;
    }
    const int q = ColaIndicaciones(e);
    errno = 0;
    const int hechos = SendMsgQueueIDNBLote(q, IdentidadIndicaciones(e), red::N_DATA_IND, lote, k);
    if (hechos < 0) {
      AlarmaIndicacion(q);
      break;
    }
    if (hechos > 0) e.ind_off = tras[hechos - 1];
    if (hechos < k) return false;
  }
  Olvidar(e);
  return true;
}
}  // namespace

bool VaciarIndicaciones(Entrada& e, bool esperar) {
  if (!esperar) return VaciarSinEsperar(e);
  const int q = ColaIndicaciones(e);
  const ClaveCola propia = IdentidadIndicaciones(e);
  while (e.ind_off < e.ind_pend.size()) {
    MensajeEnvio m;
    const size_t tras = Guardada(e, e.ind_off, &m);
    if (Enviar(q, propia, red::N_DATA_IND, m.cuerpo, m.longitud) != 0) {
      AlarmaIndicacion(q);
      break;
    }
    e.ind_off = tras;
  }
  Olvidar(e);
  return true;
}

void N_Disconnect_Ind(const red::PId& pid, int32_t uid, int causa, int diag, int q_conexion, int nivel) {
  red::NDisconnectInd m;
  const int q = q_conexion >= 0 ? q_conexion : g_qmain;
  const int len = red::HacerDisconnectInd(pid, uid, causa, diag, &m);
  ambito = "net_in";
  LogInfo(nivel, "[UID%d][N_Disconnect_ind C=%02X D=%02X\n", uid, static_cast<unsigned>(causa),
          static_cast<unsigned>(diag));
  if (Enviar(q, kPrincipal, red::N_DISCONNECT_IND, &m, len) != 0) {
    ambito = "net_in";
    _Alarma(0, "[TCP][N_Disconnect_Ind]: send QId=%d", q);
  }
}

}  // namespace tcp
