// Variable codec: a small type-length-value coding of numbered variables
// with attributes. Used by the header-file block of CSB version 4.1 and by
// the connection units of the protocol engine.
//
// One variable:
//   0x01            start of a variable
//   id              1 byte
//   n               number of attributes
//   2 * n           attributes: type byte, value byte
//   kind            0 no value (nothing follows), 1 a 1-byte length follows,
//                   2 a 2-byte big-endian length follows
//   length          (kinds 1 and 2)
//   value           `length` bytes
// Writers use kind 1 for lengths up to 255 and kind 2 from 256 on (at most
// 65535).
//
// Attribute types: VAR_ATR_TRATAMIENTO (0, a bit set: 8 mandatory, 4 may
// carry a value; 11 and 15 are used), VAR_ATR_VALOR (1, value presence),
// VAR_ATR_TIPO (2, meaning left to the caller). An absent attribute reads
// as 255.
//
// Writers append at *pos in buf[0..cap) and advance *pos; a variable that
// does not fit writes nothing, leaves *pos and returns VAR_ERR.
// Readers read at *pos in buf[0..len) and advance *pos; every length is
// bounded by the buffer end: a variable that runs past it returns VAR_ERR
// and leaves *pos as it was. Value pointers point into the buffer.
#pragma once

#include <cstdint>

constexpr int VAR_INICIO = 0x01;
constexpr int VAR_ATR_TRATAMIENTO = 0;
constexpr int VAR_ATR_VALOR = 1;
constexpr int VAR_ATR_TIPO = 2;
constexpr int VAR_ATR_AUSENTE = 255;
constexpr int VAR_TRAT_OBLIGATORIA = 8;  // TRATAMIENTO bit: mandatory
constexpr int VAR_TRAT_VALOR = 4;        // TRATAMIENTO bit: may carry a value
constexpr int VAR_MAX_VALOR = 65535;
constexpr int VAR_ERR = -2;

// Current attributes of types 0, 1 and 2 (255 = none), kept per thread.
// VAR_SendTratamiento writes the current ones of types 0 and 2;
// VAR_RecvTratamiento sets them from what it reads.
void VAR_SetAtributo(int tipo, int valor);
int VAR_GetAtributo(int tipo);

// id, 1 attribute (1, 1), the value; a null value writes kind 0. Returns 0.
int VAR_Send(int id, int len, const void* valor, unsigned char* buf, int cap, int* pos);

// id, the current attributes of types 0 and 2 that are not 255, the value;
// a null value writes kind 1 or 2 with `len` and `len` zero bytes (a
// placeholder the caller fills later). Returns 0.
int VAR_SendTratamiento(int id, int len, const void* valor, unsigned char* buf, int cap, int* pos);

// id, attributes (1, 1) and (2, tipo), the value. Returns 0.
int VAR_SendTipo(int id, int len, const void* valor, int tipo, unsigned char* buf, int cap, int* pos);

// id, 1 attribute (0, result), kind 0. Returns 0.
int VAR_SendResult(int id, int result, unsigned char* buf, int cap, int* pos);

// Reads the id (-1 when the byte at *pos is not 0x01; the position then
// moves by 1) and the attributes; returns the value of the last attribute
// of type 1 (255 when there is none). Only when that is 0 or 1 the value is
// read (*valor/*ln; null/0 for kind 0).
int VAR_Recv(int* id, const unsigned char** valor, int* ln, const unsigned char* buf, int len,
             int* pos);

// Reads id and attributes (type 2 sets *tipo, 255 when absent; an attribute
// of a type other than 1 and 2 whose value is not 1 gives -1) and copies the
// value into dest[0..cap_dest) (VAR_ERR when longer). Returns 0.
int VAR_RecvTipo(int* id, void* dest, int cap_dest, int* ln, int* tipo, const unsigned char* buf,
                 int len, int* pos);

// Reads the id, sets the current attributes of types 0 and 2 (255 when
// absent) and points at the value. Returns 0.
int VAR_RecvTratamiento(int* id, const unsigned char** valor, int* ln, const unsigned char* buf,
                        int len, int* pos);

// Reads the id, exactly one attribute (its value is *result) and the value.
// Returns 0; VAR_ERR also when the attribute count is not 1.
int VAR_RecvResult(int* id, const unsigned char** valor, int* ln, int* result,
                   const unsigned char* buf, int len, int* pos);

// The lowest `ancho_dest` bytes of the big-endian form of the host integer
// `valor` of `ancho` bytes (2, 4, 8 swapped; other widths copied as they are).
void VAR_PutNum(const void* valor, int ancho, void* dest, int ancho_dest);
// The big-endian source right-aligned into the host integer `dest` of
// `ancho` bytes (zeroed first), converted to host order.
void VAR_GetNum(void* dest, int ancho, const void* origen, int ancho_origen);

// Name of a variable id for log lines (22 characters, blank-padded;
// "?" for ids outside 0..15).
const char* VAR_Nombre(int id);
