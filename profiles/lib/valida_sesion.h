// Rules of the protocol edition's session profiles, checked on the text
// image (imagenes.h), with their messages.
//
// State (process-wide, guarded by BloqueoValidaciones() of bloqueo.h):
//  - the working image, VSes_ImagenTrabajo(): the whole-image check copies
//    the image under test into it; the importer and the menus fill it field
//    by field and through the default setters. Rules that depend on another
//    field (NUM VERSION, CRIPTOGRAFIA, VERSION CRIPTOGRAFIA, AUTENTICACION,
//    GESTION CLAVES) read that field from the working image, and the
//    automatic adjustments write into it (CRIPTOGRAFIA 'N' clears
//    CONFIDENCIALIDAD and AUTENTICACION; VERSION CRIPTOGRAFIA 22 with
//    CRIPTOGRAFIA 'S' sets AUTENTICACION "DES"). What a program stores after
//    a successful validation is the working image, converted.
//  - the validation message, VSes_Mensaje(): block headings and the first
//    failing check's text.
//
// Field rules take the field's text (NUL-terminated, writable) and a check
// flag, and return 1 (valid) or 0. Rules marked "flag" accept without looking
// when the flag is 0. Rules with a message of their own pass it to error_cb
// (platform/perfil/perfil.h) when they refuse. Texts are ISO-8859-1.
// A field is blank when empty or all blanks. Defaults held with
// FijaTextoDefecto (chequeos.h) fill blank name, code, application and
// direction fields first.
#pragma once

#include <string>

#include "profiles/lib/imagenes.h"

// The working image and the validation message.
ImagenPerfilSesion* VSes_ImagenTrabajo();
const char* VSes_Mensaje();

int VSes_NombreSesion(char* texto, int check);         // not blank
int VSes_Aplicacion(char* texto, int check);           // flag; six digits (a defaulted blank is accepted)
int VSes_CodigoLocal(char* texto, int check);          // flag; ValidaCodigoEntidad
int VSes_CodigoRemoto(char* texto, int check);         // flag; ValidaCodigoEntidad
int VSes_NumVersion(char* texto, int check);           // 41, 50, 51, 52; blank refused only with the flag
int VSes_TipoFichero(char* texto, int check);          // 'E', 'R'
int VSes_BloqueEmision(char* texto, int check);        // a number above 0
int VSes_LongitudTampon(char* texto, int check);       // 252..9999, at least 4050 at NUM VERSION 52 or more
int VSes_ExtremoLlamante(char* texto, int check);      // 'L', 'R', 'X'
int VSes_SentidoTrafico(char* texto, int check);       // flag; 'E', 'R', 'X'
int VSes_GuardarRotaciones(char* texto, int check);    // 'L', 'N', 'R', 'S', 'X'
int VSes_Criptografia(char* texto, int check);         // 'S'; 'N' (clears CONFIDENCIALIDAD, AUTENTICACION)
// 22, 30, 40, not above NUM VERSION; 40 only at NUM VERSION 52 or more
// ("Cifrado incompatible con version inferior a 5.2"); blank refused only
// with the flag.
int VSes_VersionCriptografia(char* texto, int check);
int VSes_Confidencialidad(char* texto, int check);
// "Autenticacion DES incompatible con Quirven/GC".
int VSes_Autenticacion(char* texto, int check);
// With CRIPTOGRAFIA 'S' and version 30: a blank label is refused when
// AUTENTICACION is set; with GESTION CLAVES 'S' the label is one letter
// ("longitud de label incorrecta: con GESTION CLAVES la clave es la letra
// del subsistema de gestion de claves", for a blank one too).
int VSes_LabelClave(char* texto, int check);
// "Valor incompatible con version cifrado".
int VSes_GestionClaves(char* texto, int check);
int VSes_ServidorCliente(char* texto, int check);      // 'C', 'S'
int VSes_Compresion(char* texto, int check);           // 'L', 'N', 'S', 'V'
int VSes_TimeOut(char* texto, int check);              // 1..300, "Time-out %s rango admitido 1..%d"
int VSes_TimeOutSincronizacion(char* texto, int check);// 1..300, "Time-out sincronizacion %s rango admitido 1..%d"
int VSes_Reintentos(char* texto, int check);           // 0..2, "Numero maximo reintentos %s rango admitido 0..%d"
// The refusal of a letter other than S or N in VALIDAR IP REMOTA and PROXY
// QUIRVEN: the one wording of every door (screens, importers, file server).
inline constexpr char kMensajeValidarIp[] = "VALIDAR IP REMOTA: S o N";
inline constexpr char kMensajeProxy[] = "PROXY QUIRVEN: S o N";
// VALIDAR IP REMOTA S with no remote address: the session would admit no
// caller. The refusal of every door, and the reason the engine gives when it
// refuses a call of a session stored so by an earlier build.
inline constexpr char kMensajeValidarSinDireccion[] = "VALIDAR IP REMOTA S: falta la DIRECCION IP REMOTA";
// flag; 'S', 'N' (kMensajeProxy); 'S' needs NUM VERSION above 40
// ("Adaptador no valido para version inferior a 4.1").
int VSes_Proxy(char* texto, int check);
// VALIDAR IP REMOTA: 'S', 'N' (kMensajeValidarIp).
int VSes_ValidarIp(char* texto, int check);
// VALIDAR IP REMOTA on the TCP/IP screen, whose address lines are in the
// working image: VSes_ValidarIp, and 'S' only with a remote address
// (kMensajeValidarSinDireccion). The importers take the letter alone, as
// its address lines may follow it; the whole check says the rest.
int VSes_ValidarIpConRemota(char* texto, int check);
// A port: decimal below 65536 ("Rango: 0-65535"); a blank port is accepted.
int VSes_Puerto(char* texto, int check);
// One address line (an address or host name and its port). A listening line
// of the local profile (`escucha`) needs a port when it names an address
// ("Direccion IP sin puerto"); a port alone listens on every address of the
// host. A remote line needs an address when it names a port ("Puerto sin
// direccion IP"); an address alone only admits the partner's calls. A blank
// line is accepted.
int VSes_LineaDireccion(const char* ip, const char* puerto, int escucha);
// The first DIRECCION IP REMOTA of the working image: a session that calls
// (EXTREMO LLAMANTE 'L' or 'X') needs it ("La sesion llama (EXTREMO
// LLAMANTE %c): falta la direccion IP remota"). flag.
int VSes_DireccionRemota(char* texto, int check);
// The port of the first DIRECCION IP REMOTA of the working image: a valid
// port (VSes_Puerto), not without its address (VSes_LineaDireccion), and
// present when the session calls, since the first slot is the one called
// first ("La sesion llama (EXTREMO LLAMANTE %c): su primera IP remota no
// tiene puerto"). flag.
int VSes_PuertoLlamada(char* texto, int check);
// The network rules of a whole session image, the ones its TCP/IP screen
// applies field by field, for every program that stores a session: every
// remote and proxy line whole or blank of its port (VSes_LineaDireccion);
// VALIDAR IP REMOTA 'S' or 'N' ("VALIDAR IP REMOTA: S o N"), and 'S' only
// with a remote address (kMensajeValidarSinDireccion); PROXY QUIRVEN
// as VSes_Proxy takes it ("PROXY QUIRVEN: S o N"); a session that calls has
// a first remote address (VSes_DireccionRemota) with a port
// (VSes_PuertoLlamada); every port a number below 65536 ("Rango:
// 0-65535"). EXTREMO LLAMANTE and NUM VERSION are the image's. Empty when all pass; otherwise the reason (nothing
// goes to error_cb: the whole-image check reports it).
std::string VSes_MotivoRed(const ImagenPerfilSesion* imagen);
// NUM MAX SESIONES of the local profile: flag; blanks become zeros; a number
// of at most 500 (" Numero maximo de sesiones: %d ").
int VSes_NumMaxSesiones(char* texto, int check);
// The whole local environment image, by the rules of the local environment
// screen's fields (menus/pantallas_p.cpp): CODIGO LOCAL (VSes_CodigoLocal,
// normalised in place), NUM MAX SESIONES (VSes_NumMaxSesiones) and every
// port and listening line (VSes_Puerto, VSes_LineaDireccion); and what a
// stored profile needs besides: NOMBRE LOCAL not blank and at least one
// listening slot with a port. Every text field is first
// ended within its width. 1 when valid; otherwise the failing field's text
// goes to error_cb and the result is 0.
int VSes_ValidaLocal(ImagenPerfilLocal* imagen);
// No other session (another name) has the image's CODIGO LOCAL, CODIGO
// REMOTO and APLIC ("CODIGO LOCAL <l>, CODIGO REMOTO <r> y APLIC <a> ya son
// de la sesion <nombre>"). Null: the working image.
int VSes_IdSesionUnico(const ImagenPerfilSesion* imagen);

