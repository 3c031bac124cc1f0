// Stand-in for the session layer (sess_mon and sess_ctl) over the transport
// layer, for tests and the test-only engine, until the session layer takes
// its place.
//
// One probe plays the session monitor and every session controller of a
// kernel: it replaces sess_mon (Nucleo::SustituirPorSonda), so routed
// T_Connect.ind reach it, and it names itself as the session controller in
// its T_Connect.req, so T_Connect.con, T_Data.ind, T_Sync and
// T_Disconnect.ind come back to it. It answers T_Connect.ind with
// T_Connect.res (unless told not to) and records every input as an Evento.
//
// Units: Unidad() sends a T_Data.req whose body is `largo` bytes of a
// pattern drawn from `semilla`, with the PDU code written by ClaveToData
// (EBCDIC for SAP, SAR and SAB); received units are recorded with their PDU
// index, body length and the FNV-1a digest of the body (Resumen).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "protocol/quirvenp.h"
#include "protocol/transporte/registros_transporte.h"

namespace transporte_prueba {

// FNV-1a (64 bits) of a body, as the probe reports it.
uint64_t Resumen(const uint8_t* datos, size_t n);
// The body the probe sends for (largo, semilla).
std::string Cuerpo(int32_t largo, uint8_t semilla);

struct Evento {
  int senal = 0;             // sig::k_...
  Session_Type sesion{};     // the session of the transport controller, when known
  SDL_PId transporte = SDL_NULL;
  int32_t id = 0;            // T_Connect.con/.ind: identifier; T_Disconnect.ind: E11 id
  int32_t causa = 0;
  int32_t diag = 0;
  int32_t valor = 0;         // T_Sync
  int pdu = -1;              // T_Data.ind
  int32_t largo = 0;         // T_Data.ind: body length
  uint64_t resumen = 0;      // T_Data.ind: digest of the body
  std::string Texto() const; // one line: "T_Data.ind SES pdu=SFP ln=10 fnv=..."
};

class SesionSonda {
 public:
  // Makes sess_mon of `nucleo` a probe played by this object (call before
  // Iniciar). The object must outlive the kernel's run. Without `instalar`
  // the caller's own Nucleo::AlCrearSonda hands the probe over (Adoptar),
  // for kernels with other substituted types.
  explicit SesionSonda(Nucleo& nucleo, bool instalar = true);
  void Adoptar(Sonda& s);

  // T_Connect.req for the session of `perfil` toward host:puerto (empty: the
  // profile's first remote address), with connection identifier `id`.
  void Conectar(const Perfil_sesion& perfil, int32_t id, const std::string& host = "",
                const std::string& puerto = "");
  // T_Data.req of PDU `pdu` with a body of `largo` bytes to the session's
  // transport controller; false when the session has none.
  bool Unidad(const Session_Type& sesion, int pdu, int32_t largo, uint8_t semilla = 1);
  // T_Disconnect.req (identifier of the session's connection, 0, diag).
  void Desconectar(const Session_Type& sesion, int32_t diag = 0);

  // Inputs so far.
  std::vector<Evento> eventos;
  int Cuenta(int senal) const;
  const Evento* Ultimo(int senal) const;
  // Answer T_Connect.ind with T_Connect.res.
  bool aceptar = true;
  // Called with every input once recorded.
  std::function<void(const Evento&)> al_evento;
  // The probe (null before the kernel made it).
  Sonda* sonda = nullptr;
  // The transport controller and connection identifier of each session.
  struct Conexion {
    SDL_PId transporte = SDL_NULL;
    int32_t id = -1;
  };
  std::map<std::string, Conexion> conexiones;

 private:
  void Recibir(Sonda& s, Senal& senal);
  Nucleo& nucleo_;
  std::map<std::pair<int64_t, int64_t>, std::string> por_transporte_;
  std::map<int32_t, std::string> por_id_;  // identifiers of the outgoing calls
};

}  // namespace transporte_prueba
