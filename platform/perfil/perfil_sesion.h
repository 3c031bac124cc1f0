// Session profile of the protocol edition: the binary record `Perfil_sesion`
// (1480 bytes) and its network block `BloqueRed` (920 bytes).
//
// The record is stored by the profile library exactly as these bytes, in the
// host's byte order. Text fields are NUL-terminated within their width.
// Integer codes are 32-bit; the two time-outs are a 64-bit value followed by
// a 64-bit word that is always 0. Bytes marked "reserva" have no meaning here
// and are kept as given.
#pragma once

#include <cstddef>
#include <cstdint>

// One address slot of the network block: host or IP text and port text.
struct DireccionRed {
  char ip[65];      // +0
  char puerto[7];   // +65
};
static_assert(sizeof(DireccionRed) == 72);

// Network block: the same 920 bytes in the record and in its text image.
struct BloqueRed {
  char tipo;                    // 0: kind of block, 1 for a TCP block
  DireccionRed remotas[6];      // 1: DIRECCION IP REMOTA slots
  char validar_ip_remota;       // 433: VALIDAR IP REMOTA 'S'/'N'
  char proxy_quirven;           // 434: PROXY QUIRVEN 'S'/'N'
  char reserva435;              // 435
  DireccionRed proxies[6];      // 436: DIRECCION IP PROXY slots
  char reserva868[52];          // 868
};
static_assert(sizeof(BloqueRed) == 920);
static_assert(offsetof(BloqueRed, remotas) == 1);
static_assert(offsetof(BloqueRed, validar_ip_remota) == 433);
static_assert(offsetof(BloqueRed, proxy_quirven) == 434);
static_assert(offsetof(BloqueRed, proxies) == 436);

// Codes of the integer fields.
enum : int32_t {
  PS_RED_TCP = 4,             // tipo_red
  PS_RED_SWF = 32,
  PS_CRIPTO_NO = 0,           // version_cripto
  PS_CRIPTO_V22 = 1,
  PS_CRIPTO_V30 = 3,
  PS_CRIPTO_V40 = 4,
  PS_ALG_DES = 0,             // confidencialidad
  PS_ALG_TD2 = 3,
  PS_ALG_TD3 = 4,
  PS_ALG_AES = 6,
  PS_ALG_AE2 = 7,
  PS_ALG_AE3 = 8,
  PS_ALG_NINGUNO = 255,
  PS_AUT_DES = 0,             // autenticacion
  PS_AUT_RSA = 1,
  PS_AUT_NINGUNA = 255,
  PS_COMPRESION_NO = 0,       // compresion
  PS_COMPRESION_S = 1,
  PS_COMPRESION_V = 4,
};

struct Perfil_sesion {
  char sesion[33];                  // 0    SESION
  char codigo_local[16];            // 33   CODIGO LOCAL
  char nombre_local[16];            // 49   NOMBRE LOCAL
  char codigo_remoto[16];           // 65   CODIGO REMOTO
  char nombre_remoto[16];           // 81   NOMBRE REMOTO
  char aplic[16];                   // 97   APLIC
  char nombre_aplic[16];            // 113  NOMBRE APLIC
  char prefijo;                     // 129  prefix of the short transfer identifier
  char extremo_llamante;            // 130  'L', 'R', 'X'
  char llamada_automatica;          // 131  'S', 'N'
  char sentido_trafico;             // 132  'E', 'R', 'X'
  char servidor_cliente;            // 133  'C', 'S'
  char reserva134[2];               // 134
  int32_t bloque_emision;           // 136  records per emission block
  int32_t hora_inicio;              // 140  HHMMSS
  int32_t hora_fin;                 // 144  HHMMSS
  int32_t reserva148;               // 148
  int64_t time_out[2];              // 152  seconds, second word 0
  int64_t timeout_sincronizacion[2];// 168  seconds, second word 0
  int32_t reintentos;               // 184
  int32_t num_version;              // 188  41, 50, 51, 52
  int32_t longitud_tampon;          // 192  buffer record length, record number included
  int32_t reserva196;               // 196  cleared by the text conversion
  int32_t ascii_ebcdic;             // 200  1 EBCDIC, 0 ASCII
  int32_t compresion;               // 204  PS_COMPRESION_*
  int32_t version_cripto;           // 208  PS_CRIPTO_*
  int32_t confidencialidad;         // 212  PS_ALG_*
  int32_t autenticacion;            // 216  PS_AUT_*
  int32_t cambio_clave;             // 220  flag (version 2.2)
  int32_t tipo_red;                 // 224  PS_RED_*
  int32_t desconexion_automatica;   // 228  flag
  int32_t crc;                      // 232  flag
  unsigned char clave_kek[8];       // 236  key-encrypting key of the buffer keys
  unsigned char clave_emision[8];   // 244  emission buffer key (all zero: none)
  unsigned char clave_recepcion[8]; // 252  reception buffer key
  unsigned char clave_reserva[8];   // 260  rest of the 32 key bytes
  char label_clave_local[64];       // 268  LABEL CLAVE LOCAL
  char label_clave_remota[64];      // 332  LABEL CLAVE REMOTA
  char gestion_claves;              // 396  'S', 'N'
  char reserva397[32];              // 397
  char guardar_rotaciones;          // 429  'L', 'N', 'R', 'S', 'X'
  unsigned char usar_pasarela_swift;// 430  1 yes
  BloqueRed red;                    // 431  network block
  char reserva1351[129];            // 1351
};

