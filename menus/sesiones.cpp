/*
 * Takes a session profile through its text form: a stored record is turned into the validators'
 * single working image, the screens edit that image in place, and the result is turned back into a
 * record and stored. The three entry points take the validators' lock, fill the image and call
 * Hace once per screen; Hace draws the fields through one of the Pantalla functions and returns
 * the key that ended it. ESC abandons the operation with nothing stored. The lock has to cover the
 * whole dialogue, because the image and the two flag buffers of the network screen are shared by
 * these functions.
 */
#include "menus/sesiones.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/bloqueo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/valida_sesion.h"

namespace {

// Entry masks, named by their number of underscores. The mask is not the buffer size: addresses
// use k27 together with a size of 64, and key labels k55 with 63.
const char* const k1 = "_";
const char* const k3 = "___";
const char* const k6 = "______";
const char* const k9 = "_________";
const char* const k15 = "_______________";
const char* const k27 = "___________________________";
const char* const k26 = "__________________________";
const char* const k55 = "_______________________________________________________";

// VALIDAR IP REMOTA and PROXY are single bytes of the network block with no
// room for a terminator: the screen edits them through these buffers.
char g_validar[2], g_proxy[2];

// The format must hold exactly one %s, which receives the text of the file error; snprintf cuts
// the result at 255 characters.
void Mensaje(const char* formato, int rc) {
  char m[256];
  std::snprintf(m, sizeof m, formato, GetFileErrorText(rc));
  MensajeError(nullptr, m);
}

// Seven bytes are copied, six digits and the terminator, so the field needs room for seven. The
// value is kept without the colons of the mask.
void HoraInicioDefecto(char* b) { std::memcpy(b, "000000", 7); }
// Together with the start default this opens the window for the whole day.
void HoraFinDefecto(char* b) { std::memcpy(b, "235959", 7); }
// These adapters fit the default-callback signature of AnadeLinea. The field's own text is
// ignored, since the defaults concern a whole screen; each one hangs on a single line of its
// screen.
void DefectosNueva(char*) { VSes_DefectosNuevaSesion(nullptr); }
void DefectosOpciones(char*) { VSes_DefectosOpciones(nullptr); }
void DefectosCripto(char*) { VSes_DefectosCriptografia(nullptr); }
// The flag buffers are reloaded after the defaults are set. Without this the screen would keep the
// old flags, and GuardaRed would write them back over the new defaults.
void DefectosRed(char*) {
  VSes_DefectosRed(nullptr);
  ImagenPerfilSesion* w = VSes_ImagenTrabajo();
  g_validar[0] = w->red.validar_ip_remota;
  g_proxy[0] = w->red.proxy_quirven;
}

// The three codes of the identity screen: a blank one is named.
int Falta(int (*regla)(char*, int), char* texto, int check, const char* mensaje) {
  // The rule runs first and its verdict stands. The message is added for a blank text alone; a
  // code that is filled in but refused gets none from here.
  if (regla(texto, check)) return 1;
  if (TextoEnBlanco(texto)) MensajeError(nullptr, mensaje);
  return 0;
}
int CodigoLocal(char* t, int c) { return Falta(VSes_CodigoLocal, t, c, "Falta codigo Local"); }
int CodigoRemoto(char* t, int c) { return Falta(VSes_CodigoRemoto, t, c, "Falta codigo Remoto"); }
int Aplicacion(char* t, int c) { return Falta(VSes_Aplicacion, t, c, "Falta Aplicacion"); }

// The port checks of the TCP/IP screen, each knowing its line: a port
// needs its address; the first line's is the session's call
// (VSes_PuertoLlamada).
template <int K>
int PuertoRemoto(char* texto, int check) {
  // The format of the port is checked first, and the address of line K is consulted only if that
  // passes. K is a template parameter because a validator is a plain function pointer with no
  // place for an index.
  return VSes_Puerto(texto, check) && VSes_LineaDireccion(VSes_ImagenTrabajo()->red.remotas[K].ip, texto, 0);
}
template <int K>
int PuertoProxy(char* texto, int check) {
  // Same scheme as PuertoRemoto, over the proxy lines of the block.
  return VSes_Puerto(texto, check) && VSes_LineaDireccion(VSes_ImagenTrabajo()->red.proxies[K].ip, texto, 0);
}
constexpr pantalla::Validador kPuertoRemoto[] = {VSes_PuertoLlamada, PuertoRemoto<1>, PuertoRemoto<2>,
                                                 PuertoRemoto<3>, PuertoRemoto<4>, PuertoRemoto<5>};
constexpr pantalla::Validador kPuertoProxy[] = {PuertoProxy<0>, PuertoProxy<1>};

// A window with the session's name on its first line.
struct Hoja {
  Ventana v{3, 21};
  explicit Hoja(const ImagenPerfilSesion* w) {
    char cab[64];
    // The precision bounds the name at 26 characters, so the heading needs at most 36 bytes with
    // its terminator.
    std::snprintf(cab, sizeof cab, "SESION : %.26s", w->sesion);
    v.Prompt(1, 3, cab);
  }
};

}  // namespace

