// Session-profile rules over the text image.
#include "profiles/lib/valida_sesion.h"

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/texto_tecleado.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/nombre_tecleado.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/bloqueo.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/reglas.h"

using perfiles::LetraEn;
using perfiles::MensajeValidacion;
using perfiles::PonCampo;
using perfiles::TextoDigitos;
using perfiles::TextoIgual;
using perfiles::TextoNumero;

namespace {

// Validates session profiles field by field on one shared working image, and fills in the defaults
// of a new one. A full validation copies the caller's image here, ends its text fields, clears the
// shared message and runs the general, options, network and cryptography blocks in that order,
// stopping at the first failure. The rules return 1 or 0 and can also be called singly on a typed
// text. Several of them read other fields of this image, such as the version or the encryption
// switch, so those must be loaded first. Some rules also rewrite fields, which makes the order of
// the checks matter.
ImagenPerfilSesion g_imagen;

ImagenPerfilSesion& Trabajo() { return g_imagen; }

// Versions are compared as whole numbers without the point: 5.2 is held as 52.
long NumVersion() { return perfiles::NumeroOCero(Trabajo().num_version); }
long VersionCripto() { return perfiles::NumeroOCero(Trabajo().version_criptografia); }
// Looks at the first letter alone: a blank field counts as encryption off, the same as 'N'.
bool CriptoSi() { return Trabajo().criptografia[0] == 'S'; }
bool GestionClavesSi() { return Trabajo().gestion_claves[0] == 'S'; }

// The field must be a real array: with a pointer, sizeof would give the pointer's size instead of
// the field's width.
#define PON(campo, texto) PonCampo(campo, sizeof(campo), texto)

// Text fields of the image, ended within their width before a check.
constexpr perfiles::CampoTexto kCamposTexto[] = {
#define C(f) {offsetof(ImagenPerfilSesion, f), sizeof(ImagenPerfilSesion::f)}
    C(sesion), C(codigo_local), C(nombre_local), C(codigo_remoto), C(nombre_remoto), C(aplic),
    C(nombre_aplic), C(num_version), C(bloque_emision), C(longitud_tampon), C(extremo_llamante),
    C(sentido_trafico), C(desconexion_automatica), C(llamada_automatica), C(guardar_rotaciones), C(crc),
    C(criptografia), C(version_criptografia), C(confidencialidad), C(autenticacion), C(label_clave_local),
    C(label_clave_remota), C(gestion_claves), C(servidor_cliente), C(ascii_ebcdic), C(compresion),
    C(hora_inicio), C(hora_fin), C(time_out), C(timeout_sincronizacion), C(reintentos), C(cambio_clave),
    C(usar_pasarela_swift), C(tipo_conexion[0]), C(tipo_conexion[1]), C(tipo_conexion[2]),
    C(tipo_conexion[3]), C(tipo_conexion[4]),
#undef C
};

// The format must take a %s and then a %d, for the text and the maximum. The minimum is written by
// hand in the format, so both must change together. With limits 1 and 300, "301" is reported as
// "Time-out 301 rango admitido 1..300".
int RangoConMensaje(const char* texto, long minimo, long maximo, const char* formato) {
  long v;
  if (TextoNumero(texto, &v) && v >= minimo && v <= maximo) return 1;
  error_cb(formato, texto == nullptr ? "" : texto, static_cast<int>(maximo));
  return 0;
}

// The checks of one block: the rule, its field and its error text.
struct Paso {
  // The text is passed writable because a rule may replace it, for example with a default or a
  // stored name.
  int (*regla)(char*, int);
  // Bytes from the start of ImagenPerfilSesion; 0 is given for the step that ignores its field.
  size_t offset;
  const char* error;
};

// Runs one block over the working image: appends the heading, then the text
// of the first failing check. True when all pass.
bool Bloque(const char* cabecera, const Paso* pasos, size_t n) {
  // The shared message grows from block to block, so the headings of blocks that already passed
  // stand before the one that failed.
  std::string& m = MensajeValidacion();
  m += cabecera;
  for (size_t i = 0; i < n; ++i) {
    // The rule works directly on the working image, so whatever it writes is seen by the steps
    // after it and stays there when the block ends.
    char* campo = reinterpret_cast<char*>(&Trabajo()) + pasos[i].offset;
    if (!pasos[i].regla(campo, 1)) {
      m += pasos[i].error;
      return false;
    }
  }
  return true;
}

#define OFF(f) offsetof(ImagenPerfilSesion, f)

// Gives the uniqueness rule the signature of a step; the null makes it read the working image.
int IdUnicoPaso(char*, int) { return VSes_IdSesionUnico(nullptr); }

bool BloqueGeneral() {
  // The uniqueness step goes last: it needs the codes, application and name as the earlier steps
  // leave them, with defaults or the stored name filled in. Literals are split after an escape
  // when the next letter is a hex digit, since "\xF3d" would be read as one longer escape.
  static const Paso pasos[] = {
      {VSes_NombreSesion, OFF(sesion), " Error en el nombre de la Sesi\xF3n"},
      {VSes_Aplicacion, OFF(aplic), " Error en el campo Aplicaci\xF3n"},
      {VSes_CodigoLocal, OFF(codigo_local), " Error en el campo C\xF3" "digo Local"},
      {VSes_NumVersion, OFF(num_version), " Error en el campo Versi\xF3n QUIrven/P"},
      {VSes_CodigoRemoto, OFF(codigo_remoto), " Error en el campo C\xF3" "digo Remoto"},
      {IdUnicoPaso, 0, " ID de Sesion duplicada"},
  };
  return Bloque("Validando datos generales:", pasos, std::size(pasos));
}

// Runs after the general block because the buffer length rule depends on the version number
// checked there.
bool BloqueOpciones() {
  static const Paso pasos[] = {
      {ValidaHora, OFF(hora_fin), " Error en la Hora de Finalizaci\xF3n"},
      {ValidaHora, OFF(hora_inicio), " Error en la Hora de Inicio"},
      {ValidaSiNo, OFF(llamada_automatica), " Error en LLamada Autom\xE1tica"},
      {ValidaSiNo, OFF(desconexion_automatica), " Error en Desconexi\xF3n Autom\xE1tica"},
      {VSes_ExtremoLlamante, OFF(extremo_llamante), " Error en Extremo LLamante"},
      {ValidaAlfabeto, OFF(ascii_ebcdic), " Error en Juego de Caracteres"},
      {VSes_Compresion, OFF(compresion), " Error en Compresi\xF3n"},
      {ValidaSiNo, OFF(crc), " Error en CRC"},
      {VSes_ServidorCliente, OFF(servidor_cliente), " Error en Modo de Operaci\xF3n"},
      {VSes_BloqueEmision, OFF(bloque_emision), " Error en N\xBA reg. por bloque de emisi\xF3n"},
      {VSes_LongitudTampon, OFF(longitud_tampon), " Error en Longitud del Tamp\xF3n"},
      {VSes_SentidoTrafico, OFF(sentido_trafico), " Error en Sentido del Tr\xE1" "fico"},
      {VSes_TimeOut, OFF(time_out), " Error en Time-out"},
      {VSes_TimeOutSincronizacion, OFF(timeout_sincronizacion), " Error en Time-out Sincronizacion"},
      {VSes_Reintentos, OFF(reintentos), " Error en Numero maximo de reintentos"},
  };
  return Bloque("Validando opciones:", pasos, std::size(pasos));
}

bool BloqueDeRed() {
  MensajeValidacion() += "Validando datos red:";
  for (int i = 0; i < kSlotsRed; ++i) {
    const char* slot = Trabajo().tipo_conexion[i];
    // The first empty slot ends the list, so a session with no connection type in its first slot
    // passes this loop.
    if (slot[0] == '\0') break;
    if (!TextoIgual(slot, "S") && !TextoIgual(slot, "T")) {
      MensajeValidacion() += " Protocolo desconocido";
      return false;
    }
  }
  const std::string motivo = VSes_MotivoRed(&Trabajo());
  if (motivo.empty()) return true;
  MensajeValidacion() += " " + motivo;
  return false;
}

// A session that calls: its EXTREMO LLAMANTE letter 'L' or 'X', else 0.
char ExtremoQueLlama(const ImagenPerfilSesion& i = Trabajo()) {
  const char e = i.extremo_llamante[0];
  return e == 'L' || e == 'X' ? e : '\0';
}

// Blank, or a decimal port below 65536.
bool PuertoValido(const char* texto) {
  long v;
  // Port 0 passes here; MotivoLinea and VSes_LineaDireccion refuse it with their own messages.
  return TextoEnBlanco(texto) || (TextoNumero(texto, &v) && v < 65536);
}

// The format must hold exactly one %c. A result longer than 159 characters would be cut, which the
// two formats used here stay well below.
std::string Formatea(const char* formato, char letra) {
  char b[160];
  std::snprintf(b, sizeof b, formato, letra);
  return b;
}

constexpr char kFaltaRemota[] = "La sesion llama (EXTREMO LLAMANTE %c): falta la direccion IP remota";
constexpr char kSinPuertoRemota[] = "La sesion llama (EXTREMO LLAMANTE %c): su primera IP remota no tiene puerto";
constexpr char kPuertoSinDireccion[] = "Puerto sin direccion IP";
constexpr char kAdaptadorVersion[] = "Adaptador no valido para version inferior a 4.1";
constexpr char kRangoPuerto[] = "Rango: 0-65535";
constexpr char kPuertoCero[] = "Puerto 0: una direccion a la que se llama necesita un puerto de 1 a 65535";

// The network reason of an address line; empty when the line is whole or
// blank. `llama`: the EXTREMO LLAMANTE letter of a calling session for
// its first remote line (the one called first), else 0.
std::string MotivoLinea(const char* ip, const char* puerto, char llama) {
  const bool hay_ip = !TextoEnBlanco(ip), hay_puerto = !TextoEnBlanco(puerto);
  // The order decides which message is given: "70000" is out of range, "0" is the port zero case,
  // and "3000" without an address is a port without IP. An address without a port is refused only
  // when `llama` is set.
  if (!PuertoValido(puerto)) return kRangoPuerto;
  // Every line checked here is one the session calls: no call reaches port 0.
  long v;
  if (hay_puerto && TextoNumero(puerto, &v) && v == 0) return kPuertoCero;
  if (hay_puerto && !hay_ip) return kPuertoSinDireccion;
  if (llama != '\0' && !hay_ip) return Formatea(kFaltaRemota, llama);
  if (llama != '\0' && !hay_puerto) return Formatea(kSinPuertoRemota, llama);
  return "";
}

// A copy of an address line's texts, ended within their widths.
struct Linea {
  // One byte wider than the field and zero-filled, so a text that takes up the whole width still
  // ends in a null. The address lines need this because kCamposTexto does not cover them.
  char ip[sizeof DireccionRed::ip + 1] = {};
  char puerto[sizeof DireccionRed::puerto + 1] = {};
  explicit Linea(const DireccionRed& d) {
    memcpy(ip, d.ip, sizeof d.ip);
    memcpy(puerto, d.puerto, sizeof d.puerto);
  }
};

// Whether a remote address line names an address.
bool HayRemota(const BloqueRed& red) {
  // The temporary Linea lives until the end of the full expression, so its text is still there
  // while it is tested.
  return std::any_of(std::begin(red.remotas), std::end(red.remotas),
                     [](const DireccionRed& d) { return !TextoEnBlanco(Linea(d).ip); });
}

bool BloqueCriptografia() {
  // The order matters. The first step clears confidentiality and authentication when encryption is
  // off, and the second sets authentication to DES for version 22; only then are those two fields
  // checked, and the labels after them.
  static const Paso pasos[] = {
      {VSes_Criptografia, OFF(criptografia), " Error en Encriptaci\xF3n"},
      {VSes_VersionCriptografia, OFF(version_criptografia), " Error en Versi\xF3n de Criptograf\xED" "a"},
      {VSes_Autenticacion, OFF(autenticacion), " Error en autenticaci\xF3n"},
      {VSes_Confidencialidad, OFF(confidencialidad), " Error en confidencialidad"},
      {ValidaSiNo, OFF(cambio_clave), " Error en Cambio de Clave"},
      {VSes_LabelClave, OFF(label_clave_local), " Error en Clave Local de Criptograf\xED" "a"},
      {VSes_LabelClave, OFF(label_clave_remota), " Error en Clave Remota de Criptograf\xED" "a"},
      {VSes_GestionClaves, OFF(gestion_claves), " Error en Gestion de Claves"},
  };
  return Bloque("Validando datos criptografia:", pasos, std::size(pasos));
}

int Informa(bool valido) {
  if (valido) return 1;
  // The message goes as an argument and not as the format, so a percent sign in it is printed as
  // it stands.
  error_cb("%s", MensajeValidacion().c_str());
  return 0;
}

ImagenPerfilSesion& Destino(ImagenPerfilSesion* imagen) { return imagen != nullptr ? *imagen : Trabajo(); }

}  // namespace

