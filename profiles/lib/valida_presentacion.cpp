// Presentation-profile rules over the management record.
#include "profiles/lib/valida_presentacion.h"

#include <strings.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/misc/ruta_tecleada.h"
#include "common/misc/texto_tecleado.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/nombre_tecleado.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/bloqueo.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/consultas.h"
#include "profiles/lib/reglas.h"

using perfiles::Campo;
using perfiles::CampoRecortado;
using perfiles::LetraEn;
using perfiles::PonCampo;
using perfiles::SinBlancos;
using perfiles::TextoDigitos;
using perfiles::TextoIgual;
using perfiles::TextoNumero;

namespace {

// Several field rules read and adjust this record without locking, so a caller that runs one on
// its own while other threads validate must hold BloqueoValidaciones(). The whole-record checks
// hold it around all their rules.
RegistroPerfilG g_reg;
RegistroFicheroG g_ficheros[kSlotsFicheros];
// Atomic because it is set and read without the lock.
std::atomic<void (*)()> g_hook{nullptr};

RegistroPerfilG& Trabajo() { return g_reg; }

// The width comes from sizeof, so `campo` must be a real array member; a char pointer would give
// the size of the pointer instead of the field.
#define PON(campo, texto) PonCampo(campo, sizeof(campo), texto)

// Versions are compared as whole numbers without the point: 5.2 is held as 52, so "above 50" means
// 5.1 or 5.2.
long VerRemota() { return perfiles::NumeroOCero(Trabajo().ver_zop_remota); }
long VersionCripto() { return perfiles::NumeroOCero(Trabajo().version_criptografia); }
// CriptoSi and CriptoNo are not opposites: with a blank field both are false, and a rule that
// tests one of them behaves differently from a rule that tests the other.
bool CriptoSi() { return Trabajo().criptografia[0] == 'S'; }
bool CriptoNo() { return Trabajo().criptografia[0] == 'N'; }
bool GestionClavesSi() { return Trabajo().gestion_claves[0] == 'S'; }

bool Usado(const RegistroFicheroG& f) { return f.nombre_fichero[0] != ' ' && f.nombre_fichero[0] != '\0'; }

// True when every used entry satisfying `si` also satisfies `entonces`.
template <typename Si, typename Entonces>
bool TodasLasEntradas(Si si, Entonces entonces) {
  // Only the table is examined, not the text being validated. Free slots are skipped, so an empty
  // table satisfies every condition. An entry being edited has to be in its slot already for its
  // new value to count.
  for (const RegistroFicheroG& f : g_ficheros)
    if (Usado(f) && si(f) && !entonces(f)) return false;
  return true;
}

constexpr char kMotivoSinAplic[] =
    "APLIC: la presentacion necesita su aplicacion (6 cifras); sin ella la carga no la puede usar";

// The message travels as an argument of "%s", so a '%' inside a name or path is printed and not
// taken as a format. The fixed 0 lets a rule refuse and report in one return statement.
int Rehusa(const char* mensaje) {
  error_cb("%s", mensaje);
  return 0;
}

// Fields the rules read as text; each ends within its width before a check.
constexpr perfiles::CampoTexto kCamposTexto[] = {
#define C(f) {offsetof(RegistroPerfilG, f), sizeof(RegistroPerfilG::f)}
    C(presentacion), C(codigo_local), C(codigo_remoto), C(aplic), C(ver_zop_remota), C(ascii_ebcdic),
    C(gestion_claves), C(confirmar_descargas), C(criptografia), C(version_criptografia), C(confidencialidad),
    C(autenticacion), C(label_local), C(label_remota), C(criterio_division), C(tipo_carga), C(inc_sesion_pres),
    C(num_sesiones_qvn), C(aplic_qvn[0]), C(aplic_qvn[1]), C(aplic_qvn[2]), C(aplic_qvn[3]), C(aplic_qvn[4]),
    C(aplic_qvn[5]), C(aplic_qvn[6]), C(aplic_qvn[7]), C(aplic_qvn[8]), C(aplic_qvn[9]), C(aplic_qvn[10]),
    C(aplic_qvn[11]), C(aplic_qvn[12]), C(aplic_qvn[13]), C(aplic_qvn[14]), C(aplic_qvn[15]), C(aplic_qvn[16]),
    C(aplic_qvn[17]), C(aplic_qvn[18]), C(aplic_qvn[19]), C(comprobar_firmas),
#undef C
};

// Makes an owned, NUL-terminated copy of a fixed-width field, which the lookups taking C strings
// need. The pointer from c_str() on such a temporary is good only until the end of the full
// expression.
std::string Texto(const char* p, size_t ancho) { return std::string(Campo(p, ancho)); }
#define TEXTO(campo) Texto(campo, sizeof(campo))

RegistroPerfilG& Destino(RegistroPerfilG* reg) { return reg != nullptr ? *reg : Trabajo(); }

}  // namespace

