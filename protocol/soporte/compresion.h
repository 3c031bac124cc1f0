// Run-length coding of PDU bodies (escape byte 0xFF).
//
// Tokens: a byte other than 0xFF stands for itself; 0xFF 0xFF for one 0xFF;
// 0xFF n b (n 1..254) for n copies of b. The coder writes runs of 3 to 254
// equal bytes (never of 0xFF) and every 0xFF as 0xFF 0xFF.
//
// Both routines work on the body that follows the 3-byte PDU code (the
// unit's length counts the body only). When a routine replaces the body it
// writes "---" in place of the code; the caller writes the code again.
//
// Compression mode: the session's COMPRESION as stored, 0 none, 1 every
// body ("S"), 4 per unit ("V").
#pragma once

#include "protocol/soporte/unidad.h"

// The coder stops once its output holds this many bytes; a code is at most
// kMaxCodigoComprimido bytes long.
inline constexpr int32_t kLimiteCompresion = 10476;
inline constexpr int32_t kMaxCodigoComprimido = 10478;
// An expanded body holds at most this many bytes.
inline constexpr int32_t kMaxExpandido = 10493;

// 0 done, -1 failed (mode without bit 4 and a code that does not fit: the
// unit is emptied). Sets the unit's flag to 1 when the body was replaced by
// its code, 0 when it was left as it was. A code as long as the body or
// longer is kept in mode 4 uncompressed; otherwise it replaces the body all
// the same, with the alarm "T_SSDU (Ln=%d Ln comprimida=%d)" when it is more
// than 40 bytes longer.
int Compress(T_SSDU* u, int modo);

// 0 done (nothing to do in mode 4 with flag 0), -1 failed: an expansion
// above kMaxExpandido bytes, a run count of 0, or a body that ends inside a
// token empties the unit. The flag keeps its value.
int Expand(T_SSDU* u, int modo);

// Connection type of the network kind: 5 for TCP (4); other kinds log
// "Protocolo desconocido: %d\n" at level 1 and give -1.
int ToVarConexion(int red);