// Hands out the shared image itself, not a copy: what a caller writes there is what the
// single-field rules read.
ImagenPerfilSesion* VSes_ImagenTrabajo() { return &Trabajo(); }
// The pointer goes into the shared string, and a later validation may change or move its text;
// copy it if it must last.
const char* VSes_Mensaje() { return MensajeValidacion().c_str(); }

// The buffer must be writable and as wide as the sesion field, because a default or the stored
// name may be written into it. A blank name fails with or without check, but the default is only
// tried with it.
int VSes_NombreSesion(char* texto, int check) {
  if (texto == nullptr) return 0;
  if (check) AplicaTextoDefecto(DEFECTO_NOMBRE, texto, sizeof g_imagen.sesion);
  if (TextoEnBlanco(texto)) return 0;
  // The rule of a presentation identifier's characters: a byte the logs
  // blank and the engine cannot name is not stored. A name that finds a
  // stored session (looked up as a typed name is) is taken as that
  // session's stored name, which replaces it: a lookup, or one an earlier
  // build stored in UTF-8, being modified.
  const std::string nombre(perfiles::CampoRecortado(texto, sizeof g_imagen.sesion));
  const std::string motivo = MotivoNombre(nombre, OrigenNombres());
  std::string guardado;
  if (!PerfilAGuardar(true, nombre, motivo, &guardado)) {
    error_cb("SESION: %s", motivo.c_str());
    return 0;
  }
  // Writes only when the stored name differs, for instance in its case or encoding.
  if (guardado != nombre) PonCampo(texto, sizeof g_imagen.sesion, guardado);
  return 1;
}

