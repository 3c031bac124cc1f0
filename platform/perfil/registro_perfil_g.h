// Management-edition profile record `RegistroPerfilG` (1150 bytes of
// fixed-width text): presentations (kind 'P'), remotes ('R') and
// applications ('A') share the layout. Text fields are NUL-terminated within
// their width; a flag counts as set only with the exact upper-case letter.
// Bytes not named here are kept exactly as given.
#pragma once

#include <cstddef>

inline constexpr char kPerfilGPresentacion = 'P';
inline constexpr char kPerfilGRemoto = 'R';
inline constexpr char kPerfilGAplicacion = 'A';
inline constexpr int kMaxAplicQvn = 20;

struct RegistroPerfilG {
  char tipo;                          // 0    'P', 'R' or 'A'
  char presentacion[27];              // 1    PRESENTACION (the profile's name)
  char codigo_local[10];              // 28   CODIGO LOCAL
  char codigo_remoto[10];             // 38   CODIGO REMOTO
  char aplic[7];                      // 48   APLIC
  char nombre_local[16];              // 55   NOMBRE LOCAL (P)
  char descripcion_remoto[16];        // 71   DESCRIPCION REMOTO (P, R)
  char ver_zop_remota[5];             // 87   VER ZOP REMOTA "41", "50", "51", "52"
  char ascii_ebcdic[2];               // 92   'E' when the transfer set is EBCDIC
  char gestion_claves[2];             // 94   GESTION CLAVES
  char confirmar_descargas[2];        // 96   CONFIRMAR DESCARGAS
  char criptografia[2];               // 98   CRIPTOGRAFIA
  char version_criptografia[5];       // 100  "22", "30", "40"
  char confidencialidad[4];           // 105  cipher name ("DES", "TD2", ...)
  char autenticacion[4];              // 109  "RSA" or "DES"
  char label_local[15];               // 113  LABEL LOCAL (own key name)
  char label_remota[15];              // 128  LABEL REMOTA (partner key name)
  char descripcion_aplic[16];         // 143  DESCRIPCION APLIC (P, A)
  char traducir_recepcion[2];         // 159  character set wanted for received files ('N' keeps)
  char criterio_division[2];          // 161  'V' by records, 'F' by files
  char tipo_carga[2];                 // 163  'A' accumulated, 'B' by request file
  char prv_emision[32];               // 165  PRV EMISION
  char prv_recepcion[32];             // 197  PRV RECEPCION
  char pst_emision[32];               // 229  PST EMISION
  char pst_recepcion[32];             // 261  PST RECEPCION
  char excepcion[32];                 // 293  EXCEPCION
  char inc_sesion_pres[2];            // 325  INC SESION PRES
  char directorio_tampon[256];        // 327  buffer directory (empty: standard place)
  char num_sesiones_qvn[3];           // 583  "01" to "20"
  char aplic_qvn[kMaxAplicQvn][7];    // 586  APLIC QVN, 20 slots
  char destino_recepcion[256];        // 726  DESTINO RECEPCION
  char delimitador_recepcion[2];      // 982  'D' CR LF, 'U' LF
  char tabla_conversion_emision[16];  // 984  TABLA CONVERSION EMISION
  char tabla_conversion_recepcion[16];// 1000 TABLA CONVERSION RECEPCION
  char comprobar_firmas[2];           // 1016 COMPROBAR FIRMAS
  // SALVAR COMO; the unload converter reads the text that starts here as the
  // name of its reception input-output plug-in (empty: plain files).
  char salvar_como[4];                // 1018
  char reserva1022[128];              // 1022
};

static_assert(sizeof(RegistroPerfilG) == 1150);
static_assert(offsetof(RegistroPerfilG, presentacion) == 1);
static_assert(offsetof(RegistroPerfilG, codigo_local) == 28);
static_assert(offsetof(RegistroPerfilG, codigo_remoto) == 38);
static_assert(offsetof(RegistroPerfilG, aplic) == 48);
static_assert(offsetof(RegistroPerfilG, nombre_local) == 55);
static_assert(offsetof(RegistroPerfilG, descripcion_remoto) == 71);
static_assert(offsetof(RegistroPerfilG, ver_zop_remota) == 87);
static_assert(offsetof(RegistroPerfilG, ascii_ebcdic) == 92);
static_assert(offsetof(RegistroPerfilG, gestion_claves) == 94);
static_assert(offsetof(RegistroPerfilG, confirmar_descargas) == 96);
static_assert(offsetof(RegistroPerfilG, criptografia) == 98);
static_assert(offsetof(RegistroPerfilG, version_criptografia) == 100);
static_assert(offsetof(RegistroPerfilG, confidencialidad) == 105);
static_assert(offsetof(RegistroPerfilG, autenticacion) == 109);
static_assert(offsetof(RegistroPerfilG, label_local) == 113);
static_assert(offsetof(RegistroPerfilG, label_remota) == 128);
static_assert(offsetof(RegistroPerfilG, descripcion_aplic) == 143);
static_assert(offsetof(RegistroPerfilG, traducir_recepcion) == 159);
static_assert(offsetof(RegistroPerfilG, criterio_division) == 161);
static_assert(offsetof(RegistroPerfilG, tipo_carga) == 163);
static_assert(offsetof(RegistroPerfilG, prv_emision) == 165);
static_assert(offsetof(RegistroPerfilG, prv_recepcion) == 197);
static_assert(offsetof(RegistroPerfilG, pst_emision) == 229);
static_assert(offsetof(RegistroPerfilG, pst_recepcion) == 261);
static_assert(offsetof(RegistroPerfilG, excepcion) == 293);
static_assert(offsetof(RegistroPerfilG, inc_sesion_pres) == 325);
static_assert(offsetof(RegistroPerfilG, directorio_tampon) == 327);
static_assert(offsetof(RegistroPerfilG, num_sesiones_qvn) == 583);
static_assert(offsetof(RegistroPerfilG, aplic_qvn) == 586);
static_assert(offsetof(RegistroPerfilG, destino_recepcion) == 726);
static_assert(offsetof(RegistroPerfilG, delimitador_recepcion) == 982);
static_assert(offsetof(RegistroPerfilG, tabla_conversion_emision) == 984);
static_assert(offsetof(RegistroPerfilG, tabla_conversion_recepcion) == 1000);
static_assert(offsetof(RegistroPerfilG, comprobar_firmas) == 1016);
static_assert(offsetof(RegistroPerfilG, salvar_como) == 1018);