// Default setters; null writes into the working image.
// NUM VERSION "52", CODIGO LOCAL and NOMBRE LOCAL from the local profile
// (when it can be read), EXTREMO LLAMANTE "X", SENTIDO TRAFICO "X", LLAMADA
// AUTOMATICA "S", DESCONEXION AUTOMATICA "S", TIME OUT "030", REINTENTOS
// "2", GUARDAR ROTACIONES "N", USAR PASARELA SWIFT "N".
void VSes_DefectosNuevaSesion(ImagenPerfilSesion* imagen = nullptr);
// VALIDAR IP REMOTA and PROXY QUIRVEN 'N'.
void VSes_DefectosRed(ImagenPerfilSesion* imagen = nullptr);
// SERVIDOR/CLIENTE "C", CRC "S", COMPRESION "N", BLOQUE EMISION "050",
// LONGITUD TAMPON "4050", ASCII/EBCDIC "E", TIMEOUT SINCRONIZACION "060",
// HORA INICIO and HORA FIN "000000".
void VSes_DefectosOpciones(ImagenPerfilSesion* imagen = nullptr);
// CRIPTOGRAFIA "N", VERSION CRIPTOGRAFIA "22", CAMBIO CLAVE "N", GESTION
// CLAVES "N".
void VSes_DefectosCriptografia(ImagenPerfilSesion* imagen = nullptr);

// Whole-image check: copies `imagen` into the working image (every text
// field then ends within its width), clears the message and runs the four
// blocks (general data, options, network, cryptography), stopping at the
// first failing one; each block appends its heading, its first failing check
// appends that check's text (the network block: its network types, then
// VSes_MotivoRed's reason after a blank). 1 when valid; otherwise the message goes to
// error_cb and the result is 0. Takes BloqueoValidaciones().
int VSes_ValidaSesion(const ImagenPerfilSesion* imagen);
// The cryptography block alone over the working image as it stands (the
// menus' crypto screen): clears the message, runs the block; 1 when valid,
// else the message goes to error_cb and the result is 0.
int VSes_ValidaCriptografia();
