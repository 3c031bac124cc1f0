// Result codes of the management edition: one table of rows {code, category,
// identifier, text, recoverable}. Converters exit with these codes, the
// management server gives them to presentations and requesters, and the
// request library returns them. Texts are ISO-8859-1 bytes (one byte per
// letter), quoted exactly, trailing blanks included.
#pragma once

#include <cstddef>
#include <cstdint>

// Categories (CategoriaG); LiteralCodigoG[categoria - 50] is its literal.
enum CategoriaG : int32_t {
  CAT_OK = 50,
  CAT_PROFILES = 51,
  CAT_USER_SCRIPT = 53,
  CAT_CONVCMD = 54,
  CAT_EXCEPTION_P = 55,
  CAT_CANCEL_USER = 56,
  CAT_RECV_REJECTED = 57,
  CAT_SEND_NOACK = 58,
  CAT_REQUEST_REJECTED = 59,
  CAT_SERVER = 60,
  CAT_RUNTIME = 61,
};

// One row of the table. The table ends with a row whose identifier and text
// are null.
struct CodigoG {
  int32_t codigo;
  int32_t categoria;
  const char* id;
  const char* texto;
  int32_t recuperable;
};

// The table in its stored order (code 0 first).
extern const CodigoG CodesTable[];
// Literals of categories 50 to 61 (index category - 50; 52 is empty).
extern const char* const LiteralCodigoG[12];

// Result codes, named by their identifier (repeated identifiers carry the
// code too).
enum CodigoResultadoG : int32_t {
  QVG_OK = 0,
  QVG_CMD_EXEC = 1,
  QVG_SYNTAX = 50,
  QVG_GINIT = 51,
  QVG_GREQ = 52,
  QVG_GRES = 53,
  QVG_NO_TAMPON_FORMATO = 62,
  QVG_OPEN_IN = 64,
  QVG_OPEN_OUT = 65,
  QVG_READ_CTRL = 66,
  QVG_WRITE_CTRL = 67,
  QVG_WRITE_DATA = 68,
  QVG_ZERO_REC = 69,
  QVG_ALLOC_ERROR = 70,
  QVG_SAVE_REL = 71,
  QVG_READ_IN = 72,
  QVG_WRITE_OUT = 73,
  QVG_SEQUENCE_CSB = 74,
  QVG_TOTAL_FILES = 75,
  QVG_TYPE_FILE = 76,
  QVG_LENGTH_CSBREC = 77,
  QVG_HASH_FILE = 78,
  QVG_SIZE_FILERECS = 79,
  QVG_TOTAL_CSBRECS = 80,
  QVG_SIZE_FILEBYTES = 81,
  QVG_SYNCS_CSB = 82,
  QVG_CFG_LENGTH = 83,
  QVG_NO_TAMPON = 84,
  QVG_OPEN_CSB = 85,
  QVG_NO_PERFILG = 87,
  QVG_CFG_NO_FILES = 90,
  QVG_USER_SCRIPT = 91,
  QVG_PREVIOUS_REQ = 92,
  QVG_PROFILES = 93,
  QVG_CANCELED_REQ = 94,
  QVG_PROC_ERROR = 95,
  QVG_RUNTIME_EXCEPT = 96,
  QVG_CRYPT_ERROR = 98,
  QVG_HDRFILE = 99,
  QVG_EXCEPT_P_104 = 104,
  QVG_EXCEPT_P_110 = 110,
  QVG_EXCEPT_P_120 = 120,
  QVG_EXCEPT_P_121 = 121,
  QVG_EXCEPT_P_122 = 122,
  QVG_EXCEPT_P_123 = 123,
  QVG_EXCEPT_P_124 = 124,
  QVG_EXCEPT_P_130 = 130,
  QVG_EXCEPT_P_140 = 140,
  QVG_EXCEPT_P_160 = 160,
  QVG_EXCEPT_P_170 = 170,
  QVG_EXCEPT_P_190 = 190,
  QVG_EXCEPT_P_240 = 240,
  QVG_EXCEPT_P_250 = 250,
  QVG_NO_ACK = 200,
  QVG_NO_STATE = 201,
  QVG_INVAL_TID = 202,
  QVG_NO_SESSION = 203,
};

// Every lookup compares the absolute value of its argument with the absolute
// value of each row's code (in 64 bits, so INT32_MIN is safe), from the second
// row on, and takes the first match; code 0 is answered without a search.
// Texts returned are constants; callers never free them.

// The row's text; 0 gives "Resultado correcto"; no match gives
// "Codigo de resultado desconocido".
const char* GetCodeText(int codigo);
// The row's identifier; 0 gives ""; no match gives "UNKNOWN".
const char* GetIdCode(int codigo);
// The row's category; 0 gives 50; no match gives 0.
int GetCategoria(int codigo);
// The row's recoverable flag; 0 and no match give 0.
int esRecuperable(int codigo);
// 0 gives "QVG.Null"; 50 to 61 the category's literal ("QVG.Excepction.P"
// for 55, spelt so); anything else "QVG.Unknown".
const char* GStrCode(unsigned categoria);
// Same as GetCodeText.
const char* GetErrorText(int codigo);
// Copies GetErrorText(codigo) into buf: at most size - 1 characters and a
// terminating NUL (nothing when buf is null or size is 0).
void GetErrText(int codigo, char* buf, size_t size);
