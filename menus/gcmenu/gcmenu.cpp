// gcmenu: the curses menu of the key-management edition. Its screens, the
// menu loop, the field checks and the subsystem lists; the operations are in
// operaciones.cpp.
#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "menus/gcmenu/gcmenu.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/perfil/perfil.h"
#include "profiles/lib/chequeos.h"

// The one option record. The field definitions below point into it, the validators read it while a
// form is being filled, and main gives its address to the menu loop, so it must stay a single
// global object.
RegistroOpcionGC g_gc;
// Becomes 'R' when option 3 of the main menu is chosen and 'L' for options 1 and 2;
// CrearItemsListaSSY filters by it.
char g_tipo_gc = 'L';
char g_txt_letra[2];
char g_txt_local[10];
char g_txt_remoto[10];
// Shared by dFirmante and dFirmanteRemoto. TextosSubsistema fills it too, so the stored signer can
// show in the field until another is typed.
char g_txt_firmante[2];
bool g_firmante_remoto_entrada = true;
std::vector<SubsistemaGC> g_lista_ssy;
std::vector<std::string> g_filas_ssy;

namespace {

// The F2 defaults: the option record as it was after the last accepted
// entry of a menu.
RegistroOpcionGC g_defectos;

// MenuOpciones saves the whole record, and each of these four functions gives one field of it
// back. Before the first accepted entry the saved record is zeroed, so they give empty text.
void DefectoOpcionGC(char* b) { CopiaCampo(b, g_defectos.opcion, 1); }
void DefectoSubsistemaGC(char* b) { CopiaCampo(b, g_defectos.letra, 1); }
void DefectoLocalGC(char* b) { CopiaCampo(b, g_defectos.local, 9); }
void DefectoRemotoGC(char* b) { CopiaCampo(b, g_defectos.remoto, 9); }

// Reads the shared record and not the field being checked, so the option has to be entered before
// the fields whose checks depend on it. The forms list it first.
bool OpcionAlta() { return AsciiMayuscula(g_gc.opcion[0]) == 'A'; }

// Blank is accepted except for an alta; otherwise an entity code.
int ValidaEntidadGC(char* texto, int check) {
  // A blank entity means no filtering by this field in CrearItemsListaSSY, whereas an alta needs
  // one exact entity.
  if (TextoEnBlanco(texto)) {
    if (!OpcionAlta()) return 1;
    error_menu("%s", "Debe indicar el codigo de entidad");
    return 0;
  }
  return ValidaCodigoEntidad(texto, check);
}

int ValidaLetraSubsistema(char* texto, int) {
  if (TextoEnBlanco(texto)) {
    if (!OpcionAlta()) return 1;
    error_menu("%s", "Debe indicar la letra del subsistema");
    return 0;
  }
  if (!AsciiEsAlfanumerico(texto[0])) {
    error_menu("%s", "Letra de subsistema: una letra o un digito");
    return 0;
  }
  // Changed in place because CrearItemsListaSSY later filters with the letter as it stands in the
  // record.
  texto[0] = AsciiMayuscula(texto[0]);
  return 1;
}

DefinicionCampo dOpcion = {g_gc.opcion, 0, "_", 'A', ValidaOpcion, "opcion  ", DefectoOpcionGC};
DefinicionCampo dLetra = {g_gc.letra, 0, "_", 'A', ValidaLetraSubsistema, "subsyste", DefectoSubsistemaGC};
DefinicionCampo dLocal = {g_gc.local, 0, "_________", 'A', ValidaEntidadGC, "codigo  ", DefectoLocalGC};
DefinicionCampo dRemoto = {g_gc.remoto, 0, "_________", 'A', ValidaEntidadGC, "codigo  ", DefectoRemotoGC};

// Display-only fields: the first line of the data screens and the label of
// an association.
DefinicionCampo dTxtLetra = {g_txt_letra, 0, "_", ' ', nullptr, nullptr, nullptr};
DefinicionCampo dTxtLocal = {g_txt_local, 0, "_________", ' ', nullptr, nullptr, nullptr};
DefinicionCampo dTxtRemoto = {g_txt_remoto, 0, "_________", ' ', nullptr, nullptr, nullptr};
// Uses the same buffer as dLabel. The two are separate objects because SoloMuestra tells fields
// apart by address: this one is shown, dLabel is typed.
DefinicionCampo dLabelTxt = {g_gc.trabajo.label, 0, "____________", ' ', nullptr, nullptr, nullptr};

DefinicionCampo dDescripcion = {g_gc.trabajo.descripcion, 0, "____________________", ' ', nullptr, "descrip ",
                                nullptr};
DefinicionCampo dAplicacion = {g_gc.trabajo.aplicacion, 0, "______", 'A', nullptr, "aplic   ", nullptr};
DefinicionCampo dLabel = {g_gc.trabajo.label, 0, "____________", 'A', nullptr, "label   ", nullptr};
DefinicionCampo dFirmante = {g_txt_firmante, 0, "_", 'A', ValidaFirmante, "ssysign ", nullptr};
// Equal in content to dFirmante but its own object, so that g_firmante_remoto_entrada can close
// this field and leave the other open.
DefinicionCampo dFirmanteRemoto = {g_txt_firmante, 0, "_", 'A', ValidaFirmante, "ssysign ", nullptr};
DefinicionCampo dLongitud = {g_gc.longitud, 0, "____", 'Z', ValidaLongitudClave, "ssylkey ", nullptr};
DefinicionCampo dContinuar = {g_gc.continuar, 0, "_", 'A', ValidaSiNo, "confirma", nullptr};
DefinicionCampo dEnviar = {g_gc.enviar, 0, "_", 'A', ValidaSiNo, "enviar  ", nullptr};
DefinicionCampo dFichero = {g_gc.fichero, 256, "________________________________________", ' ', nullptr,
                            "exportfp", nullptr};

// Compares addresses, not contents. A new display-only definition must be added here, or Dibuja
// would open it for entry.
bool SoloMuestra(const DefinicionCampo* d) {
  return d == &dTxtLetra || d == &dTxtLocal || d == &dTxtRemoto || d == &dLabelTxt ||
         (d == &dFirmanteRemoto && !g_firmante_remoto_entrada);
}

// These are end marks. Dibuja stops at a null prompt and MenuOpciones at an entry with neither
// label nor handler, so a table without its mark would be read past the end.
#define FIN_CAMPOS {nullptr, nullptr, 0, 0}
#define FIN_OPCIONES {nullptr, nullptr, 0, 0}
// Expands to several table entries, so it belongs inside an array's braces. The first number is
// the rows to move down from the previous entry, 0 keeping the same row, and the second is the
// column. In cGenerar the rows come out as 1, 3, 4, 5, 7, 8, 11 and 13, with both heading fields
// on row 1.
#define LINEA_PROPIA {"SUBSISTEMA : ", &dTxtLetra, 1, 3}, {"ENTORNO LOCAL : ", &dTxtLocal, 0, 40}
#define LINEA_ASOC                                                                   \
  {"SUBSISTEMA : ", &dTxtLetra, 1, 3}, {"ENTORNO LOCAL : ", &dTxtLocal, 0, 21}, { \
    "ENTORNO REMOTO : ", &dTxtRemoto, 0, 50                                          \
  }
#define AVISO                                                                        \
  {"*******************", nullptr, 2, 27}, {"* A T E N C I O N *", nullptr, 1, 27}, { \
    "*******************", nullptr, 1, 27                                             \
  }
// PantallaConfirmada reads the answer given here. A screen shown through it needs this entry, or
// the test would use whatever g_gc.continuar already held.
#define CONTINUAR {"DESEA CONTINUAR CON LA PETICION (S/N) : ", &dContinuar, 2, 13}

CampoPantalla cPrincipal[] = {{"OPCION             : ", &dOpcion, 3, 25}, FIN_CAMPOS};
CampoPantalla cPropias[] = {{"OPCION             : ", &dOpcion, 3, 25},
                            {"SUBSISTEMA         : ", &dLetra, 2, 25},
                            {"ENTORNO LOCAL      : ", &dLocal, 2, 25},
                            FIN_CAMPOS};
CampoPantalla cAsociaciones[] = {{"OPCION             : ", &dOpcion, 3, 25},
                                 {"SUBSISTEMA         : ", &dLetra, 2, 25},
                                 {"ENTORNO LOCAL      : ", &dLocal, 2, 25},
                                 {"ENTORNO REMOTO     : ", &dRemoto, 2, 25},
                                 FIN_CAMPOS};

// The label is display-only here, through dLabelTxt, while the next two screens let it be typed.
CampoPantalla cAltaAsoc[] = {LINEA_ASOC,
                             {"DESCRIPCION SUBSISTEMA           : ", &dDescripcion, 3, 3},
                             {"APLICACION QUIrven/G DE SERVICIO : ", &dAplicacion, 2, 3},
                             {"LABEL                            : ", &dLabelTxt, 2, 3},
                             {"SUBSISTEMA RSA PARA FIRMA        : ", &dFirmante, 2, 3},
                             FIN_CAMPOS};
CampoPantalla cAltaRemoto[] = {LINEA_ASOC,
                               {"DESCRIPCION SUBSISTEMA           : ", &dDescripcion, 3, 3},
                               {"APLICACION QUIrven/G DE SERVICIO : ", &dAplicacion, 2, 3},
                               {"LABEL PUBLICA                    : ", &dLabel, 2, 3},
                               {"SUBSISTEMA REMOTO RSA FIRMANTE   : ", &dFirmanteRemoto, 2, 3},
                               FIN_CAMPOS};
CampoPantalla cAltaPropio[] = {LINEA_PROPIA,
                               {"DESCRIPCION SUBSISTEMA           : ", &dDescripcion, 3, 3},
                               {"APLICACION QUIrven/G DE SERVICIO : ", &dAplicacion, 2, 3},
                               {"LABEL                            : ", &dLabel, 2, 3},
                               FIN_CAMPOS};
CampoPantalla cGenerar[] = {LINEA_PROPIA,
                            AVISO,
                            {"LA OPCION ESCOGIDA CREARA UNA NUEVA VERSION, CON LO QUE", nullptr, 2, 10},
                            {"SE PERDERA LA VERSION MAS ANTIGUA (SI EXISTIERA).", nullptr, 1, 10},
                            {"LONGITUD DE LA CLAVE A GENERAR        : ", &dLongitud, 3, 13},
                            CONTINUAR,
                            FIN_CAMPOS};
CampoPantalla cGenerarAlta[] = {LINEA_PROPIA,
                                AVISO,
                                {" EL ALTA DE UN SUBSISTEMA PROPIO IMPLICA LA GENERACION ", nullptr, 2, 10},
                                {" DE LA VERSION INICIAL DE LA CLAVE.", nullptr, 1, 10},
                                {"LONGITUD DE LA CLAVE A GENERAR        : ", &dLongitud, 3, 13},
                                CONTINUAR,
                                FIN_CAMPOS};
CampoPantalla cBajaPropio[] = {LINEA_PROPIA,
                               AVISO,
                               {"LA OPCION ESCOGIDA DA DE BAJA EL SUBSISTEMA, CON LO QUE", nullptr, 2, 10},
                               {"SE PERDERAN TODAS LAS VERSIONES GENERADAS DEL MISMO.", nullptr, 1, 10},
                               {"SI ADEMAS, VUELVE A DAR DE ALTA OTRO SUBSISTEMA CON EL", nullptr, 1, 10},
                               {"MISMO NOMBRE, PUEDE HABER CONFLICTOS DE VERSIONES CON", nullptr, 1, 10},
                               {"REMOTOS QUE SIGAN UTILIZANDO EL ANTIGUO", nullptr, 1, 10},
                               CONTINUAR,
                               FIN_CAMPOS};
CampoPantalla cBaja[] = {LINEA_ASOC,
                         AVISO,
                         {"LA OPCION ESCOGIDA DA DE BAJA EL SUBSISTEMA, CON LO QUE", nullptr, 2, 10},
                         {"SE PERDERAN TODAS LAS VERSIONES GENERADAS DEL MISMO CON", nullptr, 1, 10},
                         {"EL REMOTO SELECCIONADO. SI ADEMAS, VUELVE A DAR DE ALTA", nullptr, 1, 10},
                         {"CON EL MISMO NOMBRE, PUEDE HABER CONFLICTOS DE VERSIONES", nullptr, 1, 10},
                         {"CON ESTE REMOTO.", nullptr, 1, 10},
                         CONTINUAR,
                         FIN_CAMPOS};
CampoPantalla cExportar[] = {LINEA_ASOC,
                             AVISO,
                             {"LA OPCION ESCOGIDA CREARA UNA NUEVA VERSION, CON LO QUE", nullptr, 2, 10},
                             {"SE PERDERA LA VERSION MAS ANTIGUA (SI EXISTIERA).", nullptr, 1, 10},
                             {"ARCHIVO EXPORTACION      : ", &dFichero, 2, 10},
                             {"DESEA ENVIAR AHORA (S/N) : ", &dEnviar, 2, 10},
                             CONTINUAR,
                             FIN_CAMPOS};
CampoPantalla cImportar[] = {LINEA_ASOC,
                             AVISO,
                             {"LA OPCION ESCOGIDA CREARA UNA NUEVA VERSION, CON LO QUE", nullptr, 2, 10},
                             {"SE PERDERA LA VERSION MAS ANTIGUA (SI EXISTIERA).", nullptr, 1, 10},
                             {"ARCHIVO IMPORTACION      : ", &dFichero, 2, 10},
                             CONTINUAR,
                             FIN_CAMPOS};

// Declared early because the tables form a circle: oPrincipal holds MenuOpciones, which reads
// g_pantallas, which holds oPrincipal.
int MenuOpciones(char* registro, DescriptorPantalla* d);

// The first character of each label is the key MenuOpciones compares with, and the last value is
// the g_pantallas index of the descriptor handed to the handler. Rewording a label must keep its
// first character.
OpcionMenu oPrincipal[] = {
    {"1.- GESTION DE CLAVES PROPIAS RSA (ADMINISTRACION Y GENERACION)", MenuOpciones, 3, P_PROPIAS},
    {"2.- ASOCIACION DE CLAVES PROPIAS RSA (ADMINISTRACION Y ENVIO)", MenuOpciones, 2, P_ASOC_PROPIAS},
    {"3.- ASOCIACION DE CLAVES REMOTAS RSA (ADMINISTRACION)", MenuOpciones, 2, P_ASOC_REMOTAS},
    FIN_OPCIONES};
OpcionMenu oPropias[] = {{"A.- ALTA", AltaSubsistemaPropio, 2, P_ALTA_PROPIO},
                         {"B.- BAJA", PantallaBajaPropia, 1, P_ALTA_PROPIO},
                         {"M.- MODIFICACION", PantallaModificacionPropia, 1, P_ALTA_PROPIO},
                         {"C.- CONSULTA Y VISUALIZACION DE PUBLICA", PantallaConsultaPropia, 1, P_ALTA_PROPIO},
                         {"G.- GENERACION", PantallaGeneracion, 1, P_ALTA_PROPIO},
                         FIN_OPCIONES};
// Baja, modification and query run the same handlers in both association menus; what differs is
// the descriptor passed and g_tipo_gc.
OpcionMenu oAsocPropias[] = {{"A.- ALTA", AltaAsociacion, 2, P_ALTA_ASOC},
                             {"B.- BAJA", PantallaBaja, 1, P_ALTA_ASOC},
                             {"M.- MODIFICACION", PantallaModificacion, 1, P_ALTA_ASOC},
                             {"C.- CONSULTA Y VERIFICACION", PantallaConsulta, 1, P_ALTA_ASOC},
                             {"E.- EXPORTAR NUEVA CLAVE", PantallaExportar, 1, P_ALTA_ASOC},
                             FIN_OPCIONES};
OpcionMenu oAsocRemotas[] = {{"A.- ALTA", AltaSubsistemaRemoto, 2, P_ALTA_REMOTO},
                             {"B.- BAJA", PantallaBaja, 1, P_ALTA_REMOTO},
                             {"M.- MODIFICACION", PantallaModificacion, 1, P_ALTA_REMOTO},
                             {"C.- CONSULTA Y VERIFICACION", PantallaConsulta, 1, P_ALTA_REMOTO},
                             {"I.- IMPORTAR NUEVA CLAVE", PantallaImportar, 1, P_ALTA_REMOTO},
                             FIN_OPCIONES};

const char kTitulo[] = "- GESTION DE CLAVES DE INTERCAMBIO -";
// Indexed by the P_ constants, so the order here must agree with their values. Two entries have no
// field table, which Dibuja allows by testing for null.
DescriptorPantalla g_pantallas[15] = {
    {kTitulo, "", "main    ", oPrincipal, cPrincipal},
    {kTitulo, "- GESTION DE CLAVES PROPIAS RSA - ", "gestrsa ", oPropias, cPropias},
    {kTitulo, "- ASOCIACION DE CLAVES PROPIAS RSA -", "asoclrsa", oAsocPropias, cAsociaciones},
    {kTitulo, "- ASOCIACION DE CLAVES REMOTAS RSA -", "asocrrsa", oAsocRemotas, cAsociaciones},
    {"- ASOCIACION DE CLAVES PROPIAS RSA -", "", "altalrsa", nullptr, cAltaAsoc},
    {"- ASOCIACION DE CLAVES REMOTAS RSA -", "", "altarrsa", nullptr, cAltaRemoto},
    {"- GESTION DE CLAVES PROPIAS RSA -", "", "gestrsa ", nullptr, cAltaPropio},
    {"", "", "gestssy ", nullptr, nullptr},
    {"- GESTION DE CLAVES PROPIAS RSA -", "- GENERAR -", "generar ", nullptr, cGenerar},
    {"- GESTION DE CLAVES PROPIAS RSA -", "- GENERAR -", "generar ", nullptr, cGenerarAlta},
    {"- GESTION DE CLAVES PROPIAS RSA -", "- BAJA -", "gestrsa ", nullptr, cBajaPropio},
    {"", "- BAJA -", "gestrsa ", nullptr, cBaja},
    {"", "- CONSULTA -", "gestrsa ", nullptr, nullptr},
    {"", "- EXPORTAR -", "export  ", nullptr, cExportar},
    {"", "- IMPORTAR -", "import  ", nullptr, cImportar},
};

// The frame's drawing, with display-only fields shown and not entered.
void Dibuja(Ventana& v, DescriptorPantalla* d, int columna_items, bool entrada, bool pie) {
  MuestraPantalla(v, d, pie, columna_items);
  int i = 0;
  // `i` counts fields, not table entries, so plain text lines are passed over. In cGenerar,
  // dTxtLetra is 0, dTxtLocal 1, dLongitud 2 and dContinuar 3.
  for (CampoPantalla* c = d->campos; c && c->prompt; ++c)
    if (c->definicion) v.CampoN(i++).entrada = entrada && !SoloMuestra(c->definicion);
  v.Muestra();
}

// The menu loop: as the frame's, with items at column 7, the F2 defaults
// kept after each accepted entry and the working type set by the main menu.
int MenuOpciones(char* registro, DescriptorPantalla* d) {
  // A submenu is a call of this same function with another descriptor and its own window, one
  // level deeper; ESC there returns to the loop that called it.
  Ventana v(3, 21);
  MuestraMenuClaves(v, d);
  for (;;) {
    PantallaEnEntrada(d);
    int fin = data_entry(v);
    if (fin == pantalla::ESC) {
      // Only the main menu asks before leaving. A "no" goes back to entry in the window as it
      // stands.
      if (d == &g_pantallas[P_PRINCIPAL]) {
        if (ConfirmaSN("Salir de QUIrven/GC (S/N) ? ")) break;
        continue;
      }
      break;
    }
    // Saved before the handler runs, so F2 offers what the operator typed and not what the
    // operation left in the record.
    std::memcpy(&g_defectos, &g_gc, sizeof g_gc);
    // `registro` is g_gc seen as bytes, so this works as long as `opcion` is the record's first
    // member.
    const char letra = AsciiMayuscula(registro[0]);
    OpcionMenu* elegida = nullptr;
    for (OpcionMenu* o = d->opciones; o && (o->etiqueta || o->manejador); ++o)
      if (o->etiqueta && o->etiqueta[0] == letra) {
        elegida = o;
        break;
      }
    // An unknown letter returns to entry, while a matching entry without a handler closes the
    // menu.
    if (!elegida) continue;
    if (!elegida->manejador) break;
    // Set before the call, since the submenu's lists filter by it. Options 1 and 2 share 'L'; what
    // separates their lists is GC_REMOTO_PROPIO in the remote field.
    if (d == &g_pantallas[P_PRINCIPAL]) g_tipo_gc = letra == '3' ? 'R' : 'L';
    elegida->manejador(registro, &g_pantallas[elegida->destino]);
    MuestraMenuClaves(v, d);
  }
  return 0;
}

// Runs on the screen thread when a terminating signal was caught: the
// terminal is given back and the program ends with 1.
void FinPorSenal(int) {
  HeaderClose();
  ClearScreen();
  end_curses();
  TerminaPrograma(1);
}

}  // namespace

