// The result-code table and its lookups.
#include "common/qvn_g/codigos.h"

#include <cstdlib>
#include <cstring>

// Stored order matters only for the search (first match); codes are unique.
const CodigoG CodesTable[] = {
    {0, 50, "", "Resultado correcto", 0},
    {62, 54, "NO_TAMPON", "Formato de Tampon incorrecto", 0},
    {1, 61, "CMD_EXEC", "Error en creacion de proceso", 0},
    {64, 54, "OPEN_IN", "Error al abrir fichero de aplicacion origen", 1},
    {65, 54, "OPEN_OUT", "Error al abrir fichero de aplicacion destino", 1},
    {66, 54, "READ_CTRL", "Error al leer control en TAMPON o CSB", 1},
    {67, 54, "WRITE_CTRL", "Error al escribir control en TAMPON o CSB", 1},
    {68, 54, "WRITE_DATA", "Error al escribir datos en TAMPON o CSB", 1},
    {69, 54, "ZERO_REC", "Fichero tampon sin registros cargados", 0},
    {70, 61, "ALLOC_ERROR", "Error al solicitar memoria", 0},
    {95, 61, "PROC_ERROR", "Error al crear proceso", 1},
    {96, 61, "RUNTIME_EXCEPT", "Runtime exception", 1},
    {71, 54, "SAVE_REL", "Error al guardar ficheros transmitidos", 1},
    {72, 54, "READ_IN", "Error al leer el fichero de aplicacion", 1},
    {73, 54, "WRITE_OUT", "Error al escribir fichero de aplicacion", 1},
    {74, 54, "SEQUENCE_CSB", "Error de secuencia en CSB", 0},
    {75, 54, "TOTAL_FILES", "Error en el numero total de ficheros en CSB", 0},
    {76, 54, "TYPE_FILE", "Formato de fichero desconocido", 0},
    {77, 54, "LENGTH_CSBREC", "Error en la longitud de ficheros en CSB", 0},
    {78, 54, "HASH_FILE", "Error al calcular/verificar hash del fichero", 0},
    {79, 54, "SIZE_FILERECS", "Error en numero total de registros en fichero de aplicacion", 0},
    {80, 54, "TOTAL_CSBRECS", "Error en el numero total de registros en CSB", 0},
    {81, 54, "SIZE_FILEBYTES", "Error en el total de bytes del fichero de aplicacion", 0},
    {82, 54, "SYNCS_CSB", "Error en el numero total de sincronismos en CSB", 0},
    {83, 51, "CFG_LENGTH", "Fichero con registro menor que dado en perfil", 0},
    {84, 51, "NO_TAMPON", "No hay ficheros TAMPON recibidos", 1},
    {85, 54, "OPEN_CSB", "Error al abrir fichero TAMPON o CSB", 1},
    {87, 51, "NO_PERFILG", "No existe perfil de la presentacion", 0},
    {90, 51, "CFG_NO_FILES", "No hay ficheros de aplicacion para emitir", 0},
    {91, 53, "USER_SCRIPT", "Error al ejecutar script de usuario", 1},
    {92, 61, "PREVIOUS_REQ", "Hay pendiente una peticion previa", 1},
    {94, 56, "CANCELED_REQ", "Transmision cancelada", 0},
    {98, 54, "CRYPT_ERROR", "Error al cifrar/descifrar el fichero de aplicacion ", 0},
    {99, 54, "HDRFILE", "Cabecera de control incorrecta en fichero de aplicacion", 0},
    {93, 51, "PROFILES",
     "Perfil de la Presentaci\xF3n incompatible con el proceso de carga/descarga", 0},
    {104, 55, "EXCEPT_P", "Excepcion - recibido aborto", 0},
    {110, 55, "EXCEPT_P", "Excepcion - operador", 0},
    {120, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (lanza previo)", 1},
    {121, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (no existe previo)", 1},
    {122, 55, "EXCEPT_P", "Excepcion - Entidad remota rechaza transmision (previo en ejecucion)",
     1},
    {123, 55, "EXCEPT_P",
     "Excepcion - Entidad remota rechaza transmision (control numero sesion)", 0},
    {124, 55, "EXCEPT_P",
     "Excepcion - Entidad remota rechaza transmision (control n\xBA registros)", 0},
    {130, 55, "EXCEPT_P", "Excepcion - liberacion", 1},
    {140, 55, "EXCEPT_P", "Excepcion - exceso reintentos para emitir", 1},
    {160, 55, "EXCEPT_P", "Excepcion - descuadre de totales", 0},
    {170, 55, "EXCEPT_P", "Excepcion - exceso reintentos de sincronismo ", 1},
    {190, 55, "EXCEPT_P", "Excepcion - exceso reintentos de fin de emision ", 1},
    {240, 55, "EXCEPT_P", "Excepcion - perfiles", 0},
    {250, 55, "EXCEPT_P", "Excepcion - Tampon local no preparado", 1},
    {200, 58, "NO_ACK", "No se ha podido confirmar la descarga remota", 0},
    {201, 59, "NO_STATE", "Peticion incompatible con estado de la transmision", 1},
    {202, 61, "INVAL_TID", "Id de la transmision invalido", 0},
    {203, 59, "NO_SESSION", "No hay sesion disponible", 1},
    {50, 61, "SYNTAX", "Sintaxis incorrecta", 0},
    {51, 60, "GINIT", "Sistema QUIrven/G no iniciado o no accesible", 1},
    {52, 60, "GREQ", "Error al comunicar con QUIrven/G (request)", 1},
    {53, 60, "GRES", "Error al comunicar con QUIrven/G (response)", 1},
    {0, 0, nullptr, nullptr, 0},
};

// A literal's position is its category minus 50, so the order is fixed and a slot must stay even
// for a number with no category, such as 52. Removing one would shift the later names: 53 would
// then give "QVG.ConvCmd".
const char* const LiteralCodigoG[12] = {
    "QVG.Ok",         "QVG.Profiles",     "",
    "QVG.UserScript", "QVG.ConvCmd",      "QVG.Excepction.P",
    "QVG.Cancel.User", "QVG.Recv.Rejected", "QVG.Send.NoAck",
    "QVG.Request.Rejected", "QVG.Server",   "QVG.Runtime",
};

namespace {

// The first row from the second on whose code matches in absolute value, or
// null. 64-bit absolute values: the negation of INT32_MIN does not overflow.
const CodigoG* Buscar(int codigo) {
  // The sign is dropped, so -84 and 84 both find the row of 84. INT32_MIN becomes 2147483648,
  // which equals no row's code, and the result is null.
  const int64_t buscado = std::llabs(static_cast<int64_t>(codigo));
  // The scan ends at the null identifier, not at a code, because the closing row also carries code
  // 0. New rows must go before it and have an identifier, or the rows after them would never be
  // reached.
  for (const CodigoG* f = CodesTable + 1; f->id != nullptr; ++f) {
    if (std::llabs(static_cast<int64_t>(f->codigo)) == buscado) return f;
  }
  return nullptr;
}

}  // namespace

const char* GetCodeText(int codigo) {
  // Buscar skips the first row, so 0 must be answered here; passed on, it would come back as
  // unknown. The other lookups test for 0 first for the same reason.
  if (codigo == 0) return CodesTable[0].texto;
  const CodigoG* f = Buscar(codigo);
  // Both outcomes are non-null, since each row before the closing one has a text. GetErrText
  // relies on this when it measures the string.
  return f ? f->texto : "Codigo de resultado desconocido";
}

const char* GetIdCode(int codigo) {
  if (codigo == 0) return CodesTable[0].id;
  const CodigoG* f = Buscar(codigo);
  // An identifier does not lead back to one code: 62 and 84 both give "NO_TAMPON", and 104 and 110
  // both give "EXCEPT_P". Compare codes, not identifiers, to tell results apart.
  return f ? f->id : "UNKNOWN";
}

int GetCategoria(int codigo) {
  if (codigo == 0) return CodesTable[0].categoria;
  const CodigoG* f = Buscar(codigo);
  // The 0 for an unknown code is outside the category range, and GStrCode turns it into
  // "QVG.Null", not "QVG.Unknown". A known code such as 84 gives 51, which GStrCode names
  // "QVG.Profiles".
  return f ? f->categoria : 0;
}

int esRecuperable(int codigo) {
  if (codigo == 0) return 0;
  const CodigoG* f = Buscar(codigo);
  // An unknown code counts as not recoverable, so a caller cannot tell it from a listed code whose
  // flag is 0, such as 62.
  return f ? f->recuperable : 0;
}

const char* GStrCode(unsigned categoria) {
  if (categoria == 0) return "QVG.Null";
  // The range test keeps the index within 0 to 11. The parameter is unsigned, so a negative number
  // passed in arrives as a very large one and falls through to "QVG.Unknown", as 52 does.
  if (categoria >= 50 && categoria <= 61 && categoria != 52) return LiteralCodigoG[categoria - 50];
  return "QVG.Unknown";
}

const char* GetErrorText(int codigo) { return GetCodeText(codigo); }

void GetErrText(int codigo, char* buf, size_t size) {
  // Size 0 has to leave here, because size - 1 below would wrap round to the largest size_t and
  // the cut would not apply.
  if (buf == nullptr || size == 0) return;
  const char* texto = GetErrorText(codigo);
  size_t n = std::strlen(texto);
  // With size 5 and code 0, the 18 characters of "Resultado correcto" are cut to 4, leaving "Resu"
  // and a NUL. Texts hold one byte per letter, so a cut never splits a letter.
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, texto, n);
  // As n is at most size - 1, at least one NUL is written. The whole rest of the buffer is
  // cleared, so size must not exceed its real length even for a short text.
  std::memset(buf + n, 0, size - n);
}
