// Helpers of the importers' field and commit hooks: the hook's answer with
// its message, and the checks of one-letter fields.
#pragma once

#include <cstddef>

// Upper-cases the text in place.
void Mayusculas(char* s);
// Removes every `quita` character from the text in place.
void QuitaCaracter(char* s, char quita);
// CONFIDENCIALIDAD: "DES", "TD2", "TD3", "AES", "AE2" or "AE3".
bool AlgoritmoConfidencialidad(const char* valor);
// Copies `texto` into the hook's message and answers CFG_HOOK_ERROR or
// CFG_HOOK_AVISO.
int HookError(char* msg, const char* texto);
int HookAviso(char* msg, const char* texto);
// The message a profile rule gave through set_ferror when there is one,
// else `texto`; answers CFG_HOOK_ERROR.
int HookErrorRegla(char* msg, const char* texto);
// One letter among `validas` (after upper-casing `valor`) into a letter
// field of `ancho` bytes; otherwise the error `texto`.
int HookLetra(char* valor, char* campo, size_t ancho, const char* validas, char* msg, const char* texto);
