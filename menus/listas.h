// The generic lists of both menus: every management profile of one kind
// (gmenu) and every session profile (pmenu), sorted, in a viewer.
#pragma once

#include <string>
#include <vector>

#include "menus/marco.h"

// Rows (78 characters, blank-padded, sorted by their bytes) of generic list
// 1 (remotes, with the presentations under their remote code), 2
// (applications, with the presentations) or 3 (presentations). Returns the
// count, or the scan's negative code when it failed before any row.
int LeerListaGenerica(std::vector<std::string>& filas, int lista);
// gmenu item handler: the option letter '1', '2' or '3' chooses the list.
int ListaGenerica(char* registro, DescriptorPantalla* d);
// pmenu item "3.- CONSULTA GENERICA DE SESIONES".
int ListaSesionesGenerica(char* registro, DescriptorPantalla* d);