int VSes_Aplicacion(char* texto, int check) {
  if (!check) return 1;
  if (texto == nullptr) return 0;
  if (TextoEnBlanco(texto)) {
    AplicaTextoDefecto(DEFECTO_APLICACION, texto, sizeof g_imagen.aplic);
    // A default that fills the blank is accepted as it stands, without the digit test below.
    if (!TextoEnBlanco(texto)) return 1;
  }
  return TextoDigitos(texto, 6) ? 1 : 0;
}

// VSes_ValidaLocal uses this rule on its own field too, so that buffer must hold at least the
// width of the session's codigo_local.
int VSes_CodigoLocal(char* texto, int check) {
  if (!check) return 1;
  if (texto == nullptr) return 0;
  AplicaTextoDefecto(DEFECTO_CODIGO_LOCAL, texto, sizeof g_imagen.codigo_local);
  return ValidaCodigoEntidad(texto, check);
}

int VSes_CodigoRemoto(char* texto, int check) {
  if (!check) return 1;
  if (texto == nullptr) return 0;
  AplicaTextoDefecto(DEFECTO_CODIGO_REMOTO, texto, sizeof g_imagen.codigo_remoto);
  return ValidaCodigoEntidad(texto, check);
}

// Accepts 4.1, 5.0, 5.1 and 5.2, written without the point. Blank passes only when check is 0.
int VSes_NumVersion(char* texto, int check) {
  if (TextoEnBlanco(texto)) return check ? 0 : 1;
  long v;
  return TextoNumero(texto, &v) && (v == 41 || v == 50 || v == 51 || v == 52) ? 1 : 0;
}