// The fields are tied to the image itself, not to copies, so rules that look at other fields find
// what has been typed. The three codes go through the wrappers that name a blank one; the NOMBRE
// fields have no rule.
void PantallaIdentidad(Ventana& v, ImagenPerfilSesion* w) {
  AnadeLinea(v, 3, 3, "VERSION: ", w->num_version, "_._", 'L', VSes_NumVersion, "version ", DefectosNueva);
  AnadeLinea(v, 5, 3, "LOCAL      : ", w->codigo_local, k9, 'A', CodigoLocal, "codigo  ");
  AnadeLinea(v, 5, 46, "NOMBRE : ", w->nombre_local, k15, ' ', nullptr, "usrinstl");
  AnadeLinea(v, 6, 3, "REMOTO     : ", w->codigo_remoto, k9, 'A', CodigoRemoto, "codigo  ");
  AnadeLinea(v, 6, 46, "NOMBRE : ", w->nombre_remoto, k15, ' ', nullptr, "usrinstl");
  AnadeLinea(v, 7, 3, "APLICACION : ", w->aplic, k6, 'Z', Aplicacion, "aplic   ");
  AnadeLinea(v, 7, 46, "NOMBRE : ", w->nombre_aplic, k15, ' ', nullptr, "usraplic");
  v.Prompt(9, 28, "- PARAMETROS CONEXION -");
  AnadeLinea(v, 10, 3, "EXTREMO LLAMANTE (L/R/X): ", w->extremo_llamante, k1, 'A', VSes_ExtremoLlamante, "extrllam");
  AnadeLinea(v, 11, 3, "SENTIDO TRAFICO (E/R/X) : ", w->sentido_trafico, k1, 'A', VSes_SentidoTrafico, "senttraf");
  AnadeLinea(v, 12, 3, "LLAMADA AUTOMATICA (S/N): ", w->llamada_automatica, k1, 'A', ValidaSiNo, "autollam");
  AnadeLinea(v, 13, 3, "DESCONEXION AUTOM. (S/N): ", w->desconexion_automatica, k1, 'A', ValidaSiNo, "autodisc");
  AnadeLinea(v, 14, 3, "TIME-OUT    (Segundos)  : ", w->time_out, k3, 'Z', VSes_TimeOut, "timeout ");
  AnadeLinea(v, 15, 3, "NRO. MAXIMO REINTENTOS  : ", w->reintentos, k1, 'Z', VSes_Reintentos, "intentos");
  AnadeLinea(v, 16, 3, "GUARDAR ROTACIONES (S/N): ", w->guardar_rotaciones, k1, 'A', VSes_GuardarRotaciones, "savedir ");
}

