// qvnperfi: the protocol edition's profile importer (import hooks) and its
// dump (-r).
#pragma once

#include <cstdio>

#include "profiles/importa/programa.h"

// Installs the begin hook of the protocol edition.
void P_InstalaHooks();

// Runs the dump into `out`; returns the program's exit status (0 done).
int P_Volcado(FILE* out, const OpcionesVolcado& op);