int VSes_TipoFichero(char* texto, int check) {
  if (texto == nullptr) return 0;
  // The buffer must have room for at least 2 bytes, the width given for the default.
  if (check) AplicaTextoDefecto(DEFECTO_TIPO_FICHERO, texto, 2);
  return LetraEn(texto, "ER") ? 1 : 0;
}

int VSes_BloqueEmision(char* texto, int) {
  long v;
  return TextoNumero(texto, &v) && v > 0 ? 1 : 0;
}

int VSes_LongitudTampon(char* texto, int) {
  long v;
  if (!TextoNumero(texto, &v) || v < 252 || v > 9999) return 0;
  // From version 5.2 on the lower limit rises from 252 to 4050: "4000" passes with version 51 and
  // fails with 52. The version is read from the working image, so it must be set before this rule
  // runs.
  return NumVersion() >= 52 && v < 4050 ? 0 : 1;
}

int VSes_ExtremoLlamante(char* texto, int) { return LetraEn(texto, "LRX") ? 1 : 0; }
int VSes_SentidoTrafico(char* texto, int check) { return !check || LetraEn(texto, "ERX") ? 1 : 0; }
int VSes_GuardarRotaciones(char* texto, int) { return LetraEn(texto, "LNRSX") ? 1 : 0; }

int VSes_Criptografia(char* texto, int) {
  if (LetraEn(texto, "S")) return 1;
  if (!LetraEn(texto, "N")) return 0;
  // Turning encryption off empties both fields in the working image, wherever the text itself
  // comes from. Without this, a leftover confidentiality value would make VSes_Confidencialidad
  // fail.
  memset(Trabajo().confidencialidad, 0, sizeof Trabajo().confidencialidad);
  memset(Trabajo().autenticacion, 0, sizeof Trabajo().autenticacion);
  return 1;
}

