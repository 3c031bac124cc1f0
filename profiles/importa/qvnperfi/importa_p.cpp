// Import hooks of qvnperfi: the local profile and the session profiles,
// filled field by field into their text images and stored at the end of
// each command.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/perfil.h"
#include "profiles/importa/direccion.h"
#include "profiles/importa/lenguaje.h"
#include "profiles/importa/respuestas.h"
#include "profiles/importa/qvnperfi/qvnperfi.h"
#include "profiles/importa/tablas.h"
#include "profiles/importa/transporte.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/imagenes.h"
#include "profiles/lib/valida_sesion.h"

using perfiles::Campo;
using perfiles::CampoEnBlanco;
using perfiles::PonCampo;

namespace {

// Field ids of the protocol table.
enum : int {
  K_SESION = 0, K_CODIGO_REMOTO = 1, K_APLIC = 2, K_NOMBRE_REMOTO = 3, K_NUM_VERSION = 4,
  K_NOMBRE_APLIC = 5, K_TIPO_CONEXION = 6, K_TIPO_CONEXION_BACKUP = 7, K_BLOQUE_EMISION = 12,
  K_LONGITUD_TAMPON = 13, K_EXTREMO_LLAMANTE = 15, K_SENTIDO_TRAFICO = 17, K_LLAMADA_AUTOMATICA = 18,
  K_DESCONEXION_AUTOMATICA = 19, K_CRC = 20, K_CRIPTOGRAFIA = 21, K_VERSION_CRIPTOGRAFIA = 22,
  K_CONFIDENCIALIDAD = 23, K_AUTENTICACION = 24, K_LABEL_LOCAL = 25, K_LABEL_REMOTA = 26,
  K_SERVIDOR_CLIENTE = 27, K_ASCII_EBCDIC = 28, K_COMPRESION = 29, K_HORA_INICIO = 30, K_HORA_FIN = 31,
  K_TIME_OUT = 32, K_REINTENTOS = 33, K_CAMBIO_CLAVE = 35, K_DIRECTORIO_TEMPORAL = 36,
  K_IP_LOCAL = 50, K_IP_REMOTA = 51, K_VALIDAR_IP = 52, K_CODIGO_LOCAL = 55, K_NOMBRE_LOCAL = 56,
  // K_NUM_CIRCUITOS and K_NUM_MAX_SESIONES are two ids for one datum: the local hook writes both
  // to num_max_sesiones, so the later line of a command wins.
  K_NUM_CIRCUITOS = 57, K_NUM_MAX_SESIONES = 58, K_TOUT_TCP = 66, K_GESTION_CLAVES = 67,
  // The three CLAVE ids must stay consecutive and in this order: P_FieldHook subtracts
  // K_CLAVE_EMISION from the id to index both c.claves and its table of field names.
  K_CLAVE_EMISION = 68, K_CLAVE_RECEPCION = 69, K_CLAVE_BACKUP = 70, K_ID_PRODUCTO = 78,
  K_GUARDAR_ROTACIONES = 79, K_TIMEOUT_SINC = 82, K_USAR_SWIFT = 88, K_PROXY = 90, K_IP_PROXY = 91,
};

// Checked against the counters before a slot is written, so it must not exceed the length of the
// remotas, proxies and escucha arrays of the images.
constexpr int kMaxDirecciones = 6;
// Longest text of a CLAVE line: a DES key and its transport key, 16 hex
// digits each.
constexpr size_t kLimiteTextoClave = 32;

// State of the command being read: the begin hook resets it, the field hooks fill it and the
// commit hook stores from it. The session image being edited is not here but in the shared work
// image that W() returns.
struct Comando {
  int operacion = 0;
  ImagenPerfilLocal local{};
  ImagenPerfilLocal local_defecto{};
  // Copy of the session defaults taken by the begin hook, from which a blank value refills its
  // field.
  ImagenPerfilSesion defecto{};
  // Key used for the store calls. A SESION line sets it as typed; an add takes it again from the
  // image at commit.
  char nombre[33] = {};
  // Record as read for a modification. The commit starts from a copy of it and lays the edited
  // image over that copy.
  Perfil_sesion leido{};
  bool sesion_leida = false;
  std::string claves[3];  // CLAVE EMISION, RECEPCION, BACKUP as read
  bool hay_claves = false;
  // The counters number the address lines of this command, not the addresses already stored. In a
  // modification the first IP REMOTA line therefore replaces slot 0 of the session just loaded,
  // and slots the command does not reach keep their address.
  int n_remotas = 0;
  int n_proxies = 0;
  int n_locales = 0;
};

Comando c;

// The work image belongs to the session rules library: the VSes_Defectos calls of the begin hook
// fill it without receiving it as an argument, so the hooks must edit this same image and not a
// private one.
ImagenPerfilSesion& W() { return *VSes_ImagenTrabajo(); }

// Takes the width with sizeof, so `campo` must be an array member. With a pointer it would pass
// the pointer's size; code that holds a char* calls PonCampo with an explicit width.
#define PON(campo, texto) PonCampo(campo, sizeof(campo), texto)

bool SoloDigitos(const char* s) { return perfiles::SoloDigitos(s); }

// At most nine digits are taken, so the value (999999999 at most) fits an unsigned long of 32 bits
// and strtoul cannot overflow. On false `*v` is left as it was.
bool Numero(const char* s, unsigned long* v) {
  if (!SoloDigitos(s) || std::strlen(s) > 9) return false;
  *v = std::strtoul(s, nullptr, 10);
  return true;
}

// Uses the names `valor` and `msg` of the function it is expanded in, and needs `campo` to be an
// array for its sizeof.
#define LETRA(campo, validas, texto) HookLetra(valor, campo, sizeof(campo), validas, msg, texto)

// One letter (after upper-casing `valor`) into `*campo`, judged by the
// session rule `regla` every door applies and refused in its words `texto`.
int LetraRegla(char* valor, int (*regla)(char*, int), const char* texto, char* campo, char* msg) {
  Mayusculas(valor);
  // The rule sees a one-letter string. A value of any other length, such as "SI", reaches it as an
  // empty string instead of being judged by its first letter. The letter stored is read back from
  // `b` after the rule has run.
  char b[2] = {std::strlen(valor) == 1 ? valor[0] : '\0', '\0'};
  if (!regla(b, 1)) return HookErrorRegla(msg, texto);
  *campo = b[0];
  return CFG_HOOK_OK;
}

// Address into slot `*n` of `slots`; the seventh is refused.
int Direccion(const char* valor, DireccionRed* slots, int* n, char* msg, const char* exceso) {
  // Checked before the address is read, so the seventh line gets the "too many" message even when
  // its text is also wrong.
  if (*n >= kMaxDirecciones) return HookError(msg, exceso);
  DireccionTexto d;
  if (!LeeDireccion(valor, &d)) return HookError(msg, "Direccion IP incorrecta");
  // A text exactly as long as its field is refused too, which leaves room for the terminating NUL.
  if (d.ip.size() >= sizeof slots->ip || d.puerto.size() >= sizeof slots->puerto)
    return HookError(msg, "Direccion IP incorrecta");
  // The rule judges a copy; what is stored below is the port as LeeDireccion gave it.
  char puerto[8];
  std::snprintf(puerto, sizeof puerto, "%s", d.puerto.c_str());
  if (!VSes_Puerto(puerto, 1)) return HookErrorRegla(msg, "Puerto incorrecto");
  // The slot is taken after the last check, so a refused address uses none up and the next good
  // one goes in its place. The slot is cleared first because a modification may have loaded an
  // older address there.
  DireccionRed& s = slots[(*n)++];
  std::memset(&s, 0, sizeof s);
  PON(s.ip, d.ip);
  PON(s.puerto, d.puerto);
  return CFG_HOOK_OK;
}

// The counterpart of Direccion for the listening slots of the local profile, which are of another
// type. It keeps the same order: count, form, port, and only then the slot.
int DireccionLocal(const char* valor, EscuchaLocal* slots, int* n, char* msg) {
  if (*n >= kMaxDirecciones) return HookError(msg, "Numero de direcciones IP excedido");
  DireccionTexto d;
  if (!LeeDireccion(valor, &d) || d.ip.size() >= sizeof slots->ip || d.puerto.size() >= sizeof slots->puerto)
    return HookError(msg, "Direccion IP incorrecta");
  char puerto[8];
  std::snprintf(puerto, sizeof puerto, "%s", d.puerto.c_str());
  if (!VSes_Puerto(puerto, 1)) return HookErrorRegla(msg, "Puerto incorrecto");
  EscuchaLocal& s = slots[(*n)++];
  std::memset(&s, 0, sizeof s);
  PON(s.ip, d.ip);
  PON(s.puerto, d.puerto);
  return CFG_HOOK_OK;
}

// Location of a session field in the image, for defaults.
struct Ubicacion {
  char* p;
  size_t ancho;
};
// Maps a field id to its place in the given image. DefectoSesion calls it for the work image and
// for the defaults with the same id, and so gets two places of equal width. A field missing here
// has no default, and a blank value for it is refused.
Ubicacion CampoSesion(ImagenPerfilSesion& i, int id) {
  switch (id) {
// Every field listed through U must be a char array, since its name is used both as the pointer
// and for sizeof.
#define U(k, f) \
  case k: return {i.f, sizeof i.f};
    U(K_CODIGO_LOCAL, codigo_local) U(K_NOMBRE_LOCAL, nombre_local) U(K_NOMBRE_REMOTO, nombre_remoto)
    U(K_NOMBRE_APLIC, nombre_aplic) U(K_NUM_VERSION, num_version) U(K_BLOQUE_EMISION, bloque_emision)
    U(K_LONGITUD_TAMPON, longitud_tampon) U(K_EXTREMO_LLAMANTE, extremo_llamante)
    U(K_SENTIDO_TRAFICO, sentido_trafico) U(K_LLAMADA_AUTOMATICA, llamada_automatica)
    U(K_DESCONEXION_AUTOMATICA, desconexion_automatica) U(K_GUARDAR_ROTACIONES, guardar_rotaciones)
    U(K_CRC, crc) U(K_CRIPTOGRAFIA, criptografia) U(K_VERSION_CRIPTOGRAFIA, version_criptografia)
    U(K_CAMBIO_CLAVE, cambio_clave) U(K_CONFIDENCIALIDAD, confidencialidad) U(K_AUTENTICACION, autenticacion)
    U(K_GESTION_CLAVES, gestion_claves) U(K_LABEL_LOCAL, label_clave_local) U(K_LABEL_REMOTA, label_clave_remota)
    U(K_SERVIDOR_CLIENTE, servidor_cliente) U(K_ASCII_EBCDIC, ascii_ebcdic) U(K_COMPRESION, compresion)
    U(K_HORA_INICIO, hora_inicio) U(K_HORA_FIN, hora_fin) U(K_TIME_OUT, time_out)
    U(K_TIMEOUT_SINC, timeout_sincronizacion) U(K_REINTENTOS, reintentos) U(K_USAR_SWIFT, usar_pasarela_swift)
#undef U
    case K_TIPO_CONEXION: return {i.tipo_conexion[0], sizeof i.tipo_conexion[0]};
    // These two are single characters, not arrays, hence the address and the fixed width of 1.
    case K_VALIDAR_IP: return {&i.red.validar_ip_remota, 1};
    case K_PROXY: return {&i.red.proxy_quirven, 1};
    // Null tells the caller that the field cannot be blanked; the CLAVE fields, for example, end
    // here.
    default: return {nullptr, 0};
  }
}

// Applies a blank value, "NAME =", to a session field. An address line clears the next slot and
// counts as a line: in a modification, a blank IP REMOTA followed by one with an address empties
// slot 0 and writes slot 1. Other fields are copied from the defaults.
int DefectoSesion(int id, char* msg) {
  if (id == K_IP_REMOTA || id == K_IP_PROXY) {
    const bool remota = id == K_IP_REMOTA;
    int* n = remota ? &c.n_remotas : &c.n_proxies;
    DireccionRed* slots = remota ? W().red.remotas : W().red.proxies;
    if (*n >= kMaxDirecciones)
      return HookError(msg, remota ? "Numero de direcciones IP excedido" : "Numero de direcciones IP PROXY excedido");
    std::memset(&slots[(*n)++], 0, sizeof(DireccionRed));
    return CFG_HOOK_OK;
  }
  const Ubicacion u = CampoSesion(W(), id);
  if (u.p == nullptr) return HookError(msg, "No admite valor por defecto --campo no borrable");
  const Ubicacion d = CampoSesion(c.defecto, id);
  std::memcpy(u.p, d.p, u.ancho);
  return CFG_HOOK_OK;
}

// Stores a time of 1 to 300 as three digits, so "45" becomes "045". Anything else, including 0 and
// text that is not a number, stores "300" and gives a warning instead of an error. `formato` must
// hold exactly one %d, for the maximum.
int Tiempo(char* valor, char* campo, size_t ancho, char* msg, const char* formato) {
  unsigned long v = 0;
  if (Numero(valor, &v) && v >= 1 && v <= 300) {
    char b[8];
    std::snprintf(b, sizeof b, "%.3lu", v);
    PonCampo(campo, ancho, b);
    return CFG_HOOK_OK;
  }
  PonCampo(campo, ancho, "300");
  std::snprintf(msg, CFG_TAM_MENSAJE, formato, 300);
  return CFG_HOOK_AVISO;
}

// A text field's value, refused (never cut) when longer than the field
// holds.
int TextoP(const char* nombre, const char* valor, char* campo, size_t ancho, char* msg) {
  const std::string motivo = MotivoLimite(nombre, valor, LimiteDeAncho(ancho));
  if (!motivo.empty()) return HookError(msg, motivo.c_str());
  PonCampo(campo, ancho, valor);
  return CFG_HOOK_OK;
}

// An entity code longer than its field is refused: cut, it would name
// another entity.
int CodigoCabe(const char* nombre, const char* valor, char* msg) {
  const std::string motivo = MotivoLimite(nombre, valor, kLimiteCodigoEntidad);
  return motivo.empty() ? CFG_HOOK_OK : HookError(msg, motivo.c_str());
}

// Session field hook. The order of the tests matters: ids that store nothing leave first, then a
// modification is held until its session is loaded, then blank values take their default, so the
// cases of the switch can rely on a value that is not empty.
int P_FieldHook(int id, char* valor, char* msg, int /*perfil*/) {
  if (id == CFG_ID_OBSOLETO || id == CFG_ID_OPERACION || id == CFG_ID_PERFIL || id == K_DIRECTORIO_TEMPORAL)
    return CFG_HOOK_OK;
  // SESION has to come first in a modification, because its case loads the stored record over the
  // whole image and would wipe fields set earlier. After a failed read sesion_leida stays false,
  // so the fields that follow are refused as well.
  if (c.operacion == 'm' && id != K_SESION && !c.sesion_leida) return HookError(msg, "Todavia no conozco la sesion");
  ImagenPerfilSesion& i = W();
  if (valor[0] == '\0') {
    // These three identify the session, so they have no default to fall back on.
    if (id == K_SESION || id == K_CODIGO_REMOTO || id == K_APLIC)
      return HookError(msg, "No admite valor por defecto --campo no borrable");
    return DefectoSesion(id, msg);
  }
  switch (id) {
    case K_SESION: {
      if (const std::string m = MotivoLimite("SESION", valor, sizeof i.sesion - 1); !m.empty())
        return HookError(msg, m.c_str());
      PON(i.sesion, valor);
      std::snprintf(c.nombre, sizeof c.nombre, "%s", valor);
      // An add or a delete does not read the store here; their commit hook finds out whether the
      // name exists.
      if (c.operacion == 'm') {
        Perfil_sesion reg{};
        const int rc = LeerPerfilSesion(c.nombre, nullptr, &reg);
        if (rc != PERFIL_OK) return HookError(msg, GetFileErrorText(rc));
        c.leido = reg;
        // From here the image holds the stored values, and each later line of the command
        // overwrites just its own field.
        VSes_SesionToText(&reg, &i);
        c.sesion_leida = true;
      }
      return CFG_HOOK_OK;
    }
    case K_CODIGO_REMOTO:
      if (const int r = CodigoCabe("CODIGO REMOTO", valor, msg); r != CFG_HOOK_OK) return r;
      // The rule takes the image field itself, so the value is placed before it is judged and is
      // still there when the rule refuses it.
      PON(i.codigo_remoto, valor);
      return VSes_CodigoRemoto(i.codigo_remoto, 1) ? CFG_HOOK_OK : HookErrorRegla(msg, "Codigo remoto incorrecto");
    case K_CODIGO_LOCAL:
      if (const int r = CodigoCabe("CODIGO LOCAL", valor, msg); r != CFG_HOOK_OK) return r;
      PON(i.codigo_local, valor);
      return VSes_CodigoLocal(i.codigo_local, 1) ? CFG_HOOK_OK : HookErrorRegla(msg, "Codigo local incorrecto");
    case K_APLIC:
      Mayusculas(valor);
      // Exactly six digits: "123" is refused, not padded.
      if (std::strlen(valor) != 6 || !SoloDigitos(valor)) return HookError(msg, "Aplicacion incorrecta (Formato)");
      PON(i.aplic, valor);
      return CFG_HOOK_OK;
    case K_NOMBRE_REMOTO: return TextoP("NOMBRE REMOTO", valor, i.nombre_remoto, sizeof i.nombre_remoto, msg);
    case K_NOMBRE_LOCAL: return TextoP("NOMBRE LOCAL", valor, i.nombre_local, sizeof i.nombre_local, msg);
    case K_NOMBRE_APLIC: return TextoP("NOMBRE APLIC", valor, i.nombre_aplic, sizeof i.nombre_aplic, msg);
    case K_NUM_VERSION: {
      // The dot is dropped before comparing, so "5.2" and "52" are the same version.
      QuitaCaracter(valor, '.');
      unsigned long v = 0;
      char b[8];
      // A version below 41 is raised, not refused: "3.1" gives 31 and is stored as "41". Other
      // values are copied up to four characters, and the length test below refuses the longer
      // ones, so a cut value is never accepted.
      if (Numero(valor, &v) && v < 41) std::snprintf(b, sizeof b, "41");
      else std::snprintf(b, sizeof b, "%.4s", valor);
      PON(i.num_version, b);
      if (std::strlen(valor) > 4 || !VSes_NumVersion(i.num_version, 1)) {
        std::snprintf(msg, CFG_TAM_MENSAJE, "Versiones QUIrven/P validas: 4.1 .. %d.%d", 5, 2);
        return CFG_HOOK_ERROR;
      }
      return CFG_HOOK_OK;
    }
    case K_TIPO_CONEXION: {
      // "T" is stored whatever the value says. Only its first letter is examined, in either case:
      // "tcp" passes quietly, while "X25" also leaves "T" but returns a warning.
      PON(i.tipo_conexion[0], "T");
      if (AsciiMayuscula(valor[0]) != 'T') {
        std::snprintf(msg, CFG_TAM_MENSAJE, "Red [%c] no disponible en V5.2", valor[0]);
        return CFG_HOOK_AVISO;
      }
      return CFG_HOOK_OK;
    }
    case K_TIPO_CONEXION_BACKUP: return HookAviso(msg, "No hay redes de backup en V5.2");
    case K_BLOQUE_EMISION: {
      unsigned long v = 0;
      if (!Numero(valor, &v) || v < 1 || v > 999) return HookError(msg, "Nro registros/bloque emision. Solo numeros 1..999");
      char b[8];
      // The image keeps numbers as text with leading zeros: 25 is stored as "025".
      std::snprintf(b, sizeof b, "%.3lu", v);
      PON(i.bloque_emision, b);
      return CFG_HOOK_OK;
    }
    case K_LONGITUD_TAMPON: {
      unsigned long v = 0;
      if (!Numero(valor, &v) || v < 12 || v > 9999) return HookError(msg, "Longitud de registro tampon. Rango 1:4050");
      char b[8];
      std::snprintf(b, sizeof b, "%.4lu", v);
      PON(i.longitud_tampon, b);
      return CFG_HOOK_OK;
    }
    case K_EXTREMO_LLAMANTE: return LETRA(i.extremo_llamante, "LRX", "Extremo llamante. Opciones validas : L, X y R");
    case K_SENTIDO_TRAFICO: return LETRA(i.sentido_trafico, "ERX", "Sentido trafico. Opciones validas : E, R y X");
    case K_LLAMADA_AUTOMATICA: return LETRA(i.llamada_automatica, "SN", "Llamada automatica. Opciones validas : S y N");
    case K_DESCONEXION_AUTOMATICA:
      return LETRA(i.desconexion_automatica, "SN", "Desconexion automatica. Opciones validas : S y N");
    case K_CRC: return LETRA(i.crc, "SN", "Crc . Opciones validas : S y N");
    case K_CAMBIO_CLAVE: return LETRA(i.cambio_clave, "SN", "Cambio de clave . Opciones validas : S y N");
    case K_USAR_SWIFT: return LETRA(i.usar_pasarela_swift, "SN", "Usar pasarela Swift. Opciones validas : S y N");
    case K_VALIDAR_IP: return LetraRegla(valor, VSes_ValidarIp, kMensajeValidarIp, &i.red.validar_ip_remota, msg);
    case K_CRIPTOGRAFIA:
      Mayusculas(valor);
      // "A" is accepted as another way to write "S"; the upper-casing before it makes "a" work
      // too.
      if (std::strcmp(valor, "A") == 0) valor[0] = 'S';
      return LETRA(i.criptografia, "SN", "Criptografia. Opciones validas: S/N");
    case K_VERSION_CRIPTOGRAFIA:
      // "3.0" and "30" both end up as "30", the form that is compared and stored.
      QuitaCaracter(valor, '.');
      if (std::strcmp(valor, "22") != 0 && std::strcmp(valor, "30") != 0 && std::strcmp(valor, "40") != 0)
        return HookError(msg, "Version criptografia. Opciones validas: 22 y 30");
      PON(i.version_criptografia, valor);
      return CFG_HOOK_OK;
    case K_CONFIDENCIALIDAD:
      Mayusculas(valor);
      if (!AlgoritmoConfidencialidad(valor)) return HookError(msg, "Confidencialidad.");
      PON(i.confidencialidad, valor);
      return CFG_HOOK_OK;
    case K_AUTENTICACION:
      Mayusculas(valor);
      if (std::strcmp(valor, "DES") != 0 && std::strcmp(valor, "RSA") != 0) return HookError(msg, "Autenticacion.");
      PON(i.autenticacion, valor);
      return CFG_HOOK_OK;
    // The engine looks a label up by its first 14 bytes, the key store's
    // width: a longer one is refused, never stored to name another key.
    case K_LABEL_LOCAL:
      // TextoP expects a width, not a limit, so the label limit is passed with one more byte for
      // the NUL. Passing the sizeof of the field would tie the limit to the image instead of the
      // key store.
      return TextoP("LABEL CLAVE LOCAL", valor, i.label_clave_local, kLimiteLabelClave + 1, msg);
    case K_LABEL_REMOTA:
      return TextoP("LABEL CLAVE REMOTA", valor, i.label_clave_remota, kLimiteLabelClave + 1, msg);
    case K_GESTION_CLAVES:
      Mayusculas(valor);
      // The length is tested here because PON would otherwise hand the rule a value fitted to the
      // field, not the one given.
      if (std::strlen(valor) != 1) return HookError(msg, "Gestion de claves. Opciones validas: S/N");
      PON(i.gestion_claves, valor);
      return VSes_GestionClaves(i.gestion_claves, 1) ? CFG_HOOK_OK
                                                     : HookErrorRegla(msg, "Gestion de claves. Opciones validas: S/N");
    case K_SERVIDOR_CLIENTE: return LETRA(i.servidor_cliente, "CS", "Modo de operacion. Opciones validas: S/C");
    case K_ASCII_EBCDIC: return LETRA(i.ascii_ebcdic, "AE", "Alfabeto. Opciones validas: A/E");
    case K_COMPRESION: return LETRA(i.compresion, "LNSV", "Compresion . Opciones validas : S, N, L, V (V3.0)");
    case K_GUARDAR_ROTACIONES:
      return LETRA(i.guardar_rotaciones, "LNRSX", "Guardar Rotaciones. Opciones validas : S,N,X,L,R");
    case K_HORA_INICIO:
    case K_HORA_FIN: {
      // "08:30:00" becomes "083000". Seconds are required: "08:30" leaves four characters and is
      // refused.
      QuitaCaracter(valor, ':');
      char* campo = id == K_HORA_INICIO ? i.hora_inicio : i.hora_fin;
      const char* texto = id == K_HORA_INICIO ? "Hora de inicio. Formato incorrecto" : "Hora de fin. Formato incorrecto";
      if (std::strlen(valor) != 6) return HookError(msg, texto);
      // `campo` is a pointer here, so the width is written out: six digits and the NUL.
      PonCampo(campo, 7, valor);
      return ValidaHora(campo, 1) ? CFG_HOOK_OK : HookError(msg, texto);
    }
    case K_TIME_OUT:
      return Tiempo(valor, i.time_out, sizeof i.time_out, msg,
                    "Time out. Solo numeros 1..%d. Se modifica a su valor maximo.");
    case K_TIMEOUT_SINC:
      return Tiempo(valor, i.timeout_sincronizacion, sizeof i.timeout_sincronizacion, msg,
                    "Time out sincronizacion. Solo numeros 1..%d. Se modifica a su valor maximo.");
    case K_REINTENTOS: {
      unsigned long v = 0;
      // 0, 1 and 2 are stored as given; any other value becomes "2" with a warning, so the command
      // is not refused for it.
      if (Numero(valor, &v) && v <= 2) {
        char b[4];
        std::snprintf(b, sizeof b, "%.1lu", v);
        PON(i.reintentos, b);
        return CFG_HOOK_OK;
      }
      PON(i.reintentos, "2");
      std::snprintf(msg, CFG_TAM_MENSAJE,
                    "Maximo Numero de reintentos. Solo numeros 0..%d. Se modifica a su valor maximo.", 2);
      return CFG_HOOK_AVISO;
    }
    case K_PROXY: return LetraRegla(valor, VSes_Proxy, kMensajeProxy, &i.red.proxy_quirven, msg);
    case K_IP_REMOTA:
      return Direccion(valor, i.red.remotas, &c.n_remotas, msg, "Numero de direcciones IP excedido");
    case K_IP_PROXY:
      return Direccion(valor, i.red.proxies, &c.n_proxies, msg, "Numero de direcciones IP PROXY excedido");
    case K_CLAVE_EMISION:
    case K_CLAVE_RECEPCION:
    case K_CLAVE_BACKUP:
      // Keys are kept just for an add. In a delete or a modification the line is accepted and its
      // value is not used.
      if (c.operacion == 'a') {
        // The dump's text of a key (under the transport key: 32 hex
        // digits): a longer one is refused, never cut.
        static const char* const kCampos[] = {"CLAVE EMISION", "CLAVE RECEPCION", "CLAVE BACKUP"};
        if (const std::string m = MotivoLimite(kCampos[id - K_CLAVE_EMISION], valor, kLimiteTextoClave); !m.empty())
          return HookError(msg, m.c_str());
        // Kept as text: the keys can be imported only into a finished record, which the commit
        // hook builds.
        c.claves[id - K_CLAVE_EMISION] = valor;
        c.hay_claves = true;
      }
      return CFG_HOOK_OK;
    default:
      return HookError(msg, "Campo no reconocido");
  }
}

// Checks shared by add and modification. Uniqueness comes last because it compares the codes that
// the earlier lines have shown to be present.
int RequeridosSesion(char* msg) {
  if (CampoEnBlanco(W().sesion, sizeof W().sesion)) return HookError(msg, "Ha de especificar la sesion ");
  if (CampoEnBlanco(W().codigo_remoto, sizeof W().codigo_remoto)) return HookError(msg, "Ha de especificar codigo remoto ");
  if (CampoEnBlanco(W().aplic, sizeof W().aplic)) return HookError(msg, "Ha de especificar la aplicacion ");
  if (!VSes_IdSesionUnico(&W())) return HookErrorRegla(msg, "Codigos de sesion ya utilizados por otra sesion");
  return CFG_HOOK_OK;
}

int ErrorLibreria(char* msg, int rc) { return HookError(msg, GetFileErrorText(rc)); }

// Stores the session command. A delete needs just the name; a modification and an add pass the
// required fields, then the rules over the whole session, and only then convert the image to a
// record and write it, so a refused command changes nothing in the store.
int P_CommitSesion(char* msg) {
  ImagenPerfilSesion& i = W();
  switch (c.operacion) {
    case 'b': {
      if (CampoEnBlanco(i.sesion, sizeof i.sesion)) return HookError(msg, "Ha de especificar la sesion ");
      const int rc = BorrarPerfilSesion(c.nombre);
      return rc == PERFIL_OK ? CFG_HOOK_OK : ErrorLibreria(msg, rc);
    }
    case 'm': {
      if (const int r = RequeridosSesion(msg); r != CFG_HOOK_OK) return r;
      if (!VSes_ValidaSesion(&i)) return HookErrorRegla(msg, "Sesion no valida");
      // Starting from the record as read keeps whatever the text image does not carry; starting
      // from an empty one would lose it.
      Perfil_sesion reg = c.leido;
      VSes_TextToSesion(&i, &reg);
      const int rc = ModificarPerfilSesion(c.nombre, &reg);
      return rc == PERFIL_OK ? CFG_HOOK_OK : ErrorLibreria(msg, rc);
    }
    case 'a': {
      // An add without SESION gets a name built from the remote code, right-aligned in nine
      // places, and the six of the application, padded to 26. Code 123456789 with application
      // 000001 gives "123456789000001" and eleven blanks. The precisions also bound how much of
      // each field is read.
      if (CampoEnBlanco(i.sesion, sizeof i.sesion)) {
        char n[40];
        std::snprintf(n, sizeof n, "%9.9s%6.6s", i.codigo_remoto, i.aplic);
        char p[40];
        std::snprintf(p, sizeof p, "%-26.26s", n);
        PON(i.sesion, p);
      }
      // Taken from the image and not from the SESION line, since a name built above never passed
      // through that line.
      std::snprintf(c.nombre, sizeof c.nombre, "%s",
                    std::string(perfiles::CampoRecortado(i.sesion, sizeof i.sesion)).c_str());
      if (const int r = RequeridosSesion(msg); r != CFG_HOOK_OK) return r;
      if (!VSes_ValidaSesion(&i)) return HookErrorRegla(msg, "Sesion no valida");
      // The name the rules leave: one they refuse is the stored name it
      // spells, which the store then finds (none is stored beside it).
      std::snprintf(c.nombre, sizeof c.nombre, "%s",
                    std::string(perfiles::CampoRecortado(i.sesion, sizeof i.sesion)).c_str());
      Perfil_sesion reg{};
      VSes_TextToSesion(&i, &reg);
      // Must stay ahead of P_ImportDesKeys, which receives this record and may not have its work
      // cleared afterwards.
      std::memset(reg.clave_kek, 0, 32);
      // Runs only when some CLAVE line was given. A failure returns before the add, so no session
      // is stored without the keys its command asked for.
      if (c.hay_claves && !P_ImportDesKeys(&reg, c.claves)) {
        std::fprintf(stderr, "Error - %s: Importando claves DES.\n", c.nombre);
        return ErrorLibreria(msg, PERFIL_CLAVE);
      }
      const int rc = AnadirPerfilSesion(c.nombre, &reg);
      return rc == PERFIL_OK ? CFG_HOOK_OK : ErrorLibreria(msg, rc);
    }
    default:
      return HookError(msg, "Ha de especificar alguna funcion a realizar ");
  }
}

// ID. PRODUCTO as the dump writes it, "V<version> R<release> <text> <text>":
// each part back into its field. A part longer than its field is refused.
int IdProducto(const char* valor, ImagenPerfilLocal* l, char* msg) {
  // The loop has no condition of its own: it ends at the NUL, after the last part has been saved.
  // Runs of blanks or tabs produce no empty parts, which is why partes[0][0] can be read below
  // without a further test.
  std::vector<std::string> partes;
  std::string parte;
  for (const char* p = valor;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\0') {
      if (!parte.empty()) partes.push_back(parte);
      parte.clear();
      if (*p == '\0') break;
    } else {
      parte += *p;
    }
  }
  if (partes.size() > 4 || (!partes.empty() && partes[0][0] != 'V') || (partes.size() > 1 && partes[1][0] != 'R'))
    return HookError(msg, "ID. PRODUCTO: V<version> R<release> [<texto> [<texto>]]");
  // The leading letters are only marks of the written form: "V5 R2 AA BB" is stored as "5", "2",
  // "AA" and "BB".
  if (!partes.empty()) partes[0].erase(0, 1);
  if (partes.size() > 1) partes[1].erase(0, 1);
  // All four fields are written even when fewer parts came, so a shorter value, or a blank one,
  // clears the rest. Parts before a refused one have already been replaced in the image.
  for (size_t i = 0; i < 4; ++i) {
    const std::string v = i < partes.size() ? partes[i] : std::string();
    const std::string motivo = MotivoLimite("ID. PRODUCTO", v, sizeof l->id_producto[i] - 1);
    if (!motivo.empty()) return HookError(msg, motivo.c_str());
    PON(l->id_producto[i], v);
  }
  return CFG_HOOK_OK;
}