RegistroPerfilG* VPres_RegistroTrabajo() { return &Trabajo(); }
RegistroFicheroG* VPres_TablaFicheros() { return g_ficheros; }
void VPres_SetCallbackAutenticacion(void (*funcion)()) { g_hook = funcion; }

// The check flag governs only the default text; a blank name is refused either way. `texto` must
// have the full width of PRESENTACION, because a default or a stored name may be written into it.
int VPres_NombrePresentacion(char* texto, int check) {
  if (texto == nullptr) return 0;
  if (check) AplicaTextoDefecto(DEFECTO_NOMBRE, texto, sizeof g_reg.presentacion);
  if (TextoEnBlanco(texto)) return 0;
  // The server serves no identifier its check refuses: none is stored.
  // A name that finds a stored presentation (looked up as a typed name is)
  // is taken as that presentation's stored name, which replaces it: a
  // lookup, or the record an earlier build stored, being modified.
  const std::string nombre(CampoRecortado(texto, sizeof g_reg.presentacion));
  // The reason is only a candidate refusal: PerfilAGuardar receives it together with the name and
  // decides whether the name is accepted and which spelling ends up in `guardado`.
  const std::string motivo = MotivoIdentificador(nombre, OrigenNombres());
  std::string guardado;
  if (!PerfilAGuardar(false, nombre, motivo, &guardado)) return Rehusa(("PRESENTACION: " + motivo).c_str());
  // When the whole-record check passes the working record's own field, this changes that record,
  // so the later rules that compare PRESENTACION see the stored name.
  if (guardado != nombre) PonCampo(texto, sizeof g_reg.presentacion, guardado);
  return 1;
}

// Walks the stored profiles with a cursor from 0 until a read returns something other than
// PERFIL_OK. The lock is recursive, so this can run inside VPres_ValidaPresentacion, which already
// holds it.
int VPres_PresentacionUnica() {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  const RegistroPerfilG& w = Trabajo();
  RegistroPerfilG r;
  uint64_t cursor = 0;
  while (BuscarSecPerfilSesionZOP(&r, &cursor) == PERFIL_OK) {
    if (!perfiles::CamposIguales(r.codigo_local, sizeof r.codigo_local, w.codigo_local, sizeof w.codigo_local) ||
        !perfiles::CamposIguales(r.codigo_remoto, sizeof r.codigo_remoto, w.codigo_remoto, sizeof w.codigo_remoto) ||
        !perfiles::CamposIguales(r.aplic, sizeof r.aplic, w.aplic, sizeof w.aplic))
      continue;
    // The same three values under the same name are the stored copy of the record being modified,
    // not a duplicate. Without this test no existing presentation could be saved again.
    if (perfiles::CamposIguales(r.presentacion, sizeof r.presentacion, w.presentacion, sizeof w.presentacion))
      continue;
    error_cb(" La presentacion ya existe %s", TEXTO(r.presentacion).c_str());
    return 0;
  }
  return 1;
}

// Uniqueness is judged on the working record's APLIC, not on `texto`. The value must therefore be
// in that record before the call, or `texto` must be that very field, as a default applied here
// then is too.
int VPres_Aplicacion(char* texto, int check) {
  if (!check) return 1;
  if (texto == nullptr) return 0;
  AplicaTextoDefecto(DEFECTO_APLICACION, texto, sizeof g_reg.aplic);
  return TextoDigitos(texto, 6) && VPres_PresentacionUnica() ? 1 : 0;
}

