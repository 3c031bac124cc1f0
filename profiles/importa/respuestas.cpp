/*
 * Supplies the importer hooks with their answers, putting a message into the caller's buffer and
 * returning the matching code, while the other helpers normalise or test a value.
 */
#include "profiles/importa/respuestas.h"

#include <cstdio>
#include <cstring>

#include "common/misc/ascii.h"
#include "profiles/importa/lenguaje.h"
#include "profiles/lib/campo.h"

void Mayusculas(char* s) {
  for (; *s; ++s) *s = AsciiMayuscula(*s);
}

int HookError(char* msg, const char* texto) {
  // A longer text is cut to CFG_TAM_MENSAJE - 1 characters; msg must have room for CFG_TAM_MENSAJE
  // bytes.
  std::snprintf(msg, CFG_TAM_MENSAJE, "%s", texto);
  return CFG_HOOK_ERROR;
}

int HookAviso(char* msg, const char* texto) {
  std::snprintf(msg, CFG_TAM_MENSAJE, "%s", texto);
  return CFG_HOOK_AVISO;
}

int HookErrorRegla(char* msg, const char* texto) {
  const char* lib = Cfg_MensajeLibreria();
  return HookError(msg, lib[0] != '\0' ? lib : texto);
}

int HookLetra(char* valor, char* campo, size_t ancho, const char* validas, char* msg, const char* texto) {
  Mayusculas(valor);
  // The length goes first: strchr also finds the terminating zero, so an empty value would
  // otherwise pass as a valid letter.
  if (std::strlen(valor) != 1 || std::strchr(validas, valor[0]) == nullptr) return HookError(msg, texto);
  perfiles::PonCampo(campo, ancho, valor);
  return CFG_HOOK_OK;
}

void QuitaCaracter(char* s, char quita) {
  char* d = s;
  for (const char* p = s; *p; ++p)
    if (*p != quita) *d++ = *p;
  *d = '\0';
}

bool AlgoritmoConfidencialidad(const char* valor) {
  static const char* const kAlgoritmos[] = {"DES", "TD2", "TD3", "AES", "AE2", "AE3"};
  for (const char* a : kAlgoritmos)
    if (std::strcmp(valor, a) == 0) return true;
  return false;
}
