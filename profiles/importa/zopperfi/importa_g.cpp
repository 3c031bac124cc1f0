// Import hooks of zopperfi: presentations, remotes and applications, and
// the emission-file entries of presentations.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/perfil.h"
#include "profiles/importa/lenguaje.h"
#include "profiles/importa/respuestas.h"
#include "profiles/importa/tablas.h"
#include "profiles/importa/volcado.h"
#include "profiles/importa/zopperfi/zopperfi.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/valida_presentacion.h"

using perfiles::CampoEnBlanco;
using perfiles::PonCampo;

namespace {

// These are the ids that G_FieldHook and G_FileHook switch on. K_PRESENTACION is handled by both,
// with different work in each. Zero is a real field (K_CODIGO_REMOTO), so it cannot be used to
// mean "no field".
enum : int {
  K_CODIGO_REMOTO = 0, K_APLIC = 1, K_DESC_REMOTO = 2, K_VER_ZOP = 3, K_ASCII = 4, K_CRIPTO = 6,
  K_VERSION_CRIPTO = 7, K_CONFIDENCIALIDAD = 8, K_AUTENTICACION = 9, K_LABEL_LOCAL = 10, K_LABEL_REMOTA = 11,
  K_CONFIRMAR = 12, K_DESC_APLIC = 13, K_CRITERIO = 15, K_LONG_REG_TAMPON = 16, K_BLOQUEO = 17,
  K_CONVERSOR_EMI = 18, K_CONVERSOR_REC = 19, K_PRV_EMI = 20, K_PRV_REC = 21, K_PST_EMI = 22, K_PST_REC = 23,
  K_EXCEPCION = 24, K_INC_SESION = 25, K_NUM_SESIONES = 26, K_APLIC_QVN = 27, K_DESTINO = 28,
  K_PRESENTACION = 30, K_CODIGO_LOCAL = 31, K_NOMBRE_LOCAL = 32, K_NOMBRE_FICHERO = 33, K_LONG_REGISTRO = 34,
  K_FORMATO = 35, K_ALFABETO = 36, K_TRADUCIR = 37, K_COMPRESION = 38, K_DELIMITADOR = 39, K_DELIM_REC = 40,
  K_ORDEN = 41, K_TIPO_CARGA = 42, K_TABLA_EMI = 44, K_TABLA_REC = 45, K_TRADUCIR_REC = 46,
  K_GESTION_CLAVES = 48, K_FIRMAS = 49, K_SALVAR_COMO = 51,
};

// Bounds both the entries G_FileHook loads and the ORDEN FICHERO it accepts. The message there
// spells the limit out as 1..100, so a change here needs the text changed too.
constexpr size_t kMaxEntradas = kMaxFicherosPresentacion;

// What is known of the command being read, apart from the profile record itself, which lives in
// the validators' working record (W()). G_BeginHook replaces the whole struct, so nothing given in
// one command is seen by the next.
struct Comando {
  int operacion = 0;
  // Source of the values G_DefaultField copies for a keyword given empty. It is filled for adds
  // and changes and stays all zeros in a removal.
  RegistroPerfilG defecto{};
  // Key for the store calls of changes, removals and file entries. An add of a profile works out
  // its own name in G_CommitPerfil.
  char nombre[33] = {};
  bool presentacion_dada = false;
  // Next free slot of aplic_qvn. It starts at 0 in a change as well, so the first APLIC QVN given
  // there replaces slot 0 of the record read from the store.
  int n_aplic_qvn = 0;
  bool version_dada = false;  // VERSION CRIPTOGRAFIA given by the command
  // Emission-file entries of the command's presentation.
  std::vector<RegistroFicheroG> entradas;
  // Position counted from 0, one less than ORDEN FICHERO; -1 until SeleccionaOrden has both the
  // order and the list.
  int seleccion = -1;     // index into entradas
  unsigned long orden = 0;  // ORDEN FICHERO given (1..100), 0 none
  // The entry an add is building. Changes and removals work on `entradas` instead; Seleccionada
  // hides the difference.
  RegistroFicheroG nueva{};
  // Set once a PRESENTACION has been found in the store, so `entradas` (or `nueva` in an add) can
  // be used.
  bool fichero_presentacion = false;
  char tipo = kPerfilGPresentacion;  // TIPO PERFIL: the kind of record named
};

// One command at a time: the hooks take no context argument and meet only through this object, W()
// and the two names below.
Comando c;

// Presentations this run refused: their emission files are refused with
// them, even when the store holds a presentation of that name (an import
// run twice must not list its files twice). Keys upper-cased and trimmed,
// as the store compares them. `pendiente` is the presentation of an add
// whose command has not yet been committed.
std::set<std::string> g_rechazadas;
// Set by PRESENTACION in an add and cleared when G_CommitPerfil reaches its verdict. If it still
// holds a name when the next command begins, the add never got that far, and G_BeginHook moves the
// name to g_rechazadas. Empty means none pending.
std::string g_pendiente;

// Every insertion into g_rechazadas and every search of it must use this form. G_FileHook looks up
// a name padded to 26 columns, which would not match the unpadded one without the trimming.
std::string ClavePresentacion(const char* nombre) {
  std::string k(perfiles::CampoRecortado(nombre, std::strlen(nombre)));
  for (char& ch : k) ch = AsciiMayuscula(ch);
  return k;
}

// The validators' own working record, not a copy: the hooks fill it, the VPres_ rules check it in
// place, and whatever the rules leave in it is what gets stored.
RegistroPerfilG& W() { return *VPres_RegistroTrabajo(); }

// `campo` must be the array itself. Given a pointer, sizeof would yield the pointer's size, which
// is why the helpers below take the width as an argument.
#define PON(campo, texto) PonCampo(campo, sizeof(campo), texto)

// Uses the names `valor` and `msg` of the function it is expanded in, so it only fits inside a
// hook that has both.
#define LETRA(campo, validas, texto) HookLetra(valor, campo, sizeof(campo), validas, msg, texto)

// Right-aligned in `ancho`, blanks turned into zeros.
std::string Alineado(const char* valor, int ancho) {
  // The width must stay below 32. The precision cuts a longer value at its tail, so callers test
  // the length first.
  char b[32];
  std::snprintf(b, sizeof b, "%*.*s", ancho, ancho, valor);
  // Every blank becomes a zero, not only the padding: with width 5, "80" gives "00080" and "1 2"
  // gives "00102". Other characters pass unchanged and are left for the field's rule to judge.
  for (char* p = b; *p; ++p)
    if (*p == ' ') *p = '0';
  return b;
}

// Fields not named here stay zeroed, which is how an empty field is held. Without a local profile
// the local code and name are among them.
void G_DefectosPerfil(RegistroPerfilG* r, const Perfil_local* local) {
  std::memset(r, 0, sizeof *r);
  if (local != nullptr) {
    PON(r->codigo_local, perfiles::Campo(local->codigo_local, sizeof local->codigo_local));
    PON(r->nombre_local, perfiles::Campo(local->nombre_local, sizeof local->nombre_local));
  }
  PON(r->descripcion_remoto, std::string(16, ' '));
  PON(r->ver_zop_remota, "52");
  PON(r->ascii_ebcdic, "E");
  PON(r->criptografia, "N");
  PON(r->version_criptografia, "22");
  PON(r->gestion_claves, "N");
  PON(r->descripcion_aplic, std::string(16, ' '));
  PON(r->criterio_division, "N");
  PON(r->tipo_carga, "N");
  PON(r->inc_sesion_pres, "N");
  PON(r->num_sesiones_qvn, "01");
  PON(r->comprobar_firmas, "N");
  PON(r->delimitador_recepcion, "N");
  PON(r->traducir_recepcion, "N");
}

// Reached when a keyword comes with no value. The field goes back to the default in c.defecto, so
// in a change an empty value resets the stored one instead of keeping it. CODIGO REMOTO, APLIC and
// SALVAR COMO have no default and end in the error.
int G_DefaultField(int id, char* msg) {
  RegistroPerfilG& w = W();
  const RegistroPerfilG& d = c.defecto;
  switch (id) {
// Each D(...) expands to a complete case that copies the field over its full width and returns, so
// the entries need no break and their order does not matter.
#define D(k, f) \
  case k: std::memcpy(w.f, d.f, sizeof w.f); return CFG_HOOK_OK;
    D(K_DESC_REMOTO, descripcion_remoto) D(K_VER_ZOP, ver_zop_remota) D(K_ASCII, ascii_ebcdic)
    D(K_CRIPTO, criptografia) D(K_VERSION_CRIPTO, version_criptografia) D(K_CONFIDENCIALIDAD, confidencialidad)
    D(K_AUTENTICACION, autenticacion) D(K_LABEL_LOCAL, label_local) D(K_LABEL_REMOTA, label_remota)
    D(K_CONFIRMAR, confirmar_descargas) D(K_DESC_APLIC, descripcion_aplic) D(K_CRITERIO, criterio_division)
    D(K_PRV_EMI, prv_emision) D(K_PRV_REC, prv_recepcion) D(K_PST_EMI, pst_emision) D(K_PST_REC, pst_recepcion)
    D(K_EXCEPCION, excepcion) D(K_INC_SESION, inc_sesion_pres) D(K_NUM_SESIONES, num_sesiones_qvn)
    D(K_APLIC_QVN, aplic_qvn) D(K_DESTINO, destino_recepcion) D(K_CODIGO_LOCAL, codigo_local)
    D(K_NOMBRE_LOCAL, nombre_local) D(K_DELIM_REC, delimitador_recepcion) D(K_TIPO_CARGA, tipo_carga)
    D(K_TRADUCIR_REC, traducir_recepcion) D(K_GESTION_CLAVES, gestion_claves) D(K_FIRMAS, comprobar_firmas)
#undef D
    case K_TABLA_EMI:
    case K_TABLA_REC:
      // An empty value for either table clears both, so emptying TABLA CONVERSION RECEPCION also
      // drops an emission table given earlier in the command.
      std::memset(w.tabla_conversion_emision, 0, sizeof w.tabla_conversion_emision);
      std::memset(w.tabla_conversion_recepcion, 0, sizeof w.tabla_conversion_recepcion);
      return CFG_HOOK_OK;
    default:
      return HookError(msg, "No admite valor por defecto");
  }
}

// Brings an entity code to nine characters before checking it. A code of eight or fewer is
// right-aligned in eight columns, zero-filled and given a final 0: "1234" becomes "00001234" and
// then "000012340". A longer one within the limit is taken as written.
int Codigo(const char* nombre, char* valor, char* campo, size_t ancho, char* msg, const char* texto) {
  // Longer than its field: refused, as cut it would name another entity.
  if (const std::string m = MotivoLimite(nombre, valor, kLimiteCodigoEntidad); !m.empty())
    return HookError(msg, m.c_str());
  std::string v = valor;
  if (v.size() <= 8) {
    char b[16];
    // The 0 after the conversion is a literal character, the ninth of the code. The size test
    // above keeps the precision of 8 from cutting anything.
    std::snprintf(b, sizeof b, "%*.*s0", 8, 8, valor);
    v = b;
    for (char& ch : v)
      if (ch == ' ') ch = '0';
  }
  // The field is written before it is checked, because the rule works on the field; after a
  // refusal it holds the refused code.
  PonCampo(campo, ancho, v);
  return ValidaCodigoEntidad(campo, 1) ? CFG_HOOK_OK : HookError(msg, texto);
}

// A text field's value, refused (never cut) when longer than the field
// holds.
int Texto(const char* nombre, const std::string& valor, char* campo, size_t ancho, char* msg) {
  const std::string motivo = MotivoLimite(nombre, valor, LimiteDeAncho(ancho));
  if (!motivo.empty()) return HookError(msg, motivo.c_str());
  PonCampo(campo, ancho, valor);
  return CFG_HOOK_OK;
}
#define TEXTO(nombre, campo) Texto(nombre, valor, campo, sizeof(campo), msg)

// Stores the path of a user program unless its last component is `marcador`, the placeholder name.
// For the placeholder, `sustituto` is stored or, when that is null, the field is left as it was.
// So PRV EMISION = dir/USER_PRVEMI changes nothing, while EXCEPCION = USER_EXCEPT stores
// ./utils/U_EXCEPCION.
int ProgramaUsuario(const char* nombre, char* valor, char* campo, size_t ancho, const char* marcador,
                    const char* sustituto, char* msg) {
  const std::string v(perfiles::SinBlancos(valor));
  const std::string motivo = MotivoLimite(nombre, v, LimiteDeAncho(ancho));
  if (!motivo.empty()) return HookError(msg, motivo.c_str());
  // Only the part after the last slash is compared. Without a slash that is the whole value; with
  // a trailing slash it is empty, matches no placeholder, and the value is stored as given.
  const size_t barra = v.rfind('/');
  const std::string base = barra == std::string::npos ? v : v.substr(barra + 1);
  if (base == marcador) {
    if (sustituto != nullptr) PonCampo(campo, ancho, sustituto);
    return CFG_HOOK_OK;
  }
  PonCampo(campo, ancho, v);
  return CFG_HOOK_OK;
}

// The store's code for a record of kind `tipo`: a remote or an application
// not found is named as such.
const char* TextoCodigoDeTipo(char tipo, int rc) {
  if (rc == PERFIL_NO_EXISTE && tipo == kPerfilGRemoto) return "Remoto no dado de alta";
  if (rc == PERFIL_NO_EXISTE && tipo == kPerfilGAplicacion) return "Aplicacion no dada de alta";
  return G_TextoCodigo(rc);
}

// Handles one keyword line of a profile command. Lines that need no work are let through first,
// then a change is held to naming its record first, then empty values go to G_DefaultField; the
// switch sees what is left. `valor` is modified in place by several cases.
int G_FieldHook(int id, char* valor, char* msg, int /*perfil*/) {
  // The two converter keywords are accepted and dropped, whatever their value, so input that
  // carries them still loads.
  if (id == CFG_ID_OBSOLETO || id == CFG_ID_OPERACION || id == CFG_ID_PERFIL || id == K_CONVERSOR_EMI ||
      id == K_CONVERSOR_REC)
    return CFG_HOOK_OK;
  // In a change PRESENTACION overwrites the whole working record with the stored one, so a field
  // accepted before it would be lost. TIPO PERFIL is exempt because it decides which kind of
  // record is read.
  if (c.operacion == 'm' && !c.presentacion_dada && id != K_PRESENTACION && id != CFG_ID_TIPO_PERFIL)
    return HookError(msg, "No se ha especificado la presentacion");
  RegistroPerfilG& w = W();
  // These two skip the defaults. An empty TIPO PERFIL is refused by its own case, and a
  // PRESENTACION left blank in an add makes G_CommitPerfil build the name from the codes.
  if (valor[0] == '\0' && id != CFG_ID_TIPO_PERFIL && id != K_PRESENTACION) return G_DefaultField(id, msg);
  switch (id) {
    case CFG_ID_TIPO_PERFIL: {
      Mayusculas(valor);
      const char t = valor[0];
      // The length test has to come first: for an empty value strchr would look for the null
      // character and find the terminator of "PRA".
      if (std::strlen(valor) != 1 || std::strchr("PRA", t) == nullptr)
        return HookError(msg, "Tipo perfil incorrecto.Tipos validos: R, A y P.");
      // A change or removal reads the record of its kind when the name is
      // given: the kind comes first.
      if (c.operacion != 'a' && c.presentacion_dada && t != c.tipo)
        return HookError(msg, "TIPO PERFIL: se indica antes de PRESENTACION en una modificacion o baja");
      c.tipo = t;
      // Adding an application or a remote starts the record again from zeros, dropping the
      // presentation defaults set by G_BeginHook and any field already given. In an add, TIPO
      // PERFIL therefore has to precede the other fields.
      if (c.operacion == 'a' && t == 'A') {
        std::memset(&w, 0, sizeof w);
        // The wipe above took the version with it, so the default is put back before the
        // application's fields are prepared.
        std::memcpy(w.ver_zop_remota, c.defecto.ver_zop_remota, sizeof w.ver_zop_remota);
        VPres_LimpiaCamposAplicacion(&w);
        PON(w.codigo_remoto, "000000000");
      } else if (c.operacion == 'a' && t == 'R') {
        // A shorter set than G_DefectosPerfil: fields such as the division criterion, the load
        // type or the number of sessions stay empty in a remote's record.
        std::memset(&w, 0, sizeof w);
        PON(w.descripcion_remoto, std::string(16, ' '));
        PON(w.ver_zop_remota, "52");
        PON(w.ascii_ebcdic, "E");
        PON(w.criptografia, "N");
        PON(w.version_criptografia, "22");
        PON(w.gestion_claves, "N");
        PON(w.aplic, "000000");
      }
      // Set after the wipes, which would erase it. G_CommitPerfil takes the kind from here,
      // reading zero as a presentation.
      w.tipo = t;
      return CFG_HOOK_OK;
    }
    case K_PRESENTACION: {
      if (const std::string m = MotivoLimite("PRESENTACION", valor, kLimitePresentacion); !m.empty())
        return HookError(msg, m.c_str());
      std::snprintf(c.nombre, sizeof c.nombre, "%s", valor);
      // Only a change reads the record now, so that the following lines edit the stored values. A
      // removal needs just the name, and a missing record shows up when the commit deletes it.
      if (c.operacion == 'm') {
        RegistroPerfilG r{};
        const int rc = LeerPerfilSesionZOP(c.tipo, c.nombre, &r);
        if (rc != PERFIL_OK) return HookError(msg, TextoCodigoDeTipo(c.tipo, rc));
        w = r;
      }
      // Written after the record is read, so the record carries the name as this command spells
      // it.
      PON(w.presentacion, valor);
      c.presentacion_dada = true;
      // From here until the commit's verdict the add counts as unfinished: if a later line makes
      // the parser give it up, its emission files will be refused too.
      if (c.operacion == 'a') g_pendiente = ClavePresentacion(c.nombre);
      return CFG_HOOK_OK;
    }
    case K_CODIGO_REMOTO:
      return Codigo("CODIGO REMOTO", valor, w.codigo_remoto, sizeof w.codigo_remoto, msg, "Codigo remoto incorrecto");
    case K_CODIGO_LOCAL:
      return Codigo("CODIGO LOCAL", valor, w.codigo_local, sizeof w.codigo_local, msg, "Codigo local incorrecto");
    case K_APLIC:
      Mayusculas(valor);
      if (std::strlen(valor) != 6 || !perfiles::SoloDigitos(valor))
        return HookError(msg, "Codigo de la aplicacion incorrecta");
      PON(w.aplic, valor);
      return CFG_HOOK_OK;
    case K_NOMBRE_LOCAL: return TEXTO("NOMBRE LOCAL", w.nombre_local);
    case K_DESC_REMOTO: return TEXTO("DESCRIPCION REMOTO", w.descripcion_remoto);
    case K_DESC_APLIC: return TEXTO("DESCRIPCION APLIC", w.descripcion_aplic);
    // The dots are removed first, so 5.1 is checked and stored as "51". Anything whose number is
    // 40 or less is stored as "41": 3.2 becomes 32 and then "41", and text that does not start
    // with a digit counts as 0.
    case K_VER_ZOP: {
      QuitaCaracter(valor, '.');
      if (std::strlen(valor) >= sizeof w.ver_zop_remota) return HookError(msg, "Versiones validas : 4.1, 5.0, 5.1 y 5.2");
      if (std::atoi(valor) > 40) {
        PON(w.ver_zop_remota, valor);
        return VPres_VersionRemota(w.ver_zop_remota, 1) ? CFG_HOOK_OK
                                                        : HookErrorRegla(msg, "Versiones validas : 4.1, 5.0, 5.1 y 5.2");
      }
      PON(w.ver_zop_remota, "41");
      return CFG_HOOK_OK;
    }
    case K_ASCII: return LETRA(w.ascii_ebcdic, "AE", "Alfabeto remoto. Opciones validas : A y E ");
    case K_CRIPTO: return LETRA(w.criptografia, "SN", "Cifrado remoto. Opciones validas : S y N ");
    case K_VERSION_CRIPTO:
      QuitaCaracter(valor, '.');
      if (std::strcmp(valor, "22") == 0 || std::strcmp(valor, "30") == 0 || std::strcmp(valor, "40") == 0) {
        PON(w.version_criptografia, valor);
        // Tells the commit of an add to keep this version even when the profile is not ciphered.
        c.version_dada = true;
        return CFG_HOOK_OK;
      }
      // An unknown version is an error only when the record already says that ciphering is on.
      // Otherwise the default is taken and version_dada stays false, so the add of an unciphered
      // profile still clears the field.
      if (w.criptografia[0] == 'S') return HookError(msg, "Version criptografia. Opciones validas : 22 y 30");
      std::memcpy(w.version_criptografia, c.defecto.version_criptografia, sizeof w.version_criptografia);
      return CFG_HOOK_OK;
    case K_CONFIDENCIALIDAD:
      Mayusculas(valor);
      if (!AlgoritmoConfidencialidad(valor)) return HookError(msg, "Confidencialidad. Algoritmo invalido");
      PON(w.confidencialidad, valor);
      return CFG_HOOK_OK;
    case K_AUTENTICACION:
      Mayusculas(valor);
      // PKI is not stored as a value: authentication is emptied and ciphering turned off, and the
      // answer is a warning instead of the error other unknown values get.
      if (std::strcmp(valor, "PKI") == 0) {
        std::memset(w.autenticacion, 0, sizeof w.autenticacion);
        PON(w.criptografia, "N");
        return HookAviso(msg, "Autenticacion. Opciones validas : DES y RSA");
      }
      if (std::strcmp(valor, "DES") != 0 && std::strcmp(valor, "RSA") != 0)
        return HookError(msg, "Autenticacion. Opciones validas : DES y RSA");
      PON(w.autenticacion, valor);
      return CFG_HOOK_OK;
    case K_LABEL_LOCAL: return TEXTO("LABEL LOCAL", w.label_local);
    case K_LABEL_REMOTA: return TEXTO("LABEL REMOTA", w.label_remota);
    case K_GESTION_CLAVES:
      Mayusculas(valor);
      if (std::strlen(valor) != 1) return HookError(msg, "Gestion de claves. Opciones validas : S y N");
      PON(w.gestion_claves, valor);
      return VPres_GestionClaves(w.gestion_claves, 1) ? CFG_HOOK_OK
                                                      : HookErrorRegla(msg, "Gestion de claves. Opciones validas : S y N");
    case K_CONFIRMAR: return LETRA(w.confirmar_descargas, "SN", "Confirmar descarga. Opciones validas : S y N");
    case K_INC_SESION:
      return LETRA(w.inc_sesion_pres, "SN", "Incrementar sesion de presentacion.Opciones validas : S y N");
    case K_FIRMAS: return LETRA(w.comprobar_firmas, "SN", "Comprobar firmas. Opciones validas : S y N");
    case K_CRITERIO:
      Mayusculas(valor);
      // S is accepted as another way to write N, so only F, N and V reach the record.
      if (std::strcmp(valor, "S") == 0) valor[0] = 'N';
      return LETRA(w.criterio_division, "FNV", "Criterio de division. Opciones validas : V, F y N");
    case K_TIPO_CARGA: return LETRA(w.tipo_carga, "ABN", "Tipo de carga. Opciones validas : N y A");
    case K_DELIM_REC: return LETRA(w.delimitador_recepcion, "DNU", "Delimitadores validos: D, U, N");
    case K_TRADUCIR_REC: return LETRA(w.traducir_recepcion, "AEN", "Alfabetos validos: A, E, N");
    case K_NUM_SESIONES: {
      // With a remote version of "12" the number is ignored and the field stays as it was.
      // K_VER_ZOP never writes that value itself, so look for it in records read by a change.
      if (std::strcmp(perfiles::Campo(w.ver_zop_remota, sizeof w.ver_zop_remota).data(), "12") == 0)
        return CFG_HOOK_OK;
      // Tested before Alineado, which would cut 123 to "12" and let it pass. A single digit is
      // padded: 5 is stored as "05".
      if (std::strlen(valor) > 2) return HookError(msg, "Numero de Sesiones QUIrven/P. Rango 1:20");
      PON(w.num_sesiones_qvn, Alineado(valor, 2));
      return VPres_NumSesiones(w.num_sesiones_qvn, 1) ? CFG_HOOK_OK
                                                      : HookError(msg, "Numero de Sesiones QUIrven/P. Rango 1:20");
    }
    // May be given several times; each accepted line fills the next slot. The local and remote
    // codes must come first because the session is looked up by both codes together with this one.
    case K_APLIC_QVN: {
      Mayusculas(valor);
      if (CampoEnBlanco(w.codigo_remoto, sizeof w.codigo_remoto))
        return HookError(msg, "Es necesario especificar antes el codigo remoto");
      if (CampoEnBlanco(w.codigo_local, sizeof w.codigo_local))
        return HookError(msg, "Es necesario especificar antes el codigo local");
      if (const std::string m = MotivoLimite("APLIC QVN", valor, kLimiteAplic); !m.empty())
        return HookError(msg, m.c_str());
      char aplic[7];
      PON(aplic, valor);
      const std::string local(perfiles::CampoRecortado(w.codigo_local, sizeof w.codigo_local));
      const std::string remoto(perfiles::CampoRecortado(w.codigo_remoto, sizeof w.codigo_remoto));
      if (std::strlen(valor) >= sizeof aplic ||
          CodesToSesion(nullptr, local.c_str(), remoto.c_str(), aplic, nullptr) != PERFIL_OK)
        return HookError(msg, "La sesion QUIrven no esta dada de alta");
      // The limit is the number of sessions known at this point. An added presentation starts with
      // "01", so without an earlier NUM SESIONES line the second APLIC QVN gets the warning and is
      // not stored.
      const int maximo = std::atoi(perfiles::Campo(w.num_sesiones_qvn, sizeof w.num_sesiones_qvn).data());
      if (c.n_aplic_qvn >= kMaxAplicQvn || c.n_aplic_qvn >= maximo)
        return HookAviso(msg, "No se pueden definir mas de 20 sesiones de QUIRVEN");
      PON(w.aplic_qvn[c.n_aplic_qvn++], aplic);
      return CFG_HOOK_OK;
    }
    case K_PRV_EMI:
      return ProgramaUsuario("PRV EMISION", valor, w.prv_emision, sizeof w.prv_emision, "USER_PRVEMI", nullptr, msg);
    case K_PRV_REC:
      return ProgramaUsuario("PRV RECEPCION", valor, w.prv_recepcion, sizeof w.prv_recepcion, "USER_PRVREC", nullptr,
                             msg);
    case K_PST_EMI:
      return ProgramaUsuario("PST EMISION", valor, w.pst_emision, sizeof w.pst_emision, "USER_PSTEMI", nullptr, msg);
    case K_PST_REC:
      return ProgramaUsuario("PST RECEPCION", valor, w.pst_recepcion, sizeof w.pst_recepcion, "USER_PSTREC", nullptr,
                             msg);
    case K_EXCEPCION:
      return ProgramaUsuario("EXCEPCION", valor, w.excepcion, sizeof w.excepcion, "USER_EXCEPT", "./utils/U_EXCEPCION",
                             msg);
    case K_DESTINO: {
      const int rc = TEXTO("DESTINO RECEPCION", w.destino_recepcion);
      // One return serves two outcomes: the text error as it came, or CFG_HOOK_OK when the rule
      // accepts the destination.
      if (rc != CFG_HOOK_OK || VPres_DestinoRecepcion(w.destino_recepcion, 1)) return rc;
      return HookErrorRegla(msg, "DESTINO RECEPCION no valido");
    }
    case K_TABLA_EMI: return TEXTO("TABLA CONVERSION EMISION", w.tabla_conversion_emision);
    case K_TABLA_REC: return TEXTO("TABLA CONVERSION RECEPCION", w.tabla_conversion_recepcion);
    case K_SALVAR_COMO: return TEXTO("SALVAR COMO", w.salvar_como);
    case K_LONG_REG_TAMPON:
    case K_BLOQUEO: return HookAviso(msg, "Campo no usado en esta version");
    default: return HookError(msg, "Campo no reconocido");
  }
}

int ErrorLibreria(char* msg, int rc) { return HookError(msg, G_TextoCodigo(rc)); }

// The checks of a remote profile's own fields: on its add the code is a new
// one; on a change it stays the record's name.
bool RemotoValido(RegistroPerfilG& w, bool alta) {
  return VPres_VersionRemota(w.ver_zop_remota, 1) && VPres_VersionCriptografia(w.version_criptografia, 1) &&
         (!alta || VPres_CodigoRemoto(w.codigo_remoto, 1)) && ValidaAlfabeto(w.ascii_ebcdic, 1) &&
         VPres_Criptografia(w.criptografia, 1);
}

// A remote is named by its code and an application by its APLIC: a change
// that gives another one would store the record under a name it does not
// hold. The reason, or empty.
std::string MotivoNombreCambiado(char tipo, const RegistroPerfilG& w, const char* nombre) {
  // Compares in the store's terms, trimmed and upper-cased, so a different spelling of the same
  // name is not taken for a change of name.
  const auto igual = [&](const char* campo, size_t ancho) {
    std::string a(perfiles::CampoRecortado(campo, ancho)), b(perfiles::CampoRecortado(nombre, std::strlen(nombre)));
    for (char& ch : a) ch = AsciiMayuscula(ch);
    for (char& ch : b) ch = AsciiMayuscula(ch);
    return a == b;
  };
  if (tipo == kPerfilGRemoto && !igual(w.codigo_remoto, sizeof w.codigo_remoto))
    return std::string("CODIGO REMOTO: es el nombre del perfil remoto ") + nombre + "; no cambia con OPERACION = M";
  if (tipo == kPerfilGAplicacion && !igual(w.aplic, sizeof w.aplic))
    return std::string("APLIC: es el nombre del perfil de aplicacion ") + nombre + "; no cambia con OPERACION = M";
  return std::string();
}

// Ends a profile command by applying what the field hooks left in W() and `c`. A removal takes the
// emission files and then the profile, a change rewrites the record under c.nombre, and an add
// settles the name, validates and stores. Refused presentation adds are noted in g_rechazadas for
// G_FileHook to consult.
int G_CommitPerfil(char* msg) {
  RegistroPerfilG& w = W();
  const char tipo = w.tipo == 0 ? kPerfilGPresentacion : w.tipo;
  switch (c.operacion) {
    case 'b': {
      if (!c.presentacion_dada) return HookError(msg, "Ha de especificar la presentacion");
      // Only a presentation has emission files.
      std::vector<unsigned long> numeros;
      RegistroFicheroG f{};
      // There is no step in the loop because LeerFicheroZOP moves `n` on itself. The numbers are
      // collected before anything is deleted, so the reading never runs over entries that are
      // being removed.
      for (unsigned long n = 0; tipo == kPerfilGPresentacion && LeerFicheroZOP(c.nombre, &n, &f) == PERFIL_OK;)
        numeros.push_back(std::strtoul(f.orden_fichero, nullptr, 10));
      std::string aviso;
      for (auto it = numeros.rbegin(); it != numeros.rend(); ++it) {
        // A failure does not stop the removal: the remaining files and the profile are still
        // tried, and the last failure is reported as a warning if the profile goes.
        const int rc = BorrarFicheroZOP(*it, c.nombre);
        if (rc != PERFIL_OK) {
          char b[80];
          std::snprintf(b, sizeof b, "No se ha podido borrar el fichero de emision (%d)", rc);
          aviso = b;
        }
      }
      if (const int rc = BorrarPerfilSesionZOP(tipo, c.nombre); rc != PERFIL_OK)
        return HookError(msg, rc == PERFIL_NO_EXISTE ? TextoCodigoDeTipo(tipo, rc) : "Error borrando presentacion");
      return aviso.empty() ? CFG_HOOK_OK : HookAviso(msg, aviso.c_str());
    }
    case 'm': {
      // Checked before the rules run, while the record still holds the codes as the command left
      // them.
      if (const std::string m = MotivoNombreCambiado(tipo, w, c.nombre); !m.empty()) return HookError(msg, m.c_str());
      // A change to an application has no rules of its own here beyond those each field passed
      // when it was read.
      const bool valido = tipo == kPerfilGPresentacion ? VPres_ValidaPresentacion(&w) == 1
                          : tipo == kPerfilGRemoto     ? RemotoValido(w, false)
                                                       : true;
      if (!valido) return HookErrorRegla(msg, "Presentacion no valida");
      const int rc = ModificarPerfilSesionZOP(tipo, c.nombre, &w);
      return rc == PERFIL_OK ? CFG_HOOK_OK : HookError(msg, TextoCodigoDeTipo(tipo, rc));
    }
    case 'a': {
      char nombre[40];
      // An add without TIPO PERFIL still has zero here, and the stored record must carry its kind.
      w.tipo = tipo;
      // An unciphered profile holds no version unless the command gives
      // one: a dump of one without it reads back the same.
      if (!c.version_dada && w.criptografia[0] != 'S')
        std::memset(w.version_criptografia, 0, sizeof w.version_criptografia);
      // The name under which the record is stored. A remote uses its nine-character code and an
      // application its APLIC, whatever PRESENTACION said; a presentation uses the name given or,
      // failing that, one made from its codes.
      if (tipo == kPerfilGRemoto) {
        std::snprintf(nombre, sizeof nombre, "%9.9s", w.codigo_remoto);
      } else if (tipo == kPerfilGAplicacion) {
        std::snprintf(nombre, sizeof nombre, "%s", w.aplic);
      } else if (CampoEnBlanco(w.presentacion, sizeof w.presentacion)) {
        // Code and application joined: "000012340" with "123456" gives "000012340123456".
        std::snprintf(nombre, sizeof nombre, "%9.9s%6.6s", w.codigo_remoto, w.aplic);
      } else {
        std::snprintf(nombre, sizeof nombre, "%s", std::string(perfiles::CampoRecortado(w.presentacion, sizeof w.presentacion)).c_str());
      }
      // Puts the derived name into the record too, so that record and key agree before the rules
      // see them.
      PON(w.presentacion, nombre);
      bool valido = true;
      if (tipo == kPerfilGPresentacion) {
        valido = VPres_ValidaPresentacion(&w) == 1;
        // The name the rules leave: one they refuse is the stored name it
        // spells, which the store then finds (none is stored beside it).
        if (valido) {
          std::snprintf(nombre, sizeof nombre, "%s",
                        std::string(perfiles::CampoRecortado(w.presentacion, sizeof w.presentacion)).c_str());
        }
      } else if (tipo == kPerfilGRemoto) {
        valido = RemotoValido(w, true);
      }
      if (!valido) {
        // Recorded under the derived name, since a presentation named from its codes was never in
        // g_pendiente.
        if (tipo == kPerfilGPresentacion) g_rechazadas.insert(ClavePresentacion(nombre));
        g_pendiente.clear();
        return HookErrorRegla(msg, "Presentacion no valida");
      }
      if (std::strcmp(w.aplic, "DIREZE") == 0) {
        PON(w.pst_emision, "./utils/PSTEMIGC");
        PON(w.pst_recepcion, "./utils/PSTRECGC");
      }
      g_pendiente.clear();
      // True while no command has run and no update or syntax error has been counted. It has to be
      // taken before the store call. A duplicate found later in the run is reported like any other
      // error.
      const bool primero = Cfg_ComandosEjecutados() == 0 && Cfg_ErroresActualizacion() == 0 && Cfg_ErroresSintaxis() == 0;
      const int rc = AnadirPerfilSesionZOP(tipo, nombre, &w);
      if (rc == PERFIL_OK) return CFG_HOOK_OK;
      // Covers every store failure, an existing presentation included, so the file commands that
      // follow cannot add entries to the one already stored.
      if (tipo == kPerfilGPresentacion) g_rechazadas.insert(ClavePresentacion(nombre));
      // A store that already holds the first record has had this input
      // read into it: the run stops there, as the protocol edition's does.
      if (rc == PERFIL_EXISTE && primero) Cfg_DetenerSiFalla();
      return ErrorLibreria(msg, rc);
    }
    default:
      return HookError(msg, "Ha de especificar alguna funcion a realizar");
  }
}

// ---- Emission-file entries ----

RegistroFicheroG* Seleccionada() {
  // Gives the entry the current command works on: the new one in an add, the chosen copy from
  // `entradas` otherwise. Null means a line that must come first is missing, and the callers turn
  // that into their message. The pointer lasts only until `entradas` is loaded again.
  if (c.operacion == 'a') return c.fichero_presentacion ? &c.nueva : nullptr;
  if (c.seleccion < 0 || static_cast<size_t>(c.seleccion) >= c.entradas.size()) return nullptr;
  return &c.entradas[c.seleccion];
}

// Called from both PRESENTACION and ORDEN FICHERO, so the two may come in either order: the first
// call finds one half missing and returns OK, the second makes the choice. With three entries,
// order 3 selects index 2 and order 4 is refused with the range 1..3.
int SeleccionaOrden(char* msg) {
  if (c.orden == 0 || !c.fichero_presentacion) return CFG_HOOK_OK;
  if (c.orden > c.entradas.size()) {
    std::snprintf(msg, CFG_TAM_MENSAJE, "Orden erroneo. Rango valido: 1..%d", static_cast<int>(c.entradas.size()));
    return CFG_HOOK_ERROR;
  }
  c.seleccion = static_cast<int>(c.orden) - 1;
  return CFG_HOOK_OK;
}

// Handles one keyword line of an emission-file command. PRESENTACION loads the owner and its
// entries, ORDEN FICHERO picks one, and every other line edits the entry Seleccionada returns.
// Unlike in G_FieldHook, an empty value only brings a warning and leaves the field alone.
int G_FileHook(int id, char* valor, char* msg, int /*perfil*/) {
  if (id == CFG_ID_OPERACION || id == CFG_ID_PERFIL) return CFG_HOOK_OK;
  if (valor[0] == '\0') return HookAviso(msg, "No se da valor. Se deja el valor por defecto");
  if (id == K_PRESENTACION) {
    char nombre[27];
    // Padded and cut to 26 columns and then upper-cased: "abc" becomes "ABC" followed by 23
    // blanks. The length limit below is tested on the original value, as this copy can never
    // exceed it.
    std::snprintf(nombre, sizeof nombre, "%-26.26s", valor);
    Mayusculas(nombre);
    RegistroPerfilG r{};
    if (const std::string m = MotivoLimite("PRESENTACION", valor, kLimitePresentacion); !m.empty())
      return HookError(msg, m.c_str());
    // The real cause: a presentation this run refused keeps its files out
    // even when the store holds one of that name.
    if (g_rechazadas.count(ClavePresentacion(nombre)) != 0)
      return HookError(msg, "Fichero de una presentacion rechazada en esta ejecucion (no se anade a la guardada)");
    if (LeerPerfilSesionZOP('P', nombre, &r) != PERFIL_OK)
      return HookError(msg, "Fichero asociado a una presentacion no existente");
    // Makes the owning presentation the validators' working record, so a rule that looks there
    // while checking an entry finds its owner.
    W() = r;
    std::snprintf(c.nombre, sizeof c.nombre, "%s", nombre);
    c.entradas.clear();
    RegistroFicheroG f{};
    // LeerFicheroZOP moves `n` on from 0, and the list keeps the order in which it returns the
    // entries. ORDEN FICHERO counts positions in this list.
    for (unsigned long n = 0; c.entradas.size() < kMaxEntradas && LeerFicheroZOP(nombre, &n, &f) == PERFIL_OK;)
      c.entradas.push_back(f);
    c.fichero_presentacion = true;
    if (c.operacion == 'a') {
      // A PRESENTACION line starts the new entry afresh, so fields given before it in an add would
      // not survive; Seleccionada refuses them until then.
      std::memset(&c.nueva, 0, sizeof c.nueva);
      VPres_DefectosFichero(&c.nueva);
      c.nueva.tipo = kFicheroGTipo;
      PON(c.nueva.presentacion, nombre);
      return CFG_HOOK_OK;
    }
    if (c.entradas.empty()) return HookError(msg, "Presentacion sin ficheros de emision");
    return SeleccionaOrden(msg);
  }
  if (id == K_ORDEN) {
    // An add does not choose a position: the line is accepted and ignored, and the commit sends
    // the order as zeros.
    if (c.operacion == 'a') return CFG_HOOK_OK;
    char* fin = nullptr;
    const unsigned long v = std::strtoul(valor, &fin, 10);
    // The whole value must be a number: "12x" stops at the x and is refused. A negative one is
    // refused as well, since strtoul wraps "-1" to a huge value above the limit.
    if (fin == valor || *fin != '\0' || v < 1 || v > kMaxEntradas)
      return HookError(msg, "Orden fichero. Rango valido: 1..100");
    c.orden = v;
    return SeleccionaOrden(msg);
  }
  RegistroFicheroG* f = Seleccionada();
  if (f == nullptr)
    return HookError(msg, c.operacion == 'a' ? "Especificar antes PRESENTACION" : "Especificar antes PRESENTACION y ORDEN FICHERO");
  switch (id) {
    case K_NOMBRE_FICHERO: {
      const std::time_t t = std::time(nullptr);
      std::tm hoy{};
      localtime_r(&t, &hoy);
      // ConFechas is given today's local date, and the width test applies to the name it returns,
      // which may differ in length from the one typed. That resulting name is what the entry
      // keeps.
      const std::string n = ConFechas(valor, hoy);
      return Texto("NOMBRE FICHERO", n, f->nombre_fichero, sizeof f->nombre_fichero, msg);
    }
    case K_LONG_REGISTRO:
      // The length goes first because Alineado would cut a sixth digit. 80 is stored as "00080".
      if (std::strlen(valor) > 5) return HookError(msg, "Rango 1:99999");
      PON(f->longitud_registro, Alineado(valor, 5));
      // The rule receives only the length, so the entry is placed in the validators' table to let
      // it see the other fields.
      VPres_TablaFicheros()[0] = *f;
      return VPres_LongitudRegistro(f->longitud_registro, 1) ? CFG_HOOK_OK : HookErrorRegla(msg, "Rango 1:99999");
    case K_FORMATO:
      Mayusculas(valor);
      // T is accepted as another way to write V, and the entry stores V.
      if (std::strcmp(valor, "T") == 0) valor[0] = 'V';
      return HookLetra(valor, f->formato, sizeof f->formato, "BFHV", msg,
                   "Formato fichero de aplicacion. \t\t\t Opciones validas : F, V, H y B");
    case K_ALFABETO:
      return HookLetra(valor, f->alfabeto, sizeof f->alfabeto, "AEN", msg, "Alfabeto fichero: Opciones validas :  A, E y N");
    case K_TRADUCIR:
      return HookLetra(valor, f->traducir, sizeof f->traducir, "SN", msg, "Traduccion ASCII->EBCDIC. Opciones validas : S y N");
    case K_COMPRESION:
      Mayusculas(valor);
      if (std::strlen(valor) != 1) return HookError(msg, "Compresion: Opciones validas :  F y N");
      PON(f->compresion, valor);
      return VPres_CompresionFichero(f->compresion, 1) ? CFG_HOOK_OK
                                                       : HookErrorRegla(msg, "Compresion: Opciones validas :  F y N");
    case K_DELIMITADOR:
      return HookLetra(valor, f->delimitador, sizeof f->delimitador, "DNU", msg, "Delimitadores validos: D, U, N");
    default:
      return HookAviso(msg, "Campo no reconocido");
  }
}

// The entry alone in the validators' table, so the rules over "every used
// entry" look at it.
void SoloEnTabla(const RegistroFicheroG& f) {
  RegistroFicheroG* t = VPres_TablaFicheros();
  // All slots are cleared, not just the first, so that entries left from earlier checks do not
  // take part in the rules.
  std::memset(t, 0, sizeof(RegistroFicheroG) * kSlotsFicheros);
  t[0] = f;
}

// Ends an emission-file command. The hooks have only edited a copy in memory (`nueva` or an
// element of `entradas`), so the store is untouched until the call made here, and an error before
// it leaves the stored entry as it was.
int G_CommitFichero(char* msg) {
  RegistroFicheroG* f = Seleccionada();
  if (f == nullptr) return HookError(msg, c.fichero_presentacion ? "Fichero no encontrado (ORDEN)" : "Ha de especificar PRESENTACION");
  if (CampoEnBlanco(f->presentacion, sizeof f->presentacion)) return HookError(msg, "Ha de especificar PRESENTACION");
  switch (c.operacion) {
    case 'b': {
      if (c.orden == 0) return HookError(msg, "ORDEN FICHERO erroneo");
      // The store is addressed by the number held in the entry, not by the ORDEN FICHERO typed. If
      // the list held entries numbered 1 and 4, order 2 would remove number 4.
      const unsigned long numero = std::strtoul(f->orden_fichero, nullptr, 10);
      if (BorrarFicheroZOP(numero, c.nombre) != PERFIL_OK) {
        std::snprintf(msg, CFG_TAM_MENSAJE, "Error al borrar fichero (%d)", c.seleccion + 1);
        return CFG_HOOK_ERROR;
      }
      return CFG_HOOK_OK;
    }
    case 'm': {
      if (c.orden == 0) return HookError(msg, "ORDEN FICHERO erroneo");
      if (!VPres_ValidaFichero(f)) return HookErrorRegla(msg, "Error al modificar el fichero");
      const unsigned long numero = std::strtoul(f->orden_fichero, nullptr, 10);
      const int rc = ModificarFicheroZOP(c.nombre, numero, f);
      // A repeated file gets its own explanation, which is given this entry's number; the add
      // passes 0 because its entry has none yet.
      if (rc == PERFIL_REPETIDO) return HookError(msg, MotivoFicheroRepetido(c.nombre, *f, numero).c_str());
      return rc == PERFIL_OK ? CFG_HOOK_OK : HookError(msg, "Error al modificar el fichero");
    }
    case 'a': {
      PON(f->orden_fichero, "000000000000");
      if (CampoEnBlanco(f->nombre_fichero, sizeof f->nombre_fichero)) return HookError(msg, "Ha de especificar NOMBRE FICHERO");
      // A binary entry takes no alphabet, translation nor delimiter: the
      // format's rule clears them before the entry's own check.
      SoloEnTabla(*f);
      // These rules receive a single field and make their changes in the table, so the entry has
      // to be in slot 0 before they run.
      if (!VPres_OrigenEmision(f->nombre_fichero, 1) || !VPres_FormatoFichero(f->formato, 1))
        return HookErrorRegla(msg, "Error al anadir fichero");
      *f = VPres_TablaFicheros()[0];
      if (!VPres_ValidaFichero(f)) return HookErrorRegla(msg, "Error al anadir fichero");
      // Set again because the entry has been replaced from the table and passed through the rules
      // since the first time.
      PON(f->orden_fichero, "000000000000");
      const int rc = AnadirFicheroZOP(c.nombre, f);
      if (rc == PERFIL_REPETIDO) return HookError(msg, MotivoFicheroRepetido(c.nombre, *f, 0).c_str());
      return rc == PERFIL_OK ? CFG_HOOK_OK : HookError(msg, "Error al anadir fichero");
    }
    default:
      return HookError(msg, "Ha de especificar alguna funcion a realizar");
  }
}

int G_LookupFichero(const char* keyword) { return TablaFileG().Buscar(keyword); }

// Prepares each command: settles the fate of the previous add, clears `c` and the working record,
// and installs the keyword table and the hooks for the kind of profile. The pending name must be
// dealt with first, before this command can set its own.
void G_BeginHook(int operacion, int perfil) {
  // A presentation add abandoned at one of its lines was refused too.
  if (!g_pendiente.empty()) g_rechazadas.insert(g_pendiente);
  g_pendiente.clear();
  set_ferror(Cfg_FormatMessage);
  SetQuirvenBD(1);
  c = Comando{};
  c.operacion = operacion;
  // A change or removal starts from this empty record; only an add gets defaults over it.
  std::memset(&W(), 0, sizeof(RegistroPerfilG));
  if (perfil == CFG_PERFIL_FICHERO) {
    ITbl_Set(ITBL_FILE_G);
    Cfg_SetHooks(G_LookupFichero, G_CommitFichero, G_FileHook);
  } else if (perfil == CFG_PERFIL_ZOP) {
    Perfil_local local{};
    // Failing to read the local profile is not an error: the add then starts with the local code
    // and name empty.
    const bool hay_local = LeerPerfilLocal(&local) == PERFIL_OK;
    if (operacion == 'a') G_DefectosPerfil(&W(), hay_local ? &local : nullptr);
    // Built without the local profile, so CODIGO LOCAL or NOMBRE LOCAL given empty clears the
    // value an add took from it.
    if (operacion != 'b') G_DefectosPerfil(&c.defecto, nullptr);
    ITbl_Set(ITBL_PERFIL_G);
    Cfg_SetHooks(G_LookupPerfil, G_CommitPerfil, G_FieldHook);
  }
}

}  // namespace

int G_LookupPerfil(const char* keyword) { return TablaPerfilG().Buscar(keyword); }

// Only the begin hook is installed here; it sets the other three for each command. This must run
// before the first command is read.
void G_InstalaHooks() { Cfg_SetBeginHook(G_BeginHook); }

// Never returns null, and the texts are literals that need no freeing. They speak of
// presentations, so for a missing remote or application TextoCodigoDeTipo answers before coming
// here.
const char* G_TextoCodigo(int codigo) {
  switch (codigo) {
    case PERFIL_NO_EXISTE: return "Presentacion no dada de alta";
    case PERFIL_EXISTE: return "Presentacion ya dada de alta";
    case PERFIL_VERIFICAR: return "Presentacion no valida";
    case PERFIL_SERVIDOR: return "Servidor de ficheros no arrancado";
    case PERFIL_ABRIR: return "Error al abrir fichero de perfiles";
    case PERFIL_ESCRIBIR: return "Error al escribir en fichero de perfiles";
    case PERFIL_LEER: return "Error al leer fichero de perfiles";
    case PERFIL_CERRAR: return "Error al cerrar fichero de perfiles";
    case PERFIL_REPETIDO: return "Fichero ya en la presentacion";
    default: return "Error desconocido";
  }
}
