// gcmenu's operations: the altas, and the row actions on the subsystems a
// filter selects (consultation with the public key, modification of the
// version states, baja, generation, export and import).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "common/qvn_g/codigos.h"
#include "common/qvn_g/peticion.h"
#include "keytools/comun/herramientas.h"
#include "menus/gcmenu/gcmenu.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/consultas.h"

namespace {

// The version table of a row action: the subsystem's alta screen as a
// display, the heading window and the version lines.
struct RelacionVentanas {
  // lineas stays null when the version lines go into the main window. Each call of RelacionClaves
  // replaces the windows it uses, so do not keep a raw pointer to one of them across a redraw.
  std::unique_ptr<Ventana> principal, cabecera, lineas;
  // Maps a line on the screen to its slot in the record, because empty slots are not listed. With
  // versions in slots 0 and 2 it holds {0, 2}, so the second line stands for slot 2.
  std::vector<int> slots;  // slot of each line
};

// The type is tested first, so a remote subsystem gets its own screen whatever EsPropio says; the
// other records divide into own subsystems and associations.
DescriptorPantalla* PantallaAlta(const SubsistemaGC& r) {
  if (r.tipo == 'R') return PantallaGCN(P_ALTA_REMOTO);
  return PantallaGCN(EsPropio(r) ? P_ALTA_PROPIO : P_ALTA_ASOC);
}

// "%.2s/%.2s/%.4s %.2s:%.2s:%.2s" of a stored date (YYYYMMDDhhmmss); empty
// for an empty or blank one.
std::string FechaVisible(const char* f, size_t n) {
  const std::string s = Campo(f, n);
  if (s.size() < 14 || s.find_first_not_of(' ') == std::string::npos) return "";
  char t[32];
  // The precisions cut fixed pieces out of the field, so it needs no terminator: "20240315093000"
  // gives "15/03/2024 09:30:00", always 19 characters.
  std::snprintf(t, sizeof t, "%.2s/%.2s/%.4s %.2s:%.2s:%.2s", f + 6, f + 4, f, f + 8, f + 10, f + 12);
  return t;
}

std::string TextoEstado(int estado) {
  char t[GC_TEXTO_ESTADO];
  GCDameTextoEstado(estado, t);
  return t;
}

// A line of the version table.
std::string LineaVersion(const VersionClaveGC& v) {
  char linea[128];
  // An empty date is still padded to 19 columns, so the state text stays aligned. The longest line
  // takes 69 columns (0 to 68), which leaves column 72 free for the entry field of the
  // modification.
  std::snprintf(linea, sizeof linea, "  %.2d  %19s  %19s   %.20s", v.version,
                FechaVisible(v.creacion, sizeof v.creacion).c_str(),
                FechaVisible(v.modificacion, sizeof v.modificacion).c_str(), TextoEstado(v.estado).c_str());
  return linea;
}

// Shows the version table of the working record; `en_principal` puts the
// version lines in the main window (the modification enters fields there).
int RelacionClaves(RelacionVentanas* w, const char* accion, bool en_principal) {
  // A reference to the working record, not a copy: a redraw after an operation shows the states
  // that operation left there. Callers must therefore fill g_gc.trabajo before the call.
  const SubsistemaGC& r = g_gc.trabajo;
  TextosSubsistema(r);
  w->principal = std::make_unique<Ventana>(3, 21);
  CursorVisible(false);
  MuestraPantallaClaves(*w->principal, PantallaAlta(r));
  char pie[80];
  // The two fixed widths add up to 78 characters, which with the terminator fit in pie; a longer
  // accion is cut at 33 minus nothing else on the line.
  std::snprintf(pie, sizeof pie, "%45.45s%-33.33s", "~ESC~ CANCELAR       ~<INTRO>~ ", accion);
  w->principal->Pie(std::string(78, ' '), pie);
  w->principal->Muestra();
  // Three rows: the version lines start on the fourth (screen row 17).
  w->cabecera = std::make_unique<Ventana>(14, 3);
  w->cabecera->Prompt(0, 30, "RELACION DE CLAVES");
  w->cabecera->Prompt(1, 0, " VERS   FECHA GENERACION   FECHA MODIFICACION    ESTADO");
  w->cabecera->Muestra();
  Ventana* destino = w->principal.get();
  // Row 14 of the main window, which starts at screen row 3, is screen row 17, the same place
  // where the separate line window begins. The lines thus appear in one position in both modes.
  int fila = 14;
  if (!en_principal) {
    w->lineas = std::make_unique<Ventana>(17, 5);
    destino = w->lineas.get();
    fila = 0;
  }
  w->slots.clear();
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC v = GCVersion(r, i);
    // Version number 0 marks an empty slot. The row advances only for listed versions, so the
    // table has no gaps and slots keeps pace with it.
    if (v.version == 0) continue;
    destino->Prompt(fila++, 0, LineaVersion(v));
    w->slots.push_back(i);
  }
  destino->Muestra();
  return static_cast<int>(w->slots.size());
}

