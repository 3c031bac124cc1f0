// The session layer's stand-in.
#include "protocol/transporte/prueba/sonda_sesion.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "protocol/soporte/pdu.h"

namespace transporte_prueba {

// Drives the transport layer from above and records what comes back. Conectar, Unidad and
// Desconectar send signals through the probe, so Adoptar must have set sonda first; Recibir turns
// each incoming signal into an Evento. Three maps tie the two directions together: por_id_ names
// an outgoing call before its controller is known, por_transporte_ names later signals by their
// sender, and conexiones tells Unidad where to send. A body made by Cuerpo can be checked on
// arrival by comparing its Resumen with the digest in the event.
uint64_t Resumen(const uint8_t* datos, size_t n) {
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < n; ++i) {
    h ^= datos[i];
    h *= 1099511628211ULL;
  }
  return h;
}

std::string Cuerpo(int32_t largo, uint8_t semilla) {
  std::string b(static_cast<size_t>(largo > 0 ? largo : 0), '\0');
  // Sums wrap at 256: with semilla 1, byte 7 is 1 + 217 + 1 = 219 and byte 9 is 281, stored as 25.
  // A largo of zero or less gives an empty body.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(semilla + i * 31 + i / 7);
  return b;
}

std::string Evento::Texto() const {
  char b[256];
  const char* nombre = sig::Nombre(senal);
  if (senal == sig::k_T_Data_ind) {
    std::snprintf(b, sizeof b, "%s %s pdu=%s ln=%d fnv=%016" PRIx64, nombre, sesion.c_str(), LetrasPdu(pdu), largo,
                  resumen);
  } else if (senal == sig::k_T_Sync) {
    std::snprintf(b, sizeof b, "%s %s valor=%d", nombre, sesion.c_str(), valor);
  } else {
    std::snprintf(b, sizeof b, "%s %s id=%d causa=%d diag=%d", nombre, sesion.c_str(), id, causa, diag);
  }
  return b;
}

SesionSonda::SesionSonda(Nucleo& nucleo, bool instalar) : nucleo_(nucleo) {
  nucleo_.SustituirPorSonda(proc::sess_mon);
  if (instalar) nucleo_.AlCrearSonda([this](Sonda& s) { Adoptar(s); });
}

void SesionSonda::Adoptar(Sonda& s) {
  sonda = &s;
  s.al_recibir = [this](Sonda& so, Senal& senal) { Recibir(so, senal); };
}

int SesionSonda::Cuenta(int senal) const {
  int n = 0;
  for (const Evento& e : eventos) n += e.senal == senal;
  return n;
}

// Points into eventos, so the next recorded input may invalidate it.
const Evento* SesionSonda::Ultimo(int senal) const {
  for (auto it = eventos.rbegin(); it != eventos.rend(); ++it)
    if (it->senal == senal) return &*it;
  return nullptr;
}

