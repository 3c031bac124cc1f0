// Two engines joined by the level-1 harness (transporte/prueba/arnes.h)
// with the whole stack below FTAM: real ACSE, RTSE, presentation, session
// and transport on both sides. FTAM's monitor is a probe on each side: B's
// accepts every association and applies FTAM's resume rule to an incoming
// activity; A's is the user that asks for associations and activities.
//
// Each side is its own installation: data directory (buffer files), DES
// key store under its own master key and RSA key directory (the crypto
// fixture's sides A and B); the harness switches the process to a side's
// stores before that side runs, so every key exchange is real.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pres_crypto/tests/dos_lados.h"
#include "protocol/transporte/prueba/arnes.h"

namespace motores_prueba {

struct ModoCripto {
  const char* nombre;
  int32_t cripto, autenticacion, confidencialidad;
  int rsa;  // RSA key pair set of the sides: -1 none, 0 (1024 bits) or 2 (2048 bits)
};

inline constexpr char kSesion[] = "S1";
inline constexpr int32_t kLongitud = 200;  // record length (LONGITUD TAMPON)

class DosMotores : public pres_prueba::DosLados {
 protected:
  // The harness and session kSesion on both sides (the crypto fixture's
  // entity codes, records of 200 bytes, block 50); `ajuste` changes each
  // side's profile last.
  void Montar(const std::function<void(Perfil_sesion&, int lado)>& ajuste = nullptr);
  // The crypto fields of a side's profile and its keys in the side's own
  // stores: DES22 slots under the side's master key (A's sending key is B's
  // receiving one and the other way round), RSA key files (own private key,
  // partner's public key).
  void Cripto(Perfil_sesion& p, int lado, const ModoCripto& m);

  // A's FTAM asks for an association; the engines run up to `hasta`.
  void Asociar(SDL_Duration hasta = SDL_Duration_Lit(20, 0));
  // Both ACSE controllers associated.
  bool Asociada() const;
  // A's loaded emission buffer of `registros` records.
  void CrearEmision(int32_t registros, unsigned semilla = 1);
  // A's FTAM starts the activity over the current association; the engines
  // run up to `hasta`.
  void Emitir(SDL_Duration hasta = SDL_Duration_Lit(600, 0));
  // End codes FTAM got: A_Activ_Send_End at A, A_Activ_Receive_End at B.
  std::vector<int32_t> Finales(int lado) const;
  // Empty when B's buffer equals A's and both show the transfer complete.
  std::string Identicos() const;
  std::string RutaB() const;
  Sonda* Ftam(int lado) const;

  std::unique_ptr<transporte_prueba::Arnes> arnes;
  SDL_PId emi[2] = {SDL_NULL, SDL_NULL};  // RTSE pair of each side, from Rtse_Id
  SDL_PId rec[2] = {SDL_NULL, SDL_NULL};
  std::string ruta_emision;
  int32_t total = 0;
};

}  // namespace motores_prueba