void Refresca(int fila, std::vector<std::string>* filas) {
  // The working record is a copy, so the list has to be given the new contents explicitly. A
  // single-record filter builds no rows, hence the separate check on filas before the row text is
  // rewritten.
  if (fila < 0 || fila >= static_cast<int>(g_lista_ssy.size())) return;
  g_lista_ssy[fila] = g_gc.trabajo;
  if (fila < static_cast<int>(filas->size()))
    (*filas)[fila] = FormatoItemSSY(g_gc.trabajo, std::strncmp(g_gc.remoto, GC_REMOTO_PROPIO, 9) == 0);
}

// The subsystem as the confirmations name it: "X de 000000001", and "con
// 000000002" for an association or a remote subsystem.
std::string NombreSubsistema(const SubsistemaGC& r) {
  std::string n = std::string(1, r.letra) + " de " + Campo(r.local, sizeof r.local);
  if (!EsPropio(r)) n += " con " + Campo(r.remoto, sizeof r.remoto);
  return n;
}

// The version number `despues` holds and `antes` does not (the one a
// generation added), or 0.
int VersionNueva(const SubsistemaGC& antes, const SubsistemaGC& despues) {
  // Numbers are compared across all slots, not slot against slot, so a version that only changed
  // its place is not taken for the new one. Before {1, 2} and after {3, 2} gives 3.
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const int v = GCVersion(despues, i).version;
    if (v == 0) continue;
    bool vieja = false;
    for (int j = 0; j < GC_VERSIONES; ++j) vieja = vieja || GCVersion(antes, j).version == v;
    if (!vieja) return v;
  }
  return 0;
}

// ---------------------------------------------------------------- generation

int GenerarClaveRSA(SubsistemaGC* r, int pantalla, int modo) {
  // The length proposed is that of the active own version, or 2048 when there is none; with
  // several active ones the last slot wins. The clamp keeps the number within the four digits the
  // field holds.
  int longitud = 2048;
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC v = GCVersion(*r, i);
    if (v.version != 0 && v.estado == GC_ESTADO_ACTIVA_PROPIA) longitud = v.longitud;
  }
  std::snprintf(g_gc.longitud, sizeof g_gc.longitud, "%4d", std::clamp(longitud, 0, 9999));
  // Reset before each confirmation, so an 'S' left by an earlier screen cannot confirm this one.
  std::snprintf(g_gc.continuar, sizeof g_gc.continuar, "N");
  TextosSubsistema(*r);
  if (!PantallaConfirmada(PantallaGCN(pantalla))) return 0;
  Ventana* espera = VentanaEspera("Se esta generando una clave RSA. Espere unos segundos");
  // The length is read back from the option record because the operator may have changed the
  // proposal on the screen. With modo 0 the caller stores the record afterwards with
  // GCGenerarSubsistema; with modo 1 no store call follows in the row action.
  const int rc = GCGeneraNuevasClavesRSA(r, 0, std::atoi(g_gc.longitud), modo);
  CierraEspera(espera);
  if (rc < 0) {
    ErrorClaves(rc);
    return 0;
  }
  char anterior[512];
  GCDameClaveAnterior(anterior, sizeof anterior);
  // A text here does not undo the generation: it is added to the success message and the result is
  // still 1.
  if (anterior[0] != '\0') error_menu("Clave generada; %s", anterior);
  return 1;
}

// ---------------------------------------------------------------- export

std::string g_error_config;

// Returns 1 on success. On failure the text is kept in g_error_config, from where DameErrorConfig
// copies it, cut to the caller's buffer. The earlier entry goes into previa for a later restore.
int ConfigFicheroClaves(const char* presentacion, const char* ruta, EntradaPrevia* previa) {
  std::string error;
  bool anadido = false;
  if (ConfigFicheroEmision(presentacion, ruta, nullptr, &anadido, &error, previa) != 1) {
    g_error_config = error;
    return 0;
  }
  return 1;
}

void DameErrorConfig(char* buffer, size_t size) { std::snprintf(buffer, size, "%s", g_error_config.c_str()); }

// Gives the first used slot in that state, or -1. Empty slots are skipped whatever their state
// field holds, so a result of 0 or more always names a real version.
int PrimerSlot(const SubsistemaGC& r, int estado) {
  for (int i = 0; i < GC_VERSIONES; ++i) {
    const VersionClaveGC v = GCVersion(r, i);
    if (v.version != 0 && v.estado == estado) return i;
  }
  return -1;
}

