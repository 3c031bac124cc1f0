// Readers of the protocol edition's profiles: the current store (version
// 52) and the "quirvenp.cfg" files of older installations.
#include <cstdlib>
#include <cstring>

#include "platform/utiles/ficheros.h"
#include "profiles/importa/antiguos.h"
#include "profiles/importa/bloque_antiguo.h"
#include "profiles/importa/volcado.h"
#include "profiles/lib/campo.h"

namespace {

// Layout of a protocol file: block sizes and the bytes after each record.
struct FormatoP {
  // Picks the converter in P_LeerSesionAntigua: CORTO goes straight to the text image through
  // SesionCorta, while LARGO and V5 fill a Perfil_sesion that VSes_SesionToText then turns into
  // text.
  enum Tipo { CORTO, LARGO, V5 } tipo;
  // Both block sizes leave out the status byte, which is read on its own afterwards.
  size_t local;
  size_t sesion;
  // Must not exceed 16, the size of the buffer P_LeerSesionAntigua reads these bytes into.
  size_t extra;       // bytes between a session record and its status byte
  bool ajustes;       // network 50 -> 10, VALIDAR IP, TIMEOUT SINCRONIZACION
};

// The layout of a version and release; false for releases no reader knows.
bool Formato(int version, int release, FormatoP* f) {
  // Here the release decides the block size. Release 5 has session records of 1440 + 0 + 1 = 1441
  // bytes, release 8 of 3692 + 16 + 1 = 3709; a wrong size would put the reader out of step from
  // the second record on.
  if (version == 31 || version == 40) {
    if (release >= 3 && release <= 5) *f = {FormatoP::CORTO, 204, 1440, 0, false};
    else if (release == 6) *f = {FormatoP::CORTO, 204, 1456, 0, false};
    else if (release == 7) *f = {FormatoP::CORTO, 204, 1468, 0, false};
    else if (release == 8) *f = {FormatoP::LARGO, 932, 3692, 16, true};
    else return false;
    return true;
  }
  // Any release is accepted; it just decides whether SesionLarga makes its adjustments, which it
  // does for 2 and 3.
  if (version == 41) {
    *f = {FormatoP::LARGO, 932, 3692, 16, release == 2 || release == 3};
    return true;
  }
  // The release is not looked at: a session record takes 2928 + 8 + 1 = 2937 bytes in both
  // versions.
  if (version == 50 || version == 51) {
    *f = {FormatoP::V5, 840, 2928, 8, false};
    return true;
  }
  return false;
}

// Offsets of the local blocks.
namespace local204 {
constexpr size_t CODIGO = 0, NOMBRE = 32, MAX_SESIONES = 48, ESCUCHA = 76, IP = 80;
}
namespace local932 {
constexpr size_t PRODUCTO = 0, CODIGO = 64, NOMBRE = 96, MAX_SESIONES = 112, TOUT = 676;
// A slot holds 73 bytes of address and 88 - 73 = 15 of port. The integer in the four bytes before
// it, at 380 for the first slot, tells ConvierteLocal whether to take the port.
constexpr size_t SLOTS[3] = {384, 472, 560}, SLOT = 88, PUERTO = 73;
static_assert(SLOTS[2] + SLOT <= 932);
}  // namespace local932
namespace local840 {
constexpr size_t PRODUCTO = 0, CODIGO = 64, NOMBRE = 96, MAX_SESIONES = 112, ESCUCHA = 242, TOUT = 708;
static_assert(ESCUCHA + sizeof(EscuchaLocal) * 6 <= 840);
}  // namespace local840

// Offsets of the short session layout (releases 3 to 7).
namespace corto {
// The three addresses take 24 bytes each from 340, so they end at 412, where BLOQUE starts. One
// table serves the blocks of 1440, 1456 and 1468 bytes, which is why the check below uses the
// smallest.
constexpr size_t SESION = 0, CODIGO_LOCAL = 33, NOMBRE_LOCAL = 65, CODIGO_REMOTO = 81, NOMBRE_REMOTO = 113,
                 APLIC = 129, NOMBRE_APLIC = 161, EXTREMO = 261, LLAMADA = 263, SENTIDO = 264, SERVIDOR = 265,
                 DIRECCIONES = 340, DIRECCION = 24, BLOQUE = 412, HORA_INICIO = 416, HORA_FIN = 420,
                 TIME_OUT = 424, REINTENTOS = 432, VERSION = 436, TAMPON = 440, ALFABETO = 456, COMPRESION = 460,
                 CRIPTO = 464, CONFIDENCIALIDAD = 468, AUTENTICACION = 472, CAMBIO_CLAVE = 476, RED = 480,
                 DESCONEXION = 484, CRC = 488, CLAVES = 492, LABEL_LOCAL = 524, LABEL_REMOTA = 588;
static_assert(LABEL_REMOTA + 64 <= 1440);
}  // namespace corto

// Offsets of the 3692-byte layout (3.1 and 4.0 release 8, 4.1).
namespace largo {
constexpr size_t SESION = 0, CODIGO_LOCAL = 33, NOMBRE_LOCAL = 65, CODIGO_REMOTO = 81, NOMBRE_REMOTO = 113,
                 APLIC = 129, NOMBRE_APLIC = 161, EXTREMO = 249, LLAMADA = 251, SENTIDO = 252, SERVIDOR = 253,
                 BLOQUE = 784, HORA_INICIO = 788, HORA_FIN = 792, TIME_OUT = 796, REINTENTOS = 804,
                 VERSION = 808, TAMPON = 812, ALFABETO = 828, COMPRESION = 832, VERSION_CRIPTO = 836,
                 CONFIDENCIALIDAD = 840, AUTENTICACION = 844, CAMBIO_CLAVE = 848, DESCONEXION = 856, CRC = 860,
                 CLAVES = 864, LABELS = 896, RED = 2948, PROXY_IP = 2956, PROXY_PUERTO = 3029, ROTACIONES = 3432,
                 VALIDAR_IP = 3434, TIMEOUT_SINC = 3436, GESTION_CLAVES = 3444;
constexpr size_t DIRECCIONES[3] = {524, 612, 700}, PUERTO = 73;
static_assert(GESTION_CLAVES < 3692);
}  // namespace largo

// Offsets of the 2928-byte layout (5.0, 5.1).
namespace v5 {
// ENTEROS starts six integers in a row, 204 to 224: ascii_ebcdic, compresion, the crypto version,
// confidencialidad, autenticacion and cambio_clave. RED follows at 228.
constexpr size_t COMUNES = 196, ENTEROS = 204, RED = 228, DESCONEXION = 232, CRC = 236, CLAVES = 240, LABELS = 272,
                 GESTION_CLAVES = 528, ROTACIONES = 1074, BLOQUE_TCP = 1077, LEN_TCP = 919;
static_assert(BLOQUE_TCP + LEN_TCP <= 2928);
// SesionV5 copies the first 196 bytes straight into a Perfil_sesion, so the struct must keep the
// file's layout up to the end of longitud_tampon.
static_assert(COMUNES == offsetof(Perfil_sesion, longitud_tampon) + 4);
// The stored network block is one byte shorter than BloqueRed: SesionV5 copies it from the
// struct's second byte on.
static_assert(LEN_TCP == sizeof(BloqueRed) - 1);
}  // namespace v5

// An empty CFG_PERFIL counts as unset.
std::string RutaFichero() {
  const char* v = std::getenv("CFG_PERFIL");
  return v != nullptr && v[0] != '\0' ? v : "quirvenp.cfg";
}

// A number into a text field when it fits `digitos` digits; else empty.
void PonNumero(char* campo, size_t ancho, const char* formato, long v, int digitos) {
  // The precision in the format pads with zeros but does not cut, so the length has to be checked:
  // with "%.3ld" and 3 digits, 7 gives "007", 1000 gives four characters and leaves the field
  // empty, and so does any negative number.
  char b[32];
  std::snprintf(b, sizeof b, formato, v);
  if (v < 0 || static_cast<int>(std::strlen(b)) > digitos) b[0] = '\0';
  perfiles::PonCampo(campo, ancho, b);
}
// Both macros take the width from sizeof, so the field must be a char array; a pointer would give
// the pointer's size.
#define NUM(f, fmt, v, d) PonNumero(f, sizeof(f), fmt, v, d)
#define PON(f, t) perfiles::PonCampo(f, sizeof(f), t)

// The format takes the session name first and may take the number second; a format with just %s
// ignores the number.
void Aviso(const char* formato, const std::string& sesion, int valor = 0) {
  char b[200];
  std::snprintf(b, sizeof b, formato, sesion.c_str(), valor);
  AvisoBloqueado(b);
}

// Position in the file after the last record read; -1 before the first.
long g_posicion = -1;
// Cursor of the version 52 store, kept between calls as g_posicion is for the old file.
// P_ReiniciaLecturaSesiones resets both.
uint64_t g_cursor = 0;

// Opens the file; null (with the FileOpen line) when it cannot.
FILE* Abre() {
  // Opened anew by each call that reads; the place in the file lives in g_posicion, not in the
  // stream.
  const std::string ruta = RutaFichero();
  FILE* f = FileOpen(ruta.c_str(), 2);
  if (f == nullptr) AvisoBloqueado("[FileOpen][" + ruta + "]\n");
  return f;
}

// Reads the local block and its status byte at the file's start: 0, 1 not
// in use or short.
int LeeBloqueLocal(FILE* f, const FormatoP& fmt, BloqueAntiguo* b) {
  *b = BloqueAntiguo(fmt.local);
  // No extra bytes lie between this block and its status, unlike in session records. On success
  // the stream is left at the first session, which P_LeerSesionAntigua relies on when it takes
  // ftell.
  char estado = 0;
  if (!LeeExacto(f, b->data(), b->size()) || !LeeExacto(f, &estado, 1) || estado != 'A') return 1;
  return 0;
}

// Fields a layout does not hold stay empty, thanks to the memset. The 204-byte block is handled
// first and returns; the 932 and 840 blocks share most of the rest.
void ConvierteLocal(const BloqueAntiguo& b, const FormatoP& fmt, ImagenPerfilLocal* l) {
  std::memset(l, 0, sizeof *l);
  if (fmt.local == 204) {
    PON(l->codigo_local, b.Texto(local204::CODIGO, 10));
    PON(l->nombre_local, b.TextoRecortado(local204::NOMBRE, 16));
    NUM(l->num_max_sesiones, "%.3ld", b.Entero(local204::MAX_SESIONES), 3);
    PON(l->escucha[0].ip, b.TextoRecortado(local204::IP, fmt.local - local204::IP, 60));
    // The integer serves just as a flag: nonzero gives the fixed port, zero leaves the port empty.
    if (b.Entero(local204::ESCUCHA) != 0) PON(l->escucha[0].puerto, "7777");
    NUM(l->tout_conexion_tcp, "%.3ld", 0, 3);
    return;
  }
  const size_t producto = fmt.local == 932 ? local932::PRODUCTO : local840::PRODUCTO;
  for (int i = 0; i < 4; ++i) PON(l->id_producto[i], b.Texto(producto + 16 * i, 16));
  // CODIGO, NOMBRE and MAX_SESIONES have the same offsets in the 932 and 840 layouts, so the
  // local932 names serve for both. Changing one of them affects both readers.
  PON(l->codigo_local, b.Texto(local932::CODIGO, 10));
  PON(l->nombre_local, b.TextoRecortado(local932::NOMBRE, 16));
  NUM(l->num_max_sesiones, "%.3ld", b.Entero(local932::MAX_SESIONES), 3);
  const int32_t tout = b.Entero(fmt.local == 932 ? local932::TOUT : local840::TOUT);
  // A value of four or more digits would leave the field empty in NUM, so it becomes zero first:
  // 1200 gives "000", 30 gives "030".
  NUM(l->tout_conexion_tcp, "%.3ld", tout >= 1000 ? 0 : tout, 3);
  if (fmt.local == 932) {
    for (int i = 0; i < 3; ++i) {
      const size_t s = local932::SLOTS[i];
      PON(l->escucha[i].ip, b.TextoRecortado(s, local932::PUERTO, 60));
      if (b.Entero(s - 4) != 0) PON(l->escucha[i].puerto, b.TextoRecortado(s + local932::PUERTO, local932::SLOT - local932::PUERTO));
    }
  } else {
    // A raw copy, so EscuchaLocal must keep the file's byte layout. The loop then ends both texts
    // by force, since the stored bytes may fill a field without a NUL.
    b.Copia(local840::ESCUCHA, l->escucha, sizeof l->escucha);
    for (EscuchaLocal& e : l->escucha) {
      e.ip[sizeof e.ip - 1] = '\0';
      e.puerto[sizeof e.puerto - 1] = '\0';
    }
  }
}

// Writes the text image directly and leaves some fields untouched, so it needs the caller to have
// cleared the image. The crypto switch must stay last: it overrides the confidencialidad and
// autenticacion set earlier.
void SesionCorta(const BloqueAntiguo& b, ImagenPerfilSesion* i, unsigned char claves[32]) {
  using namespace corto;
  PON(i->sesion, b.Texto(SESION, 27));
  PON(i->codigo_local, b.Texto(CODIGO_LOCAL, 10));
  PON(i->nombre_local, b.TextoRecortado(NOMBRE_LOCAL, 16));
  PON(i->codigo_remoto, b.Texto(CODIGO_REMOTO, 10));
  PON(i->nombre_remoto, b.TextoRecortado(NOMBRE_REMOTO, 16));
  PON(i->aplic, b.Texto(APLIC, 7));
  PON(i->nombre_aplic, b.TextoRecortado(NOMBRE_APLIC, 16));
  // A NUL byte in the block becomes an empty field, because the one-character string then reads as
  // empty.
  PON(i->extremo_llamante, std::string(1, b.Caracter(EXTREMO)).c_str());
  PON(i->llamada_automatica, std::string(1, b.Caracter(LLAMADA)).c_str());
  PON(i->sentido_trafico, std::string(1, b.Caracter(SENTIDO)).c_str());
  PON(i->servidor_cliente, std::string(1, b.Caracter(SERVIDOR)).c_str());
  NUM(i->bloque_emision, "%.3ld", b.Entero(BLOQUE), 3);
  NUM(i->hora_inicio, "%.6ld", b.Entero(HORA_INICIO), 6);
  NUM(i->hora_fin, "%.6ld", b.Entero(HORA_FIN), 6);
  NUM(i->time_out, "%.3ld", b.Entero(TIME_OUT), 3);
  // This layout has no offset of its own for the synchronisation timeout, so it gets the same
  // value as time_out.
  NUM(i->timeout_sincronizacion, "%.3ld", b.Entero(TIME_OUT), 3);
  NUM(i->reintentos, "%.1ld", b.Entero(REINTENTOS), 1);
  NUM(i->num_version, "%.2ld", b.Entero(VERSION), 2);
  NUM(i->longitud_tampon, "%.4ld", b.Entero(TAMPON), 4);
  PON(i->ascii_ebcdic, b.Entero(ALFABETO) != 0 ? "E" : "A");
  PON(i->compresion, b.Entero(COMPRESION) != 0 ? "S" : "N");
  PON(i->confidencialidad, b.Entero(CONFIDENCIALIDAD) == 0 ? "DES" : "");
  const int32_t aut = b.Entero(AUTENTICACION);
  PON(i->autenticacion, aut == 0 ? "DES" : aut == 1 ? "RSA" : "");
  PON(i->cambio_clave, b.Entero(CAMBIO_CLAVE) != 0 ? "S" : "N");
  PON(i->desconexion_automatica, b.Entero(DESCONEXION) != 0 ? "S" : "N");
  PON(i->crc, b.Entero(CRC) != 0 ? "S" : "N");
  b.Copia(CLAVES, claves, 32);
  // At most 14 characters of the 64 stored are kept, counted after the blanks are trimmed.
  PON(i->label_clave_local, b.TextoRecortado(LABEL_LOCAL, 64, 14));
  PON(i->label_clave_remota, b.TextoRecortado(LABEL_REMOTA, 64, 14));
  PON(i->guardar_rotaciones, "N");
  // Taken from the field filled above, so the warnings name the session as it was stored in the
  // image.
  const std::string nombre(perfiles::CampoRecortado(i->sesion, sizeof i->sesion));
  // Values 0 to 4 give a warning and no connection type, but the session is still returned. From 5
  // on the type is "T", and just 5 brings addresses along.
  const int32_t red = b.Entero(RED);
  if (red == 0) Aviso("Warning - Sesion %s: no se migra red X25.\n", nombre);
  else if (red == 3) Aviso("Warning - Sesion %s: no se migra red APPC.\n", nombre);
  else if (red == 1 || red == 2 || red == 4) Aviso("Warning - Sesion %s: no se migra red X28.\n", nombre);
  else if (red >= 5) PON(i->tipo_conexion[0], "T");
  if (red == 5) {
    i->red.tipo = 1;
    for (int k = 0; k < 3; ++k) {
      // Each entry is an integer followed by 20 bytes of address: for k = 1 the integer is at 340
      // + 24 = 364 and the text at 368. The integer only says whether the fixed port is set.
      const size_t s = DIRECCIONES + DIRECCION * k;
      PON(i->red.remotas[k].ip, b.TextoRecortado(s + 4, DIRECCION - 4, 64));
      if (b.Entero(s) > 0) PON(i->red.remotas[k].puerto, "7777");
    }
  }
  // Case 3 keeps both algorithms as decoded above, 1 keeps the confidentiality and forces DES
  // authentication, 2 also blanks the confidentiality, and any other value turns crypto off and
  // blanks both.
  switch (b.Entero(CRIPTO)) {
    case 2:
      PON(i->criptografia, "S");
      PON(i->version_criptografia, "22");
      PON(i->confidencialidad, "");
      PON(i->autenticacion, "DES");
      break;
    case 3:
      PON(i->criptografia, "S");
      PON(i->version_criptografia, "30");
      break;
    case 1:
      PON(i->criptografia, "S");
      PON(i->version_criptografia, "22");
      PON(i->autenticacion, "DES");
      break;
    default:
      PON(i->criptografia, "N");
      PON(i->version_criptografia, "22");
      PON(i->confidencialidad, "");
      PON(i->autenticacion, "");
      break;
  }
}

// Crypto of the 3692 and 2928 layouts, common to both.
void Cripto(Perfil_sesion* r, int32_t version, int32_t conf, int32_t aut, const BloqueAntiguo& b, size_t labels,
            char gestion) {
  // Set before the early returns, so that a session without crypto ends with "none" in both
  // algorithms and no labels. The callers have cleared the record beforehand.
  r->confidencialidad = PS_ALG_NINGUNO;
  r->autenticacion = PS_AUT_NINGUNA;
  r->version_cripto = version;
  if (version == 0) return;
  // An authentication above 1 drops the whole crypto setup, not just that field: the version goes
  // back to 0 and the labels are not copied, while the session itself is kept.
  if (aut > 1) {
    r->version_cripto = 0;
    Aviso("Warning - Sesion %s: no se migra criptografia (Autenticacion=%d).\n",
          std::string(perfiles::CampoRecortado(r->sesion, sizeof r->sesion)), aut);
    return;
  }
  r->confidencialidad = conf;
  r->autenticacion = aut;
  // The two labels lie side by side, 64 bytes each; the last byte of each is then overwritten with
  // a NUL, since the copy may fill the field.
  b.Copia(labels, r->label_clave_local, 64);
  b.Copia(labels + 64, r->label_clave_remota, 64);
  r->label_clave_local[63] = r->label_clave_remota[63] = '\0';
  r->gestion_claves = gestion;
}

void SesionLarga(const BloqueAntiguo& b, bool ajustes, Perfil_sesion* r) {
  using namespace largo;
  std::memset(r, 0, sizeof *r);
  PON(r->sesion, b.TextoRecortado(SESION, 33));
  PON(r->codigo_local, b.Texto(CODIGO_LOCAL, 16));
  PON(r->codigo_remoto, b.Texto(CODIGO_REMOTO, 16));
  PON(r->aplic, b.Texto(APLIC, 16));
  PON(r->nombre_local, b.TextoRecortado(NOMBRE_LOCAL, 16));
  PON(r->nombre_remoto, b.TextoRecortado(NOMBRE_REMOTO, 16));
  PON(r->nombre_aplic, b.TextoRecortado(NOMBRE_APLIC, 16));
  r->extremo_llamante = b.Caracter(EXTREMO);
  r->llamada_automatica = b.Caracter(LLAMADA);
  r->sentido_trafico = b.Caracter(SENTIDO);
  r->servidor_cliente = b.Caracter(SERVIDOR);
  r->bloque_emision = b.Entero(BLOQUE);
  r->hora_inicio = b.Entero(HORA_INICIO);
  r->hora_fin = b.Entero(HORA_FIN);
  // Only the first element of the timeout arrays is set; the others stay zero from the memset.
  r->time_out[0] = b.Entero(TIME_OUT);
  r->reintentos = b.Entero(REINTENTOS);
  r->num_version = b.Entero(VERSION);
  r->longitud_tampon = b.Entero(TAMPON);
  r->ascii_ebcdic = b.Entero(ALFABETO);
  r->compresion = b.Entero(COMPRESION);
  r->cambio_clave = b.Entero(CAMBIO_CLAVE);
  r->desconexion_automatica = b.Entero(DESCONEXION);
  r->crc = b.Entero(CRC);
  b.Copia(CLAVES, r->clave_kek, 32);
  r->guardar_rotaciones = b.Caracter(ROTACIONES);
  r->timeout_sincronizacion[0] = b.Entero(TIMEOUT_SINC);
  int32_t red = b.Entero(RED);
  char validar = b.Caracter(VALIDAR_IP);
  // Must come after time_out[0] is filled, as the synchronisation timeout is taken from it here
  // instead of from the block. Turning 50 into 10 also changes which warning is given below: X25
  // rather than X28.
  if (ajustes) {
    if (red == 50) red = 10;
    validar = red == 10 ? 'S' : 'N';
    r->timeout_sincronizacion[0] = r->time_out[0];
  }
  r->tipo_red = 0;
  r->usar_pasarela_swift = 0;
  const std::string nombre(perfiles::CampoRecortado(r->sesion, sizeof r->sesion));
  if (red == 10) Aviso("Warning - Sesion %s: no se migra red X25.\n", nombre);
  else if (red == 20 || red == 50) Aviso("Warning - Sesion %s: no se migra red X28.\n", nombre);
  else if (red == 30) Aviso("Warning - Sesion %s: no se migra red APP.\n", nombre);
  // Network 80 is TCP through a proxy: it fills the proxy here and then falls into the TCP branch
  // too, together with 40.
  if (red == 80) {
    r->red.proxy_quirven = 'S';
    PON(r->red.proxies[0].ip, b.TextoRecortado(PROXY_IP, PROXY_PUERTO - PROXY_IP, 64));
    PON(r->red.proxies[0].puerto, b.TextoRecortado(PROXY_PUERTO, 7));
  }
  // Any other network leaves tipo_red at 0 and the addresses empty, yet the session is still
  // converted.
  if (red == 80 || red == 40) {
    r->red.tipo = 1;
    r->tipo_red = PS_RED_TCP;
    r->red.validar_ip_remota = validar;
    for (int k = 0; k < 3; ++k) {
      PON(r->red.remotas[k].ip, b.TextoRecortado(DIRECCIONES[k], PUERTO, 64));
      PON(r->red.remotas[k].puerto, b.TextoRecortado(DIRECCIONES[k] + PUERTO, 88 - PUERTO));
    }
  }
  Cripto(r, b.Entero(VERSION_CRIPTO), b.Entero(CONFIDENCIALIDAD), b.Entero(AUTENTICACION), b, LABELS,
         b.Caracter(GESTION_CLAVES));
}

void SesionV5(const BloqueAntiguo& b, Perfil_sesion* r) {
  std::memset(r, 0, sizeof *r);
  // Brings over the fields up to longitud_tampon in one go, the dates of no text being trimmed;
  // the names are then rewritten from the block without blanks.
  b.Copia(0, r, v5::COMUNES);
  const std::string nombre = b.TextoRecortado(0, 33);
  PON(r->sesion, nombre);
  // Offsets of the struct are used on the block, which holds because this prefix has the same
  // layout in both.
  PON(r->nombre_local, b.TextoRecortado(offsetof(Perfil_sesion, nombre_local), 16));
  PON(r->nombre_remoto, b.TextoRecortado(offsetof(Perfil_sesion, nombre_remoto), 16));
  PON(r->nombre_aplic, b.TextoRecortado(offsetof(Perfil_sesion, nombre_aplic), 16));
  // These codes keep their raw bytes from the copy, so they need a terminator of their own.
  r->codigo_local[15] = r->codigo_remoto[15] = r->aplic[15] = '\0';
  r->ascii_ebcdic = b.Entero(v5::ENTEROS);
  r->compresion = b.Entero(v5::ENTEROS + 4);
  r->cambio_clave = b.Entero(v5::ENTEROS + 20);
  r->desconexion_automatica = b.Entero(v5::DESCONEXION);
  r->crc = b.Entero(v5::CRC);
  b.Copia(v5::CLAVES, r->clave_kek, 32);
  r->guardar_rotaciones = b.Caracter(v5::ROTACIONES);
  r->tipo_red = 0;
  r->usar_pasarela_swift = 0;
  // A set of bits, not a single value: 5 warns about X25 and still migrates the TCP part, because
  // each bit is tested separately.
  const int32_t bits = b.Entero(v5::RED);
  if (bits & 1) Aviso("Warning - Sesion %s: no se migra red X25.\n", nombre);
  if (bits & 2) Aviso("Warning - Sesion %s: no se migra red X28.\n", nombre);
  if (bits & 8) Aviso("Warning - Sesion %s: no se migra red APPC.\n", nombre);
  if (bits & 4) {
    // The copy leaves the struct's first byte alone. The terminators below are needed for the same
    // reason as in ConvierteLocal: the texts arrive raw.
    b.Copia(v5::BLOQUE_TCP, reinterpret_cast<char*>(&r->red) + 1, v5::LEN_TCP);
    r->red.tipo = 1;
    r->tipo_red = PS_RED_TCP;
    for (DireccionRed* d : {r->red.remotas, r->red.proxies})
      for (int k = 0; k < 6; ++k) {
        d[k].ip[sizeof d[k].ip - 1] = '\0';
        d[k].puerto[sizeof d[k].puerto - 1] = '\0';
      }
  }
  Cripto(r, b.Entero(v5::ENTEROS + 8), b.Entero(v5::ENTEROS + 12), b.Entero(v5::ENTEROS + 16), b, v5::LABELS,
         b.Caracter(v5::GESTION_CLAVES));
}

}  // namespace

