// Log lines of the conversion library (private to the library).
// Each call carries the module scope ("thrlzw", "template", ...) for its
// one line, as the converters' logging expects.
#pragma once

#if defined(__GNUC__)
#define QVN_CONV_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define QVN_CONV_PRINTF(a, b)
#endif

namespace qvn::conv {

// A line at a level (1 normal, 2 detail, 3 fine detail); the format ends
// with its own "\n".
void Traza(const char* ambito, unsigned nivel, const char* formato, ...) QVN_CONV_PRINTF(3, 4);
// An alarm (always on the error stream); con_errno adds the system error.
void Alarma(const char* ambito, bool con_errno, const char* formato, ...) QVN_CONV_PRINTF(3, 4);
// A hexadecimal dump at a level.
void Volcado(unsigned nivel, const char* titulo, const unsigned char* datos, int ln);

}  // namespace qvn::conv