// Removes blanks at both ends and keeps inner ones. Screen fields are padded with blanks, so a
// field left empty becomes an empty string.
std::string Recorta(const char* s) {
  std::string t(s);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  size_t i = t.find_first_not_of(' ');
  return i == std::string::npos ? "" : t.substr(i);
}

// The key file named on the screen: its bytes (RutaDeTeclas), a relative
// name taken from the directory gcmenu was started in. False once the
// refusal is on the message line.
bool FicheroTecleado(std::string* fichero) {
  std::string tecleado, error;
  // The second conversion runs only when the first succeeded, so error holds the reason of the
  // step that failed.
  if (!RutaDeTeclas(Recorta(g_gc.fichero), "ARCHIVO", "ARCHIVO", &tecleado, &error) ||
      !RutaDelOperador(tecleado, LecturaRuta::RUTA, fichero, &error)) {
    error_menu("%s", error.c_str());
    return false;
  }
  return true;
}

// Returns 1 when the file was written and, if asked for, sent; 0 on a cancel or a failure, after
// which the caller redraws the version table. The stages are: prepare the version state, confirm
// the path, set the emission entry, write the file, send it.
int ExportarClave() {
  SubsistemaGC* r = &g_gc.trabajo;
  std::snprintf(g_gc.enviar, sizeof g_gc.enviar, "N");
  std::snprintf(g_gc.continuar, sizeof g_gc.continuar, "N");
  // Stored only while the association is still as the list read it.
  const SubsistemaGC leido = *r;
  const int generado = PrimerSlot(*r, GC_ESTADO_FICHERO_GENERADO);
  // A version whose file was already generated goes back to the exportable state, so the same key
  // can be exported again. The lookup below then finds it like a new one.
  if (generado >= 0) GCModificarEstado(generado, GC_ESTADO_EXPORTAR, r);
  int rc = GCActualizaClaveSubsistemaRSA(r, &leido);
  if (rc < 0) {
    ErrorClaves(rc);
    return 0;
  }
  // Searched in the record as the update left it, since that call receives it through a writable
  // pointer; the slot found before is not reused.
  const int slot = PrimerSlot(*r, GC_ESTADO_EXPORTAR);
  if (slot < 0) {
    error_menu("%s", "No hay clave generada para exportar");
    return 0;
  }
  char defecto[257] = "";
  GCDameFicheroEnvioDefecto(GC_FICHERO_CLAVES, r, defecto, sizeof defecto);
  char ruta[300];
  // The version number becomes a suffix of the default name, so files of different versions do not
  // share one: version 3 ends in ".v03".
  std::snprintf(ruta, sizeof ruta, "%s.v%02d", defecto, GCVersion(*r, slot).version);
  // Padded to exactly 256 characters to fill the entry field; FicheroTecleado takes the blanks off
  // again.
  std::snprintf(g_gc.fichero, sizeof g_gc.fichero, "%-256.256s", RutaEnPantalla(ruta, "ARCHIVO").c_str());
  TextosSubsistema(*r);
  if (!PantallaConfirmada(PantallaGCN(P_EXPORTAR))) return 0;
  // A relative name is the operator's: from the directory gcmenu was started
  // in. The presentation gets the whole path, which the server reads.
  std::string fichero;
  if (!FicheroTecleado(&fichero)) return 0;
  const bool enviar = AsciiMayuscula(g_gc.enviar[0]) == 'S';
  char presentacion[33] = "";
  // The presentation's first emission entry as it stood: an export or a
  // send that fails puts it back. What cannot be put back is said, after
  // the failure's own reason.
  EntradaPrevia previa;
  // Captures by reference, so it uses the presentation and the saved entry as they are when it is
  // called, not as they are here. It returns an empty text when no send was asked for or the
  // restore worked, and can be appended to a message as it is.
  auto restaura = [&]() -> std::string {
    std::string error;
    if (!enviar || RestauraFicheroEmision(presentacion, previa, &error) == 1) return "";
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return "; el fichero de emision de " + Recorta(presentacion) + " no se pudo dejar como estaba: " + error;
  };
  if (enviar) {
    const std::string local = Campo(r->local, sizeof r->local), remoto = Campo(r->remoto, sizeof r->remoto),
                      aplic = Campo(r->aplicacion, sizeof r->aplicacion);
    // Looked up before the emission entry is touched, so this failure can return without calling
    // restaura.
    if (CodesToPres(presentacion, local.c_str(), remoto.c_str(), aplic.c_str()) != 0) {
      error_menu("%s", "Presentacion de envio en QUIrven/G no encontrada");
      return 0;
    }
    if (!ConfigFicheroClaves(presentacion, fichero.c_str(), &previa)) {
      char t[81];
      DameErrorConfig(t, sizeof t);
      error_menu("%s", t);
      return 0;
    }
  }
  // With a send, the emission entry already points to this path when the file is written; that is
  // why a failure here has to put the entry back.
  rc = GCGenerarFicheroEnvio(fichero.c_str(), GC_FICHERO_CLAVES, r);
  if (rc != 0) {
    char t[400];
    GCDameTextoError(rc, t, sizeof t);
    error_menu("%s%s", t, restaura().c_str());
    return 0;
  }
  if (!enviar) {
    error_menu("Fichero de claves exportado: %s", RutaEnMensaje(fichero).c_str());
    return 1;
  }
  // The slot is needed before the send, because a failed send marks precisely this version as not
  // sent.
  const int enviado = PrimerSlot(*r, GC_ESTADO_FICHERO_GENERADO);
  if (enviado < 0) {
    error_menu("No hay fichero de claves generado%s", restaura().c_str());
    return 0;
  }
  // The record as it stands before the state change, handed to GCModificarSubsistema together with
  // the changed one.
  const SubsistemaGC copia = *r;
  rc = QUIrvenG_Req("Send", presentacion, 1, 0);
  if (rc == 0) {
    error_menu("Fichero de claves exportado y enviado por %s: %s", Recorta(presentacion).c_str(),
               RutaEnMensaje(fichero).c_str());
    return 1;
  }
  // The send failure is reported first and the version is then marked as not sent. The result is 0
  // although the file exists, so the table is redrawn with the new state.
  error_menu("%s%s", GetErrorText(rc), restaura().c_str());
  GCModificarEstado(enviado, GC_ESTADO_NO_ENVIADO, r);
  const int rm = GCModificarSubsistema(&copia, r);
  if (rm != 0) ErrorClaves(rm);
  return 0;
}