// Also used by MargenHorario, which shows this full screen although it keeps just the two hours.
void PantallaOpciones(Ventana& v, ImagenPerfilSesion* w) {
  v.Prompt(3, 28, "- PARAMETROS SESION -");
  AnadeLinea(v, 4, 3, "SERVIDOR/CLIENTE (OPER): ", w->servidor_cliente, k1, 'A', VSes_ServidorCliente, "servclnt",
        DefectosOpciones);
  AnadeLinea(v, 5, 3, "CRC (S/N)           : ", w->crc, k1, 'A', ValidaSiNo, "crc     ");
  AnadeLinea(v, 6, 3, "COMPRESION (S/N/L/V)   : ", w->compresion, k1, 'A', VSes_Compresion, "compress");
  AnadeLinea(v, 7, 3, "ASCII/EBCDIC (A/E)  : ", w->ascii_ebcdic, k1, 'A', ValidaAlfabeto, "ascebc  ");
  AnadeLinea(v, 8, 3, "HORA INICIO (HH:MM:SS) : ", w->hora_inicio, "__:__:__", 'N', ValidaHora, "begtime ",
        HoraInicioDefecto);
  AnadeLinea(v, 9, 3, "HORA FIN (HH:MM:SS) : ", w->hora_fin, "__:__:__", 'N', ValidaHora, "endtime ", HoraFinDefecto);
  AnadeLinea(v, 10, 3, "LONGITUD TAMPON        : ", w->longitud_tampon, "____", 'Z', VSes_LongitudTampon, "rcrdsize");
  AnadeLinea(v, 11, 3, "RAFAGA EMISION      : ", w->bloque_emision, k3, 'Z', VSes_BloqueEmision, "windsize");
  AnadeLinea(v, 12, 3, "TOUT SINCRONIZACION : ", w->timeout_sincronizacion, k3, 'Z', VSes_TimeOutSincronizacion,
        "toutsync");
  // The SWIFT gateway is asked only when the first network is not 'S'.
  if (w->tipo_conexion[0][0] != 'S') {
    AnadeLinea(v, 14, 3, "- PASARELA SWIFT (S/N) - ", w->usar_pasarela_swift, k1, 'A', ValidaSiNo, nullptr);
  } else {
    // The answer is forced when the question is not shown, so an 'S' from a stored profile or an
    // earlier pass cannot stay in the image. Two bytes are copied to include the terminator.
    std::memcpy(w->usar_pasarela_swift, "N", 2);
  }
}

// The rules here work field by field; how the values fit together is checked by Criptografia once
// the screen is finished.
void PantallaCriptografia(Ventana& v, ImagenPerfilSesion* w) {
  v.Prompt(3, 25, "- PARAMETROS DE CRIPTOGRAFIA -");
  AnadeLinea(v, 4, 3, "CRIPTOGRAFIA (S/N)           : ", w->criptografia, k1, 'A', VSes_Criptografia, "cifrado ",
        DefectosCripto);
  AnadeLinea(v, 5, 3, "VERSION CRIPTOGRAFIA         : ", w->version_criptografia, "_._", 'Z', VSes_VersionCriptografia,
        "vcifrado");
  AnadeLinea(v, 6, 3, "CAMBIO DE CLAVE V2.2 (S/N)   : ", w->cambio_clave, k1, 'A', ValidaSiNo, "keychnge");
  AnadeLinea(v, 7, 3, "GESTION DE CLAVES V3.0 (S/N) : ", w->gestion_claves, k1, 'A', VSes_GestionClaves, "gclaves ");
  AnadeLinea(v, 8, 3, "ALGORITMO CONFIDENCIALIDAD   : ", w->confidencialidad, k3, 'A', VSes_Confidencialidad,
        "confiden");
  AnadeLinea(v, 9, 3, "ALGORITMO AUTENTICACION      : ", w->autenticacion, k3, 'A', VSes_Autenticacion, "autentic");
  AnadeLinea(v, 10, 3, "CLAVE LOCAL  : ", w->label_clave_local, k55, ' ', VSes_LabelClave, "labelloc", nullptr, 63);
  AnadeLinea(v, 11, 3, "CLAVE REMOTA : ", w->label_clave_remota, k55, ' ', VSes_LabelClave, "labelrem", nullptr, 63);
}

