/*
 * Runs the create, consult, modify and delete steps for remote and application profiles, one
 * record at a time. PerfilRemoto and PerfilAplicacion give their texts and type letter to
 * PerfilSimple, which takes the option letter and the name from the option record and does the
 * rest. Data goes from the store to the option record, then to the validators' shared working
 * record, which the window lines edit in place, and back the same way before saving. Path fields
 * become screen characters after the read and bytes again before the write, so the two conversions
 * must stay paired.
 */
#include "menus/pantallas_g.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/misc/ascii.h"
#include "menus/registro_opcion.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/bloqueo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/valida_presentacion.h"

namespace {

constexpr int kR = 'R', kA = 'A';

// Entry masks; the number in each name is the count of positions drawn.
const char* const k1 = "_";
const char* const k3 = "___";
const char* const k14 = "______________";
const char* const k15 = "_______________";
const char* const k31 = "_______________________________";

// `formato` must hold exactly one %s, which takes the store's text for `rc`; a longer result is
// cut at 255 characters.
void Mensaje(const char* formato, int rc) {
  char m[256];
  std::snprintf(m, sizeof m, formato, GetFileErrorText(rc));
  MensajeError(nullptr, m);
}

// The field buffer is ignored because F2 on DESCRIPCION fills in the record, not that one field.
void DefectosRemoto(char*) { VPres_DefectosRemoto(nullptr); }

// The application's defaults: no user program (an exception program no
// installation provides would only add a failed start to every failure).
void DefectosAplicacion(char*) {
  RegistroPerfilG* w = VPres_RegistroTrabajo();
  VPres_LimpiaCamposAplicacion(w);
  // Set after the clearing, which could otherwise wipe it.
  std::snprintf(w->comprobar_firmas, sizeof w->comprobar_firmas, "%s", "N");
}

}  // namespace

// Lines are found by the address of their buffer, so `r` must be the very record the window was
// built over; with a copy no line would match and nothing would change. Example: 'S', version "30"
// and "DES" offer both labels but not GESTION CLAVES; version "21" offers none of the three.
void ActivaLineasClave(Ventana& v, const RegistroPerfilG* r) {
  bool ofrecidas = r->criptografia[0] == 'S' && std::atoi(r->version_criptografia) >= 30;
  bool gestion = ofrecidas && std::strncmp(r->autenticacion, "DES", 3) != 0;
  for (pantalla::Campo& c : v.form.campos) {
    if (c.buffer == r->gestion_claves) c.activo = gestion;
    if (c.buffer == r->label_local || c.buffer == r->label_remota) c.activo = ofrecidas;
  }
}

void OfreceLineasClave(Ventana& v) {
  ActivaLineasClave(v, VPres_RegistroTrabajo());
  // The callback keeps a reference to the window, so `v` must stay alive and in place for as long
  // as its form can be run.
  v.form.tras_aceptar = [&v] { ActivaLineasClave(v, VPres_RegistroTrabajo()); };
}

