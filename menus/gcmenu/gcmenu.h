// gcmenu, the key-management menu: what its screens (gcmenu.cpp, with the
// frame and the subsystem lists) and its operations (operaciones.cpp) share.
#pragma once

#include <string>
#include <vector>

#include "menus/marco.h"
#include "platform/claves/claves.h"

// The option record the menu screens write into.
struct RegistroOpcionGC {
  char opcion[2];        // OPCION
  char letra[2];         // SUBSISTEMA
  char local[10];        // ENTORNO LOCAL
  char remoto[10];       // ENTORNO REMOTO ("000000000": own RSA subsystems)
  SubsistemaGC trabajo;  // the subsystem in hand
  char fichero[257];     // key-file path (ARCHIVO EXPORTACION / IMPORTACION)
  char enviar[2];        // DESEA ENVIAR AHORA (S/N)
  char continuar[2];     // DESEA CONTINUAR CON LA PETICION (S/N)
  char longitud[5];      // key length, 4 digits
};

extern RegistroOpcionGC g_gc;
// 'L' after main-menu options 1 and 2, 'R' after option 3.
extern char g_tipo_gc;
// Texts of the data screens' first line and the signer field.
extern char g_txt_letra[2];
extern char g_txt_local[10];
extern char g_txt_remoto[10];
extern char g_txt_firmante[2];

// Screen indexes of the table.
enum PantallaGC {
  P_PRINCIPAL = 0,
  P_PROPIAS = 1,
  P_ASOC_PROPIAS = 2,
  P_ASOC_REMOTAS = 3,
  P_ALTA_ASOC = 4,
  P_ALTA_REMOTO = 5,
  P_ALTA_PROPIO = 6,
  P_GENERAR = 8,
  P_GENERAR_ALTA = 9,
  P_BAJA_PROPIO = 10,
  P_BAJA = 11,
  P_CONSULTA = 12,
  P_EXPORTAR = 13,
  P_IMPORTAR = 14,
};
DescriptorPantalla* PantallaGCN(int indice);
// The signer field of screen 5 (its input flag is cleared for the alta).
extern bool g_firmante_remoto_entrada;

// Draws a menu or data-entry screen: header, items at column 7, prompts and
// fields (display-only fields show their text), the foot lines.
void MuestraMenuClaves(Ventana& v, DescriptorPantalla* d);
// The same for a display screen: items at column 5, no entry, no foot lines.
void MuestraPantallaClaves(Ventana& v, DescriptorPantalla* d);
// Data entry of the screen in its own window: 1 when it ended without ESC and
// the continue answer is 'S'.
int PantallaConfirmada(DescriptorPantalla* d);
// The wait window (shown at once, cursor hidden) and its end.
Ventana* VentanaEspera(const char* texto);
void CierraEspera(Ventana* v);
// The first line of the data screens from the working record.
void TextosSubsistema(const SubsistemaGC& r);
// The library's text for `code` on the message line.
void ErrorClaves(int code);
std::string Campo(const char* p, size_t n);

// The subsystems listed: their records and rows.
extern std::vector<SubsistemaGC> g_lista_ssy;
extern std::vector<std::string> g_filas_ssy;
// Fills the list from the option record's filter. Returns the number of
// subsystems; with a single-record filter no rows are built.
int CrearItemsListaSSY(RegistroOpcionGC* op, std::vector<SubsistemaGC>* lista, std::vector<std::string>* filas);
// The list window with `accion` as row action. 0, or -1 without rows.
int SeleccionaSubsistema(int (*accion)(int, std::vector<std::string>*), std::vector<std::string>* filas);
void LiberaListaSSY(std::vector<SubsistemaGC>* lista, std::vector<std::string>* filas);
// A list row of a subsystem (78 characters).
std::string FormatoItemSSY(const SubsistemaGC& r, bool propia);
// Whether the record is an own RSA subsystem.
bool EsPropio(const SubsistemaGC& r);

// Menu handlers (operaciones.cpp).
int AltaSubsistemaPropio(char*, DescriptorPantalla*);
int AltaAsociacion(char*, DescriptorPantalla*);
int AltaSubsistemaRemoto(char*, DescriptorPantalla*);
int PantallaGeneracion(char*, DescriptorPantalla*);
int PantallaExportar(char*, DescriptorPantalla*);
int PantallaImportar(char*, DescriptorPantalla*);
int PantallaConsulta(char*, DescriptorPantalla*);
int PantallaConsultaPropia(char*, DescriptorPantalla*);
int PantallaModificacion(char*, DescriptorPantalla*);
int PantallaModificacionPropia(char*, DescriptorPantalla*);
int PantallaBaja(char*, DescriptorPantalla*);
int PantallaBajaPropia(char*, DescriptorPantalla*);

// Field checks.
int ValidaFirmante(char* texto, int check);
int ValidaLongitudClave(char* texto, int check);