// There is no range check: `indice` must be 0 to 14. The pointer leads into the shared table, so a
// change made through it stays for later uses.
DescriptorPantalla* PantallaGCN(int indice) { return &g_pantallas[indice]; }

void MuestraMenuClaves(Ventana& v, DescriptorPantalla* d) { Dibuja(v, d, 7, true, true); }
void MuestraPantallaClaves(Ventana& v, DescriptorPantalla* d) { Dibuja(v, d, 5, false, false); }

// Anything but an "S" counts as a refusal, even when the entry itself ended normally.
int PantallaConfirmada(DescriptorPantalla* d) {
  Ventana v(3, 21);
  MuestraMenuClaves(v, d);
  const int fin = data_entry(v);
  return fin != pantalla::ESC && AsciiMayuscula(g_gc.continuar[0]) == 'S';
}

// The caller owns the returned window and must hand it to CierraEspera, which also brings the
// cursor back. The five extra columns leave room for the frame and margins around the text.
Ventana* VentanaEspera(const char* texto) {
  const int largo = static_cast<int>(std::strlen(texto));
  Ventana* v = new Ventana(4, 3, 2, largo + 5);
  v->marco = true;
  v->Prompt(1, 2, texto);
  CursorVisible(false);
  v->Muestra();
  return v;
}

