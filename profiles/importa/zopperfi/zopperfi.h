// zopperfi: the management edition's profile importer (import hooks) and
// its dump (-r).
#pragma once

#include <cstdio>

#include "profiles/importa/programa.h"

// Installs the begin hook of the management edition.
void G_InstalaHooks();
// The lookup of the profile table (ITBL_PERFIL_G).
int G_LookupPerfil(const char* keyword);
// Runs the dump into `out`; returns the program's exit status (0 done).
int G_DumpPresentaciones(FILE* out, const OpcionesVolcado& op);
// Text of a store result code for the management commands.
const char* G_TextoCodigo(int codigo);