// Takes eleven rows, `fila` to `fila` + 10. The lines point into the working record instead of
// copying it, so the caller loads that record before showing the window.
void LineasRemoto(Ventana& v, int fila, int columna) {
  RegistroPerfilG* w = VPres_RegistroTrabajo();
  AnadeLinea(v, fila, columna, "DESCRIPCION                : ", w->descripcion_remoto, k15, ' ', nullptr, "nombre  ",
        DefectosRemoto);
  AnadeLinea(v, fila + 1, columna, "VERSION Quirven/G REMOTA   : ", w->ver_zop_remota, "_._", 'L', VPres_VersionRemota,
        "versiZOP");
  AnadeLinea(v, fila + 2, columna, "ASCII/EBCDIC (A/E)         : ", w->ascii_ebcdic, k1, 'A', ValidaAlfabeto, "ascebcre");
  v.Prompt(fila + 3, columna + 20, "- PARAMETROS DE CRIPTOGRAFIA -");
  AnadeLinea(v, fila + 4, columna, "CRIPTOGRAFIA (S/N)         : ", w->criptografia, k1, 'A', VPres_Criptografia,
        "cifrado ");
  AnadeLinea(v, fila + 5, columna, "VERSION CRIPTOGRAFIA       : ", w->version_criptografia, "_._", 'Z',
        VPres_VersionCriptografia, "vcifrado");
  AnadeLinea(v, fila + 6, columna, "ALGORITMO CONFIDENCIALIDAD : ", w->confidencialidad, k3, 'A', VPres_Confidencialidad,
        "confiden");
  AnadeLinea(v, fila + 7, columna, "ALGORITMO AUTENTICACION    : ", w->autenticacion, k3, 'A', VPres_Autenticacion,
        "autentic");
  // The three key lines come after CRIPTOGRAFIA, its version and AUTENTICACION, the answers that
  // decide whether they are offered.
  AnadeLinea(v, fila + 8, columna, "GESTION CLAVES V3.0 (S/N)  : ", w->gestion_claves, k1, 'A', VPres_GestionClaves,
        "gclaves ");
  AnadeLinea(v, fila + 9, columna, "CLAVE LOCAL  : ", w->label_local, k14, 'A', VPres_LabelClave, "labelloc");
  AnadeLinea(v, fila + 10, columna, "CLAVE REMOTA : ", w->label_remota, k14, 'A', VPres_LabelClave, "labelrem");
}

// Takes nine rows, `fila` to `fila` + 8, over the working record; the caller words the heading
// above the five user programs.
void LineasAplicacion(Ventana& v, int fila, int columna, const char* etiqueta_programas) {
  RegistroPerfilG* w = VPres_RegistroTrabajo();
  AnadeLinea(v, fila, columna, "DESCRIPCION                : ", w->descripcion_aplic, k15, ' ', nullptr, "nombre  ",
        DefectosAplicacion);
  AnadeLinea(v, fila + 1, columna, "TABLA CONVERSION EMISION   : ", w->tabla_conversion_emision, k15, ' ', nullptr,
        "tablaemi");
  AnadeLinea(v, fila + 2, columna, "TABLA CONVERSION RECEPCION : ", w->tabla_conversion_recepcion, k15, ' ', nullptr,
        "tablarec");
  v.Prompt(fila + 3, columna + 20, etiqueta_programas);
  AnadeLinea(v, fila + 4, columna, "PREVIO EMISION      : ", w->prv_emision, k31, ' ', nullptr, "prevemi ");
  AnadeLinea(v, fila + 5, columna, "PREVIO RECEPCION    : ", w->prv_recepcion, k31, ' ', nullptr, "prevrec ");
  AnadeLinea(v, fila + 6, columna, "POSTERIOR EMISION   : ", w->pst_emision, k31, ' ', nullptr, "postemi ");
  AnadeLinea(v, fila + 7, columna, "POSTERIOR RECEPCION : ", w->pst_recepcion, k31, ' ', nullptr, "postrec ");
  AnadeLinea(v, fila + 8, columna, "EXCEPCION           : ", w->excepcion, k31, ' ', nullptr, "except  ");
}

namespace {

// `campo` points into the caller's record, so a list of these must not outlive it; `limite` leaves
// out the terminator's byte.
struct CampoRuta {
  char* campo;
  size_t limite;
  const char* nombre;
};

// The order here is the order of conversion, and so decides which field is named when several do
// not fit.
std::vector<CampoRuta> CamposRuta(RegistroPerfilG* r, bool destino) {
  std::vector<CampoRuta> c = {{r->prv_emision, sizeof r->prv_emision - 1, "PREVIO EMISION"},
                              {r->prv_recepcion, sizeof r->prv_recepcion - 1, "PREVIO RECEPCION"},
                              {r->pst_emision, sizeof r->pst_emision - 1, "POSTERIOR EMISION"},
                              {r->pst_recepcion, sizeof r->pst_recepcion - 1, "POSTERIOR RECEPCION"},
                              {r->excepcion, sizeof r->excepcion - 1, "EXCEPCION"}};
  if (destino) c.push_back({r->destino_recepcion, sizeof r->destino_recepcion - 1, "DESTINO RECEPCION"});
  return c;
}

}  // namespace