// As with APLIC, the uniqueness scan reads CODIGO REMOTO from the working record, so the value
// under test has to be there already.
int VPres_CodigoRemoto(char* texto, int check) {
  if (!check) return 1;
  if (texto == nullptr) return 0;
  AplicaTextoDefecto(DEFECTO_CODIGO_REMOTO, texto, sizeof g_reg.codigo_remoto);
  return ValidaCodigoEntidad(texto, check) && VPres_PresentacionUnica() ? 1 : 0;
}

int VPres_SesionQvn(char* texto, int) {
  // A blank entry is an unused session slot and is accepted here; whether the slot may be blank at
  // all is decided by VPres_SesionQvnEn.
  if (TextoEnBlanco(texto)) return 1;
  if (!TextoDigitos(texto, 6)) return 0;
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  const RegistroPerfilG& w = Trabajo();
  const std::string aplic(SinBlancos(texto));
  const std::string local = TEXTO(w.codigo_local), remoto = TEXTO(w.codigo_remoto);
  Perfil_sesion s;
  char nombre[33] = "";
  // Besides proving that the session exists, this fills `s`, whose crypto settings and codes the
  // next two checks use.
  if (CodesToSesion(nombre, local.c_str(), remoto.c_str(), aplic.c_str(), &s) != PERFIL_OK) {
    error_cb("%s", VPres_MotivoSesionInexistente(local, remoto, aplic).c_str());
    return 0;
  }
  // Encryption version 22 needs a session that has crypto enabled and a cambio_clave of 0; other
  // versions place no demand on the session here.
  if (CriptoSi() && VersionCripto() == 22 && (s.version_cripto == PS_CRIPTO_NO || s.cambio_clave != 0))
    return Rehusa("Perfil de la sesion QUIrven/P no apto para cifrado QUIrven/G");
  // Any presentation other than this one that already carries the session.
  char otra[33] = "";
  // The presentation's own name is excluded from the search, so validating a stored record again
  // does not collide with itself.
  const std::string propia = TEXTO(w.presentacion);
  if (CodesToPresentacionExcepto(otra, Texto(s.codigo_local, sizeof s.codigo_local).c_str(),
                                 Texto(s.codigo_remoto, sizeof s.codigo_remoto).c_str(), aplic.c_str(),
                                 propia.c_str()) == PERFIL_OK) {
    error_cb("La sesion QUIrven/P %s se esta usando en %s", aplic.c_str(), otra);
    return 0;
  }
  return 1;
}

// Slots count from 0 and the message from 1: position 2 with 5 sessions reads "Falta la aplicacion
// Quirven/P 3: NUMERO DE SESIONES 5".
std::string VPres_MotivoFaltaAplicacion(int posicion, long sesiones) {
  char m[96];
  std::snprintf(m, sizeof m, "Falta la aplicacion Quirven/P %d: NUMERO DE SESIONES %ld", posicion + 1, sesiones);
  return m;
}

std::string VPres_MotivoSesionInexistente(const std::string& local, const std::string& remoto,
                                          const std::string& aplicacion) {
  return "La sesion " + local + "-" + remoto + "-" + aplicacion + " no existe";
}

int VPres_SesionQvnEn(char* texto, int posicion) {
  const long n = perfiles::NumeroOCero(Trabajo().num_sesiones_qvn);
  // With 2 sessions, positions 0 and 1 must be filled while 2 to 19 may stay blank. A filled slot
  // beyond the count is still checked in full by VPres_SesionQvn.
  if (posicion < n && TextoEnBlanco(texto)) {
    error_cb("%s", VPres_MotivoFaltaAplicacion(posicion, n).c_str());
    return 0;
  }
  return VPres_SesionQvn(texto, 1);
}

int VPres_VersionRemota(char* texto, int check) {
  if (!check) return 1;
  long v;
  if (TextoNumero(texto, &v) && (v == 41 || v == 50 || v == 51 || v == 52)) return 1;
  return Rehusa("Versiones validas : 4.1, 5.0, 5.1 y 5.2");
}

int VPres_TipoFichero(char* texto, int check) {
  if (texto == nullptr) return 0;
  // The default is applied with a width of 2, so `texto` needs room for the letter and its
  // terminator.
  if (check) AplicaTextoDefecto(DEFECTO_TIPO_FICHERO, texto, 2);
  return LetraEn(texto, "ER") ? 1 : 0;
}

