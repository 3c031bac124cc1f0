// The read-only screens of both menus over what the system recorded: the
// state and buffer-file control records of a presentation (gmenu), the
// operator log filtered by name, date and time (both), and the
// presentation-modification screen (gmenu), which sets the number an idle
// presentation's next transfer carries.
#pragma once

#include "menus/marco.h"

// The foot line of the viewers.
extern const char* const kPieVisor;

// gmenu form actions; the record is RegistroOpcionG.
int ConsultaPresentacion(char* registro, DescriptorPantalla* d);
int ModificaPresentacion(char* registro, DescriptorPantalla* d);
// What the modification screen does with the number typed (up to four
// digits; blank changes nothing): for an idle presentation of direction 'E'
// or 'R' its next transfer carries that number (the ".nsec" file keeps the
// number before it, as the machine stores it after a transfer), so that the
// operators of both ends can bring their numbers together again after one
// end lost the close of a transfer the other completed. A presentation with
// a state in that direction is refused (the operator ends it first with
// InitE or InitR). Each outcome is told on the message line; true when the
// number was stored.
bool AplicaNumeroPresentacion(const char* presentacion, char sentido, const char* numero);
// Log query of either menu: the record's first bytes are the filter; the
// edition letter is 'G' or 'P' and `nombre_campo` the screen's name field
// (gmenu's PRESENTACION, copied to the filter's name; null for pmenu, whose
// SESION is the filter's name itself).
int ConsultaLogEdicion(char* registro, DescriptorPantalla* d, char edicion, char* nombre_campo);
// F2 of the log form's name field: name 26 '0', date "01011970", time
// "000000" in the record given by ConfiguraMarco.
void DefectosFiltroLog(char* buffer);