// ---------------------------------------------------------------- import

// The key file named on the import screen into the remote subsystem `r`.
int ImportarClave(SubsistemaGC* r) {
  // A relative name is the operator's: from the directory gcmenu was started in.
  std::string fichero;
  if (!FicheroTecleado(&fichero)) return 0;
  const SubsistemaGC leido = *r;
  InfoFicheroGC info{};
  int rc = GCIncorporaFicheroClaves(fichero.c_str(), r, &info);
  if (rc == 0) {
    // The signer onto the record the import has just stored.
    const SubsistemaGC incorporado = *r;
    r->firmante = info.firmante;
    // rc is reused, so a failure of the import and one of the signer update end in the same branch
    // below.
    rc = GCModificarSubsistema(&incorporado, r);
  }
  if (rc != 0) {
    *r = leido;
    ErrorClaves(rc);
    return 0;
  }
  char anterior[512];
  GCDameClaveAnterior(anterior, sizeof anterior);
  if (anterior[0] != '\0') error_menu("Clave importada: %s; %s", RutaEnMensaje(fichero).c_str(), anterior);
  else error_menu("Clave importada: %s", RutaEnMensaje(fichero).c_str());
  return 1;
}

// ---------------------------------------------------------------- row actions

int OperarSubsistema(int fila, std::vector<std::string>* filas) {
  // Shared by generation, export and import. It works on a copy of the list entry, and the list
  // changes only through Refresca after a success. The index is not checked here, so callers must
  // pass one inside g_lista_ssy.
  g_gc.trabajo = g_lista_ssy[fila];
  g_gc.letra[0] = g_gc.trabajo.letra;
  g_gc.letra[1] = '\0';
  RelacionVentanas w;
  RelacionClaves(&w, "ACEPTAR", false);
  for (;;) {
    const int tecla = LeeTecla();
    if (tecla == pantalla::ESC) return 1;
    if (tecla != pantalla::ENTER) continue;
    int hecho = 0;
    SubsistemaGC* r = &g_gc.trabajo;
    // The filter and the record type choose the operation, not the menu option: the own remote
    // code means generation, type 'L' means export and type 'R' means import.
    if (std::strncmp(g_gc.remoto, GC_REMOTO_PROPIO, 9) == 0) {
      // Kept so that VersionNueva can tell which version number the generation added.
      const SubsistemaGC antes = *r;
      hecho = GenerarClaveRSA(r, P_GENERAR, 1);
      if (hecho)
        error_menu("Subsistema %s: version %02d generada", NombreSubsistema(*r).c_str(), VersionNueva(antes, *r));
    } else if (r->tipo == 'L') {
      hecho = ExportarClave();
    } else if (r->tipo == 'R') {
      std::snprintf(g_gc.continuar, sizeof g_gc.continuar, "N");
      // The path is shared with the export screen, so it is blanked to its full width here;
      // otherwise a name from an earlier operation would appear as the proposal.
      std::memset(g_gc.fichero, ' ', 256);
      g_gc.fichero[256] = '\0';
      OlvidaRutasEnPantalla();
      TextosSubsistema(*r);
      if (PantallaConfirmada(PantallaGCN(P_IMPORTAR))) hecho = ImportarClave(r);
    }
    if (hecho) {
      Refresca(fila, filas);
      return 1;
    }
    // After a cancel or a failure the table is built again, as the data screens were shown in the
    // meantime, and the loop waits for another key.
    RelacionClaves(&w, "ACEPTAR", false);
  }
}

