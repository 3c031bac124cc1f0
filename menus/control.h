// The read-only screens of both menus over what the system recorded: the
// state and buffer-file control records of a presentation (gmenu), the
// operator log filtered by name, date and time (both), and the
// presentation-modification screen (gmenu, which writes nothing).
#pragma once

#include "menus/marco.h"

// The foot line of the viewers.
extern const char* const kPieVisor;

// gmenu form actions; the record is RegistroOpcionG.
int ConsultaPresentacion(char* registro, DescriptorPantalla* d);
int ModificaPresentacion(char* registro, DescriptorPantalla* d);
// Log query of either menu: the record's first bytes are the filter; the
// edition letter is 'G' or 'P' and `nombre_campo` the screen's name field
// (gmenu's PRESENTACION, copied to the filter's name; null for pmenu, whose
// SESION is the filter's name itself).
int ConsultaLogEdicion(char* registro, DescriptorPantalla* d, char edicion, char* nombre_campo);
// F2 of the log form's name field: name 26 '0', date "01011970", time
// "000000" in the record given by ConfiguraMarco.
void DefectosFiltroLog(char* buffer);
