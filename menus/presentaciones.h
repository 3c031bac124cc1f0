// Presentation profile screens of gmenu (items A, B, C, M, R of the
// presentation menu): the identity, remote, application and presentation
// screens over the validators' working record, and the 99-row grid of the
// emission-file entries over the validators' file table.
#pragma once

#include "menus/marco.h"

int PerfilPresentacion(char* registro, DescriptorPantalla* d);
// The FF check of a file name when COMPROBAR LAS FIRMAS is 'S': the name
// must be one of the FF server's applications (asked once per run; an
// empty answer is asked again). A refused name is blanked.
int ValidaAplicacionFF(char* texto, int check);