void VerClavePublica(int slot) {
  const SubsistemaGC& r = g_gc.trabajo;
  const VersionClaveGC v = GCVersion(r, slot);
  CodigosSubsistemaGC codigos;
  // The codes are copied as one block starting at byte 2 of the record. SubsistemaGC must keep
  // those fields together, in the order of CodigosSubsistemaGC and at that offset; moving or
  // inserting a field before them would give wrong codes with no compile error.
  std::memcpy(&codigos, reinterpret_cast<const char*>(&r) + 2, sizeof codigos);
  char label[GC_LABEL_VERSION + 16] = "";
  std::string modulo(GC_HEX_CLAVE, '\0'), exponente(GC_HEX_CLAVE, '\0');
  const int rc = GCConsultaClavePublica(r.tipo, &codigos, v.version, label, modulo.data(), exponente.data());
  if (rc != 0) {
    ErrorClaves(rc);
    return;
  }
  // Both strings were created at full buffer size; cutting them at the terminator makes size() the
  // number of hex digits, on which the row count below depends.
  modulo.resize(std::strlen(modulo.c_str()));
  exponente.resize(std::strlen(exponente.c_str()));
  Ventana w(3, 21);
  MuestraPantallaClaves(w, PantallaGCN(P_CONSULTA));
  // Rows of 70 digits, rounded up and limited to 11. A modulus of 512 digits takes (512 + 69) / 70
  // = 8 rows, the last with 22 digits, and the exponent heading then falls on row 14.
  const int n = std::min<int>(11, static_cast<int>((modulo.size() + 69) / 70));
  w.Prompt(0, 3, "SUBSISTEMA : ");
  w.Prompt(0, 20, "ENTORNO LOCAL : ");
  w.Prompt(0, 48, "ENTORNO REMOTO : ");
  w.Prompt(2, 3, "FECHA GENERACION : ");
  w.Prompt(2, 45, "LONGITUD CLAVE : ");
  w.Prompt(3, 3, "ESTADO           : ");
  w.Prompt(3, 45, "LABEL          : ");
  w.Prompt(5, 34, "- MODULO -");
  const int fila_exp = 6 + n;
  w.Prompt(fila_exp, 33, "- EXPONENTE -");
  w.Prompt(0, 16, std::string(1, r.letra));
  w.Prompt(0, 36, Campo(r.local, sizeof r.local));
  // An own subsystem has no remote side, so blanks are written over the prompt placed there
  // before.
  if (EsPropio(r))
    w.Prompt(0, 48, std::string(16, ' '));
  else
    w.Prompt(0, 65, Campo(r.remoto, sizeof r.remoto));
  w.Prompt(2, 22, FechaVisible(v.creacion, sizeof v.creacion));
  char t[16];
  std::snprintf(t, sizeof t, "%4d", v.longitud);
  w.Prompt(2, 62, t);
  w.Prompt(3, 22, TextoEstado(v.estado));
  w.Prompt(3, 62, label);
  for (int i = 0; i < n; ++i) w.Prompt(6 + i, 5, modulo.substr(i * 70, 70));
  if (modulo.size() >= 770) {
    // Digits start at column 5, so a full row ends at column 74 and the dots replace its last
    // three digits. With 1024 digits, 254 of them have no row.
    w.Prompt(6 + n - 1, 72, "...");
    w.Prompt(fila_exp, 18, exponente.substr(0, 50));
  } else {
    size_t desde = 0;
    // Stops at the end of the exponent or two rows before the end of the window, whichever comes
    // first.
    for (int fila = fila_exp + 1; fila < w.filas() - 2 && desde < exponente.size(); ++fila, desde += 70)
      w.Prompt(fila, 5, exponente.substr(desde, 70));
  }
  w.Muestra();
  LeeTecla();
}

