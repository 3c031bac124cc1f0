// ASCII/EBCDIC conversion with the installed tables, and local conversion
// tables.
//
// The installed tables are the system's version 4.1 tables (tablas41.h): both
// are permutations of the 256 codes and exact inverses of each other.
//
// A local conversion table is a text file "<home>/cfg/<name>" of lines
// "%2x %2x": each pair maps the byte of the first number to the byte of the
// second (bytes not listed stay as they are). One ASCII ("A") table and one
// EBCDIC ("E") table are loaded per process; load them before starting
// threads that apply them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

// Converts `length` bytes in place.
void AsciiToEbcdic(void* buffer, size_t length);
void EbcdicToAscii(void* buffer, size_t length);

// Loads the local table file `name` (under the home's cfg directory) as the
// process's ASCII (A) or EBCDIC (E) local table. Non-zero when loaded; 0
// when the name is empty or holds '/', the file cannot be read, or a line is
// not a pair of hexadecimal bytes (the previous table then stays).
int LocalTableLoadA(const char* name);
int LocalTableLoadE(const char* name);

// Applies the loaded local table in place; returns the count of bytes
// changed (0 when no table is loaded).
int ToLocalA(void* buffer, size_t length);
int ToLocalE(void* buffer, size_t length);

// Reads the pairs "%2x %2x" of a local table file (any blanks and line ends
// around them), calling `par` with the two numbers of each, in file order.
// True when the file ended after a whole pair; false at a read error or at
// the first text that is not a pair (the pairs before it were given).
bool LeeParesTablaLocal(FILE* f, const std::function<void(unsigned, unsigned)>& par);
