// Byte-order helpers.
#include "common/qvn_g/endian.h"

int m_endian = 0;

int whatEndian() {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return 1;
#else
  return 0;
#endif
}

int changeEndian_s(int v) {
  const unsigned u = static_cast<unsigned>(v);
  // For example, 0x12345678 becomes 0x12347856.
  const unsigned r = (u & 0xFFFF0000u) | ((u & 0xFFu) << 8) | ((u >> 8) & 0xFFu);
  return static_cast<int>(r);
}

uint32_t swap_uint32(uint32_t v) { return __builtin_bswap32(v); }

int quirvenEndian(int16_t* v) {
  if (m_endian == 0) m_endian = whatEndian();
  // The swap is its own inverse, so a second call on the same value restores it. A null pointer
  // only asks for the flag.
  if (m_endian == 1 && v != nullptr) {
    *v = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(*v)));
  }
  return m_endian;
}