// Local profile field hook. It has no "load first" condition like the session one, because the
// begin hook has already put the stored profile or the defaults in c.local.
int P_LocalFieldHook(int id, char* valor, char* msg, int /*perfil*/) {
  if (id == CFG_ID_OBSOLETO || id == CFG_ID_OPERACION || id == CFG_ID_PERFIL) return CFG_HOOK_OK;
  ImagenPerfilLocal& l = c.local;
  // Handled ahead of the blank test because a blank value is valid here: it empties the four
  // parts.
  if (id == K_ID_PRODUCTO) return IdProducto(valor, &l, msg);
  if (valor[0] == '\0') {
    switch (id) {
      case K_IP_LOCAL:
        if (c.n_locales >= kMaxDirecciones) return HookError(msg, "Numero de direcciones IP excedido");
        std::memset(&l.escucha[c.n_locales++], 0, sizeof(EscuchaLocal));
        return CFG_HOOK_OK;
      // The begin hook sets no default name, so a blank value empties this field.
      case K_NOMBRE_LOCAL: std::memcpy(l.nombre_local, c.local_defecto.nombre_local, sizeof l.nombre_local); return CFG_HOOK_OK;
      case K_NUM_CIRCUITOS:
      case K_NUM_MAX_SESIONES:
        std::memcpy(l.num_max_sesiones, c.local_defecto.num_max_sesiones, sizeof l.num_max_sesiones);
        return CFG_HOOK_OK;
      case K_TOUT_TCP:
        std::memcpy(l.tout_conexion_tcp, c.local_defecto.tout_conexion_tcp, sizeof l.tout_conexion_tcp);
        return CFG_HOOK_OK;
      default: return HookError(msg, "No admite valor por defecto");
    }
  }
  switch (id) {
    case K_IP_LOCAL: return DireccionLocal(valor, l.escucha, &c.n_locales, msg);
    case K_CODIGO_LOCAL:
      if (const int r = CodigoCabe("CODIGO LOCAL", valor, msg); r != CFG_HOOK_OK) return r;
      PON(l.codigo_local, valor);
      return VSes_CodigoLocal(l.codigo_local, 1) ? CFG_HOOK_OK : HookErrorRegla(msg, "Codigo local incorrecto");
    case K_NOMBRE_LOCAL: return TextoP("NOMBRE LOCAL", valor, l.nombre_local, sizeof l.nombre_local, msg);
    case K_NUM_CIRCUITOS:
    case K_NUM_MAX_SESIONES: {
      char b[16];
      // The rule and Numero both work on the copy, so the number stored is read from what the rule
      // left. Values over three characters are refused before the rule is called.
      std::snprintf(b, sizeof b, "%s", valor);
      unsigned long v = 0;
      if (std::strlen(valor) > 3 || !VSes_NumMaxSesiones(b, 1) || !Numero(b, &v))
        return HookError(msg, "Numero de sesiones o circuitos incorrecto");
      std::snprintf(b, sizeof b, "%.3lu", v);
      PON(l.num_max_sesiones, b);
      return CFG_HOOK_OK;
    }
    case K_TOUT_TCP: {
      unsigned long v = 0;
      // A wrong time-out does not refuse the command: it becomes "000" with a warning.
      if (!Numero(valor, &v) || v > 999) {
        PON(l.tout_conexion_tcp, "000");
        return HookAviso(msg, "Time out incorrecto. Se pone a 0");
      }
      char b[8];
      std::snprintf(b, sizeof b, "%.3lu", v);
      PON(l.tout_conexion_tcp, b);
      return CFG_HOOK_OK;
    }
    default: return HookError(msg, "Campo no reconocido");
  }
}

