// Migration of a local conversion table written against the version 4.1
// tables to the installed tables.
#pragma once

// Reads the pairs of `tabla_in` (an ASCII table when its name ends in 'A',
// an EBCDIC one when it ends in 'E'). For an emission table each pair is
// (wanted result W, version 4.1 code S); for a reception table (S, W). Each
// S is traced back through the version 4.1 table to its source code and
// converted again with the installed table into N; unless `quiet` one line
// per pair is printed on the standard output. Pairs where N differs from W
// go to `tabla_out` (when given) as "%2X %2X" (W N for emission, N W for
// reception). Returns the number of pairs written; -1 when a file cannot be
// opened or written, the alphabet is unknown or a line is not a pair (then
// no `tabla_out` is left). A `tabla_out` with nothing written is removed.
int UpdateLocalTable(const char* tabla_in, const char* tabla_out, int emision, int quiet);