void PantallaRed(Ventana& v, ImagenPerfilSesion* w) {
  // The buffers are loaded each time the screen is drawn, from the image as it stands, and given
  // the terminator that the block's bytes lack.
  g_validar[0] = w->red.validar_ip_remota;
  g_validar[1] = '\0';
  g_proxy[0] = w->red.proxy_quirven;
  g_proxy[1] = '\0';
  v.Prompt(3, 30, "PARAMETROS TCP/IP");
  v.Prompt(4, 26, "- DIRECCIONES IP REMOTAS -");
  for (int k = 0; k < 6; ++k) {
    // Two addresses per row: k = 3 gives row 5 + 1 = 6 and column 43, k = 4 gives row 7 and column
    // 5.
    int fila = 5 + k / 2, columna = k % 2 == 0 ? 5 : 43;
    // The first remote address alone carries a rule and the screen's defaults. The others may stay
    // blank, and are looked at when a port is checked.
    AnadeLinea(v, fila, columna, "", w->red.remotas[k].ip, k27, ' ', k == 0 ? VSes_DireccionRemota : nullptr,
          "numbrtcp", k == 0 ? DefectosRed : nullptr, 64);
    // The colon stands 28 columns after the address, which leaves room for its 27-mark mask.
    AnadeLinea(v, fila, columna + 28, ":", w->red.remotas[k].puerto, k6, 'L', kPuertoRemoto[k], "porttcp ");
  }
  AnadeLinea(v, 9, 3, "VALIDAR IP REMOTA (S/N)  : ", g_validar, k1, 'P', VSes_ValidarIpConRemota, "check   ");
  v.Prompt(11, 26, "- SERVIDOR PROXY QUIrven -");
  AnadeLinea(v, 12, 3, "USAR (S/N)  : ", g_proxy, k1, 'P', VSes_Proxy, "proxy   ");
  v.Prompt(13, 3, "DIRECCIONES IP: ");
  for (int k = 0; k < 2; ++k) {
    int columna = k == 0 ? 5 : 43;
    // The proxy addresses have no rule of their own; the port validator beside them does the
    // check.
    AnadeLinea(v, 14, columna, "", w->red.proxies[k].ip, k27, ' ', nullptr, "numbrtcp", nullptr, 64);
    AnadeLinea(v, 14, columna + 28, ":", w->red.proxies[k].puerto, k6, 'L', kPuertoProxy[k], "portttcp");
  }
}