int VSes_VersionCriptografia(char* texto, int check) {
  if (TextoEnBlanco(texto)) return check ? 0 : 1;
  long v;
  if (!TextoNumero(texto, &v) || (v != 22 && v != 30 && v != 40)) return 0;
  // The cipher version may not exceed the session version. That alone would let 40 through with
  // 51, as 40 is below 51, so the next test asks for 52 and reports it with its own message.
  if (v > NumVersion()) return 0;
  if (v == 40 && NumVersion() < 52) {
    error_cb("Cifrado incompatible con version inferior a 5.2");
    return 0;
  }
  // Version 22 admits no other authentication than DES, so it is filled in here before
  // VSes_Autenticacion checks it.
  if (v == 22 && CriptoSi()) PON(Trabajo().autenticacion, "DES");
  return 1;
}

int VSes_Confidencialidad(char* texto, int) {
  const bool blanco = TextoEnBlanco(texto);
  // With encryption off the field must be blank. With it on, blank is accepted as long as the
  // cipher version is a known one.
  if (!CriptoSi()) return blanco ? 1 : 0;
  if (blanco) {
    const long v = VersionCripto();
    return v == 22 || v == 30 || v == 40 ? 1 : 0;
  }
  switch (VersionCripto()) {
    case 22: return TextoIgual(texto, "DES") ? 1 : 0;
    case 40:
      if (TextoIgual(texto, "AES") || TextoIgual(texto, "AE2") || TextoIgual(texto, "AE3")) return 1;
      // Version 40 adds the three AES values to those of version 30, so DES, TD2 and TD3 are valid
      // for it as well.
      [[fallthrough]];
    case 30: return TextoIgual(texto, "DES") || TextoIgual(texto, "TD2") || TextoIgual(texto, "TD3") ? 1 : 0;
    default: return 0;
  }
}

int VSes_Autenticacion(char* texto, int) {
  // With encryption off the value is not looked at; with it on, a value is required.
  if (!CriptoSi()) return 1;
  if (TextoEnBlanco(texto)) return 0;
  const bool des = TextoIgual(texto, "DES"), rsa = TextoIgual(texto, "RSA");
  bool valido;
  switch (VersionCripto()) {
    case 22: valido = des; break;
    case 30: valido = des || rsa; break;
    case 40: valido = rsa; break;
    default: valido = false;
  }
  if (!valido) return 0;
  // Key management rules out DES. As version 22 takes nothing but DES, a session with encryption
  // on, version 22 and key management 'S' already stops here, before VSes_GestionClaves is
  // reached.
  if (des && GestionClavesSi()) {
    error_cb("Autenticacion DES incompatible con Quirven/GC");
    return 0;
  }
  return 1;
}

int VSes_LabelClave(char* texto, int) {
  // The engine looks a label up by its first 14 bytes: a longer one would
  // name another key, whatever the crypto settings are now.
  if (const std::string m = MotivoLimite("LABEL CLAVE", perfiles::SinBlancos(texto), kLimiteLabelClave); !m.empty()) {
    error_cb("%s", m.c_str());
    return 0;
  }
  // Past the length limit, the label matters only for cipher version 30 with encryption on.
  if (!CriptoSi() || VersionCripto() != 30) return 1;
  if (TextoEnBlanco(texto)) {
    // Reached only when the rule is called on its own: in the full block, a blank authentication
    // has already failed with encryption on.
    if (TextoEnBlanco(Trabajo().autenticacion)) return 1;
    if (GestionClavesSi()) error_cb("%s", perfiles::kMensajeLabelGestion);
    return 0;
  }
  // With key management the label must be a single character: "K" passes, "K1" does not, and a
  // blank one was refused above with the same message.
  if (GestionClavesSi() && perfiles::SinBlancos(texto).size() > 1) {
    error_cb("%s", perfiles::kMensajeLabelGestion);
    return 0;
  }
  return 1;
}

int VSes_GestionClaves(char* texto, int) {
  if (!LetraEn(texto, "SN")) return 0;
  // The cipher version is compared only while encryption is on, so 'S' is accepted with version 22
  // if encryption is off.
  if (texto[0] == 'S' && CriptoSi() && VersionCripto() < 30) {
    error_cb("Valor incompatible con version cifrado");
    return 0;
  }
  return 1;
}