int ConsultaSubsistema(int fila, std::vector<std::string>*) {
  g_gc.trabajo = g_lista_ssy[fila];
  RelacionVentanas w;
  const int n = RelacionClaves(&w, "VER PUBLICA", false);
  w.cabecera->Prompt(1, 71, "SEL");
  w.cabecera->Muestra();
  // Without versions there is nothing to choose from, so the empty table just waits for ESC or
  // ENTER.
  if (n == 0) {
    for (;;) {
      const int t = LeeTecla();
      if (t == pantalla::ESC || t == pantalla::ENTER) return 1;
    }
  }
  std::vector<std::string> lineas;
  // Built in the order of w.slots, so the index chosen in the list can be used directly to find
  // the slot.
  for (int s : w.slots) lineas.push_back(LineaVersion(GCVersion(g_gc.trabajo, s)));
  for (;;) {
    // A framed list whose first line stands on the first version line.
    const int elegida = get_selection(16, 0, n + 2, 80, lineas);
    if (elegida < 0) return 1;
    // After the key view closes, the loop offers the list again; only a negative selection leaves
    // the consultation.
    VerClavePublica(w.slots[elegida]);
  }
}

int ModificarVersiones(int fila, std::vector<std::string>* filas) {
  g_gc.trabajo = g_lista_ssy[fila];
  const bool propia = EsPropio(g_gc.trabajo);
  RelacionVentanas w;
  // The lines go into the main window because data_entry works on a single window, and the entry
  // fields must stand beside them.
  const int n = RelacionClaves(&w, "MODIFICAR", true);
  w.cabecera->Prompt(1, 69, propia ? "ACTIVAR" : "ACT/CAN");
  w.cabecera->Muestra();
  // The entry fields point to these buffers. Being static they outlive the call, so each one used
  // is cleared again before its field is added.
  static char marcas[GC_VERSIONES][2];
  // Index 0 serves own subsystems, which accept only 'A' or blank; index 1 serves the others,
  // which also accept 'C'. An accepted letter is written back in upper case.
  static int (*const kValida[2])(char*, int) = {
      [](char* t, int) {
        const char c = AsciiMayuscula(t[0]);
        if (c == '\0' || c == ' ' || c == 'A') return t[0] = c, 1;
        error_menu("%s", "A o blanco");
        return 0;
      },
      [](char* t, int) {
        const char c = AsciiMayuscula(t[0]);
        if (c == '\0' || c == ' ' || c == 'A' || c == 'C') return t[0] = c, 1;
        error_menu("%s", "A, C o blanco");
        return 0;
      }};
  for (int i = 0; i < n; ++i) {
    marcas[i][0] = marcas[i][1] = '\0';
    pantalla::Campo c;
    c.fila = 14 + i;
    c.columna = 72;
    c.buffer = marcas[i];
    c.mascara = "_";
    c.tipo = 'A';
    c.valida = kValida[propia ? 0 : 1];
    w.principal->AnadeCampo(c);
  }
  w.principal->Muestra();
  if (data_entry(*w.principal) == pantalla::ESC) return 1;
  // Serves twice: as the state to return to when a step fails, and as the record before the change
  // for GCModificarSubsistema.
  const SubsistemaGC leido = g_gc.trabajo;
  std::string hechos;
  for (int i = 0; i < n; ++i) {
    const char m = AsciiMayuscula(marcas[i][0]);
    if (m != 'A' && m != 'C') continue;
    char t[32];
    std::snprintf(t, sizeof t, "%sversion %02d %s", hechos.empty() ? "" : ", ",
                  GCVersion(g_gc.trabajo, w.slots[i]).version, m == 'C' ? "anulada" : "activada");
    hechos += t;
    // 'A' leads to a different active state for own subsystems. GenerarClaveRSA looks for that own
    // state when it proposes a length, so the two must stay in step.
    const int estado = m == 'C' ? GC_ESTADO_ANULADA : (propia ? GC_ESTADO_ACTIVA_PROPIA : GC_ESTADO_ACTIVA);
    // Changes only the working record. If one version is refused, the marks already applied are
    // dropped too, since the store call comes after the loop.
    const int rc = GCModificarEstado(w.slots[i], estado, &g_gc.trabajo);
    if (rc != 0) {
      g_gc.trabajo = leido;
      ErrorClaves(rc);
      return 0;
    }
  }
  const int rc = GCModificarSubsistema(&leido, &g_gc.trabajo);
  if (rc != 0) {
    g_gc.trabajo = leido;
    ErrorClaves(rc);
    return 0;
  }
  error_menu("Subsistema %s: %s", NombreSubsistema(g_gc.trabajo).c_str(),
             hechos.empty() ? "ninguna version cambiada" : hechos.c_str());
  Refresca(fila, filas);
  return 1;
}

