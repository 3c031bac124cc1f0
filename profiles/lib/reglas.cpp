/*
 * Turns null or blank-padded field text into yes/no answers and numbers for the validation rules,
 * and holds a recursive lock and a message string, each created on first use and shared by its
 * callers.
 */
#include "profiles/lib/reglas.h"

#include <cstring>

#include "profiles/lib/bloqueo.h"
#include "profiles/lib/campo.h"

std::recursive_mutex& BloqueoValidaciones() {
  static std::recursive_mutex m;
  return m;
}

namespace perfiles {

bool TextoNumero(const char* texto, long* valor) {
  if (texto == nullptr) return false;
  unsigned long v = 0;
  if (!CampoNumero(texto, strlen(texto), &v, 9)) return false;
  *valor = static_cast<long>(v);
  return true;
}

long NumeroOCero(const char* texto) {
  long v = 0;
  return TextoNumero(texto, &v) ? v : 0;
}

bool TextoDigitos(const char* texto, size_t n) {
  if (texto == nullptr) return false;
  std::string_view s = SinBlancos(texto);
  return s.size() == n && SoloDigitos(s);
}

bool LetraEn(const char* texto, const char* letras) {
  // strchr also matches the terminating NUL, so without the '\0' test an empty text would pass for
  // whatever `letras` holds.
  return texto != nullptr && texto[0] != '\0' && strchr(letras, texto[0]) != nullptr;
}

bool TextoIgual(const char* texto, const char* valor) { return texto != nullptr && SinBlancos(texto) == valor; }

void TerminaCampos(void* registro, const CampoTexto* campos, size_t n) {
  char* b = static_cast<char*>(registro);
  for (size_t i = 0; i < n; ++i) b[campos[i].offset + campos[i].ancho - 1] = '\0';
}

std::string& MensajeValidacion() {
  static std::string m;
  return m;
}

}  // namespace perfiles