int VPres_LongitudRegistro(char* texto, int check) {
  if (!check) return 1;
  long v;
  if (!TextoNumero(texto, &v) || v < 1 || v > 99999) return Rehusa("Rango 1:99999");
  constexpr long kMaxVariable = 65535;
  // The first condition accepts every entry, so the search fails as soon as one used entry has
  // format 'V'. A length of 70000 passes with no such entry, but is refused at remote version 52
  // when one exists.
  if (v > kMaxVariable && VerRemota() > 40 &&
      !TodasLasEntradas([](const RegistroFicheroG&) { return true; },
                        [](const RegistroFicheroG& f) { return f.formato[0] != 'V'; })) {
    error_cb("Rango 1:%d", static_cast<int>(kMaxVariable));
    return 0;
  }
  return 1;
}

int VPres_LongitudRegTampon(char* texto, int) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  const RegistroPerfilG& w = Trabajo();
  Perfil_sesion s;
  // Only the session data matter here, so no name buffer is passed. The first APLIC QVN entry
  // stands for the whole presentation, and the three codes must already be in the working record.
  if (CodesToSesion(nullptr, TEXTO(w.codigo_local).c_str(), TEXTO(w.codigo_remoto).c_str(),
                    std::string(CampoRecortado(w.aplic_qvn[0], sizeof w.aplic_qvn[0])).c_str(), &s) != PERFIL_OK)
    return Rehusa("La sesion QUIrven/P no esta dada de alta");
  // A buffer of 4096 allows records of 1 to 4084. With a buffer of 12 or less the maximum falls to
  // 0 or below and every length is refused.
  const long maximo = static_cast<long>(s.longitud_tampon) - 12;
  long v;
  if (TextoNumero(texto, &v) && v >= 1 && v <= maximo) return 1;
  error_cb("Rango valido: 1-%d", static_cast<int>(maximo));
  return 0;
}

int VPres_FormatoFichero(char* texto, int check) {
  if (!check) return 1;
  if (!LetraEn(texto, "BFHV")) return 0;
  // Only entries whose slot already holds 'B' are adjusted, so the new format must be stored in
  // the table before this call for its own entry to be included. The adjustment keeps binary
  // entries within what VPres_AlfabetoFicheros, VPres_Traducir and VPres_DelimitadorFicheros
  // accept.
  if (texto[0] == 'B')
    for (RegistroFicheroG& f : g_ficheros)
      if (Usado(f) && f.formato[0] == 'B') {
        PON(f.alfabeto, "N");
        PON(f.traducir, "N");
        PON(f.delimitador, "N");
      }
  return 1;
}

int VPres_TipoCarga(char* texto, int check) {
  if (!check) return 1;
  if (LetraEn(texto, "NB")) return 1;
  if (!LetraEn(texto, "A")) return 0;
  // Accumulated loading is tied to one session from both sides: here against the stored count, and
  // in VPres_NumSesionesCarga against the load type. Changing either field alone cannot break the
  // pair.
  if (perfiles::NumeroOCero(Trabajo().num_sesiones_qvn) == 1) return 1;
  return Rehusa("Carga acumulativa incompatible con mas de una sesion");
}

int VPres_OrigenEmision(char* texto, int check) {
  if (!check) return 1;
  if (TextoEnBlanco(texto)) return Rehusa("Falta establecer el origen de emision");
  // A name that ends as a directory's lists no file to load.
  const std::string m = MotivoNombreDeDirectorio("NOMBRE FICHERO", texto);
  return m.empty() ? 1 : Rehusa(m.c_str());
}

int VPres_Traducir(char* texto, int check) {
  if (!check || LetraEn(texto, "N")) return 1;
  if (!LetraEn(texto, "S")) return 0;
  // Tests every used entry, not just the edited one: an entry with TRADUCIR 'S' and ALFABETO 'N'
  // anywhere in the table blocks the change.
  if (TodasLasEntradas([](const RegistroFicheroG& f) { return f.traducir[0] == 'S'; },
                       [](const RegistroFicheroG& f) { return f.alfabeto[0] == 'A' || f.alfabeto[0] == 'E'; }))
    return 1;
  return Rehusa("No es posible traducir sin alfabeto");
}