int BajaSubsistema(int fila, std::vector<std::string>*) {
  g_gc.trabajo = g_lista_ssy[fila];
  RelacionVentanas w;
  RelacionClaves(&w, "BAJA", false);
  for (;;) {
    const int t = LeeTecla();
    if (t == pantalla::ESC) return 1;
    // Accepts the carriage return code as well as the ENTER constant; other keys are ignored.
    if (t != pantalla::ENTER && t != 13) continue;
    std::snprintf(g_gc.continuar, sizeof g_gc.continuar, "N");
    TextosSubsistema(g_gc.trabajo);
    if (PantallaConfirmada(PantallaGCN(EsPropio(g_gc.trabajo) ? P_BAJA_PROPIO : P_BAJA))) {
      const int rc = GCEliminarSubsistema(&g_gc.trabajo);
      if (rc == 0) {
        error_menu("%s", "Baja efectuada");
        return 1;
      }
      // The error leaves the operator in the table, which is drawn again below, so the baja can be
      // repeated or left with ESC.
      ErrorClaves(rc);
    }
    RelacionClaves(&w, "BAJA", false);
  }
}

// ---------------------------------------------------------------- filters

int Filtra(DescriptorPantalla* destino, const char* subtitulo, bool propia,
           int (*accion)(int, std::vector<std::string>*)) {
  // Besides narrowing the filter, this value is what OperarSubsistema and Refresca later test to
  // recognise work on own subsystems, so it must be set before the action runs.
  if (propia) std::snprintf(g_gc.remoto, sizeof g_gc.remoto, "%s", GC_REMOTO_PROPIO);
  destino->subtitulo = subtitulo;
  const int n = CrearItemsListaSSY(&g_gc, &g_lista_ssy, &g_filas_ssy);
  if (n == 0) {
    error_menu("%s", "No se han encontrado claves con ese filtro");
    return 0;
  }
  // Subsystems found but no rows means a single-record filter: the action runs at once on entry 0,
  // without the list window.
  if (g_filas_ssy.empty()) {
    accion(0, &g_filas_ssy);
  } else {
    HeaderDisplay(destino->titulo, subtitulo);
    SeleccionaSubsistema(accion, &g_filas_ssy);
  }
  // The list and its rows live only while the action runs; nothing may keep an index into them
  // afterwards.
  LiberaListaSSY(&g_lista_ssy, &g_filas_ssy);
  return 0;
}

SubsistemaGC RegistroNuevo(char tipo, bool propio) {
  // Starts zeroed, so the versions, label and other fields not set here are empty. A caller that
  // needs them fills them in afterwards.
  SubsistemaGC r{};
  r.tipo = tipo;
  r.letra = g_gc.letra[0];
  CopiaCampo(r.local, g_gc.local, 9);
  CopiaCampo(r.remoto, propio ? GC_REMOTO_PROPIO : g_gc.remoto, 9);
  return r;
}

// The working record of an alta: type and codes from the option record;
// false (with the message) when that subsystem exists already.
bool NuevoTrabajo(char tipo, bool propio) {
  // The working record is replaced even when the answer is false, so its former contents are lost
  // in both cases.
  g_gc.trabajo = RegistroNuevo(tipo, propio);
  SubsistemaGC encontrado{};
  if (GCConsultarSubsistema(&g_gc.trabajo, 1, &encontrado) != 1) return true;
  error_menu("%s", "El subsistema ya esta dado de alta");
  return false;
}

// A new subsystem's service application and label by default.
void DefectosAlta(DescriptorPantalla* d) {
  // Must follow NuevoTrabajo, which would overwrite these values. The label is calculated once the
  // codes and the application are in the record.
  std::snprintf(g_gc.trabajo.aplicacion, sizeof g_gc.trabajo.aplicacion, "DIREZE");
  GCCalculaLabelDefecto(&g_gc.trabajo, 0);
  TextosSubsistema(g_gc.trabajo);
  d->subtitulo = "- ALTA -";
}

// The data entry of an alta screen: false when left with ESC.
bool EntradaAlta(DescriptorPantalla* d) {
  Ventana v(3, 21);
  MuestraMenuClaves(v, d);
  return data_entry(v) != pantalla::ESC;
}

}  // namespace

// ---------------------------------------------------------------- altas

int AltaSubsistemaPropio(char*, DescriptorPantalla* d) {
  if (!NuevoTrabajo('L', true)) return 0;
  DefectosAlta(d);
  if (!EntradaAlta(d)) return 0;
  // Taken before the generation, when the new record still has no versions, so the number reported
  // at the end is the one just created.
  const SubsistemaGC antes = g_gc.trabajo;
  // Nothing has been stored yet: a cancel or a failure here leaves only the working record
  // changed.
  if (!GenerarClaveRSA(&g_gc.trabajo, P_GENERAR_ALTA, 0)) return 0;
  const int rc = GCGenerarSubsistema(&g_gc.trabajo);
  if (rc != 0) {
    char t[256];
    GCDameTextoError(rc, t, sizeof t);
    error_menu("%50s", t);
    return 0;
  }
  error_menu("Subsistema %s dado de alta con la version %02d", NombreSubsistema(g_gc.trabajo).c_str(),
             VersionNueva(antes, g_gc.trabajo));
  return 0;
}

