/*
 * Shows the control record of one session's buffer file, in one direction, as a read-only screen.
 * ConsultaRegistro takes the session name and direction from the menu record, reads the session's
 * profile for its three codes, and uses those to fetch the control line. MuestraRegistro then cuts
 * that line into prompts by fixed byte positions. A failed read ends in a message and no screen,
 * and the result is 0 either way.
 */
#include "menus/registro.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "common/tampon/tampon.h"
#include "platform/perfil/perfil.h"

namespace {

// Stops at the width, at a NUL or at the end of the line, whichever comes first, so a field that
// is not terminated cannot run into the next one or past the buffer.
std::string Texto(const char* linea, size_t pos, size_t ancho) {
  size_t n = 0;
  while (n < ancho && pos + n < linea_control::TAMANO && linea[pos + n] != '\0') ++n;
  return std::string(linea + pos, n);
}

}  // namespace

// Only adds the prompts; the caller must still call Muestra. `linea` must hold
// linea_control::TAMANO bytes, with the direction at byte 0 and the session name from byte 2.
void MuestraRegistro(Ventana& v, const char* linea) {
  struct Dato {
    int fila, columna;
    const char* prompt;
    size_t pos, ancho;
  } datos[] = {
      {1, 3, "FICHERO : ", 0, 1},
      {1, 30, "SESION : ", 2, 26},
      {3, 3, "FECHA INIC TRANSMISION : ", linea_control::COL_FECHA_INICIO, 10},
      {3, 44, "HORA INIC TRANSMISION: ", linea_control::COL_HORA_INICIO, 8},
      {4, 3, "FECHA ULT CONFIRMACION : ", linea_control::COL_FECHA_FIN, 10},
      {4, 44, "HORA ULT CONFIRMACION: ", linea_control::COL_HORA_FIN, 8},
      {6, 3, "NUMERO TOTAL REGISTROS : ", linea_control::COL_TOTAL, 12},
      {7, 3, "N. REG. CONFIRMADOS    : ", linea_control::COL_CONFIRMADOS, 12},
      {8, 3, "ESTADO TRANSMISION     : ", linea_control::COL_COMPLETO, 26},
      {9, 3, "CODIGO RESULTADO       : ", linea_control::COL_RESULTADO, 15},
      {10, 3, "ESTADO FICHERO         : ", linea_control::COL_CARGADO, 12},
      {12, 3, "FECHA CREACION         : ", linea_control::COL_FECHA_CREACION, 10},
      {12, 44, "HORA CREACION        : ", linea_control::COL_HORA_CREACION, 8},
      {13, 3, "FECHA ULT. INSERCION   : ", 167, 10},
      {13, 44, "HORA  ULT. INSERCION : ", 187, 8},
      {15, 3, "NUM SESION INTERCAMB : ", linea_control::COL_NUMERO, 12},
      {16, 3, "N. REG. ENVIADOS     : ", linea_control::COL_ULTIMO, 12},
  };
  for (const Dato& d : datos) v.Prompt(d.fila, d.columna, std::string(d.prompt) + Texto(linea, d.pos, d.ancho));
}

int ConsultaRegistro(char* registro, DescriptorPantalla* d) {
  char nombre[27];
  CopiaCampo(nombre, registro + 2, 26);
  SesionGuardada(nombre);
  char sentido = AsciiMayuscula(registro[129]);
  Perfil_sesion s;
  int rc = LeerPerfilSesion(nombre, nullptr, &s);
  char m[256];
  if (rc < 0) {
    std::snprintf(m, sizeof m, "Error al leer el perfil de la sesion : %s", GetFileErrorText(rc));
    MensajeError(nullptr, m);
    return 0;
  }
  char entrada[64];
  // Zeroed first, and each code is copied to one byte less than its length, so that every field
  // keeps a NUL at its end.
  std::memset(entrada, 0, sizeof entrada);
  CopiaCampo(entrada + entrada_sesion::OFF_LOCAL, s.codigo_local, entrada_sesion::LEN_LOCAL - 1);
  CopiaCampo(entrada + entrada_sesion::OFF_REMOTO, s.codigo_remoto, entrada_sesion::LEN_REMOTO - 1);
  CopiaCampo(entrada + entrada_sesion::OFF_APLICACION, s.aplic, entrada_sesion::LEN_APLICACION - 1);
  char linea[linea_control::TAMANO];
  rc = LeerRegistroControlStr(entrada, sentido, linea);
  if (rc != 0) {
    // The buffer library's codes are not the profile library's: the
    // operator is shown the buffer file that could not be read.
    char ruta[fichero_tampon::RUTA_MAX];
    // An empty path skips the stat below, so errno is read only after a stat that failed.
    if (!TMP_Ruta(s.codigo_local, s.codigo_remoto, s.aplic, sentido, ruta, sizeof ruta)) ruta[0] = '\0';
    struct stat st;
    if (ruta[0] != '\0' && ::stat(ruta, &st) != 0 && errno == ENOENT) {
      // No transfer in this direction at the moment: nothing to show.
      std::snprintf(m, sizeof m, "La sesion %s no tiene fichero tampon de %s en este momento", nombre,
                    sentido == 'E' ? "emision" : "recepcion");
      MensajeError(nullptr, m);
      return 0;
    }
    MensajeError(nullptr, (std::string("Error al leer fichero tampon : ") + ruta).c_str());
    return 0;
  }
  // The heading fields are overwritten with what was asked for. Clearing bytes 2 to 28 leaves
  // nothing of the old text behind a shorter name.
  linea[0] = sentido;
  std::memset(linea + 2, 0, 27);
  CopiaCampo(linea + 2, nombre, 26);
  // Changed only after the last early return, so the single restore at the end is enough.
  const char* viejo = d->subtitulo;
  d->subtitulo = "- LOCAL -";
  HeaderDisplay(d->titulo, d->subtitulo);
  Ventana v(3, 21);
  MuestraRegistro(v, linea);
  v.Muestra();
  LeeTecla();
  d->subtitulo = viejo;
  return 0;
}