// Call it before a new pass that must start at the first session; a pass that ran to its end or
// failed while reading has already gone back by itself.
void P_ReiniciaLecturaSesiones() {
  g_cursor = 0;
  g_posicion = -1;
}

// Returns 0 when filled, 3 for an unknown layout, and 1 when the file cannot be opened or its
// local block is short or not in use. Version 52 gives the store's own error code as a positive
// number.
int P_LeerLocalAntiguo(ImagenPerfilLocal* local, int version, int release) {
  std::memset(local, 0, sizeof *local);
  if (version == 52) {
    Perfil_local reg{};
    const int rc = LeerPerfilLocal(&reg);
    if (rc != PERFIL_OK) return std::abs(rc);
    VSes_LocalToText(&reg, local);
    return 0;
  }
  FormatoP fmt{};
  if (!Formato(version, release, &fmt)) return 3;
  FILE* f = Abre();
  if (f == nullptr) return 1;
  BloqueAntiguo b;
  const int rc = LeeBloqueLocal(f, fmt, &b);
  FileClose(f);
  if (rc != 0) return rc;
  ConvierteLocal(b, fmt, local);
  return 0;
}

// Returns one session per call, with 0, and remembers where to go on. The caller repeats until a
// nonzero result: PERFIL_NO_EXISTE marks the end, -1 a file or local block that cannot be used, -3
// an unknown layout or a bad record.
int P_LeerSesionAntigua(ImagenPerfilSesion* sesion, unsigned char claves[32], int version, int release) {
  std::memset(sesion, 0, sizeof *sesion);
  std::memset(claves, 0, 32);
  Perfil_sesion reg{};
  if (version == 52) {
    const int rc = BuscarSecPerfilSesion(&reg, &g_cursor);
    if (rc != PERFIL_OK) {
      g_cursor = 0;
      return rc;
    }
    VSes_SesionToText(&reg, sesion);
    std::memcpy(claves, reg.clave_kek, 32);
    return 0;
  }
  FormatoP fmt{};
  if (!Formato(version, release, &fmt)) return -3;
  FILE* f = Abre();
  if (f == nullptr) {
    g_posicion = -1;
    return -1;
  }
  int rc = 0;
  // First call of a pass: the local block is read just to check it and to find where the sessions
  // begin.
  if (g_posicion < 0) {
    BloqueAntiguo local;
    if (LeeBloqueLocal(f, fmt, &local) != 0) rc = -1;
    else g_posicion = std::ftell(f);
  }
  BloqueAntiguo b(fmt.sesion);
  while (rc == 0) {
    if (std::fseek(f, g_posicion, SEEK_SET) != 0) {
      rc = -3;
      break;
    }
    // One byte is tried first to tell the normal end from a cut record: no byte at all means no
    // more sessions, while a record that starts and ends early is an error.
    const int c = std::fgetc(f);
    if (c == EOF) {
      rc = PERFIL_NO_EXISTE;
      break;
    }
    std::ungetc(c, f);
    unsigned char extra[16];
    char estado = 0;
    if (!LeeExacto(f, b.data(), b.size()) || !LeeExacto(f, extra, fmt.extra) || !LeeExacto(f, &estado, 1)) {
      rc = -3;
      break;
    }
    // Saved before the status is looked at, so that the `continue` for a 'B' record seeks to the
    // next one instead of reading the same record for ever.
    g_posicion = std::ftell(f);
    if (estado == 'B') continue;
    if (estado != 'A') {
      rc = -3;
      break;
    }
    if (fmt.tipo == FormatoP::CORTO) {
      SesionCorta(b, sesion, claves);
    } else {
      if (fmt.tipo == FormatoP::LARGO) SesionLarga(b, fmt.ajustes, &reg);
      else SesionV5(b, &reg);
      VSes_SesionToText(&reg, sesion);
      std::memcpy(claves, reg.clave_kek, 32);
    }
    break;
  }
  FileClose(f);
  // Any end or failure rewinds, so the next call starts a new pass.
  if (rc != 0) g_posicion = -1;
  return rc;
}
