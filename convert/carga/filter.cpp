/*
 * Reads one record per call from an open stdio stream, whose own position carries the caller from
 * one record to the next. The fixed and variable readers answer malformed data with a fault code,
 * after setting the shared `ambito` and raising an alarm; a read error returns without an alarm.
 * Blank-padded text is the variable reader plus a fill, so both share the same line rules and
 * faults.
 */
#include "convert/carga/filter.h"

#include <cstring>

#include "common/estado/alarma.h"

namespace {

constexpr const char* kAmbito = "filter";
constexpr int kFinFichero = 0x1A;

unsigned long Posicion(FILE* f) {
  // ftell gives -1 on a stream that cannot seek, reported here as 0. The offset is where reading
  // stopped, not where the record began: length 10 with LF over "0123456789\nabc\n" alarms at 15.
  const long p = ftell(f);
  return p < 0 ? 0UL : static_cast<unsigned long>(p);
}

}  // namespace

int FiltroBinario(FILE* f, unsigned char* buf, size_t ln_registro, size_t* ln) {
  *ln = 0;
  const size_t n = fread(buf, 1, ln_registro, f);
  if (n == 0) return ferror(f) ? FILTRO_ERROR : FILTRO_FIN;
  *ln = n;
  return FILTRO_OK;
}

int FiltroFijo(FILE* f, unsigned char* buf, size_t ln_registro, const char* delimitador, size_t* ln) {
  *ln = 0;
  const size_t n = fread(buf, 1, ln_registro, f);
  if (n == 0) return ferror(f) ? FILTRO_ERROR : FILTRO_FIN;
  // feof holds only if fread wanted more than this byte, so with a record length of 1 a 0x1A
  // counts as data.
  if (n == 1 && buf[0] == kFinFichero && feof(f)) return FILTRO_FIN;
  if (n < ln_registro) {
    if (ferror(f)) return FILTRO_ERROR;
    ambito = kAmbito;
    _Alarma(1, "[FFIJO]: registro menor que dado en perfil - offset=%.12lu", Posicion(f));
    *ln = n;
    return FILTRO_CORTO;
  }
  if (delimitador != nullptr && delimitador[0] != '\0') {
    const size_t nd = std::strlen(delimitador);
    char leido[4] = {};
    const size_t m = fread(leido, 1, nd, f);
    if (m != nd || std::memcmp(leido, delimitador, nd) != 0) {
      if (ferror(f)) return FILTRO_ERROR;
      ambito = kAmbito;
      _Alarma(1, "[FFIJO]: registro sin separador dado en perfil - offset=%.12lu", Posicion(f));
      return FILTRO_SIN_SEPARADOR;
    }
  }
  *ln = ln_registro;
  return FILTRO_OK;
}

int FiltroVariable(FILE* f, unsigned char* buf, size_t ln_registro, size_t* ln) {
  *ln = 0;
  if (ln_registro > FILTRO_MAX_VARIABLE) {
    ambito = kAmbito;
    _Alarma(1, "[FVARIABLE]: registro mayor que el maximo permitido - %d", static_cast<int>(FILTRO_MAX_VARIABLE));
    return FILTRO_LONGITUD;
  }
  // One line of at most ln_registro + 1 characters, its line end included.
  const size_t limite = ln_registro + 1;
  size_t n = 0;
  bool fin_linea = false;
  bool fin_fichero = false;
  // The extra turn is for the line end: with length 5, "abcde\n" ends on the sixth character,
  // while "abcdef" stores six and leaves with neither flag set, the too-long case.
  while (n < limite) {
    const int c = getc_unlocked(f);
    if (c == EOF) {
      fin_fichero = true;
      break;
    }
    if (c == '\n') {
      fin_linea = true;
      break;
    }
    buf[n++] = static_cast<unsigned char>(c);
  }
  if (ferror(f)) return FILTRO_ERROR;
  if (!fin_linea) {
    if (n == 0) return FILTRO_FIN;
    if (!fin_fichero) {
      ambito = kAmbito;
      _Alarma(1, "[FVARIABLE]: registro mayor que dado en perfil - offset=%.12lu", Posicion(f));
      return FILTRO_LARGO;
    }
    // Last line without a line end: a DOS end-of-file mark is not data.
    if (buf[n - 1] == kFinFichero) --n;
    if (n == 0) return FILTRO_FIN;
  }
  *ln = n;
  return FILTRO_OK;
}

int FiltroTexto(FILE* f, unsigned char* buf, size_t ln_registro, size_t* ln) {
  const int rc = FiltroVariable(f, buf, ln_registro, ln);
  if (rc != FILTRO_OK) return rc;
  if (*ln < ln_registro) std::memset(buf + *ln, ' ', ln_registro - *ln);
  *ln = ln_registro;
  return FILTRO_OK;
}
