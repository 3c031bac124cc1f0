// Fixed-width text images of the protocol edition's local profile and
// session profiles, and the four conversions between them and the binary
// records of the profile store (platform/perfil/perfil_local.h,
// platform/perfil/perfil_sesion.h).
//
// The images are what the profile file server sends and receives, what the
// session validators check and what the importer and the menus fill field by
// field. Text fields are NUL-terminated within their width; a "letter" field
// holds one letter and its NUL. Numbers are decimal text, zero-padded to the
// width shown beside each field.
//
// Every number is written only when it fits the digits that the reverse
// conversion reads back (shown as "N digits" below); a number too wide for
// its field (REINTENTOS 10, TIME OUT 1000, a negative value) leaves the field
// empty, which validation refuses, instead of being cut or overflowing.
// The conversions return 0, or -1 for a null argument.
#pragma once

#include <cstddef>

#include "platform/perfil/perfil_local.h"
#include "platform/perfil/perfil_sesion.h"

struct ImagenPerfilLocal {
  char id_producto[4][16];        // 0    ID. PRODUCTO
  char codigo_local[10];          // 64   CODIGO LOCAL
  char nombre_local[16];          // 74   NOMBRE LOCAL
  EscuchaLocal escucha[6];        // 90   listen slots: IP at 90 + 72k, port at 155 + 72k
  char num_max_sesiones[4];       // 522  "%.3u", 3 digits
  char tout_conexion_tcp[4];      // 526  "%.3u", 3 digits
};
static_assert(sizeof(ImagenPerfilLocal) == 530);
static_assert(offsetof(ImagenPerfilLocal, codigo_local) == 64);
static_assert(offsetof(ImagenPerfilLocal, nombre_local) == 74);
static_assert(offsetof(ImagenPerfilLocal, escucha) == 90);
static_assert(offsetof(ImagenPerfilLocal, num_max_sesiones) == 522);
static_assert(offsetof(ImagenPerfilLocal, tout_conexion_tcp) == 526);

// Network slots of a session image: TIPO CONEXION and four backups.
inline constexpr int kSlotsRed = 5;

