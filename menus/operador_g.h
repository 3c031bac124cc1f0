// gmenu's operator screen ("1.- OPERADOR"): the eight presentation requests
// to the management server (queue 79), for one presentation or for each row
// picked from a filtered list, the server's notices (type 108) in a status
// window, and the table of presentation states.
//
// Threads: a receive thread attached as {75, GetInstance()} decodes the
// notices and posts them to the screen thread (Publica); it never draws.
// The screen thread applies them between keys. Leaving the screen closes
// the attachment, which ends the receive thread.
#pragma once

#include "menus/marco.h"

// Handler of the main menu's item: `d` is the operator screen (its items 1
// to 8 and C, fields OPCION and PRESENTACION writing into `registro`).
int OperMenu_G(char* registro, DescriptorPantalla* d);
// Items 1 to 8: one request, or the picker with '*' or '?' in the field.
int PeticionOperadorG(char* registro, DescriptorPantalla* d);
// Item C: the table of presentation states.
int ConsultaEstadosG(char* registro, DescriptorPantalla* d);
// Closes the server queue when open and ends the library's threaded use;
// also run by the stop routine.
void CierraColaOperadorG();
