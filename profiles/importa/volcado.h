// Shared pieces of the importers' dumps and command lines: field lines,
// the dump output file, paths given on the command line, and the texts of
// the dump's error table.
#pragma once

#include <cstdio>
#include <string>

#include "common/misc/dir_programa.h"  // RutaAbsoluta, DirectorioActual

// One dump block being built. Lines are "%-*.*s = %s \n" with the keyword
// left-aligned in `ancho` columns. A value holding a control character of
// ASCII (TieneControlAscii, common/misc/ascii.h: C0 or DEL) is left out, with a warning on the error stream naming the profile and the
// keyword, so that no dump can carry a line break into another command.
class BloqueVolcado {
 public:
  BloqueVolcado(int ancho, std::string perfil) : ancho_(ancho), perfil_(std::move(perfil)) {}
  // Writes the line when `valor` is not empty.
  void Campo(const char* keyword, const std::string& valor);
  // Writes the line even when `valor` is empty.
  void CampoSiempre(const char* keyword, const std::string& valor);
  void Texto(const std::string& s) { texto_ += s; }
  const std::string& texto() const { return texto_; }
  // Writes the block to `f` and flushes it under the "CFGCMD" lock.
  void Escribe(FILE* f) const;

 private:
  int ancho_;
  std::string perfil_;
  std::string texto_;
};

// Opens the dump output for appending; a new file is created with mode
// 0600. Null when it cannot be opened or is refused by the rule of every
// door's output (AbreSalidaOperador: a file the installation keeps, a
// symbolic link); `*motivo`, when not null, then says why.
FILE* AbreSalidaVolcado(const std::string& ruta, std::string* motivo = nullptr);

// Text of the dump's error table for a code (by its absolute value), null
// for an unknown code.
const char* TextoErrorVolcado(int codigo);
// Writes "\tError.- %s %s\n" under the "CFGCMD" lock; an unknown code
// writes "\tError.- error desconocido\n".
void ErrorVolcado(const std::string& objeto, int codigo);
void ErrorVolcadoTexto(const std::string& objeto, const std::string& texto);

// Writes a line to the error stream under the "CFGCMD" lock.
void AvisoBloqueado(const std::string& s);