void CierraEspera(Ventana* v) {
  delete v;
  CursorVisible(true);
}

std::string Campo(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

void TextosSubsistema(const SubsistemaGC& r) {
  g_txt_letra[0] = r.letra;
  g_txt_letra[1] = '\0';
  CopiaCampo(g_txt_local, r.local, 9);
  CopiaCampo(g_txt_remoto, r.remoto, 9);
  // A blank signer becomes empty text, the form ValidaFirmante accepts as no signer.
  g_txt_firmante[0] = r.firmante == ' ' ? '\0' : r.firmante;
  g_txt_firmante[1] = '\0';
}

void ErrorClaves(int code) {
  char t[400];
  GCDameTextoError(code, t, sizeof t);
  // Whole: a path in the text keeps its end on the message line.
  error_menu("%s", t);
}

// Own subsystems carry this fixed marker where an association has its remote entity. At most nine
// characters are compared, so a full field needs no terminator.
bool EsPropio(const SubsistemaGC& r) { return std::strncmp(r.remoto, GC_REMOTO_PROPIO, 9) == 0; }

int ValidaLongitudClave(char* texto, int) {
  // Blank or non-numeric text gives 0 and is refused like a wrong length.
  const int n = std::atoi(texto);
  if (n == 1024 || n == 2048 || n == 4096) return 1;
  error_menu("%s", "longitud de clave: 1024, 2048 o 4096");
  return 0;
}

// Looks for the signer under the type, local and remote entity already in g_gc.trabajo, so these
// must be filled before the field is checked.
int ValidaFirmante(char* texto, int) {
  if (TextoEnBlanco(texto)) return 1;
  SubsistemaGC filtro{};
  filtro.tipo = g_gc.trabajo.tipo;
  std::memcpy(filtro.local, g_gc.trabajo.local, sizeof filtro.local);
  std::memcpy(filtro.remoto, g_gc.trabajo.remoto, sizeof filtro.remoto);
  filtro.letra = AsciiMayuscula(texto[0]);
  SubsistemaGC r{};
  // One result at most is asked for, and a failed query is reported like an empty one, as not
  // found.
  if (GCConsultarSubsistema(&filtro, 1, &r) != 1) {
    error_menu("%s", "Subsistema no encontrado");
    return 0;
  }
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC v = GCVersion(r, i);
    // Slots with version 0 are passed over. One active version is enough, and only then is the
    // letter put back in upper case.
    if (v.version != 0 && v.estado == GC_ESTADO_ACTIVA) {
      texto[0] = filtro.letra;
      return 1;
    }
  }
  error_menu("%s", "No hay clave activa para ese subsistema");
  return 0;
}