int VSes_ServidorCliente(char* texto, int) { return LetraEn(texto, "CS") ? 1 : 0; }
int VSes_Compresion(char* texto, int) { return LetraEn(texto, "LNSV") ? 1 : 0; }

int VSes_TimeOut(char* texto, int) { return RangoConMensaje(texto, 1, 300, "Time-out %s rango admitido 1..%d"); }
int VSes_TimeOutSincronizacion(char* texto, int) {
  return RangoConMensaje(texto, 1, 300, "Time-out sincronizacion %s rango admitido 1..%d");
}
int VSes_Reintentos(char* texto, int) {
  return RangoConMensaje(texto, 0, 2, "Numero maximo reintentos %s rango admitido 0..%d");
}

int VSes_Proxy(char* texto, int check) {
  if (!check) return 1;
  if (!LetraEn(texto, "SN")) {
    error_cb("%s", kMensajeProxy);
    return 0;
  }
  // The lowest version VSes_NumVersion accepts is 41, so this stops sessions whose version is not
  // yet set or not valid.
  if (texto[0] == 'S' && NumVersion() <= 40) {
    error_cb("%s", kAdaptadorVersion);
    return 0;
  }
  return 1;
}

int VSes_ValidarIp(char* texto, int) {
  if (LetraEn(texto, "SN")) return 1;
  error_cb("%s", kMensajeValidarIp);
  return 0;
}

// Adds to the letter rule that 'S' needs at least one remote line with an address in the working
// image; it need not be the first line.
int VSes_ValidarIpConRemota(char* texto, int check) {
  if (!VSes_ValidarIp(texto, check)) return 0;
  if (texto[0] != 'S' || HayRemota(Trabajo().red)) return 1;
  error_cb("%s", kMensajeValidarSinDireccion);
  return 0;
}

int VSes_Puerto(char* texto, int) {
  if (PuertoValido(texto)) return 1;
  error_cb("%s", kRangoPuerto);
  return 0;
}

// The two kinds of line differ in what may stand alone. A line to be called may have an address
// without a port but not the reverse; a listening line may have a port without an address but not
// the reverse. A wholly blank line passes in both.
int VSes_LineaDireccion(const char* ip, const char* puerto, int escucha) {
  const bool hay_ip = !TextoEnBlanco(ip), hay_puerto = !TextoEnBlanco(puerto);
  if (!escucha && hay_puerto && !hay_ip) {
    error_cb("Puerto sin direccion IP");
    return 0;
  }
  if (escucha && hay_ip && !hay_puerto) {
    error_cb("Direccion IP sin puerto");
    return 0;
  }
  // Port 0 would listen on whatever port the system picks: no partner
  // could call it.
  if (escucha && hay_puerto && PuertoValido(puerto) && std::atoi(puerto) == 0) {
    error_cb("Puerto de escucha 0 no admitido (1-65535)");
    return 0;
  }
  return 1;
}

// Asks for the address only when the working image says that the session calls, so the calling end
// must be set beforehand.
int VSes_DireccionRemota(char* texto, int check) {
  if (!check || !TextoEnBlanco(texto)) return 1;
  const char extremo = ExtremoQueLlama();
  if (extremo == '\0') return 1;
  error_cb(kFaltaRemota, extremo);
  return 0;
}

// Checks the typed port against the first remote address of the working image; the port already
// held there is not used.
int VSes_PuertoLlamada(char* texto, int check) {
  if (!check) return 1;
  if (!VSes_Puerto(texto, check)) return 0;
  const Linea primera(Trabajo().red.remotas[0]);
  // The address may still be blank while being entered: its own rule says so.
  if (TextoEnBlanco(primera.ip)) return VSes_LineaDireccion(primera.ip, texto, 0);
  const std::string motivo = MotivoLinea(primera.ip, texto, ExtremoQueLlama());
  if (motivo.empty()) return 1;
  error_cb("%s", motivo.c_str());
  return 0;
}

