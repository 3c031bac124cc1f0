// Network primitives of the bridge's table.
#include "protocol/transporte/entorno_transporte.h"

#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "network/red/primitivas.h"
#include "protocol/senales.h"

namespace {

constexpr ClaveCola kCanal{MODULO_TCP, 0};

red::PId PIdRed(const SDL_PId& p) {
  red::PId r;
  static_assert(sizeof r == sizeof p);
  std::memcpy(&r, &p, sizeof r);
  return r;
}

SDL_PId PIdSdl(const red::PId& p) {
  SDL_PId r;
  std::memcpy(&r, &p, sizeof r);
  return r;
}

std::string Cuerpo(const void* p, int n) { return std::string(static_cast<const char*>(p), static_cast<size_t>(n)); }

std::string Largo(size_t len) { return "cuerpo de " + std::to_string(len) + " bytes invalido"; }

// The connections the channel has confirmed, by the controller that holds
// each (a controller holds one at a time): its identifier and the print of
// the channel's queue that serves it. Calls asked of the channel and not
// yet answered are kept the same way, with the print of the channel's main
// queue they went to (none: it was not there, and the call is lost).
struct Vigilada {
  int32_t uid;
  int32_t instancia;
  bool con_huella;
  HuellaCola huella;
  bool ausente = false;  // the last look found its queue gone
};
using Clave = std::pair<int64_t, int64_t>;
Clave ClaveDe(const SDL_PId& p) { return {p.nodo, p.referencia}; }

Vigilada VigiladaEn(int32_t uid, int32_t instancia) {
  Vigilada v{uid, instancia, false, {}};
  v.con_huella = MsgQueueHuella(ClaveCola{MODULO_TCP, instancia}, &v.huella) == 0;
  return v;
}

struct Conexiones {
  std::map<Clave, Vigilada> confirmadas;
  std::map<Clave, Vigilada> pedidas;
  // Forgets the connection `uid` of `pid` (it ended or was answered).
  static void Olvidar(std::map<Clave, Vigilada>& m, const SDL_PId& pid, int32_t uid) {
    auto it = m.find(ClaveDe(pid));
    if (it != m.end() && it->second.uid == uid) m.erase(it);
  }
  void Olvidar(const SDL_PId& pid, int32_t uid) {
    Olvidar(confirmadas, pid, uid);
    Olvidar(pedidas, pid, uid);
  }
};

// Ends at its controller (as the channel tells a failed queue: cause 0,
// diagnostic 0) every entry of `m` whose queue is gone or now held by
// another party, and forgets it. Only at the second look in a row that
// finds it so: a channel that ends a connection sends its own
// N_Disconnect.ind, with the real cause, before it removes the queue, and an
// engine that was late (held still, loaded) reads that message in between,
// after which the entry is no longer watched.
void Vigilar(std::map<Clave, Vigilada>& m, const char* que, const Contexto& contexto,
             std::vector<std::unique_ptr<Senal>>* senales) {
  for (auto it = m.begin(); it != m.end();) {
    Vigilada& k = it->second;
    HuellaCola h;
    if (k.con_huella && MsgQueueHuella(ClaveCola{MODULO_TCP, k.instancia}, &h) == 0 && h == k.huella) {
      k.ausente = false;
      ++it;
      continue;
    }
    if (!k.ausente) {
      k.ausente = true;
      ++it;
      continue;
    }
    contexto.Log(1, "quirvenp", "Cola {%d,%d} de la %s UId%d terminada: N_Disconnect.ind\n", MODULO_TCP, k.instancia,
                 que, k.uid);
    auto s = xGetSignal<sig::N_Disconnect_ind>();
    s->param = T_E11{k.uid, 0, 0};
    s->receiver = SDL_PId{it->first.first, it->first.second};
    senales->push_back(std::move(s));
    it = m.erase(it);
  }
}

}  // namespace

