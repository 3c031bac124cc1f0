// The control record of a buffer file on the screen (pmenu's register
// query; also the display of the remote registers of the operator module).
#pragma once

#include "menus/marco.h"

// Draws the 261-byte control-record text line (common/tampon/tampon.h,
// direction at 0 and session name at 2) into a window.
void MuestraRegistro(Ventana& v, const char* linea);
// pmenu form action "CONSULTA DE REGISTRO EMISION/RECEPCION": the direction
// at +129 and the session at +2 of the option record.
int ConsultaRegistro(char* registro, DescriptorPantalla* d);
