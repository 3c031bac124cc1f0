// Byte order: integers exchanged with requesters, the FF server and in the
// length fields of variable-format records travel big-endian.
#pragma once

#include <cstdint>

// Process-wide byte-order flag: 0 until quirvenEndian is first called, then
// whatEndian().
extern int m_endian;

// 1 on a little-endian host, 0 on a big-endian one (fixed at build time).
int whatEndian();
// v with its two low bytes exchanged; the high 16 bits are unchanged.
int changeEndian_s(int v);
// The four bytes of v in reverse order (host order <-> big-endian on the
// system's little-endian hosts).
uint32_t swap_uint32(uint32_t v);
// On its first call sets m_endian from whatEndian(); when m_endian is 1 it
// exchanges the two bytes of *v in place. Returns the flag.
int quirvenEndian(int16_t* v);