// Stores the local profile, of which there is one: an add requires that none can be read and a
// modification that one can. A delete is refused outright.
int P_CommitLocal(char* msg) {
  if (c.operacion == 'b') return HookError(msg, "No se puede dar de baja el perfil local");
  if (c.operacion != 'a' && c.operacion != 'm') return HookError(msg, "Ha de especificar alguna funcion a realizar ");
  ImagenPerfilLocal& l = c.local;
  if (CampoEnBlanco(l.codigo_local, sizeof l.codigo_local)) return HookError(msg, "Ha de especificar codigo local ");
  if (CampoEnBlanco(l.num_max_sesiones, sizeof l.num_max_sesiones))
    return HookError(msg, "Ha de especificar numero maximo de circuitos o sesiones");
  // A listening line is whole, as the local screen and the file server take
  // it: an address needs its port.
  for (const EscuchaLocal& e : l.escucha)
    if (!VSes_LineaDireccion(e.ip, e.puerto, 1)) return HookErrorRegla(msg, "Direccion IP sin puerto");
  Perfil_local reg{}, actual{};
  // The record is built from the image alone; `actual` serves just to learn whether a profile
  // exists.
  VSes_TextToLocal(&l, &reg);
  const int existe = LeerPerfilLocal(&actual);
  int rc;
  if (c.operacion == 'm') {
    if (existe != PERFIL_OK) return HookError(msg, "perfil local no esta dado de alta");
    rc = ModificarPerfilLocal(&reg);
  } else {
    if (existe == PERFIL_OK) return HookError(msg, "perfil local ya esta dado de alta");
    rc = AnadirPerfilLocal(&reg);
  }
  return rc == PERFIL_OK ? CFG_HOOK_OK : ErrorLibreria(msg, rc);
}