void RutasEnPantalla(RegistroPerfilG* r, bool destino) {
  for (const CampoRuta& c : CamposRuta(r, destino)) CampoRutaEnPantalla(c.campo, c.limite, c.nombre);
}

// Converts in place and stops at the first field that does not fit. The fields before it are
// already bytes by then, so after false the record is a mixture and must not be saved or shown.
bool RutasDeTeclas(RegistroPerfilG* r, bool destino, std::string* error) {
  for (const CampoRuta& c : CamposRuta(r, destino))
    if (!CampoRutaDeTeclas(c.campo, c.limite, c.nombre, c.nombre, error)) return false;
  return true;
}

namespace {

// The A/B/C/M steps shared by the remote and application profiles. The
// working record of the validators is what the screen edits; the option
// record keeps a copy.
struct Textos {
  const char* existe;
  const char* alta;
  const char* consulta;
  const char* modificacion;
  // The error texts from here down are formats with one %s for the cause; those above are shown as
  // they stand.
  const char* error_alta;
  const char* error_baja;
  const char* error_consulta;
  const char* error_lectura_m;
  const char* error_modificacion;
};

// Returns 0 on every path; failures reach the operator only as messages. B ends without a window,
// C shows one and waits for a key, and A and M edit and then save.
int PerfilSimple(char* registro, DescriptorPantalla* d, int tipo, const Textos& t) {
  RegistroOpcionG* r = reinterpret_cast<RegistroOpcionG*>(registro);
  // Held until the return, even while the operator types, because the working record is shared.
  // The mutex is recursive, so code called from here on the same thread can take it again.
  std::lock_guard<std::recursive_mutex> lock(BloqueoValidaciones());
  char letra = AsciiMayuscula(r->opcion[0]);
  char nombre[27];
  RegistroPerfilG& p = r->perfil;
  if (tipo == kR) {
    CopiaCampo(nombre, r->remoto, 9);
  } else {
    CopiaCampo(nombre, r->aplicacion, 6);
  }
  // Writes the key fields from `nombre` and fills the part of the key that the type does not use
  // with zeros: a remote gets application "000000", an application gets remote code "000000000".
  auto pon_clave = [&](RegistroPerfilG& reg) {
    reg.tipo = static_cast<char>(tipo);
    std::memset(reg.presentacion, 0, sizeof reg.presentacion);
    CopiaCampo(reg.presentacion, nombre, 26);
    if (tipo == kR) {
      CopiaCampo(reg.codigo_remoto, nombre, 9);
      std::snprintf(reg.aplic, sizeof reg.aplic, "%s", "000000");
    } else {
      std::snprintf(reg.codigo_remoto, sizeof reg.codigo_remoto, "%s", "000000000");
      CopiaCampo(reg.aplic, nombre, 6);
      std::snprintf(reg.ver_zop_remota, sizeof reg.ver_zop_remota, "%s", "52");
    }
  };
  RegistroPerfilG leido;
  OlvidaRutasEnPantalla();
  if (letra == 'B') {
    int rc = BorrarPerfilSesionZOP(tipo, nombre);
    if (rc < 0) Mensaje(t.error_baja, rc);
    return 0;
  }
  if (letra == 'A') {
    // For A a successful read is the refusal; `leido` serves only as the probe and its contents
    // are not used.
    if (LeerPerfilSesionZOP(tipo, nombre, &leido) >= 0) {
      MensajeError(nullptr, t.existe);
      return 0;
    }
    pon_clave(p);
  } else {
    int rc = LeerPerfilSesionZOP(tipo, nombre, &p);
    if (rc < 0) {
      Mensaje(letra == 'C' ? t.error_consulta : t.error_lectura_m, rc);
      return 0;
    }
    // Copied before the paths are converted, so that `leido` keeps the stored bytes that
    // ModificarPerfilSesionZOP needs as the record read.
    std::memcpy(&leido, &p, sizeof leido);
    RutasEnPantalla(&p, false);
  }
  *VPres_RegistroTrabajo() = p;
  d->subtitulo = letra == 'A' ? t.alta : letra == 'C' ? t.consulta : t.modificacion;
  HeaderDisplay(d->titulo, d->subtitulo);
  Ventana v(3, 21);
  v.form.ayuda = d->ayuda ? d->ayuda : "";
  char cabecera[80];
  std::snprintf(cabecera, sizeof cabecera, "%s%s", tipo == kR ? "REMOTO                 : " : "APLICACION                 : ",
                nombre);
  v.Prompt(1, 3, cabecera);
  if (tipo == kR) {
    LineasRemoto(v, 3, 3);
    // Reads the working record at once and looks up existing lines, so it follows both the copy of
    // `p` and LineasRemoto.
    OfreceLineasClave(v);
  } else {
    LineasAplicacion(v, 3, 3, "- PROGRAMAS DE USUARIO -");
  }
  v.Pie(kPieMarco1, kPieMarco2);
  v.Muestra();
  // Starts as ESC so that a consultation leaves by the same exit as a cancelled entry, without
  // saving.
  int fin = pantalla::ESC;
  if (letra == 'C') {
    LeeTecla();
  } else {
    fin = data_entry(v);
  }
  d->subtitulo = "";
  if (fin == pantalla::ESC) return 0;
  p = *VPres_RegistroTrabajo();
  // The copy above replaced the whole record, so the key is written again; what is saved then
  // belongs to `nombre`, whatever the screen or its defaults left in those fields.
  pon_clave(p);
  if (std::string error; !RutasDeTeclas(&p, false, &error)) {
    MensajeError(nullptr, error.c_str());
    return 0;
  }
  // A modification is saved only while the stored record is the one read.
  int rc = letra == 'A' ? AnadirPerfilSesionZOP(tipo, nombre, &p) : ModificarPerfilSesionZOP(tipo, nombre, &p, &leido);
  if (rc == PERFIL_CAMBIADO) {
    char m[256];
    // The format is filled with an empty cause so that the name can follow it: "Error al modificar
    // el perfil del remoto : REMOTO ", the code, the cause and "; no se guarda nada".
    std::snprintf(m, sizeof m, t.error_modificacion, "");
    MensajeError(nullptr, (m + std::string(tipo == kR ? "REMOTO " : "APLICACION ") + nombre + " " +
                           GetFileErrorText(rc) + "; no se guarda nada")
                              .c_str());
  } else if (rc < 0)
    Mensaje(letra == 'A' ? t.error_alta : t.error_modificacion, rc);
  else
    ConfirmaGuardado(tipo == kR ? "Perfil del remoto" : "Perfil de la aplicacion", nombre, letra == 'A');
  return 0;
}

}  // namespace