// ---------------------------------------------------------------- lists

std::string FormatoItemSSY(const SubsistemaGC& r, bool propia) {
  // Own keys and associations use different values for the active state, so `propia` must match
  // the kind of record.
  const int activo = propia ? GC_ESTADO_ACTIVA_PROPIA : GC_ESTADO_ACTIVA;
  char version[3] = "  ";
  char creacion[16] = "";
  char modificacion[16] = "";
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC v = GCVersion(r, i);
    if (v.version == 0 || v.estado != activo) continue;
    // The remainder keeps two digits for the buffer: 107 shows as 07. Without an active version
    // the two blanks stay and the columns hold.
    std::snprintf(version, sizeof version, "%02u", static_cast<unsigned>(v.version) % 100);
    // Eight characters of date, then six of time: "20210305142009" becomes "20210305-142009", 15
    // characters plus the terminator.
    std::snprintf(creacion, sizeof creacion, "%8.8s-%6.6s", v.creacion, v.creacion + 8);
    const std::string m = Campo(v.modificacion, sizeof v.modificacion);
    // A blank modification stays empty; formatting it would leave a lone dash in the column.
    if (!m.empty() && m.find_first_not_of(' ') != std::string::npos)
      std::snprintf(modificacion, sizeof modificacion, "%8.8s-%6.6s", v.modificacion, v.modificacion + 8);
    break;
  }
  const std::string local = Campo(r.local, sizeof r.local), remoto = Campo(r.remoto, sizeof r.remoto);
  char fila[128];
  if (propia) {
    std::snprintf(fila, sizeof fila, "%5.5s%9.9s%4.4s%c%10.10s%.2s%9.9s%15.15s%3.3s%15.15s", "", local.c_str(), "",
                  r.letra, "", version, "", creacion, "", modificacion);
  } else {
    std::snprintf(fila, sizeof fila, "%5.5s%9.9s%2.2s%9.9s%3.3s%c%8.8s%.2s%5.5s%15.15s%3.3s%15.15s", "",
                  local.c_str(), "", remoto.c_str(), "", r.letra, "", version, "", creacion, "", modificacion);
  }
  std::string s(fila);
  // An own row comes to 73 characters and an association row to 77; both are padded to the 78 that
  // the list shows.
  s.resize(78, ' ');
  return s;
}