// Returns the first reason found, in the order remote lines, address validation, proxy switch and
// proxy lines. It works on the image given and does not change it; a null image yields no reason.
std::string VSes_MotivoRed(const ImagenPerfilSesion* imagen) {
  if (imagen == nullptr) return "";
  const BloqueRed& red = imagen->red;
  for (size_t k = 0; k < std::size(red.remotas); ++k) {
    const Linea linea(red.remotas[k]);
    // Only the first remote line gets the calling letter, so only that one must have both address
    // and port; later lines may stay blank.
    const std::string motivo = MotivoLinea(linea.ip, linea.puerto, k == 0 ? ExtremoQueLlama(*imagen) : '\0');
    if (!motivo.empty()) return motivo;
  }
  if (red.validar_ip_remota != 'S' && red.validar_ip_remota != 'N') return kMensajeValidarIp;
  if (red.validar_ip_remota == 'S' && !HayRemota(red)) return kMensajeValidarSinDireccion;
  if (red.proxy_quirven != 'S' && red.proxy_quirven != 'N') return kMensajeProxy;
  // The version comes from the image given, not from NumVersion(), which would read the working
  // one.
  if (red.proxy_quirven == 'S' && perfiles::NumeroOCero(imagen->num_version) <= 40) return kAdaptadorVersion;
  // The proxy lines are checked even when the proxy switch is 'N'.
  for (const DireccionRed& d : red.proxies) {
    const Linea linea(d);
    const std::string motivo = MotivoLinea(linea.ip, linea.puerto, '\0');
    if (!motivo.empty()) return motivo;
  }
  return "";
}

int VSes_NumMaxSesiones(char* texto, int check) {
  if (!check) return 1;
  if (texto == nullptr) return 0;
  // Spaces become zeros in place before the number is read: " 25" turns into "025" and counts as
  // 25. The loop runs to the null, so the text must be ended beforehand, as VSes_ValidaLocal does.
  for (char* p = texto; *p != '\0'; ++p)
    if (*p == ' ') *p = '0';
  long v;
  if (TextoNumero(texto, &v) && v <= 500) return 1;
  error_cb(" Numero maximo de sesiones: %d ", 500);
  return 0;
}

// Works on the caller's image itself, which may come back changed: its fields are ended within
// their width, the local code can receive a default, and spaces in the session limit become zeros.
int VSes_ValidaLocal(ImagenPerfilLocal* imagen) {
  if (imagen == nullptr) return 0;
  ImagenPerfilLocal& i = *imagen;
  static constexpr perfiles::CampoTexto kCampos[] = {
#define C(f) {offsetof(ImagenPerfilLocal, f), sizeof(ImagenPerfilLocal::f)}
      C(id_producto[0]), C(id_producto[1]), C(id_producto[2]), C(id_producto[3]), C(codigo_local),
      C(nombre_local), C(escucha[0].ip), C(escucha[0].puerto), C(escucha[1].ip), C(escucha[1].puerto),
      C(escucha[2].ip), C(escucha[2].puerto), C(escucha[3].ip), C(escucha[3].puerto), C(escucha[4].ip),
      C(escucha[4].puerto), C(escucha[5].ip), C(escucha[5].puerto), C(num_max_sesiones), C(tout_conexion_tcp),
#undef C
  };
  // Must come before the rules, which read these fields as null-ended texts.
  perfiles::TerminaCampos(&i, kCampos, std::size(kCampos));
  if (!VSes_CodigoLocal(i.codigo_local, 1)) {
    error_cb(" Error en el campo C\xF3" "digo Local");
    return 0;
  }
  if (TextoEnBlanco(i.nombre_local)) {
    error_cb(" Error en el campo Nombre Local");
    return 0;
  }
  if (!VSes_NumMaxSesiones(i.num_max_sesiones, 1)) return 0;
  bool escucha = false;
  for (EscuchaLocal& e : i.escucha) {
    // No message is added here because both rules report their own. The port rule goes first, so
    // the line rule sees a port that is blank or in range.
    if (!VSes_Puerto(e.puerto, 1) || !VSes_LineaDireccion(e.ip, e.puerto, 1)) return 0;
    // The port is enough to tell that a line listens, since an address without a port was refused
    // just above.
    escucha = escucha || !TextoEnBlanco(e.puerto);
  }
  if (!escucha) error_cb(" Falta la direcci\xF3n de escucha");
  return escucha ? 1 : 0;
}

