// Rules of the management edition's presentation profiles
// (RegistroPerfilG, platform/perfil/registro_perfil_g.h) and of their
// emission-file entries (RegistroFicheroG), with their messages.
//
// State (process-wide, guarded by BloqueoValidaciones() of bloqueo.h):
//  - the working record, VPres_RegistroTrabajo(): the whole-record check
//    copies the record under test into it; rules that depend on another
//    field (VER ZOP REMOTA, CRIPTOGRAFIA, VERSION CRIPTOGRAFIA, GESTION
//    CLAVES, TIPO DE CARGA, NUM SESIONES QVN, the codes) read it there, and
//    the automatic adjustments write into it. What a program stores after a
//    successful validation is the working record.
//  - the table of the presentation's emission-file entries,
//    VPres_TablaFicheros() (kSlotsFicheros slots), filled by the editing
//    program; a slot whose NOMBRE FICHERO begins with a blank (or is empty)
//    is free. The rules on FORMATO, ALFABETO, TRADUCIR, DELIMITADOR and
//    LONGITUD REGISTRO look at every used slot.
//  - an optional hook called without arguments after AUTENTICACION has been
//    accepted with the check flag set.
//
// Field rules take the field's text (NUL-terminated, writable) and a check
// flag and return 1 or 0; rules marked "flag" accept without looking when the
// flag is 0. Refusals with a message pass it to error_cb
// (platform/perfil/perfil.h). Defaults held with FijaTextoDefecto
// (chequeos.h) fill blank name, code, application and direction fields
// first.
#pragma once

#include <string>

#include "platform/perfil/registro_fichero_g.h"
#include "platform/perfil/registro_perfil_g.h"

inline constexpr int kSlotsFicheros = 99;

RegistroPerfilG* VPres_RegistroTrabajo();
RegistroFicheroG* VPres_TablaFicheros();
void VPres_SetCallbackAutenticacion(void (*funcion)());

int VPres_NombrePresentacion(char* texto, int check);   // not blank
// No other management profile has the working record's CODIGO LOCAL, CODIGO
// REMOTO and APLIC under another name (" La presentacion ya existe %s").
int VPres_PresentacionUnica();
int VPres_Aplicacion(char* texto, int check);           // flag; six digits, then unique
int VPres_CodigoRemoto(char* texto, int check);         // flag; ValidaCodigoEntidad, then unique
// One APLIC QVN entry: blank, or six digits naming a protocol session with
// the presentation's two codes ("La sesion %s-%s-%s no existe"), fit for its
// crypto ("Perfil de la sesion QUIrven/P no apto para cifrado QUIrven/G")
// and listed by no other presentation ("La sesion QUIrven/P %s se esta
// usando en %s").
int VPres_SesionQvn(char* texto, int check);
// The APLIC QVN entry at `posicion` (0 to 19) of the working record: each
// of the first NUM SESIONES QVN entries names an application, since a
// transfer uses those sessions ("Falta la aplicacion Quirven/P %d: NUMERO
// DE SESIONES %d"); then VPres_SesionQvn.
int VPres_SesionQvnEn(char* texto, int posicion);
// The reasons of those two rules, for a program that finds the same fault
// in a stored record: the slot at `posicion` (0 to 19) blank within
// NUM SESIONES QVN `sesiones`, and no protocol session for the codes and
// application.
std::string VPres_MotivoFaltaAplicacion(int posicion, long sesiones);
std::string VPres_MotivoSesionInexistente(const std::string& local, const std::string& remoto,
                                          const std::string& aplicacion);