// Takes the load type as an argument and touches no shared state, so it can check a record other
// than the working one; VPres_NumSesiones supplies the working record's type.
int VPres_NumSesionesCarga(char* texto, char tipo_carga) {
  long v;
  if (!TextoNumero(texto, &v) || v < 1 || v > kMaxAplicQvn) return Rehusa("Rango 1:20");
  if (v > 1 && tipo_carga == 'A') return Rehusa("Carga acumulada incompatible con mas de una sesion");
  return 1;
}

int VPres_NumSesiones(char* texto, int) { return VPres_NumSesionesCarga(texto, Trabajo().tipo_carga[0]); }

int VPres_CompresionFichero(char* texto, int check) {
  if (!check || TextoEnBlanco(texto) || LetraEn(texto, "FN")) return 1;
  return Rehusa("Valores validos F y N");
}

int VPres_CriterioDivision(char* texto, int) { return LetraEn(texto, "FNV") ? 1 : 0; }

int VPres_DelimitadorFicheros(char* texto, int check) {
  if (!check || LetraEn(texto, "N")) return 1;
  if (!LetraEn(texto, "DU")) return 0;
  // Formats 'B', 'H' and 'V' in an entry that has a delimiter refuse the change, even if it is
  // another entry of the table.
  if (TodasLasEntradas([](const RegistroFicheroG& f) { return f.delimitador[0] == 'D' || f.delimitador[0] == 'U'; },
                       [](const RegistroFicheroG& f) { return f.formato[0] == 'F'; }))
    return 1;
  return Rehusa("Delimitador solo para formato fijo");
}

int VPres_Delimitador(char* texto, int) { return LetraEn(texto, "DNU") ? 1 : 0; }
int VPres_Alfabeto(char* texto, int) { return LetraEn(texto, "AEN") ? 1 : 0; }

int VPres_AlfabetoFicheros(char* texto, int check) {
  if (!check || LetraEn(texto, "N")) return 1;
  if (!LetraEn(texto, "AE")) return 0;
  // A binary entry may keep any alphabet other than 'A' or 'E'; entries of the other formats are
  // not looked at.
  if (TodasLasEntradas([](const RegistroFicheroG& f) { return f.formato[0] == 'B'; },
                       [](const RegistroFicheroG& f) { return f.alfabeto[0] != 'A' && f.alfabeto[0] != 'E'; }))
    return 1;
  return Rehusa("El formato binario no tiene alfabeto");
}

int VPres_Criptografia(char* texto, int check) {
  if (TextoEnBlanco(texto)) return check ? 0 : 1;
  if (LetraEn(texto, "S")) return 1;
  if (!LetraEn(texto, "N")) return 0;
  // Without encryption the dependent fields are emptied in the working record, so no algorithm or
  // key-management choice outlives it. The label fields are left as they are, since
  // VPres_LabelClave accepts anything when CRIPTOGRAFIA is not 'S'.
  RegistroPerfilG& w = Trabajo();
  memset(w.confidencialidad, 0, sizeof w.confidencialidad);
  memset(w.autenticacion, 0, sizeof w.autenticacion);
  PON(w.gestion_claves, "N");
  return 1;
}

int VPres_VersionCriptografia(char* texto, int check) {
  // Returns before the adjustments below, so a record without encryption may carry version 40
  // without AUTENTICACION being forced to "RSA".
  if (CriptoNo()) return 1;
  if (TextoEnBlanco(texto)) return check ? 0 : 1;
  long v;
  if (!TextoNumero(texto, &v)) return Rehusa("Version incorrecta");
  const bool v52 = VerRemota() >= 52;
  if (v == 22 || v == 30) return 1;
  // Version 40 overwrites whatever AUTENTICACION and GESTION CLAVES held in the working record. At
  // remote version 51 the same 40 falls through to the refusal, whose text then leaves out 4.0.
  if (v == 40 && v52) {
    PON(Trabajo().autenticacion, "RSA");
    PON(Trabajo().gestion_claves, "S");
    return 1;
  }
  return Rehusa(v52 ? "Versiones validas : 2.2, 3.0 y 4.0" : "Versiones validas : 2.2 y 3.0");
}