int VSes_IdSesionUnico(const ImagenPerfilSesion* imagen) {
  // The lock has to be recursive: VSes_ValidaSesion already holds it on the same thread when its
  // general block arrives here.
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  const ImagenPerfilSesion& i = imagen != nullptr ? *imagen : Trabajo();
  const std::string local(perfiles::Campo(i.codigo_local, sizeof i.codigo_local));
  const std::string remoto(perfiles::Campo(i.codigo_remoto, sizeof i.codigo_remoto));
  const std::string aplic(perfiles::Campo(i.aplic, sizeof i.aplic));
  char otra[33] = "";
  // Any result other than PERFIL_OK counts as the three codes being free.
  if (CodesToSesion(otra, local.c_str(), remoto.c_str(), aplic.c_str(), nullptr) != PERFIL_OK) return 1;
  const std::string propia(perfiles::CampoRecortado(i.sesion, sizeof i.sesion));
  const std::string encontrada(perfiles::CampoRecortado(otra, sizeof otra));
  // A session that finds itself is no duplicate, so one already stored can be validated again.
  // ASCII case is ignored: "ses1" and "SES1" are the same session.
  if (AsciiIgualSinCaso(encontrada, propia))
    return 1;
  // The codes are what is taken, by the session named whole.
  error_cb("CODIGO LOCAL %s, CODIGO REMOTO %s y APLIC %s ya son de la sesion %s", local.c_str(), remoto.c_str(),
           aplic.c_str(), encontrada.c_str());
  return 0;
}

// Overwrites the listed fields and leaves the others as they are. A null image means the working
// one, as in the other functions that set defaults.
void VSes_DefectosNuevaSesion(ImagenPerfilSesion* imagen) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  ImagenPerfilSesion& i = Destino(imagen);
  PON(i.num_version, "52");
  Perfil_local local;
  // If the local profile cannot be read, the local code and name keep what they had.
  if (LeerPerfilLocal(&local) == PERFIL_OK) {
    PON(i.codigo_local, perfiles::Campo(local.codigo_local, sizeof local.codigo_local));
    PON(i.nombre_local, perfiles::Campo(local.nombre_local, sizeof local.nombre_local));
  }
  // 'X' counts as a calling end, so a new session does not validate until its first remote line
  // has an address and a port.
  PON(i.extremo_llamante, "X");
  PON(i.sentido_trafico, "X");
  PON(i.llamada_automatica, "S");
  PON(i.desconexion_automatica, "S");
  PON(i.time_out, "030");
  PON(i.reintentos, "2");
  PON(i.guardar_rotaciones, "N");
  PON(i.usar_pasarela_swift, "N");
}

void VSes_DefectosRed(ImagenPerfilSesion* imagen) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  ImagenPerfilSesion& i = Destino(imagen);
  // These two are single letters and not texts, so they are assigned directly. VSes_MotivoRed
  // refuses any value but 'S' or 'N', so a zero-filled image needs them set.
  i.red.validar_ip_remota = 'N';
  i.red.proxy_quirven = 'N';
}

void VSes_DefectosOpciones(ImagenPerfilSesion* imagen) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  ImagenPerfilSesion& i = Destino(imagen);
  PON(i.servidor_cliente, "C");
  PON(i.crc, "S");
  PON(i.compresion, "N");
  PON(i.bloque_emision, "050");
  // The smallest length VSes_LongitudTampon allows with the default version 52.
  PON(i.longitud_tampon, "4050");
  PON(i.ascii_ebcdic, "E");
  PON(i.timeout_sincronizacion, "060");
  PON(i.hora_inicio, "000000");
  PON(i.hora_fin, "000000");
}

void VSes_DefectosCriptografia(ImagenPerfilSesion* imagen) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  ImagenPerfilSesion& i = Destino(imagen);
  PON(i.criptografia, "N");
  // Needed even with encryption off, because VSes_VersionCriptografia refuses a blank version in a
  // full validation.
  PON(i.version_criptografia, "22");
  PON(i.cambio_clave, "N");
  PON(i.gestion_claves, "N");
}

// The caller's image is left alone unless it is the working image itself. Defaults, stored names
// and cleared fields end up in the working image, where VSes_ImagenTrabajo gives access to them.
int VSes_ValidaSesion(const ImagenPerfilSesion* imagen) {
  if (imagen == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  if (imagen != &Trabajo()) Trabajo() = *imagen;
  // The rules read the fields as null-ended texts, so this has to come before the first block.
  perfiles::TerminaCampos(&Trabajo(), kCamposTexto, std::size(kCamposTexto));
  MensajeValidacion().clear();
  // The && stops at the first block that fails, so later blocks neither add their heading nor
  // change their fields.
  return Informa(BloqueGeneral() && BloqueOpciones() && BloqueDeRed() && BloqueCriptografia());
}

// Checks the working image as it stands, without loading one. The session version must already be
// there, since the cipher version is compared with it.
int VSes_ValidaCriptografia() {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  perfiles::TerminaCampos(&Trabajo(), kCamposTexto, std::size(kCamposTexto));
  MensajeValidacion().clear();
  return Informa(BloqueCriptografia());
}
