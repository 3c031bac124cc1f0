// pmenu's operator screen ("1.- OPERADOR"): the operator requests to the
// protocol engine (queue 78) for one session or each row picked from a
// filtered list, the table of every session's last report (kept for the
// whole run), the status window, the live state list, the remote register
// screen and messages to the remote operator.
//
// Threads: a receive thread attached as {75, GetInstance()} decodes the
// engine's reports (types 10 to 13; others ignored) and posts them to the
// screen thread (Publica); it never draws. The session table and every
// window are touched only by the screen thread.
#pragma once

#include "menus/marco.h"

// Handler of the main menu's item: `d` is the operator screen.
int OperMenu(char* registro, DescriptorPantalla* d);
// Items 1 to 7, E and R.
int PeticionOperadorP(char* registro, DescriptorPantalla* d);
// Item 8: `d` is the message form's descriptor.
int MensajeOperadorRemoto(char* registro, DescriptorPantalla* d);
// Closes the engine queue when open and ends the library's threaded use;
// also run by the stop routine.
void CierraColaOperadorP();