struct ImagenPerfilSesion {
  char sesion[27];                  // 0    SESION
  char codigo_local[10];            // 27   CODIGO LOCAL
  char nombre_local[16];            // 37   NOMBRE LOCAL
  char codigo_remoto[10];           // 53   CODIGO REMOTO
  char nombre_remoto[16];           // 63   NOMBRE REMOTO
  char aplic[7];                    // 79   APLIC, six digits
  char nombre_aplic[16];            // 86   NOMBRE APLIC
  char num_version[5];              // 102  "%.2u", 2 digits
  char bloque_emision[4];           // 107  "%.3u", 3 digits
  char longitud_tampon[5];          // 111  "%.4u", 4 digits
  char extremo_llamante[2];         // 116  letter
  char sentido_trafico[2];          // 118  letter
  char desconexion_automatica[2];   // 120  S/N
  char llamada_automatica[2];       // 122  letter
  char guardar_rotaciones[2];       // 124  letter
  char crc[2];                      // 126  S/N
  char criptografia[2];             // 128  S/N
  char version_criptografia[3];     // 130  "22", "30", "40"
  char confidencialidad[4];         // 133  "DES", "TD2", "TD3", "AES", "AE2", "AE3" or empty
  char autenticacion[4];            // 137  "DES", "RSA" or empty
  char label_clave_local[64];       // 141
  char label_clave_remota[64];      // 205
  char gestion_claves[2];           // 269  S/N
  char servidor_cliente[2];         // 271  letter
  char ascii_ebcdic[2];             // 273  "A" or "E"
  char compresion[2];               // 275  letter
  char hora_inicio[7];              // 277  "%.6u", 6 digits
  char hora_fin[7];                 // 284  "%.6u", 6 digits
  char time_out[4];                 // 291  "%.3lu", 3 digits
  char timeout_sincronizacion[4];   // 295  "%.3lu", 3 digits
  char reintentos[4];               // 299  "%.1u", 1 digit
  char cambio_clave[2];             // 303  S/N
  char usar_pasarela_swift[2];      // 305  S/N
  char tipo_conexion[kSlotsRed][2]; // 307  "T" TCP ("S" accepted by validation), then backups
  BloqueRed red;                    // 317  network block, as in the record
};
static_assert(sizeof(ImagenPerfilSesion) == 1237);
static_assert(offsetof(ImagenPerfilSesion, codigo_local) == 27);
static_assert(offsetof(ImagenPerfilSesion, nombre_local) == 37);
static_assert(offsetof(ImagenPerfilSesion, codigo_remoto) == 53);
static_assert(offsetof(ImagenPerfilSesion, nombre_remoto) == 63);
static_assert(offsetof(ImagenPerfilSesion, aplic) == 79);
static_assert(offsetof(ImagenPerfilSesion, nombre_aplic) == 86);
static_assert(offsetof(ImagenPerfilSesion, num_version) == 102);
static_assert(offsetof(ImagenPerfilSesion, bloque_emision) == 107);
static_assert(offsetof(ImagenPerfilSesion, longitud_tampon) == 111);
static_assert(offsetof(ImagenPerfilSesion, extremo_llamante) == 116);
static_assert(offsetof(ImagenPerfilSesion, sentido_trafico) == 118);
static_assert(offsetof(ImagenPerfilSesion, desconexion_automatica) == 120);
static_assert(offsetof(ImagenPerfilSesion, llamada_automatica) == 122);
static_assert(offsetof(ImagenPerfilSesion, guardar_rotaciones) == 124);
static_assert(offsetof(ImagenPerfilSesion, crc) == 126);
static_assert(offsetof(ImagenPerfilSesion, criptografia) == 128);
static_assert(offsetof(ImagenPerfilSesion, version_criptografia) == 130);
static_assert(offsetof(ImagenPerfilSesion, confidencialidad) == 133);
static_assert(offsetof(ImagenPerfilSesion, autenticacion) == 137);
static_assert(offsetof(ImagenPerfilSesion, label_clave_local) == 141);
static_assert(offsetof(ImagenPerfilSesion, label_clave_remota) == 205);
static_assert(offsetof(ImagenPerfilSesion, gestion_claves) == 269);
static_assert(offsetof(ImagenPerfilSesion, servidor_cliente) == 271);
static_assert(offsetof(ImagenPerfilSesion, ascii_ebcdic) == 273);
static_assert(offsetof(ImagenPerfilSesion, compresion) == 275);
static_assert(offsetof(ImagenPerfilSesion, hora_inicio) == 277);
static_assert(offsetof(ImagenPerfilSesion, hora_fin) == 284);
static_assert(offsetof(ImagenPerfilSesion, time_out) == 291);
static_assert(offsetof(ImagenPerfilSesion, timeout_sincronizacion) == 295);
static_assert(offsetof(ImagenPerfilSesion, reintentos) == 299);
static_assert(offsetof(ImagenPerfilSesion, cambio_clave) == 303);
static_assert(offsetof(ImagenPerfilSesion, usar_pasarela_swift) == 305);
static_assert(offsetof(ImagenPerfilSesion, tipo_conexion) == 307);
static_assert(offsetof(ImagenPerfilSesion, red) == 317);
// Offsets inside the network block used by the screens and the importer.
inline constexpr size_t kImagenOffProxyQuirven = offsetof(ImagenPerfilSesion, red) + offsetof(BloqueRed, proxy_quirven);
static_assert(kImagenOffProxyQuirven == 751);

// Local record to image: the image is cleared; the product fields, code,
// name and the listen slots are copied; NUM MAX SESIONES and TOUT CONEXION
// TCP written with "%.3u".
int VSes_LocalToText(const Perfil_local* reg, ImagenPerfilLocal* imagen);
// Image to local record: the 680 bytes are cleared (the two fields the image
// does not carry stay zero), the fields copied back, the numbers read as
// "%3u" (no digit: 0).
int VSes_TextToLocal(const ImagenPerfilLocal* imagen, Perfil_local* reg);

// Session record to image. A record with a network type other than TCP (4)
// gives an empty first network slot and an empty network block.
int VSes_SesionToText(const Perfil_sesion* reg, ImagenPerfilSesion* imagen);
// Image to session record. The record passed in keeps its 32 key bytes and
// its short-identifier prefix (byte 129), which the image does not carry;
// everything else is rebuilt from the image. The network type is always TCP
// and the block's kind byte 1. With CRIPTOGRAFIA other than "S" the record
// has no crypto and the image's CONFIDENCIALIDAD and AUTENTICACION are
// cleared.
int VSes_TextToSesion(ImagenPerfilSesion* imagen, Perfil_sesion* reg);