int VPres_GestionClaves(char* texto, int) {
  if (CriptoSi() && texto != nullptr) {
    const long v = VersionCripto();
    // Version 22 refuses 'S', version 30 takes either letter, and version 40 refuses 'N'. Without
    // encryption only the letter itself is checked.
    if ((texto[0] == 'S' && v < 30) || (texto[0] == 'N' && v == 40))
      return Rehusa("Valor incompatible con version cifrado");
  }
  return LetraEn(texto, "SN") ? 1 : 0;
}

int VPres_Confidencialidad(char* texto, int) {
  if (!CriptoSi() || TextoEnBlanco(texto)) return 1;
  // Each set contains the one before, so a later version accepts every algorithm of an earlier
  // one.
  const bool des = TextoIgual(texto, "DES");
  const bool v30 = des || TextoIgual(texto, "TD2") || TextoIgual(texto, "TD3");
  const bool v40 = v30 || TextoIgual(texto, "AES") || TextoIgual(texto, "AE2") || TextoIgual(texto, "AE3");
  switch (VersionCripto()) {
    case 22:
      if (!des) return Rehusa("Algoritmos validos V22: DES");
      // The first byte is cleared before the loop, which then runs from the second up to the old
      // terminator, so "DES" becomes all zeros. The emptied field still passes on a later check,
      // because blank text is accepted at the top.
      texto[0] = '\0';
      for (char* p = texto + 1; *p != '\0'; ++p) *p = '\0';
      return 1;
    case 30: return v30 ? 1 : Rehusa("Algoritmos validos V30: DES, TD2, TD3");
    case 40: return v40 ? 1 : Rehusa("Algoritmos validos V40: DES, TD2, TD3, AES, AE2, AE3");
    default: return 0;
  }
}

int VPres_Autenticacion(char* texto, int check) {
  if (!check) return 1;
  bool valido = false;
  // Without encryption the version is ignored by mapping it to 0. Version 0 can also come from the
  // working record while CRIPTOGRAFIA is 'S', and the test inside that case refuses it.
  switch (CriptoSi() ? VersionCripto() : 0) {
    case 0:
      if (CriptoSi()) return 0;
      valido = true;
      break;
    case 22:
      if (texto != nullptr)
        for (char* p = texto; *p != '\0'; ++p) *p = '\0';
      valido = true;
      break;
    case 30:
      if (TextoIgual(texto, "DES")) {
        // DES switches key management off, which also changes what VPres_LabelClave expects, from
        // 1 character to 14. The labels must be checked after this rule.
        PON(Trabajo().gestion_claves, "N");
        valido = true;
      } else if (TextoIgual(texto, "RSA")) {
        valido = true;
      } else {
        return Rehusa("Algoritmos validos V30: DES, RSA");
      }
      break;
    case 40:
      if (!TextoIgual(texto, "RSA")) return Rehusa("Algoritmos validos V40: RSA");
      valido = true;
      break;
    default: return 0;
  }
  if (valido) {
    // The pointer is loaded once, so a concurrent change cannot turn it null between the test and
    // the call. The hook runs after the adjustments above and, during a whole-record check, with
    // the lock held by this thread.
    void (*hook)() = g_hook.load();
    if (hook != nullptr) hook();
  }
  return valido ? 1 : 0;
}

int VPres_LabelClave(char* texto, int check) {
  if (!check || !CriptoSi() || VersionCripto() < 30) return 1;
  const size_t n = texto == nullptr ? 0 : SinBlancos(texto).size();
  // At version 30, a one-letter label passes with GESTION CLAVES 'S' and a 14-character one
  // without it. A null or blank label has length 0 and is refused in both cases.
  if (n == (GestionClavesSi() ? 1u : 14u)) return 1;
  return Rehusa(GestionClavesSi() ? perfiles::kMensajeLabelGestion
                                  : "longitud de label incorrecta: sin GESTION CLAVES la clave tiene 14 bytes");
}

int VPres_ConfirmarDescargas(char* texto, int) {
  if (LetraEn(texto, "N")) return 1;
  if (!LetraEn(texto, "S")) return 0;
  // Of the accepted remote versions, only 51 and 52 allow 'S'. The whole-record check does not
  // refuse the others but resets the field to 'N' in ValidaAplicacionBloque.
  if (VerRemota() > 50) return 1;
  return Rehusa("Opcion incompatible con version QUIrven/G remota");
}

int VPres_ComprobarFirmas(char* texto, int) { return LetraEn(texto, "NS") ? 1 : 0; }
int VPres_SinValidacion(char*, int) { return 1; }