void SesionSonda::Recibir(Sonda&, Senal& senal) {
  Evento e;
  e.senal = senal.tipo;
  e.transporte = senal.sender;
  auto it = por_transporte_.find({senal.sender.nodo, senal.sender.referencia});
  if (it != por_transporte_.end()) e.sesion.asignar(it->second.c_str());
  switch (senal.tipo) {
    case sig::k_T_Connect_ind: {
      const T_TConnectInd& p = Param<sig::T_Connect_ind>(senal);
      e.sesion.asignar(p.perfil.sesion, sizeof p.perfil.sesion);
      e.transporte = p.pid;
      e.id = p.con.id_conexion;
      por_transporte_[{p.pid.nodo, p.pid.referencia}] = e.sesion.c_str();
      // When not accepting, the call is named and recorded but gets no entry in conexiones, so
      // Unidad returns false for a session that has no earlier one.
      if (aceptar) {
        conexiones[e.sesion.c_str()] = Conexion{p.pid, p.con.id_conexion};
        auto res = xGetSignal<sig::T_Connect_res>();
        res->param.id = p.con.id_conexion;
        sonda->Enviar(std::move(res), p.pid);
      }
      break;
    }
    case sig::k_T_Connect_con:
      e.id = Param<sig::T_Connect_con>(senal).id;
      // The first answer comes from a controller not seen before, so the name is found by the
      // identifier given to Conectar. Testing count first keeps operator[] from inserting an empty
      // name.
      if (e.sesion.vacia() && por_id_.count(e.id) != 0) e.sesion.asignar(por_id_[e.id].c_str());
      por_transporte_[{senal.sender.nodo, senal.sender.referencia}] = e.sesion.c_str();
      conexiones[e.sesion.c_str()] = Conexion{senal.sender, e.id};
      break;
    case sig::k_T_Disconnect_ind: {
      const T_E11& d = Param<sig::T_Disconnect_ind>(senal);
      e.id = d.id;
      e.causa = d.causa;
      e.diag = d.diag;
      // A call can fail before any T_Connect.con, when only the identifier tells whose it was.
      if (e.sesion.vacia() && por_id_.count(e.id) != 0) e.sesion.asignar(por_id_[e.id].c_str());
      break;
    }
    case sig::k_T_Sync:
      e.valor = Param<sig::T_Sync>(senal).listo;
      break;
    case sig::k_T_Data_ind: {
      const T_SSDU& u = Param<sig::T_Data_ind>(senal);
      e.pdu = u.pdu;
      e.largo = u.longitud;
      // A negative length is digested as an empty body, while e.largo keeps the value received.
      const int32_t n = u.longitud < 0 ? 0 : u.longitud;
      // The body starts after three leading bytes, the same offset at which Unidad writes it.
      e.resumen = Resumen(u.datos + 3, static_cast<size_t>(n));
      break;
    }
    default:
      break;
  }
  eventos.push_back(e);
  // Called after recording, so the callback finds its event in eventos; the reference holds only
  // until another is added.
  if (al_evento) al_evento(eventos.back());
}

void SesionSonda::Conectar(const Perfil_sesion& perfil, int32_t id, const std::string& host,
                           const std::string& puerto) {
  auto s = xGetSignal<sig::T_Connect_req>();
  T_TConnectReq& p = s->param;
  p.perfil = perfil;
  p.pid = sonda->SELF;
  p.con.red = perfil.tipo_red != 0 ? perfil.tipo_red : PS_RED_TCP;
  // Host and port fall back separately: a given host with an empty port takes the port of the
  // profile's first remote.
  red::CopiarCampo(p.con.remoto.host, sizeof p.con.remoto.host,
                   host.empty() ? perfil.red.remotas[0].ip : host.c_str());
  red::CopiarCampo(p.con.remoto.servicio, sizeof p.con.remoto.servicio,
                   puerto.empty() ? perfil.red.remotas[0].puerto : puerto.c_str());
  p.con.id_conexion = id;
  Session_Type nombre;
  nombre.asignar(perfil.sesion, sizeof perfil.sesion);
  por_id_[id] = nombre.c_str();
  sonda->Enviar(std::move(s), nucleo_.FirstPId(proc::tran_mon));
}

bool SesionSonda::Unidad(const Session_Type& sesion, int pdu, int32_t largo, uint8_t semilla) {
  auto it = conexiones.find(sesion.c_str());
  if (it == conexiones.end() || it->second.transporte == SDL_NULL) return false;
  auto s = xGetSignal<sig::T_Data_req>();
  T_SSDU& u = s->param;
  const std::string b = Cuerpo(largo, semilla);
  // Refused before copying, since body and leading three bytes must fit in datos together.
  if (b.size() + 3 > sizeof u.datos) return false;
  std::memcpy(u.datos + 3, b.data(), b.size());
  u.longitud = static_cast<int32_t>(b.size());
  u.pdu = pdu;
  ClaveToData(&u, pdu <= PDU_SAB ? 1 : 0);
  sonda->Enviar(std::move(s), it->second.transporte);
  return true;
}

void SesionSonda::Desconectar(const Session_Type& sesion, int32_t diag) {
  auto s = xGetSignal<sig::T_Disconnect_req>();
  s->param.sesion = sesion;
  auto it = conexiones.find(sesion.c_str());
  // Sent even for an unknown session, then with identifier -1. It goes to the transport monitor,
  // whereas Unidad addresses the controller itself.
  s->param.e11 = T_E11{it != conexiones.end() ? it->second.id : -1, 0, diag};
  sonda->Enviar(std::move(s), nucleo_.FirstPId(proc::tran_mon));
}

}  // namespace transporte_prueba
