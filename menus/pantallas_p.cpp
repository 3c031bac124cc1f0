/*
 * Builds and runs the local environment screen, where the installation's single local profile is
 * created, consulted or modified. CamposEntornoLocal ties the field lines to a text image and
 * remembers its address; the F2 defaults, the port checks and EntornoLocal all work on that image,
 * so it must be called first. EntornoLocal converts the stored record to text, lets it be edited
 * until the whole image passes validation, and converts it back to save it.
 */
#include "menus/pantallas_p.h"

#include <cstdio>
#include <cstring>

#include "common/misc/ascii.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/valida_sesion.h"

namespace {

// Borrowed from the caller of CamposEntornoLocal, never freed here, and null until that call.
ImagenPerfilLocal* g_local = nullptr;

const char* const kMascara9 = "_________";
const char* const kMascara15 = "_______________";
const char* const kMascara50 = "__________________________________________________";

// F2 on LOCAL: the numbers of a new installation.
void DefectosLocal(char*) {
  std::snprintf(g_local->num_max_sesiones, sizeof g_local->num_max_sesiones, "%3u", 500u);
  std::snprintf(g_local->escucha[0].puerto, sizeof g_local->escucha[0].puerto, "%s", "7777");
  std::snprintf(g_local->tout_conexion_tcp, sizeof g_local->tout_conexion_tcp, "%s", "015");
}

// A listening line that names an address needs its port (a port alone
// listens on every address): its port's check looks at both.
template <int K>
int PuertoEscucha(char* texto, int check) {
  // A validator receives only the text and `check`, so the line number K is a template argument
  // that leads to the address of the same line. The pair is looked at only once the port itself
  // has passed.
  return VSes_Puerto(texto, check) && VSes_LineaDireccion(g_local->escucha[K].ip, texto, 1);
}
constexpr pantalla::Validador kPuertoEscucha[] = {PuertoEscucha<0>, PuertoEscucha<1>, PuertoEscucha<2>};

// Ten definitions are used, and twelve rows with the heading and the end mark; `campo` does not
// check these sizes, so enlarge them before adding many lines.
DefinicionCampo g_def[12];
CampoPantalla g_campos[14];

}  // namespace

CampoPantalla* CamposEntornoLocal(ImagenPerfilLocal* imagen) {
  g_local = imagen;
  int n = 0, k = 0;
  // Stores the definition first because the row keeps its address. `n` and `k` advance separately,
  // as the heading row below has no definition.
  auto campo = [&](const char* prompt, int paso, short columna, DefinicionCampo d) {
    g_def[k] = d;
    g_campos[n++] = {prompt, &g_def[k++], paso, columna};
  };
  campo("LOCAL     : ", 2, 3, {imagen->codigo_local, 0, kMascara9, 'A', VSes_CodigoLocal, "codigo  ", DefectosLocal});
  campo("NOMBRE : ", 0, 46, {imagen->nombre_local, 0, kMascara15, ' ', nullptr, "usrinstl", nullptr});
  campo("NUMERO MAXIMO DE SESIONES : ", 2, 3,
        {imagen->num_max_sesiones, 3, "___", 'Z', VSes_NumMaxSesiones, "chnlnmbr", nullptr});
  g_campos[n++] = {"Direcciones IP : ", nullptr, 2, 3};
  for (int i = 0; i < 3; ++i) {
    campo("", 1, 5, {imagen->escucha[i].ip, 64, kMascara50, ' ', nullptr, "numbrtcp", nullptr});
    campo(":", 0, 63, {imagen->escucha[i].puerto, 0, "______", 'L', kPuertoEscucha[i], "porttcp ", nullptr});
  }
  campo("Tout conexion TCP: ", 2, 3, {imagen->tout_conexion_tcp, 3, "___", 'Z', nullptr, "cnxtout ", nullptr});
  // The null prompt marks the end; the address lines use an empty prompt, and the heading has a
  // null definition, so neither of those can.
  g_campos[n] = {nullptr, nullptr, 0, 0};
  return g_campos;
}

int EntornoLocal(char* registro, DescriptorPantalla* d) {
  char letra = AsciiMayuscula(registro[0]);
  Perfil_local guardado;
  std::memset(&guardado, 0, sizeof guardado);
  int rc = LeerPerfilLocal(&guardado);
  // A needs the read to fail, since there is only one local profile; C and M need it to succeed.
  // For A the image is shown as it already stands.
  if (letra == 'A') {
    if (rc == 0) {
      MensajeError(nullptr, "Ya existe entorno local");
      return 0;
    }
  } else {
    if (rc < 0) {
      char m[200];
      std::snprintf(m, sizeof m, "Error al leer el perfil local : %s", GetFileErrorText(rc));
      MensajeError(nullptr, m);
      return 0;
    }
    VSes_LocalToText(&guardado, g_local);
  }
  Ventana v(3, 21);
  MuestraPantalla(v, d);
  if (letra == 'C') {
    LeeTecla();
    return 0;
  }
  // The whole image by the rules the file server stores it by: the screen's
  // fields, a name and a listening port.
  for (;;) {
    if (data_entry(v) == pantalla::ESC) return 0;
    // Cleared so that the test for an empty message below tells whether validation gave its own
    // reason; the general text is used only when it did not.
    pantalla::BorraMensaje();
    // Validation works on a copy, so nothing it writes reaches the image being edited.
    ImagenPerfilLocal copia = *g_local;
    if (VSes_ValidaLocal(&copia)) break;
    if (pantalla::Mensaje().empty()) MensajeError(nullptr, "El entorno local no cumple las reglas de perfil");
  }
  Perfil_local nuevo;
  // Comes before the two reserved areas are copied, so that the stored bytes have the last word
  // there.
  VSes_TextToLocal(g_local, &nuevo);
  if (letra == 'A') {
    rc = AnadirPerfilLocal(&nuevo);
    if (rc < 0) {
      char m[200];
      std::snprintf(m, sizeof m, "Error al anadir entorno local : %s", GetFileErrorText(rc));
      MensajeError(nullptr, m);
    } else {
      ConfirmaGuardado("Entorno local", nullptr, true);
    }
    return 0;
  }
  // What the screen does not carry stays as stored.
  std::memcpy(nuevo.reserva80, guardado.reserva80, sizeof nuevo.reserva80);
  std::memcpy(nuevo.reserva552, guardado.reserva552, sizeof nuevo.reserva552);
  rc = ModificarPerfilLocal(&nuevo, &guardado);
  if (rc < 0) {
    char m[200];
    std::snprintf(m, sizeof m, "Error al modificar el perfil local : %s", GetFileErrorText(rc));
    MensajeError(nullptr, m);
  } else {
    ConfirmaGuardado("Entorno local", nullptr, false);
  }
  return 0;
}