int VPres_DestinoRecepcion(char* texto, int) {
  const std::string motivo = MotivoDestinoConPorcentaje(Campo(texto, sizeof(RegistroPerfilG::destino_recepcion)));
  return motivo.empty() ? 1 : Rehusa(("DESTINO RECEPCION: " + motivo).c_str());
}

// Overwrites the fields whether or not they are blank. Version 40 beside CRIPTOGRAFIA 'N' is
// consistent, because VPres_VersionCriptografia accepts any version without encryption; it begins
// to matter once encryption is turned on.
void VPres_DefectosRemoto(RegistroPerfilG* reg) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  RegistroPerfilG& r = Destino(reg);
  PON(r.ver_zop_remota, "52");
  PON(r.ascii_ebcdic, "E");
  PON(r.criptografia, "N");
  PON(r.version_criptografia, "40");
  PON(r.gestion_claves, "N");
  memset(r.confidencialidad, 0, sizeof r.confidencialidad);
  memset(r.autenticacion, 0, sizeof r.autenticacion);
  memset(r.label_local, 0, sizeof r.label_local);
  memset(r.label_remota, 0, sizeof r.label_remota);
}

void VPres_DefectosAplicacion(RegistroPerfilG* reg) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  RegistroPerfilG& r = Destino(reg);
  PON(r.inc_sesion_pres, "N");
  PON(r.criterio_division, "N");
  PON(r.tipo_carga, "N");
  PON(r.delimitador_recepcion, "N");
  PON(r.traducir_recepcion, "N");
  PON(r.comprobar_firmas, "N");
  PON(r.confirmar_descargas, "N");
  // One session is valid with every load type, including 'A', but the first APLIC QVN entry must
  // then be filled before the record passes.
  PON(r.num_sesiones_qvn, "01");
}

void VPres_DefectosNuevaAplicacion(RegistroPerfilG* reg, int firmas) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  RegistroPerfilG& r = Destino(reg);
  // The two clears below run across several adjacent fields, so they work on bytes and depend on
  // the record's layout. Moving or resizing a field in those ranges changes what gets erased.
  char* b = reinterpret_cast<char*>(&r);
  memset(b + offsetof(RegistroPerfilG, descripcion_remoto), 0, 96 - 71);
  // This range starts at CRIPTOGRAFIA and leaves it empty, and VPres_ValidaPresentacion refuses a
  // blank there, so the field must be filled again before the record can pass.
  memset(b + offsetof(RegistroPerfilG, criptografia), 0, 143 - 98);
  memset(r.tabla_conversion_emision, 0, sizeof r.tabla_conversion_emision);
  memset(r.tabla_conversion_recepcion, 0, sizeof r.tabla_conversion_recepcion);
  if (firmas) PON(r.comprobar_firmas, "N");
  VPres_DefectosAplicacion(&r);
}

void VPres_LimpiaCamposAplicacion(RegistroPerfilG* reg) {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  RegistroPerfilG& r = Destino(reg);
  // A remote version already entered is kept; the fields that follow are cleared unconditionally.
  if (perfiles::CampoEnBlanco(r.ver_zop_remota, sizeof r.ver_zop_remota)) PON(r.ver_zop_remota, "52");
  memset(r.tabla_conversion_emision, 0, sizeof r.tabla_conversion_emision);
  memset(r.tabla_conversion_recepcion, 0, sizeof r.tabla_conversion_recepcion);
  memset(r.prv_emision, 0, sizeof r.prv_emision);
  memset(r.prv_recepcion, 0, sizeof r.prv_recepcion);
  memset(r.pst_emision, 0, sizeof r.pst_emision);
  memset(r.pst_recepcion, 0, sizeof r.pst_recepcion);
  memset(r.excepcion, 0, sizeof r.excepcion);
}

// NOMBRE FICHERO is left alone, so a free slot given these defaults still counts as free. 'N' in
// ALFABETO, TRADUCIR and DELIMITADOR is what suits format 'B'.
void VPres_DefectosFichero(RegistroFicheroG* f) {
  if (f == nullptr) return;
  PON(f->formato, "B");
  PON(f->longitud_registro, "04020");
  PON(f->alfabeto, "N");
  PON(f->traducir, "N");
  PON(f->compresion, "N");
  PON(f->delimitador, "N");
}