void FilasTransporte(TablaEntorno* t, const Contexto& contexto) {
  auto conexiones = std::make_shared<Conexiones>();
  t->salidas.push_back({sig::N_Connect_req::id, [conexiones](const Senal& s, std::vector<MensajeCola>* out) {
                          const T_NConnectReq& p = Param<sig::N_Connect_req>(s);
                          red::NConnectReq m;
                          const int n = red::HacerConnectReq(PIdRed(s.sender), p.con.id_conexion, p.con, p.disp, &m);
                          if (n == 0) return;
                          m.extra = p.version;
                          // Watched until the channel answers it.
                          conexiones->pedidas[ClaveDe(s.sender)] = VigiladaEn(p.con.id_conexion, kCanal.instancia);
                          out->push_back({kCanal, red::N_CONNECT_REQ, Cuerpo(&m, n)});
                        }});
  t->salidas.push_back({sig::N_Connect_res::id, [](const Senal& s, std::vector<MensajeCola>* out) {
                          const T_NConnectRes& p = Param<sig::N_Connect_res>(s);
                          red::NConnectRes m;
                          const int n = red::HacerConnectRes(PIdRed(s.sender), p.id, nullptr, 0, &m);
                          out->push_back({kCanal, red::N_CONNECT_RES, Cuerpo(&m, n)});
                        }});
  t->salidas.push_back({sig::N_Disconnect_req::id, [conexiones](const Senal& s, std::vector<MensajeCola>* out) {
                          const T_NDisconnectReq& p = Param<sig::N_Disconnect_req>(s);
                          conexiones->Olvidar(s.sender, p.e11.id);
                          red::NDisconnectReq m;
                          const int n =
                              red::HacerDisconnectReq(PIdRed(s.sender), p.e11.id, p.e11.causa, p.e11.diag, &m);
                          out->push_back({kCanal, red::N_DISCONNECT_REQ, Cuerpo(&m, n)});
                        }});
  t->salidas.push_back({sig::N_Data_req::id, [](const Senal& s, std::vector<MensajeCola>* out) {
                          const T_NDataReq& p = Param<sig::N_Data_req>(s);
                          if (p.trozo.longitud < 0 || p.trozo.longitud > red::kMaxPieza) return;
                          // The piece goes straight into the message body, one
                          // given back by an earlier message when there is one
                          // (each with room for the largest piece, so any serves).
                          ClaveCola destino{MODULO_TCP, p.cola.instancia > 0 ? p.cola.instancia : 0};
                          MensajeCola& m = out->emplace_back(
                              MensajeCola{destino, red::N_DATA_REQ, CuerpoMensaje(red::kCabDataReq + red::kMaxPieza)});
                          red::HacerDataReq(PIdRed(s.sender), p.id, p.trozo.datos, static_cast<size_t>(p.trozo.longitud),
                                            p.trozo.flags, &m.cuerpo);
                        }});

  t->entradas.push_back({red::N_CONNECT_IND, [](const uint8_t* c, size_t len, ClaveCola, std::string* error)
                                                 -> std::unique_ptr<Senal> {
                           red::NConnectInd m;
                           if (!red::LeerConnectInd(c, len, &m)) {
                             *error = Largo(len);
                             return nullptr;
                           }
                           auto s = xGetSignal<sig::N_Connect_ind>();
                           T_E00& e = s->param.con;
                           e.red = m.red;
                           red::CopiarCampo(e.remoto.host, sizeof e.remoto.host, m.direccion);
                           red::CopiarCampo(e.segunda.host, sizeof e.segunda.host, m.nombre);
                           e.id_conexion = m.uid;
                           e.cud_len = m.cud_len;
                           std::memcpy(e.cud, m.cud, m.cud_len);
                           return s;
                         }});
  t->entradas.push_back({red::N_CONNECT_CON, [conexiones](const uint8_t* c, size_t len, ClaveCola,
                                                             std::string* error) -> std::unique_ptr<Senal> {
                           red::NConnectCon m;
                           if (!red::LeerConnectCon(c, len, &m)) {
                             *error = Largo(len);
                             return nullptr;
                           }
                           // The call is answered; a connection with a queue of its
                           // own is watched from now on.
                           const SDL_PId pid = PIdSdl(m.pid);
                           conexiones->pedidas.erase(ClaveDe(pid));
                           if (m.instancia > 0) {
                             const Vigilada v = VigiladaEn(m.uid, m.instancia);
                             if (v.con_huella) conexiones->confirmadas[ClaveDe(pid)] = v;
                           }
                           auto s = xGetSignal<sig::N_Connect_con>();
                           s->param.id = m.uid;
                           s->param.tpl = m.tpl;
                           s->param.cola = T_ColaRed{m.modulo, m.instancia, 0};
                           s->receiver = PIdSdl(m.pid);
                           return s;
                         }});
  t->entradas.push_back({red::N_DATA_IND, [](const uint8_t* c, size_t len, ClaveCola, std::string* error)
                                              -> std::unique_ptr<Senal> {
                           // The piece goes from the body straight into the signal, whose
                           // bytes past its length nobody reads (they are not zeroed).
                           red::NDataInd m;
                           const uint8_t* datos = red::LeerCabeceraDataInd(c, len, &m);
                           if (datos == nullptr) {
                             *error = Largo(len);
                             return nullptr;
                           }
                           auto s = xGetSignalSinIniciar<sig::N_Data_ind>();
                           s->param.longitud = m.len;
                           s->param.flags = m.mas != 0 ? kTrozoMas : 0;
                           std::memcpy(s->param.datos, datos, static_cast<size_t>(m.len));
                           s->receiver = PIdSdl(m.pid);
                           return s;
                         }});
  t->entradas.push_back({red::N_DISCONNECT_IND, [&contexto, conexiones](const uint8_t* c, size_t len, ClaveCola,
                                                                         std::string* error) -> std::unique_ptr<Senal> {
                           red::NDisconnectInd m;
                           if (!red::LeerDisconnectInd(c, len, &m)) {
                             *error = Largo(len);
                             return nullptr;
                           }
                           const SDL_PId pid = PIdSdl(m.pid);
                           if (pid == SDL_NULL) {
                             // A call the engine never answered: no controller knows it.
                             contexto.Log(2, "quirvenp", "N_Disconnect.ind UId%d sin PId (C=%d D=%d): descartado\n",
                                          m.uid, m.causa, m.diag);
                             return nullptr;
                           }
                           conexiones->Olvidar(pid, m.uid);
                           auto s = xGetSignal<sig::N_Disconnect_ind>();
                           s->param = T_E11{m.uid, m.causa, m.diag};
                           s->receiver = pid;
                           return s;
                         }});
  // A confirmed connection whose queue at the channel is gone, or now held by
  // another party (the channel ended, or ended and started again), is over:
  // its controller is told as the channel tells a failed queue, so that it
  // does not go on sending into nothing. So is a call asked of a channel
  // that was not there, or that ended before answering it: the call was
  // lost, and its controller would wait for its answer for ever.
  t->vigias.push_back([conexiones, &contexto](std::vector<std::unique_ptr<Senal>>* senales,
                                             std::vector<MensajeCola>*) {
    Vigilar(conexiones->confirmadas, "conexion", contexto, senales);
    Vigilar(conexiones->pedidas, "llamada", contexto, senales);
  });
}
