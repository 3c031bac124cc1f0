// Helpers shared by the session and presentation rules (internal to
// libperfiles).
#pragma once

#include <cstddef>
#include <string>

namespace perfiles {

// The text (NUL-terminated), blanks trimmed, is a decimal number of at most
// nine digits: its value in *valor.
bool TextoNumero(const char* texto, long* valor);
// The number of the text as TextoNumero reads it; 0 when it is not one.
long NumeroOCero(const char* texto);
// The text is exactly `n` digits (after trimming blanks).
bool TextoDigitos(const char* texto, size_t n);
// First letter of the text is one of `letras` (an empty text is refused).
bool LetraEn(const char* texto, const char* letras);
// The text, blanks trimmed, equals `valor`.
bool TextoIgual(const char* texto, const char* valor);
// Ends every text field of a fixed-width record within its width: the
// field's last byte becomes 0. `anchos` lists (offset, width) pairs.
struct CampoTexto {
  size_t offset, ancho;
};
void TerminaCampos(void* registro, const CampoTexto* campos, size_t n);

// A key label under GESTION CLAVES that is not one letter, for sessions and
// presentations alike.
inline constexpr char kMensajeLabelGestion[] =
    "longitud de label incorrecta: con GESTION CLAVES la clave es la letra del subsistema de gestion de claves";

// The validation message shared by both validators.
std::string& MensajeValidacion();

}  // namespace perfiles