// Prepares a command once its operation and profile are known: it clears what the previous command
// left, loads the starting values and installs the hooks for that profile. An add starts from
// defaults, and a modification from stored values, which a session gets later, at its SESION line.
void P_BeginHook(int operacion, int perfil) {
  // Sends the messages of the library rules to the buffer of the running command.
  set_ferror(Cfg_FormatMessage);
  c = Comando{};
  c.operacion = operacion;
  if (perfil == CFG_PERFIL_SESION) {
    ImagenPerfilSesion& i = W();
    // The work image outlives the command and is not part of Comando, so the reset above does not
    // reach it.
    std::memset(&i, 0, sizeof i);
    Perfil_local local{};
    // Defaults are set only when a local profile can be read. Without one they stay all zeros, and
    // a blank value then empties its field.
    if (LeerPerfilLocal(&local) == PERFIL_OK) {
      VSes_DefectosNuevaSesion();
      VSes_DefectosRed();
      VSes_DefectosOpciones();
      VSes_DefectosCriptografia();
    }
    // The copy must be taken before the next lines clear the image. An add keeps the defaults in
    // the image for the fields it does not name, but loses the name, so that the commit can tell
    // that no SESION came. Other operations start from an empty image.
    c.defecto = i;
    if (operacion == 'a') std::memset(i.sesion, 0, sizeof i.sesion);
    else std::memset(&i, 0, sizeof i);
    Cfg_SetHooks(nullptr, P_CommitSesion, P_FieldHook);
  } else if (perfil == CFG_PERFIL_LOCAL) {
    // An add that names no maximum is stored with "500" and a connection time-out of "015"; a
    // blank value restores the same figures.
    PON(c.local_defecto.num_max_sesiones, "500");
    PON(c.local_defecto.tout_conexion_tcp, "015");
    if (operacion == 'm') {
      Perfil_local local{};
      // If the read fails c.local stays empty; the commit reads the profile again and refuses to
      // modify one that is not there.
      if (LeerPerfilLocal(&local) == PERFIL_OK) VSes_LocalToText(&local, &c.local);
    } else {
      c.local = c.local_defecto;
    }
    Cfg_SetHooks(nullptr, P_CommitLocal, P_LocalFieldHook);
  }
}

}  // namespace

// Must run before Cfg_ProcessFile. Only the begin hook is fixed here; the field and commit hooks
// are chosen anew for each command by its profile letter.
void P_InstalaHooks() { Cfg_SetBeginHook(P_BeginHook); }