int CrearItemsListaSSY(RegistroOpcionGC* op, std::vector<SubsistemaGC>* lista, std::vector<std::string>* filas) {
  lista->clear();
  filas->clear();
  // cPropias has no remote field, so for own subsystems the marker must already be in op->remoto.
  const bool propia = std::strncmp(op->remoto, GC_REMOTO_PROPIO, 9) == 0;
  // With letter, local and remote all given, one exact subsystem is wanted: its record is returned
  // and no display rows are built.
  const bool uno = !TextoEnBlanco(op->letra) && !TextoEnBlanco(op->local) && !TextoEnBlanco(op->remoto);
  const int maximo = uno ? 1 : 1024;
  SubsistemaGC filtro{};
  filtro.tipo = g_tipo_gc;
  if (!TextoEnBlanco(op->letra)) filtro.letra = op->letra[0];
  if (!TextoEnBlanco(op->local)) CopiaCampo(filtro.local, op->local, 9);
  if (!TextoEnBlanco(op->remoto)) CopiaCampo(filtro.remoto, op->remoto, 9);
  lista->resize(maximo);
  // The query writes straight into the vector, which is why it is sized first and cut to `n`
  // afterwards. No match and an error both make this function return 0.
  const int n = GCConsultarSubsistema(&filtro, maximo, lista->data());
  if (n < 1) {
    lista->clear();
    return 0;
  }
  lista->resize(n);
  // An association list leaves out the own subsystems the type 'L' filter
  // also matches.
  if (!propia && g_tipo_gc == 'L')
    std::erase_if(*lista, [](const SubsistemaGC& r) { return EsPropio(r); });
  if (lista->empty()) return 0;
  // Rows are made after the own subsystems are removed, so row i describes record i of `lista`: 12
  // found with 3 own leave 9 of each.
  if (!uno)
    for (const SubsistemaGC& r : *lista) filas->push_back(FormatoItemSSY(r, propia));
  return static_cast<int>(lista->size());
}