int PerfilRemoto(char* registro, DescriptorPantalla* d) {
  static const Textos t = {"El perfil del remoto ya esta dado de alta",
                           "- ALTA ENTIDAD REMOTA - ",
                           "- CONSULTA ENTIDAD REMOTA - ",
                           "- MODIFICACION ENTIDAD REMOTA - ",
                           "Error al anadir remoto : %s",
                           "Error al leer perfil del remoto : %s",
                           "Error al leer el perfil del remoto : %s",
                           "Error al leer perfil del remoto : %s",
                           "Error al modificar el perfil del remoto : %s"};
  return PerfilSimple(registro, d, kR, t);
}

int PerfilAplicacion(char* registro, DescriptorPantalla* d) {
  static const Textos t = {"El perfil de la aplicacion ya esta dado de alta",
                           "- ALTA APLICACION - ",
                           "- CONSULTA APLICACION - ",
                           "- MODIFICACION APLICACION - ",
                           "Error al anadir aplicacion : %s",
                           "No al borrar perfil de la aplicacion : %s",
                           "Error al leer el perfil de la aplicacion : %s",
                           "Error al leer el perfil de la aplicacion : %s",
                           "Error al modificar el perfil de la aplicacion : %s"};
  return PerfilSimple(registro, d, kA, t);
}