static_assert(sizeof(Perfil_sesion) == 1480);
static_assert(offsetof(Perfil_sesion, codigo_local) == 33);
static_assert(offsetof(Perfil_sesion, nombre_local) == 49);
static_assert(offsetof(Perfil_sesion, codigo_remoto) == 65);
static_assert(offsetof(Perfil_sesion, nombre_remoto) == 81);
static_assert(offsetof(Perfil_sesion, aplic) == 97);
static_assert(offsetof(Perfil_sesion, nombre_aplic) == 113);
static_assert(offsetof(Perfil_sesion, prefijo) == 129);
static_assert(offsetof(Perfil_sesion, extremo_llamante) == 130);
static_assert(offsetof(Perfil_sesion, servidor_cliente) == 133);
static_assert(offsetof(Perfil_sesion, bloque_emision) == 136);
static_assert(offsetof(Perfil_sesion, hora_inicio) == 140);
static_assert(offsetof(Perfil_sesion, hora_fin) == 144);
static_assert(offsetof(Perfil_sesion, time_out) == 152);
static_assert(offsetof(Perfil_sesion, timeout_sincronizacion) == 168);
static_assert(offsetof(Perfil_sesion, reintentos) == 184);
static_assert(offsetof(Perfil_sesion, num_version) == 188);
static_assert(offsetof(Perfil_sesion, longitud_tampon) == 192);
static_assert(offsetof(Perfil_sesion, ascii_ebcdic) == 200);
static_assert(offsetof(Perfil_sesion, compresion) == 204);
static_assert(offsetof(Perfil_sesion, version_cripto) == 208);
static_assert(offsetof(Perfil_sesion, confidencialidad) == 212);
static_assert(offsetof(Perfil_sesion, autenticacion) == 216);
static_assert(offsetof(Perfil_sesion, cambio_clave) == 220);
static_assert(offsetof(Perfil_sesion, tipo_red) == 224);
static_assert(offsetof(Perfil_sesion, desconexion_automatica) == 228);
static_assert(offsetof(Perfil_sesion, crc) == 232);
static_assert(offsetof(Perfil_sesion, clave_kek) == 236);
static_assert(offsetof(Perfil_sesion, clave_emision) == 244);
static_assert(offsetof(Perfil_sesion, clave_recepcion) == 252);
static_assert(offsetof(Perfil_sesion, label_clave_local) == 268);
static_assert(offsetof(Perfil_sesion, label_clave_remota) == 332);
static_assert(offsetof(Perfil_sesion, gestion_claves) == 396);
static_assert(offsetof(Perfil_sesion, guardar_rotaciones) == 429);
static_assert(offsetof(Perfil_sesion, usar_pasarela_swift) == 430);
static_assert(offsetof(Perfil_sesion, red) == 431);

// Byte range of the remote-address slots inside the record: what
// ModificarCamposSesion writes for PERFIL_CAMPOS_DIRECCIONES.
inline constexpr size_t kPerfilSesionOffDirecciones = offsetof(Perfil_sesion, red) + offsetof(BloqueRed, remotas);
inline constexpr size_t kPerfilSesionLenDirecciones = sizeof(DireccionRed) * 6;