// Returns -1 for an empty list without opening a window, else 0, whatever was chosen. `accion`
// does the work: it gets the row's index, and the rows themselves so that it can update them.
int SeleccionaSubsistema(int (*accion)(int, std::vector<std::string>*), std::vector<std::string>* filas) {
  if (filas->empty()) return -1;
  // The heading follows g_gc.remoto, so the rows should have been built from the same record, or
  // headings and columns would not match.
  const bool propia = std::strncmp(g_gc.remoto, GC_REMOTO_PROPIO, 9) == 0;
  Ventana v(3, 21);
  v.Prompt(0, 1,
           propia ? "SEL    LOCAL    SUBS.  VERSION ACTIVA   FECHA GENERACION  FECHA MODIFICACION"
                  : "SEL    LOCAL     REMOTO   SUBS.  V. ACTIVA  FECHA GENERACION  FECHA MODIFICAC.");
  v.Pie("", "         ~ESC~ Salir               ~Enter~ Seleccionar");
  v.Muestra();
  display_list_ex(5, 1, 16, 78, *filas, [&](int i) { return accion(i, filas); });
  return 0;
}

void LiberaListaSSY(std::vector<SubsistemaGC>* lista, std::vector<std::string>* filas) {
  lista->clear();
  // Clearing keeps the memory reserved; this asks for it back, as the list may have been sized for
  // 1024 records.
  lista->shrink_to_fit();
  filas->clear();
}

