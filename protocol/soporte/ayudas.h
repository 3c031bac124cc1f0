// Helpers of the protocol system: the call user data of a network call,
// printing of transfer identifiers and addresses, session profile access
// through the system's context, rotation and storage of the remote address
// in use, and the end-of-operation codes of network failures.
// Log lines: scope "quirvenp".
#pragma once

#include <cstdint>
#include <string>

#include "network/red/primitivas.h"
#include "platform/nucleo/contexto.h"
#include "platform/perfil/id_transporte.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/soporte/id_transferencia.h"  // CUD_Leer, TID_Sprint

// Call user data: a length byte and up to 128 bytes.
struct T_CUD {
  uint8_t longitud;
  uint8_t datos[red::kMaxCud];
};
static_assert(sizeof(T_CUD) == 129);
// Long form (NUM VERSION 41 or higher): 0x13 0xA4 and the long transfer
// identifier (20 bytes). Short form: 0xC0 0xA3, the short identifier, 0x0A
// (15 bytes).
inline constexpr int kLongCudLargo = 20;
inline constexpr int kLongCudCorto = 15;
inline constexpr int kMinCudRecibido = 15;
inline constexpr int kMaxCudRecibido = 64;

// Network parameters of a call: kind (4 when filled, else 0), a copy of the
// profile's network block and the two working indexes.
struct T_Net_Param {
  int32_t tipo;
  BloqueRed bloque;
  int32_t indice_proxy;
  int32_t indice_remoto;
};
static_assert(offsetof(T_Net_Param, bloque) == 4);
static_assert(offsetof(T_Net_Param, indice_proxy) == 924);

// Builds the call user data of the session for network kind 4; any other
// kind: alarm "[CUD_Format][Red %d]: Conexion saliente no admitida" and an
// empty output.
void CUD_Format(const Perfil_sesion* perfil, int red, T_CUD* cud);
// Reads a received call user data: 1 and the identifier, else 0. A length
// outside 15..64 is refused with the alarm "[CUD_Scan]: Longitud invalida
// (%d)" and the received bytes in hexadecimal on the error stream; a
// connection record whose first byte is not 4 with "[CUD_Scan][Red %d]:
// Conexion entrante no esperada". The identifier is read by CUD_Leer.
int CUD_Scan(const T_CUD* cud, const red::RegistroConexion* conexion, T_Id_Transporte* id);

// The address for network kind 4, else the empty text.
void PrintDir(int red, const char* direccion, char* texto);

// Whether a session of `perfil` admits the caller of an incoming call: the
// call came over TCP (first byte of the flags 4), and with VALIDAR IP REMOTA
// other than 'N' the session lists a remote address (an empty list admits
// no one) and the caller's address is one of them (CheckIp, IPv6 when the
// second byte is 8, host names as resolved apart) or, through a proxy
// (second byte 2), its calling name is a remote host (CheckHost). The one
// check of both the transport monitor, before a call touches its session,
// and the session controller. A refusal beyond the address itself is told
// in `motivo`: kMensajeValidarSinDireccion, or "sin resolver: <name>:
// <why>" for names not resolved.
bool LlamanteAdmitido(const Perfil_sesion& perfil, const red::RegistroConexion& con, std::string* motivo = nullptr);
// The text of a refused caller's EOI: its address (PrintDir) and, when
// given, " (<motivo>)", within an EOI's text.
std::string TextoLlamanteNoAdmitido(const red::RegistroConexion& con, const std::string& motivo);

// The session profile by name, or by the identifier when no name is given;
// a short identifier of network kind 4 that finds nothing is looked up once
// more as long, and changed to long when that finds the session. 1 found,
// 0 not (the identifier as given).
int LeerSesion(const Contexto& ctx, const char* nombre, T_Id_Transporte* id, Perfil_sesion* perfil);
// 1 when the profile was stored.
int ModificarSesion(const Contexto& ctx, const Perfil_sesion* perfil);
// 52 when NUM VERSION is below 53, else 0.
int VersionRecomendada(const Perfil_sesion* perfil);
// Sets the caller's copy to the new version and stores only its version
// field, unless LONGITUD TAMPON is below 4050 for a version of 52 or more;
// then writes the version into the presentation's VER ZOP REMOTA.
void ActualizarVersion(const Contexto& ctx, Perfil_sesion* perfil, int version, const char* presentacion);

// The network parameters of the profile's block with that number (kind 4),
// or cleared ones (kind 0).
void DameDatosRed(const Perfil_sesion* perfil, int numero, T_Net_Param* param);
// Next address pair after a failed call: 1 when every pair has been tried,
// else 0 with the next indexes.
int RotarDirecciones(const T_Net_Param* param, int* indice_proxy, int* indice_remoto, int siguiente_proxy);
// With GUARDAR ROTACIONES "S", network kind 4 and an index not 0: moves
// the remote address in use to the first slot of the caller's copy and
// stores only the address block.
void UpdateDirecciones(const Contexto& ctx, Perfil_sesion* perfil, int red, int indice_proxy, int indice_remoto);
// Network kind 4: whether a remote address is set; other kinds: alarm
// "[%s]:red (%d): desconocida" and 0.
int HayRemoto(int red, const Perfil_sesion* perfil);
// 1 and the name (33 bytes) of the presentation that carries the session;
// 0 with "[%s]:falta leer perfil" (no profile) or "[%s]:presentacion
// asociada desconocida".
int GetPresentacion(const Contexto& ctx, const Perfil_sesion* perfil, char* presentacion);

// 1 for a release reported by the remote end (254).
int EsLiberacionPX(int codigo);
// End-of-operation code of a disconnection diagnostic (0 for others).
int TCP_EOI(int diagnostico);