// The slot is not reserved: until the caller writes a file name into it, the next call returns the
// same index and resets its fields.
int VPres_NuevoFichero() {
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  for (int i = 0; i < kSlotsFicheros; ++i)
    if (!Usado(g_ficheros[i])) {
      VPres_DefectosFichero(&g_ficheros[i]);
      return i;
    }
  return -1;
}

namespace {

bool ValidaAplicacionBloque() {
  RegistroPerfilG& w = Trabajo();
  // The name is checked before the APLIC QVN entries because it may be replaced by its stored
  // form, and VPres_SesionQvn uses it to leave this presentation out of its search.
  if (!VPres_NumSesiones(w.num_sesiones_qvn, 1) || !ValidaSiNo(w.inc_sesion_pres, 1) ||
      !VPres_NombrePresentacion(w.presentacion, 1) || !VPres_CriterioDivision(w.criterio_division, 1) ||
      !VPres_TipoCarga(w.tipo_carga, 1))
    return false;
  // The load names a presentation's buffers by its two codes and APLIC:
  // without six digits there no load could ever use it.
  if (!TextoDigitos(w.aplic, 6)) return Rehusa(kMotivoSinAplic) == 1;
  // All 20 slots are visited, not just those within the session count, so a wrong application in a
  // later slot is refused as well.
  for (int i = 0; i < kMaxAplicQvn; ++i)
    if (!VPres_SesionQvnEn(w.aplic_qvn[i], i)) return false;
  if (VerRemota() <= 50) PON(w.confirmar_descargas, "N");
  return true;
}

bool ValidaRemotoBloque() {
  RegistroPerfilG& w = Trabajo();
  // The order matters. The remote version comes first because version 40 depends on it; the
  // encryption version and then AUTENTICACION may rewrite GESTION CLAVES, which sets the label
  // length tested last. With 'S', 52 and 40, AUTENTICACION becomes "RSA" and GESTION CLAVES 'S',
  // so both labels need exactly one character.
  return VPres_VersionRemota(w.ver_zop_remota, 1) && VPres_VersionCriptografia(w.version_criptografia, 1) &&
         VPres_CodigoRemoto(w.codigo_remoto, 1) && ValidaAlfabeto(w.ascii_ebcdic, 1) &&
         VPres_Criptografia(w.criptografia, 1) && VPres_Confidencialidad(w.confidencialidad, 1) &&
         VPres_Autenticacion(w.autenticacion, 1) && VPres_LabelClave(w.label_local, 1) &&
         VPres_LabelClave(w.label_remota, 1);
}

bool ValidaExtra() { return true; }

}  // namespace

int VPres_ValidaPresentacion(const RegistroPerfilG* reg) {
  if (reg == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  // Callers may pass the working record itself, in which case nothing is copied. Otherwise `reg`
  // stays unchanged and the adjustments are found only in the working record, where those made
  // before a failing rule also remain.
  if (reg != &Trabajo()) Trabajo() = *reg;
  // Must run before any rule, since the rules read these fixed-width fields as NUL-terminated
  // text. A new field read that way has to be added to kCamposTexto.
  perfiles::TerminaCampos(&Trabajo(), kCamposTexto, std::size(kCamposTexto));
  return ValidaAplicacionBloque() && ValidaRemotoBloque() && ValidaExtra() ? 1 : 0;
}

int VPres_ValidaFichero(const RegistroFicheroG* fichero) {
  if (fichero == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> l(BloqueoValidaciones());
  // Wipes the whole shared table, so entries an editing program kept there are lost, and `fichero`
  // must not point into it. The entry needs its NOMBRE FICHERO, because the rules skip a slot
  // without one.
  std::memset(g_ficheros, 0, sizeof g_ficheros);
  g_ficheros[0] = *fichero;
  RegistroFicheroG& f = g_ficheros[0];
  // Each rule receives the copy's own field and compares it with the rest of the same entry:
  // format 'B' with alphabet 'A' stops at the first rule.
  return VPres_AlfabetoFicheros(f.alfabeto, 1) && VPres_Traducir(f.traducir, 1) &&
                 VPres_DelimitadorFicheros(f.delimitador, 1)
             ? 1
             : 0;
}
