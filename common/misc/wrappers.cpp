/*
 * Thin layers over realloc, getenv and a bounded copy that settle the corner cases, such as failed
 * growth or null arguments, in one place.
 */
#include "common/misc/wrappers.h"

#include <cstdlib>
#include <cstring>

void* w_realloc(void* block, size_t size) {
  // What realloc does with size 0 depends on the C library, so the release is explicit here.
  if (size == 0) {
    free(block);
    return nullptr;
  }
  void* grown = realloc(block, size);
  if (grown == nullptr) free(block);
  return grown;
}

const char* w_getenv(const char* name, int /*kind*/, size_t /*max_length*/) {
  if (name == nullptr) return nullptr;
  return getenv(name);
}

char* w_strncpy(char* dest, size_t size, const char* source) {
  if (dest == nullptr || size == 0) return dest;
  const size_t room = size - 1;
  size_t n = 0;
  if (source != nullptr) {
    while (n < room && source[n] != '\0') ++n;
    memcpy(dest, source, n);
  }
  // With size 8 and "ABC", n is 3 and bytes 3 to 6 are zeroed, while byte 7 keeps its value.
  if (n < room) {
    // Shorter source: NUL bytes up to size - 2, the last byte untouched.
    memset(dest + n, 0, room - n);
  } else {
    dest[room] = '\0';
  }
  return dest;
}