int AltaAsociacion(char*, DescriptorPantalla* d) {
  SubsistemaGC propio = RegistroNuevo('L', true);
  SubsistemaGC encontrado{};
  // An association takes its keys from an own subsystem with the same letter and local code, so
  // that one must exist first.
  if (GCConsultarSubsistema(&propio, 1, &encontrado) != 1) {
    error_menu("%s", "No existe subsistema RSA al que asociar");
    return 0;
  }
  propio = encontrado;
  if (!NuevoTrabajo('L', false)) return 0;
  std::memcpy(g_gc.trabajo.descripcion, propio.descripcion, sizeof propio.descripcion);
  std::memcpy(g_gc.trabajo.aplicacion, propio.aplicacion, sizeof propio.aplicacion);
  std::memcpy(g_gc.trabajo.label, propio.label, sizeof propio.label);
  TextosSubsistema(g_gc.trabajo);
  g_txt_firmante[0] = '\0';
  d->subtitulo = "- ALTA -";
  if (!EntradaAlta(d)) return 0;
  g_gc.trabajo.firmante = g_txt_firmante[0] == ' ' ? '\0' : g_txt_firmante[0];
  // The record passed on carries the own remote code and the own versions, while the real remote
  // code travels as a separate argument. It is therefore taken from the option record, as the
  // working record no longer holds it.
  CopiaCampo(g_gc.trabajo.remoto, GC_REMOTO_PROPIO, 9);
  std::memcpy(g_gc.trabajo.versiones, propio.versiones, sizeof propio.versiones);
  const std::string remoto = Campo(g_gc.remoto, sizeof g_gc.remoto);
  const int rc = GCAsignaSubsistema(remoto.c_str(), &g_gc.trabajo);
  if (rc != 0) {
    ErrorClaves(rc);
    return 0;
  }
  error_menu("Asociacion del subsistema %c de %s con %s dada de alta", g_gc.trabajo.letra,
             Campo(g_gc.trabajo.local, sizeof g_gc.trabajo.local).c_str(), remoto.c_str());
  return 0;
}

int AltaSubsistemaRemoto(char*, DescriptorPantalla* d) {
  if (!NuevoTrabajo('R', false)) return 0;
  DefectosAlta(d);
  g_firmante_remoto_entrada = false;
  const bool entrada = EntradaAlta(d);
  // Set back before the result is examined, so leaving with ESC also restores the field for the
  // next use of the screen.
  g_firmante_remoto_entrada = true;
  if (!entrada) return 0;
  const int rc = GCGenerarSubsistema(&g_gc.trabajo);
  if (rc != 0) {
    error_menu("Error al generar subsitema: %d", rc);
    return 0;
  }
  error_menu("Subsistema remoto %s dado de alta", NombreSubsistema(g_gc.trabajo).c_str());
  return 0;
}

// ---------------------------------------------------------------- filter screens

int PantallaGeneracion(char*, DescriptorPantalla* d) { return Filtra(d, "- GENERACION -", true, OperarSubsistema); }
// Export and import differ here only in the subtitle; OperarSubsistema decides by the type of the
// chosen record.
int PantallaExportar(char*, DescriptorPantalla* d) {
  return Filtra(d, "- EXPORTAR NUEVA CLAVE -", false, OperarSubsistema);
}
int PantallaImportar(char*, DescriptorPantalla* d) {
  return Filtra(d, "- IMPORTAR NUEVA CLAVE -", false, OperarSubsistema);
}
int PantallaConsulta(char*, DescriptorPantalla* d) { return Filtra(d, "- CONSULTA -", false, ConsultaSubsistema); }
int PantallaConsultaPropia(char*, DescriptorPantalla* d) {
  return Filtra(d, "- CONSULTA -", true, ConsultaSubsistema);
}
int PantallaModificacion(char*, DescriptorPantalla* d) {
  return Filtra(d, "- MODIFICACION -", false, ModificarVersiones);
}
int PantallaModificacionPropia(char*, DescriptorPantalla* d) {
  return Filtra(d, "- MODIFICACION -", true, ModificarVersiones);
}
int PantallaBaja(char*, DescriptorPantalla* d) { return Filtra(d, "- BAJA -", false, BajaSubsistema); }
int PantallaBajaPropia(char*, DescriptorPantalla* d) { return Filtra(d, "- BAJA -", true, BajaSubsistema); }
