// Management profile screens of gmenu: remote entities and applications
// (items A, B, C, M of their menus). The screens edit the presentation
// validators' working record (valida_presentacion.h), so that the rules
// that depend on other fields see what was typed; the option record keeps a
// copy.
#pragma once

#include <string>

#include "menus/marco.h"
#include "platform/perfil/registro_perfil_g.h"

int PerfilRemoto(char* registro, DescriptorPantalla* d);
int PerfilAplicacion(char* registro, DescriptorPantalla* d);

// The remote fields from DESCRIPCION on (with the three key lines) and the
// application fields, placed from (fila, columna) of a window over the
// working record.
void LineasRemoto(Ventana& v, int fila, int columna);
void LineasAplicacion(Ventana& v, int fila, int columna, const char* etiqueta_programas);
// The record's path fields (the user programs, and DESTINO RECEPCION with
// `destino`) between the store's bytes and the screen's characters
// (CampoRutaEnPantalla / CampoRutaDeTeclas, marco.h). Back to bytes: false
// with the reason when one does not fit its field.
void RutasEnPantalla(RegistroPerfilG* r, bool destino);
bool RutasDeTeclas(RegistroPerfilG* r, bool destino, std::string* error);
// The key lines are offered only with CRIPTOGRAFIA 'S' and VERSION
// CRIPTOGRAFIA 30 or more, GESTION CLAVES only when AUTENTICACION is not
// "DES"; a line not offered is shown blank and skipped.
void ActivaLineasClave(Ventana& v, const RegistroPerfilG* r);
// Applies that rule to the window now and again after every field its
// entry accepts (a version, a CRIPTOGRAFIA or an AUTENTICACION just typed
// offers the lines at once, and F3 then checks them).
void OfreceLineasClave(Ventana& v);