int VPres_VersionRemota(char* texto, int check);        // flag; "Versiones validas : 4.1, 5.0, 5.1 y 5.2"
int VPres_TipoFichero(char* texto, int check);          // 'E', 'R'
// flag; 1..99999 ("Rango 1:99999"); at most 65535 ("Rango 1:%d") when VER
// ZOP REMOTA is above 40 and a used entry has FORMATO 'V'.
int VPres_LongitudRegistro(char* texto, int check);
// 1 to L - 12, L the LONGITUD TAMPON of the session named by the first APLIC
// QVN ("Rango valido: 1-%d"; "La sesion QUIrven/P no esta dada de alta").
int VPres_LongitudRegTampon(char* texto, int check);
// flag; 'B', 'F', 'H', 'V'; 'B' also sets ALFABETO, TRADUCIR and DELIMITADOR
// of every used binary entry to 'N'.
int VPres_FormatoFichero(char* texto, int check);
// flag; 'N', 'B', or 'A' only with NUM SESIONES QVN 1
// ("Carga acumulativa incompatible con mas de una sesion").
int VPres_TipoCarga(char* texto, int check);
int VPres_OrigenEmision(char* texto, int check);        // flag; not blank ("Falta establecer el origen de emision")
// flag; 'N'; 'S' when every used entry with TRADUCIR 'S' has ALFABETO 'A' or
// 'E' ("No es posible traducir sin alfabeto").
int VPres_Traducir(char* texto, int check);
// 1..20 ("Rango 1:20"); above 1 refused with TIPO DE CARGA 'A' ("Carga
// acumulada incompatible con mas de una sesion").
int VPres_NumSesiones(char* texto, int check);
int VPres_NumSesionesCarga(char* texto, char tipo_carga);
int VPres_CompresionFichero(char* texto, int check);    // flag; blank, 'F', 'N' ("Valores validos F y N")
int VPres_CriterioDivision(char* texto, int check);     // 'F', 'N', 'V'
// flag; 'N'; 'D' or 'U' when every used entry with delimiter 'D' or 'U' has
// FORMATO 'F' ("Delimitador solo para formato fijo").
int VPres_DelimitadorFicheros(char* texto, int check);
int VPres_Delimitador(char* texto, int check);          // 'D', 'N', 'U'
int VPres_Alfabeto(char* texto, int check);             // 'A', 'E', 'N'
// flag; 'N'; 'A' or 'E' when no used entry of FORMATO 'B' has alphabet 'A'
// or 'E' ("El formato binario no tiene alfabeto").
int VPres_AlfabetoFicheros(char* texto, int check);
// 'S'; 'N' (clears CONFIDENCIALIDAD and AUTENTICACION, GESTION CLAVES 'N');
// blank refused only with the flag.
int VPres_Criptografia(char* texto, int check);
// Anything with CRIPTOGRAFIA 'N'; 22, 30; 40 only with VER ZOP REMOTA 52 or
// more (then AUTENTICACION "RSA" and GESTION CLAVES "S"). "Version
// incorrecta" for a text that is not a number; otherwise "Versiones validas
// : 2.2 y 3.0" or, at VER ZOP REMOTA 52 or more, "Versiones validas : 2.2,
// 3.0 y 4.0".
int VPres_VersionCriptografia(char* texto, int check);
// With CRIPTOGRAFIA 'S': 'S' needs version 30 or more, 'N' is refused at 40
// ("Valor incompatible con version cifrado"); then 'S' or 'N'.
int VPres_GestionClaves(char* texto, int check);
// Anything with CRIPTOGRAFIA 'N' and any blank text; 22 "DES" (then the field
// is cleared); 30 "DES", "TD2", "TD3"; 40 also "AES", "AE2", "AE3"
// ("Algoritmos validos V22: DES" and the like).
int VPres_Confidencialidad(char* texto, int check);
// flag; anything with CRIPTOGRAFIA 'N'; 22: cleared; 30 "DES" (GESTION
// CLAVES becomes 'N') or "RSA"; 40 "RSA" ("Algoritmos validos V30: DES,
// RSA"; "Algoritmos validos V40: RSA"). Calls the hook when accepted.
int VPres_Autenticacion(char* texto, int check);
// flag; with CRIPTOGRAFIA 'S' and version 30 or more: exactly 1 character
// with GESTION CLAVES 'S' ("longitud de label incorrecta: con GESTION CLAVES
// la clave es la letra del subsistema de gestion de claves"), else exactly
// 14 ("longitud de label incorrecta: sin GESTION CLAVES la clave tiene 14
// caracteres").
int VPres_LabelClave(char* texto, int check);
// 'N'; 'S' only with VER ZOP REMOTA above 50
// ("Opcion incompatible con version QUIrven/G remota").
int VPres_ConfirmarDescargas(char* texto, int check);
int VPres_ComprobarFirmas(char* texto, int check);      // 'N' or 'S'
int VPres_SinValidacion(char* texto, int check);        // always 1
// DESTINO RECEPCION (a field of its width): refused when its directory,
// read literally, exists with '%' in its name, which the unload would read
// as a template item ("DESTINO RECEPCION: " and MotivoDestinoConPorcentaje,
// common/misc/ruta_tecleada.h). Every door that stores one calls it.
int VPres_DestinoRecepcion(char* texto, int check);

// Default setters; a null record is the working record.
void VPres_DefectosRemoto(RegistroPerfilG* reg = nullptr);
void VPres_DefectosAplicacion(RegistroPerfilG* reg = nullptr);
// Clears bytes 71 to 95, 98 to 142 and both conversion tables, sets COMPROBAR
// FIRMAS "N" when `firmas` is not 0, then VPres_DefectosAplicacion.
void VPres_DefectosNuevaAplicacion(RegistroPerfilG* reg = nullptr, int firmas = 1);
// VER ZOP REMOTA "52" when blank; clears both conversion tables and the five
// user programs.
void VPres_LimpiaCamposAplicacion(RegistroPerfilG* reg = nullptr);
// FORMATO "B", LONGITUD REGISTRO "04020", ALFABETO, TRADUCIR, COMPRESION and
// DELIMITADOR "N".
void VPres_DefectosFichero(RegistroFicheroG* fichero);
// The first free slot of the table, given those defaults: its index, or -1
// when all are used.
int VPres_NuevoFichero();

// Whole-record check: copies `reg` into the working record and runs, stopping
// at the first failure, the application block (NUM SESIONES QVN, INC SESION
// PRES, PRESENTACION, CRITERIO DIVISION, TIPO DE CARGA, APLIC of six digits
// ("APLIC: la presentacion necesita su aplicacion (6 cifras); ..."), the 20
// APLIC QVN;
// as VPres_SesionQvnEn, so the first NUM SESIONES QVN name an application;
// then CONFIRMAR DESCARGAS becomes 'N' at VER ZOP REMOTA 50 or less), the
// remote block (VER ZOP REMOTA, VERSION CRIPTOGRAFIA, CODIGO REMOTO and
// uniqueness, ASCII/EBCDIC, CRIPTOGRAFIA, CONFIDENCIALIDAD, AUTENTICACION,
// both labels) and the extra block. 1 when all pass, else 0 (each failing
// rule has reported its own text). Takes BloqueoValidaciones().
int VPres_ValidaPresentacion(const RegistroPerfilG* reg);
// One emission-file entry checked as a change of it is: the table holds a
// copy of `fichero` alone (the rules over every used entry look at it), then
// ALFABETO, TRADUCIR and DELIMITADOR against its FORMATO. 1 when all pass,
// else 0 (the failing rule has reported its text). Takes
// BloqueoValidaciones().
int VPres_ValidaFichero(const RegistroFicheroG* fichero);