namespace {

// After an entry on the network screen: the two flags back into the block.
void GuardaRed(ImagenPerfilSesion* w) {
  // One byte per flag is stored. Copying the buffer as a string would put its terminator on the
  // byte that follows in the block.
  w->red.validar_ip_remota = g_validar[0];
  w->red.proxy_quirven = g_proxy[0];
}

enum class Modo { MUESTRA, ENTRADA };

// One screen over the working image: shown until a key, or entered. Returns
// the key that ended it (ESC for leaving).
int Hace(DescriptorPantalla* d, void (*campos)(Ventana&, ImagenPerfilSesion*), Modo modo) {
  // Callers need to test just for ESC. The image must be filled before the call, because the
  // heading and the fields are built from it.
  ImagenPerfilSesion* w = VSes_ImagenTrabajo();
  HeaderDisplay(d->titulo, d->subtitulo);
  Hoja h(w);
  h.v.form.ayuda = d->ayuda ? d->ayuda : "";
  campos(h.v, w);
  h.v.Pie(kPieMarco1, kPieMarco2);
  if (modo == Modo::MUESTRA) {
    // This has to follow the call to campos, which creates the fields. Turning off their entry
    // lets the same screen function serve for display.
    for (auto& c : h.v.form.campos) c.entrada = false;
    h.v.Muestra();
    int k = LeeTecla();
    // Any key but ESC counts as going on to the next screen.
    return k == pantalla::ESC ? pantalla::ESC : pantalla::ENTER;
  }
  h.v.Muestra();
  int fin = data_entry(h.v);
  // The flags are copied back even when the entry ended with ESC; callers then give up without
  // storing the image.
  if (campos == PantallaRed) GuardaRed(w);
  return fin;
}

// A zero byte and a blank both mean an unused slot, so an image just cleared has no networks.
bool Usado(const ImagenPerfilSesion* w, int k) { return w->tipo_conexion[k][0] != '\0' && w->tipo_conexion[k][0] != ' '; }

// Screen 20 for each used network slot from the first; a slot other than
// 'T' ends with "Tipo de red desconocido". False when ended.
bool Redes(DescriptorPantalla* d, Modo modo) {
  ImagenPerfilSesion* w = VSes_ImagenTrabajo();
  // The walk stops at the first unused slot: with 'T', blank, 'T' the third is not reached. With
  // no used slot at all the result is true and no screen appears.
  for (int k = 0; k < kSlotsRed && Usado(w, k); ++k) {
    if (w->tipo_conexion[k][0] != 'T') {
      MensajeError(nullptr, "Tipo de red desconocido");
      return false;
    }
    if (Hace(d, PantallaRed, modo) == pantalla::ESC) return false;
  }
  return true;
}

bool Criptografia(DescriptorPantalla* d) {
  for (;;) {
    // A refused combination brings the screen back with the values as typed; ESC is the way out.
    if (Hace(d, PantallaCriptografia, Modo::ENTRADA) == pantalla::ESC) return false;
    if (VSes_ValidaCriptografia()) return true;
  }
}

// The identity screen until the codes are there and the identity unique.
bool Identidad(DescriptorPantalla* d, bool alta) {
  ImagenPerfilSesion* w = VSes_ImagenTrabajo();
  for (;;) {
    if (Hace(d, PantallaIdentidad, Modo::ENTRADA) == pantalla::ESC) return false;
    if (alta) {
      if (TextoEnBlanco(w->codigo_local)) {
        MensajeError(nullptr, "Falta codigo Local");
        continue;
      }
      if (TextoEnBlanco(w->codigo_remoto)) {
        MensajeError(nullptr, "Falta codigo Remoto");
        continue;
      }
      if (TextoEnBlanco(w->aplic)) {
        MensajeError(nullptr, "Falta Aplicacion");
        continue;
      }
    }
    if (VSes_IdSesionUnico(nullptr)) return true;
  }
}

// The whole image as the file server and the importer check it before
// storing. A refusal shows the failing block's heading and its reason.
bool SesionValida() {
  if (VSes_ValidaSesion(VSes_ImagenTrabajo())) return true;
  const std::string m = VSes_Mensaje();
  // The last heading is searched for, since blocks validated earlier may have left theirs in the
  // text. From "Validando A ... Validando B ..." the part from "Validando B" is shown; with no
  // heading, the whole text.
  const size_t bloque = m.rfind("Validando");
  MensajeError(nullptr, m.substr(bloque == std::string::npos ? 0 : bloque).c_str());
  return false;
}

// A name counts as a filter as soon as it holds one wildcard.
bool Filtro(const char* nombre) { return std::strchr(nombre, '*') != nullptr || std::strchr(nombre, '?') != nullptr; }

// The picker over the sessions that match the filter; the name taken
// replaces the filter.
bool Selecciona(char* nombre) {
  char* lista = nullptr;
  int n = LeerListaSesionesFiltradas(&lista, nombre, nullptr, nullptr);
  std::vector<std::string> nombres;
  // The list is one block of 33-byte entries, so name 2 starts at byte 66. strnlen keeps the read
  // inside the entry when the name fills it.
  for (int i = 0; i < n; ++i) nombres.emplace_back(lista + 33 * i, strnlen(lista + 33 * i, 33));
  // The names have been copied into strings, so the block can be released here. A count of zero or
  // less leaves the vector empty and ends in the message below.
  std::free(lista);
  if (nombres.empty()) {
    MensajeError(nullptr, "No hay sesiones con ese filtro");
    return false;
  }
  int r = SeleccionaDeLista("SESION", nombres);
  // A negative answer means nothing was picked and leaves the filter as it was. The buffer must
  // hold 27 bytes.
  if (r >= 0) CopiaCampo(nombre, nombres[r].c_str(), 26);
  return r >= 0;
}

// "ALTA CON COPIA": the origin session read into the working image.
bool SesionOrigen() {
  // Static, so the name outlives the call and is still there when the next copy is asked for.
  static char origen[27];
  if (!PideOrigen("SESION ORIGEN : ", 41, origen)) return false;
  if (Filtro(origen) && !Selecciona(origen)) return false;
  SesionGuardada(origen);
  Perfil_sesion reg;
  int rc = LeerPerfilSesion(origen, nullptr, &reg);
  if (rc < 0) {
    char m[256];
    std::snprintf(m, sizeof m, "Error al leer la sesion %s: %s", origen, GetFileErrorText(rc));
    MensajeError(nullptr, m);
    return false;
  }
  // This fills the working image from the origin, so the caller has to set the new session's name
  // afterwards.
  VSes_SesionToText(&reg, VSes_ImagenTrabajo());
  return true;
}

}  // namespace

