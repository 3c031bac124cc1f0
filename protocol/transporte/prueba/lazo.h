// A loopback TCP channel for two engines in one test process: it takes the
// engines' network primitives (38, 39, 42, 44), carries their bytes between
// the two sides exactly as two channels and one TCP connection would (call
// user data and its echo unframed, units as length-byte blocks, disconnect
// blocks), and gives each engine the channel's messages (40, 41, 43, 45).
// Everything is built from the channel's own wire library
// (network/red: primitives, framing, set-up judges, piece collector), so a
// test sees the channel's behaviour without threads or sockets.
//
// Behaviour kept from the channel: UIds of incoming calls from 32769 per
// side; N_Connect_Con with 1024 and the connection's instance number n
// (from 1 per side); units re-framed into N_Data_Ind blocks of at most 255
// bytes; "SSDU incompleta" logged when a first piece arrives before the
// previous unit was complete; on the end of a connection N_Disconnect_Ind
// with diagnostic 15 in the data phase and while the call waits for its
// answer (then without a PId), 0 while the caller waits for the echo; a
// disconnect block gives its cause and diagnostic; an N_Connect_Res for a
// UId the channel no longer knows gives N_Disconnect_Ind (0, 0) with the
// message's PId.
//
// Faults (Fallos), per sending side (0 A, 1 B): cut the connection before
// the side's n-th unit or after its n-th byte on the wire (both ends see
// the end: diagnostic 15), flip one byte of the side's n-th unit, delay
// every byte by a virtual duration, deliver the stream one byte per read,
// and a busy channel (xOutReady 0 toward the side until an instant).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "network/red/llamada.h"
#include "network/red/primitivas.h"
#include "network/red/trama.h"
#include "platform/nucleo/tiempo.h"

namespace transporte_prueba {

// One message between an engine and its channel.
struct MensajeRed {
  uint16_t tipo;
  std::string cuerpo;
  int instancia;  // the channel's identity {122, n} it went through
};

struct Fallos {
  int cortar_en_unidad[2] = {0, 0};     // cut before the side's n-th unit (from 1; 0 none)
  int64_t cortar_en_byte[2] = {-1, -1};  // cut once the side has put this many bytes on the wire
  int voltear_unidad[2] = {0, 0};        // flip a byte of the side's n-th unit (from 1; 0 none)
  int voltear_posicion = 10;             // the unit's byte flipped (cut to the unit)
  bool bytes_sueltos = false;            // one byte per read
  SDL_Duration retraso{0};               // delivery delay of every byte
  SDL_Time ocupado_hasta[2] = {{0}, {0}};  // xOutReady 0 toward the side until then
  // Busy from the moment the side has handed this many more pieces
  // (-1 none), for `ocupado_por`.
  int ocupado_tras_piezas[2] = {-1, -1};
  SDL_Duration ocupado_por[2] = {{0}, {0}};
  // The largest piece announced in N_Connect_Con (a channel that takes
  // smaller pieces than this system's own).
  int32_t pieza_max = red::kPiezaAceptada;
};

class Lazo {
 public:
  Fallos fallos;
  // Channel log lines ("SSDU incompleta ...", unknown senders ...).
  std::vector<std::string> log;
  // Bytes each side put on the wire, per connection in order of creation
  // (the journal of a relay between the two).
  struct Diario {
    std::string enviado[2];
  };
  std::vector<Diario> diarios;
  // Units and pieces each side has sent.
  int unidades[2] = {0, 0};
  int piezas[2] = {0, 0};

  // A message of the engine of `lado` to the channel.
  void DelMotor(int lado, uint16_t tipo, const std::string& cuerpo, SDL_Time ahora);
  // Messages waiting for the engine of `lado`.
  std::deque<MensajeRed> hacia[2];
  // Delivers the bytes due by `ahora`; true when anything moved.
  bool Mover(SDL_Time ahora);
  // The next instant something is due (false: nothing in flight).
  bool Proximo(SDL_Time* t) const;
  // xOutReady toward the side's connection identities.
  int Listo(int lado, SDL_Time ahora) const { return ahora < fallos.ocupado_hasta[lado] ? 0 : 1; }
  // Connection ends still open on a side (the used entries of its table).
  int Abiertas(int lado) const;
  // Cuts every open connection now (both ends see the end).
  void CortarTodo(SDL_Time ahora);

 private:
  enum class Estado { kLlamando, kEsperaCud, kWfucc, kDatos, kWfclose, kCerrado };
  struct Extremo {
    int lado = 0;
    int32_t uid = -1;
    red::PId pid{};
    bool con_pid = false;
    int instancia = 0;
    Estado estado = Estado::kCerrado;
    std::string llegado;  // set-up bytes received so far
    std::string cud;      // call user data sent (caller) or received (called)
    red::Agrupador des;
    std::unique_ptr<red::Colector> col = std::make_unique<red::Colector>();
    bool fin_enviado = false;
  };
  struct Tramo {
    SDL_Time cuando;
    std::string bytes;
    bool fin;  // the sender closed: end of the stream
  };
  struct Conexion {
    Extremo e[2];             // e[0] the caller, e[1] the called side
    std::deque<Tramo> vuelo[2];  // bytes toward e[i]
    int64_t bytes[2] = {0, 0};   // bytes put on the wire by e[i]
    size_t diario = 0;
    bool cortada = false;
  };

  void Mensaje(int lado, uint16_t tipo, const void* cuerpo, int n, int instancia);
  void DisconnectInd(const Extremo& x, int32_t causa, int32_t diag);
  // A piece end x gathered toward its engine, as the channel gives it;
  // Soltar: the data held of an unfinished unit.
  void DataInd(Extremo& x, const red::Agrupador::Trozo& t);
  void Soltar(Extremo& x);
  Extremo* Buscar(int lado, int32_t uid, int* indice = nullptr);
  // Bytes from end i of c toward the other end.
  void Poner(Conexion& c, int i, const std::string& bytes, SDL_Time ahora);
  void Cerrar(Conexion& c, int i, SDL_Time ahora);
  void Cortar(Conexion& c, SDL_Time ahora);
  void Leer(Conexion& c, int i, const std::string& bytes, SDL_Time ahora);
  void Terminar(Conexion& c, int i, SDL_Time ahora);
  void Datos(Conexion& c, int i, const uint8_t* p, size_t n, SDL_Time ahora);
  void Unidad(Conexion& c, int i, const uint8_t* u, size_t n, SDL_Time ahora);

  std::vector<std::unique_ptr<Conexion>> conexiones_;
  int32_t contador_uid_[2] = {red::kPrimerUid, red::kPrimerUid};
  int instancias_[2] = {0, 0};
};

}  // namespace transporte_prueba