int main(int argc, char** argv) {
  SinArgumentos(argc, argv, "Uso: gcmenu\n\tSin argumentos: menu de claves de QUIrven/GC.\n");
  std::string dir, error;
  // Runs before curses starts, so its error can go to stderr as plain text.
  if (!ArrancaMenu(argv[0], &dir, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  InstalaSenales(FinPorSenal);
  load_help((dir + "/quirvengc.hlp").c_str());
  if (init_curses(-1, 1) != 0) {
    std::fprintf(stderr, "%s: no hay terminal\n", argv[0]);
    return 1;
  }
  set_ferror(error_menu);
  GCInit();
  HeaderInit("QUIrven/GC", 52, "");

  std::memset(&g_gc, 0, sizeof g_gc);
  std::memset(&g_defectos, 0, sizeof g_defectos);
  ConfigMarco c;
  c.tabla = g_pantallas;
  c.pregunta_salida = "Salir de QUIrven/GC (S/N) ? ";
  // This is the same object the field definitions write to, so the option typed appears at
  // registro[0] in the menu loop.
  c.registro = reinterpret_cast<char*>(&g_gc);
  c.tam_registro = sizeof g_gc;
  ConfiguraMarco(c);

  // Comes back once the operator confirms leaving with ESC, as the main menu's three options all
  // have handlers. The screen is then cleared while curses is still running.
  MenuOpciones(c.registro, &g_pantallas[P_PRINCIPAL]);
  HeaderClose();
  ClearScreen();
  end_curses();
  return 0;
}