int PerfilSesion(char* registro, DescriptorPantalla* d) {
  // Held until the dialogue ends, user's typing included. The mutex is recursive, so code called
  // from here on the same thread can take it again.
  std::lock_guard<std::recursive_mutex> lock(BloqueoValidaciones());
  char letra = AsciiMayuscula(registro[0]);
  char* campo_sesion = registro + 2;
  char nombre[27];
  CopiaCampo(nombre, campo_sesion, 26);
  ImagenPerfilSesion* w = VSes_ImagenTrabajo();
  // Starts from an empty image, so nothing of the session handled before shows through.
  std::memset(w, 0, sizeof *w);
  if (Filtro(nombre)) {
    if (letra == 'A' || letra == 'R') {
      MensajeError(nullptr, "En ALTA no esta permitido filtro");
      return 0;
    }
    if (!Selecciona(nombre)) return 0;
    // The picked name replaces the filter in the option record too, so the menu's SESION field
    // agrees with the session handled.
    CopiaCampo(campo_sesion, nombre, 26);
  }
  SesionGuardada(nombre);
  FijaTextoDefecto(DEFECTO_NOMBRE, nombre);
  Perfil_sesion reg;
  std::memset(&reg, 0, sizeof reg);
  const char* viejo = d->subtitulo;
  // The subtitle changes with the operation, and the destructor puts the old one back on whichever
  // return is taken. The descriptor must outlive this call.
  struct Restaura {
    DescriptorPantalla* d;
    const char* s;
    ~Restaura() { d->subtitulo = s; }
  } restaura{d, viejo};

  if (letra == 'B') {
    // Reading first means that a missing session is reported without asking for confirmation. The
    // same rc then carries the result of the deletion, so one message serves both failures; a
    // refusal at the question ends silently.
    int rc = LeerPerfilSesion(nombre, nullptr, &reg);
    if (rc >= 0) {
      char q[120];
      std::snprintf(q, sizeof q, "Esta seguro de querer borrar -%s- (S/N) ? ", nombre);
      if (!ConfirmaSN(q)) return 0;
      rc = BorrarPerfilSesion(nombre);
    }
    if (rc < 0) Mensaje("Error al borrar el perfil de la sesion : %s", rc);
    return 0;
  }
  if (letra == 'C') {
    int rc = LeerPerfilSesion(nombre, nullptr, &reg);
    if (rc < 0) {
      Mensaje("Error al leer el perfil de la sesion : %s", rc);
      return 0;
    }
    VSes_SesionToText(&reg, w);
    d->subtitulo = "- CONSULTA SESION -";
    if (Hace(d, PantallaIdentidad, Modo::MUESTRA) == pantalla::ESC) return 0;
    if (!Redes(d, Modo::MUESTRA)) return 0;
    if (Hace(d, PantallaOpciones, Modo::MUESTRA) == pantalla::ESC) return 0;
    if (w->tipo_conexion[0][0] != 'S') Hace(d, PantallaCriptografia, Modo::MUESTRA);
    return 0;
  }
  Perfil_local local;
  if (letra == 'A' || letra == 'R') {
    // A readable local profile is a condition for adding a session, checked before anything is
    // typed.
    int rc = LeerPerfilLocal(&local);
    if (rc < 0) {
      Mensaje("Error al leer el perfil local - %s", rc);
      return 0;
    }
    // Here success is the refusal: the name is already taken.
    if (LeerPerfilSesion(nombre, nullptr, &reg) >= 0) {
      MensajeError(nullptr, "El perfil de la sesion ya esta dado de alta");
      return 0;
    }
    // Clears whatever the failed read may have left in the record.
    std::memset(&reg, 0, sizeof reg);
    if (letra == 'R' && !SesionOrigen()) return 0;
    // After SesionOrigen, so that the image carries the new name and not that of the origin.
    CopiaCampo(w->sesion, nombre, 26);
    d->subtitulo = "- ALTA SESION -";
    // A refusal by SesionValida starts again from the identity screen with the typed values kept;
    // primera is true in the first round only.
    for (bool primera = true;; primera = false) {
      if (!Identidad(d, true)) return 0;
      // Set before Redes, which shows nothing when the first slot is unused.
      std::memcpy(w->tipo_conexion[0], "T", 2);
      if (!Redes(d, Modo::ENTRADA)) return 0;
      if (Hace(d, PantallaOpciones, Modo::ENTRADA) == pantalla::ESC) return 0;
      // Loaded once: in a second round they would wipe out what was typed. A copy keeps the
      // cryptography values of its origin.
      if (letra == 'A' && primera) VSes_DefectosCriptografia(nullptr);
      if (w->tipo_conexion[0][0] != 'S' && !Criptografia(d)) return 0;
      if (SesionValida()) break;
    }
    // A new session never carries keys: the record's key block stays zero.
    std::memset(&reg, 0, sizeof reg);
    if (letra == 'R') {
      // The origin's network slots stay as the image holds them.
    }
    VSes_TextToSesion(w, &reg);
    rc = AnadirPerfilSesion(nombre, &reg);
    if (rc < 0)
      Mensaje("Error al anadir el perfil de la sesion : %s", rc);
    else
      ConfirmaGuardado("Perfil de la sesion", nombre, true);
    return 0;
  }
  if (letra == 'M') {
    int rc = LeerPerfilLocal(&local);
    if (rc < 0) {
      Mensaje("Error a leer el perfil local : %s", rc);
      return 0;
    }
    rc = LeerPerfilSesion(nombre, nullptr, &reg);
    if (rc < 0) {
      Mensaje("Error al leer el perfil de la sesion : %s", rc);
      return 0;
    }
    // The save is refused when the stored record is no longer this one.
    Perfil_sesion leido;
    // The copy is taken before the edited text goes into reg, so it stays as read and serves for
    // the comparison at the save.
    std::memcpy(&leido, &reg, sizeof leido);
    VSes_SesionToText(&reg, w);
    d->subtitulo = "- MODIFICACION SESION -";
    for (;;) {
      if (!Identidad(d, false)) return 0;
      for (;;) {
        if (!Redes(d, Modo::ENTRADA)) return 0;
        // The flag is a single byte without terminator, so the rule gets a small text built from
        // it, with anything other than 'S' taken as 'N'. If the rule refuses, the network screen
        // comes back.
        char proxy[2] = {w->red.proxy_quirven == 'S' ? 'S' : 'N', '\0'};
        if (VSes_Proxy(proxy, 1)) break;
      }
      if (Hace(d, PantallaOpciones, Modo::ENTRADA) == pantalla::ESC) return 0;
      if (w->tipo_conexion[0][0] != 'S' && !Criptografia(d)) return 0;
      if (SesionValida()) break;
    }
    // The stored record keeps its key block and prefix byte.
    VSes_TextToSesion(w, &reg);
    rc = ModificarPerfilSesion(nombre, &reg, &leido);
    // Tested before the general error so that a record changed meanwhile gets its own message,
    // with the session named and nothing saved.
    if (rc == PERFIL_CAMBIADO)
      MensajeError(nullptr, ("Error al modificar el perfil de la sesion : SESION " + std::string(nombre) + " " +
                             GetFileErrorText(rc) + "; no se guarda nada")
                                .c_str());
    else if (rc < 0)
      Mensaje("Error al modificar el perfil de la sesion : %s", rc);
    else
      ConfirmaGuardado("Perfil de la sesion", nombre, false);
  }
  return 0;
}

