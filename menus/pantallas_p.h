// Profile screens of pmenu.
#pragma once

#include "menus/marco.h"
#include "profiles/lib/imagenes.h"

// The field lines of the local environment screen over the image `imagen`
// (a static array, built once).
CampoPantalla* CamposEntornoLocal(ImagenPerfilLocal* imagen);
// Items A, C and M of the local environment menu: the option letter is the
// record's first byte; the image edited is the one given to
// CamposEntornoLocal.
int EntornoLocal(char* registro, DescriptorPantalla* d);
