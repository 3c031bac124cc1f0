// Generic checks of profile fields, shared by the session and presentation
// validators, the importers and the menus' screens, and the default texts
// that a program may hold for some fields.
//
// Each check takes the field's text (a writable NUL-terminated field of the
// width given) and a check flag, and returns 1 when the field is accepted, 0
// when it is refused. A field counts as blank when it is empty or holds only
// blanks. The checks report nothing themselves.
#pragma once

#include "common/misc/texto_tecleado.h"

// Fields for which a program may hold a default text. A blank field of one
// of them, checked with the flag set by its rule (VSes_NombreSesion,
// VSes_CodigoLocal, VPres_Aplicacion and the like), first takes the default
// when the default is not empty. Nothing is held unless a program sets it
// (the file server and the importers never do). Process-wide.
enum CampoDefecto : int {
  DEFECTO_NOMBRE = 0,      // session or presentation name (27)
  DEFECTO_CODIGO_LOCAL,    // entity codes (10)
  DEFECTO_CODIGO_REMOTO,
  DEFECTO_APLICACION,      // application (7)
  DEFECTO_TIPO_FICHERO,    // direction letter (2)
};
// Sets (null or "" clears) the default text of a field, cut to its width.
void FijaTextoDefecto(CampoDefecto campo, const char* texto);
// Clears every default text.
void LimpiaTextosDefecto();
// When `texto` (a field of `ancho` bytes) is blank and the default of
// `campo` is not empty, copies the default into it. Returns `texto`.
char* AplicaTextoDefecto(CampoDefecto campo, char* texto, int ancho);

// Where the names the session and presentation rules judge come from, for
// the advice of a refusal (MotivoNombre, common/misc/texto_tecleado.h):
// typed, unless a program that reads a command file (the importers) says
// so. Process-wide.
void FijaOrigenNombres(OrigenNombre origen);
OrigenNombre OrigenNombres();

// DDMMYYYY (field of 9): not blank; eight digits; month 1 to 12; day 1 to
// the month's length, February 29 when the year is divisible by 4.
int ValidaFecha(char* texto, int check);
// HHMMSS (field of 7): three two-digit numbers, hours at most 23, minutes
// and seconds at most 59; a blank text or one that does not give three
// numbers is refused.
int ValidaHora(char* texto, int check);
// Entity code (field of 10): not blank; at most 9 characters without its
// blanks (a longer one is refused, never cut); one of 8 with no letter at
// either end and a first character other than '0' is refused too, naming
// it (error_cb): its normal form would drop that character; normalised in place to its 9-character form
// (format_code of the management server); then the first and ninth
// characters letters or digits and the second to eighth digits.
int ValidaCodigoEntidad(char* texto, int check);
// Free text (field of 61): not blank.
int ValidaTexto(char* texto, int check);
// 'A' or 'E'; with the flag 0 always 1.
int ValidaAlfabeto(char* texto, int check);
// 'S' or 'N'.
int ValidaSiNo(char* texto, int check);
// Decimal digits field: with the flag, each blank is first turned into '0';
// then not empty and only digits.
int ValidaNumero(char* texto, int check);

// True when the text is empty or holds only blanks (null counts as blank).
bool TextoEnBlanco(const char* texto);