namespace {

// A filter made of zeros over its full width matches anything: "000000" accepts any application,
// while "000010" must be equal. The filter must end in a terminator, because strspn runs until it
// finds one.
bool Coincide(const Perfil_sesion& s, const char* remoto, const char* aplic) {
  auto igual = [](const char* a, const char* b, size_t n) {
    return std::strncmp(a, b, n) == 0 || std::strspn(b, "0") == n;
  };
  return igual(s.codigo_remoto, remoto, 9) && igual(s.aplic, aplic, 6);
}

}  // namespace

int MargenHorario(char* registro, DescriptorPantalla* d) {
  std::lock_guard<std::recursive_mutex> lock(BloqueoValidaciones());
  const ConfigMarco& m = Marco();
  // Built with an explicit length, so zero bytes inside the record are kept; it is written back at
  // the end, and the menu finds its record unchanged.
  std::string copia(registro, m.tam_registro);
  char letra = AsciiMayuscula(registro[0]);
  char remoto[10], aplic[7];
  CopiaCampo(remoto, m.remoto, 9);
  CopiaCampo(aplic, m.aplicacion, 6);
  // Every session of the codes as read: the screen shows the first, and
  // the save writes each only while it is still stored as read.
  Perfil_sesion s;
  uint64_t cursor = 0;
  std::vector<Perfil_sesion> leidas;
  // The whole file is walked and the matches kept, since the save needs them together.
  while (BuscarSecPerfilSesion(&s, &cursor) == 0)
    if (Coincide(s, remoto, aplic)) {
      leidas.emplace_back();
      std::memcpy(&leidas.back(), &s, sizeof s);
    }
  if (leidas.empty()) {
    MensajeError(nullptr, "No existe ningun perfil de sesion");
    return 0;
  }
  // The scan reused s, which no longer holds the first match.
  std::memcpy(&s, &leidas.front(), sizeof s);
  ImagenPerfilSesion* w = VSes_ImagenTrabajo();
  VSes_SesionToText(&s, w);
  if (letra == 'C') {
    Hace(d, PantallaOpciones, Modo::MUESTRA);
  } else if (Hace(d, PantallaOpciones, Modo::ENTRADA) != pantalla::ESC) {
    // The whole screen is converted into this copy, but just its two hours are used afterwards.
    Perfil_sesion editada = s;
    VSes_TextToSesion(w, &editada);
    // Every session of the codes gets the window, or none does.
    std::vector<Perfil_sesion> sesiones = leidas;
    // The other options typed on the screen are dropped, so each session keeps its own. With three
    // matches and a window of 080000 to 200000, the three records change in those two fields
    // alone.
    for (Perfil_sesion& x : sesiones) {
      x.hora_inicio = editada.hora_inicio;
      x.hora_fin = editada.hora_fin;
    }
    // The count stands for "no particular session". A lower value after the call is the index of
    // the one that failed, and the message then names it.
    size_t fallida = sesiones.size();
    const int rc = ModificarPerfilesSesion(sesiones.data(), sesiones.size(), &fallida, leidas.data());
    if (rc < 0) {
      std::string m = "Error al modificar parametros : ";
      if (fallida < sesiones.size())
        m += "sesion " + std::string(sesiones[fallida].sesion, strnlen(sesiones[fallida].sesion, sizeof s.sesion)) +
             ": ";
      m += GetFileErrorText(rc);
      MensajeError(nullptr, m.c_str());
    } else {
      ConfirmaGuardado("Margen horario", nullptr, false);
    }
  }
  std::memcpy(registro, copia.data(), copia.size());
  return 0;
}

int ParametrosComunicaciones(char* registro, DescriptorPantalla* d) {
  char letra = AsciiMayuscula(registro[0]);
  if (letra != 'C') return 0;  // the modification item does nothing
  std::lock_guard<std::recursive_mutex> lock(BloqueoValidaciones());
  Perfil_sesion s;
  uint64_t cursor = 0;
  bool alguna = false;
  while (BuscarSecPerfilSesion(&s, &cursor) == 0) {
    // Sessions without the TCP flag are passed over and do not count for the final message.
    if ((s.tipo_red & PS_RED_TCP) == 0) continue;
    alguna = true;
    VSes_SesionToText(&s, VSes_ImagenTrabajo());
    // ESC ends the tour through the sessions; another key goes on to the next one.
    if (Hace(d, PantallaRed, Modo::MUESTRA) == pantalla::ESC) return 0;
  }
  // Given both when there are no sessions and when none of them uses TCP.
  if (!alguna) MensajeError(nullptr, "No existe ningun perfil de sesion");
  return 0;
}
